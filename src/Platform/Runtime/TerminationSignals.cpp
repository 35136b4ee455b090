#include "Platform/Runtime/TerminationSignals.h"

#include "Platform/Runtime/Exception.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// The handler's copy of the descriptor it writes to (-1: none); the
// descriptor itself is owned by the TTerminationSignals object.
std::atomic<int> gSignalFd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free store");
bool gRequested = false;
// The program's own end, asked for while no main loop may run (RequestEnd).
bool gEndRequested = false;

const int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

void OnSignal(int) {
    const int saved = errno;
    const int fd = gSignalFd.load();
    if (fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = saved;
}

void SetHandlers(void (*handler)(int)) {
    struct sigaction sa = {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : kSignals)
        ::sigaction(sig, &sa, nullptr);
}
} // namespace

TTerminationSignals::TTerminationSignals(QObject* parent) : QObject(parent) {
    int ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        RaiseLastOSError(QStringLiteral("socketpair"));
    FSignalEnd.Reset(ends[0]);
    FLoopEnd.Reset(ends[1]);
    int none = -1;
    const bool first = gSignalFd.compare_exchange_strong(none, FSignalEnd.Get());
    TV_ASSERT(first);
    FNotifier = std::make_unique<QSocketNotifier>(FLoopEnd.Get(), QSocketNotifier::Read);
    connect(FNotifier.get(), &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        [[maybe_unused]] const ssize_t n = ::read(FLoopEnd.Get(), &byte, 1);
        // Also ends loops that run before the main one (a modal dialog at
        // start), which quit() would leave running.
        gRequested = true;
        QCoreApplication::exit(0);
    });
    SetHandlers(OnSignal);
}

TTerminationSignals::~TTerminationSignals() {
    // The handlers go first, then the handler's copy: the descriptors close
    // with the members, when nothing can write to them any more.
    SetHandlers(SIG_DFL);
    gSignalFd.store(-1);
    FNotifier.reset();
}

void TTerminationSignals::RequestEnd() {
    gEndRequested = true;
    QCoreApplication::quit();
}

void TTerminationSignals::ForgetEndRequest() {
    gEndRequested = false;
}

bool TTerminationSignals::Requested() {
    return gRequested || gEndRequested;
}
