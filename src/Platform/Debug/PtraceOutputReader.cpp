/*
 * A background thread reads the debuggee's standard-error pipe, cuts it into lines with
 * TOutputLines and queues them under FLock for TakeLine, at most MaxQueuedLines ahead. While lines
 * wait and the debug loop has said through SetWaiting that it is blocked, the thread sends that
 * loop a real-time signal whose handler does nothing and does not restart calls, so the blocked
 * call returns with EINTR. Start launches the thread with a fresh stop pipe and Stop writes to
 * that pipe and joins. The end of the output sets FEof, which WaitForEnd waits for.
 */
#include "Platform/Debug/PtraceOutputReader.h"

#include "Platform/Debug/OutputLines.h"
#include "Platform/Runtime/Exception.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <unistd.h>
#include <utility>

namespace {

// The handler does nothing: the signal only has to arrive to interrupt a blocking call.
void NoOpHandler(int) {}

// The signal that wakes the loop from its wait when debug output arrives.
int WakeSignal() {
    return SIGRTMIN + 6;
}

void InstallWakeHandler() {
    static std::once_flag once;
    // A signal handler is process-wide, so it is installed once however many readers are built.
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_handler = NoOpHandler;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0; // no restart: the wait returns with EINTR
        sigaction(WakeSignal(), &action, nullptr);
    });
}

} // namespace

TDebugOutputReader::TDebugOutputReader() {
    InstallWakeHandler();
}

TDebugOutputReader::~TDebugOutputReader() {
    Stop();
}

bool TDebugOutputReader::TakeLine(QString& line) {
    std::lock_guard<std::mutex> guard(FLock);
    if (FLines.empty())
        return false;
    line = FLines.front();
    FLines.pop_front();
    FChanged.notify_all();
    return true;
}

void TDebugOutputReader::Start(TUniqueFd fd) {
    TV_ASSERT(!FThread.joinable());
    int stop[2];
    if (::pipe2(stop, O_CLOEXEC) != 0)
        RaiseLastOSError(QStringLiteral("pipe"));
    FStopRead.Reset(stop[0]);
    FStopWrite.Reset(stop[1]);
    FFd = std::move(fd);
    // FEof starts true so that WaitForEnd returns at once for a reader never started; it is
    // cleared here before the thread exists.
    FEof = false;
    FThread = std::thread([this] { Body(); });
}

void TDebugOutputReader::Stop() {
    if (FThread.joinable()) {
        // Any byte on the stop pipe makes Body leave its loop. The write is retried on EINTR so
        // that join does not wait on a thread that never saw the request.
        char byte = 1;
        ssize_t written;
        do {
            written = ::write(FStopWrite.Get(), &byte, 1);
        } while (written < 0 && errno == EINTR);
        FThread.join();
    }
    FStopRead.Reset();
    FStopWrite.Reset();
    FFd.Reset();
}

void TDebugOutputReader::SetWaiting(bool waiting) {
    std::lock_guard<std::mutex> guard(FLock);
    FInWait = waiting;
    // FWaiter is recorded under FLock, so WakeWaiter signals the thread that actually declared its
    // wait.
    if (waiting)
        FWaiter = pthread_self();
}

void TDebugOutputReader::WakeWaiter() {
    if (FInWait)
        pthread_kill(FWaiter, WakeSignal());
}

void TDebugOutputReader::Body() {
    TOutputLines lines;
    const auto deliver = [this](const QList<QByteArray>& texts) {
        if (texts.isEmpty())
            return;
        std::lock_guard<std::mutex> guard(FLock);
        for (const QByteArray& text : texts)
            FLines.push_back(QString::fromUtf8(text));
        FChanged.notify_all();
    };
    for (;;) {
        // While lines wait for the loop, keep waking it (a wake can come
        // just before it starts waiting). With many lines waiting the output
        // is left in the pipe: the program waits for us, not we for memory.
        bool waiting;
        bool full;
        {
            std::lock_guard<std::mutex> guard(FLock);
            waiting = !FLines.empty();
            full = FLines.size() >= MaxQueuedLines;
            if (waiting)
                WakeWaiter();
        }
        // poll ignores a negative descriptor, so with a full queue only the stop pipe is watched.
        // The 20 ms timeout repeats the wake for as long as lines wait.
        pollfd fds[2] = {{full ? -1 : FFd.Get(), POLLIN, 0}, {FStopRead.Get(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, waiting ? 20 : -1);
        if (ready < 0 && errno == EINTR)
            continue;
        // The stop request is checked before any read, so it wins even when output is pending.
        if (fds[1].revents != 0)
            break;
        if (ready <= 0 || fds[0].revents == 0)
            continue;
        char buffer[4096];
        const ssize_t got = ::read(FFd.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        // A read of zero or a failed read ends the output: the unterminated tail from Finish is
        // delivered, then FEof is set and both waiters are woken.
        if (got <= 0) {
            const QByteArray rest = lines.Finish();
            if (!rest.isEmpty())
                deliver({rest});
            std::lock_guard<std::mutex> guard(FLock);
            FEof = true;
            FChanged.notify_all();
            WakeWaiter();
            break;
        }
        deliver(lines.Append(buffer, got));
        std::lock_guard<std::mutex> guard(FLock);
        WakeWaiter();
    }
}

void TDebugOutputReader::WaitForEnd(int waitMs) {
    std::unique_lock<std::mutex> lock(FLock);
    FChanged.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return FEof; });
}
