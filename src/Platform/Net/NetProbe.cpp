/*
 * Holds the helpers the probes share, the abort signal and the TCP connect. Every wait goes
 * through WaitFd, which polls the operation's socket together with the TNetAbort's eventfd, so a
 * Signal from another thread ends any wait at once by raising ENetAbort. Callers keep a
 * QElapsedTimer and pass Remaining(timer, timeout) to each wait, so a loop of waits stays within
 * one overall time-out. Failures are raised as ENetError with texts built by ErrnoText.
 */
#include "Platform/Net/NetProbe.h"

#include "Platform/Net/NetProbeSupport.h"
#include "Platform/Runtime/UniqueFd.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

// The probes' shared helpers, the abort signal and the TCP connect; the
// adapters are in NetProbeAdapters.cpp, the DNS client and the host-name
// lookups in NetProbeLookup.cpp, ICMP echo and the trace route in
// NetProbeIcmp.cpp.

using namespace NetProbeSupport;

namespace NetProbeSupport {

// Maps the errno codes the probes meet most often to fixed texts, with EACCES and EPERM sharing
// one text; any other code falls back to strerror in the local encoding.
QString ErrnoText(int code) {
    switch (code) {
    case ECONNREFUSED:
        return QStringLiteral("a távoli gép elutasította a kapcsolatot");
    case ETIMEDOUT:
        return QStringLiteral("időtúllépés");
    case EHOSTUNREACH:
        return QStringLiteral("a távoli gép nem érhető el");
    case ENETUNREACH:
        return QStringLiteral("a hálózat nem érhető el");
    case ECONNRESET:
        return QStringLiteral("a távoli gép bontotta a kapcsolatot");
    case EACCES:
    case EPERM:
        return QStringLiteral("nincs rá jogosultság");
    default:
        return QString::fromLocal8Bit(std::strerror(code));
    }
}

// Returns 0 on time-out, otherwise the fd's revents. A signalled abort is raised even when the fd
// became ready in the same poll.
short WaitFd(int fd, short events, int timeoutMs, const TNetAbort& abort) {
    pollfd fds[2] = {{fd, events, 0}, {abort.Fd(), POLLIN, 0}};
    for (;;) {
        // A negative time-out becomes 0, so a used-up budget still gets one non-blocking check
        // instead of poll's endless wait.
        const int rc = ::poll(fds, 2, timeoutMs < 0 ? 0 : timeoutMs);
        // An interrupted poll is restarted with the full time-out again.
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc < 0)
            throw ENetError(ErrnoText(errno));
        if (fds[1].revents != 0)
            throw ENetAbort(QStringLiteral("a művelet megszakítva"));
        return rc == 0 ? short(0) : fds[0].revents;
    }
}

// Milliseconds left of the budget, never negative: with 5000 ms and 5200 elapsed it gives 0.
int Remaining(const QElapsedTimer& timer, int timeoutMs) {
    return int(std::max<qint64>(0, timeoutMs - timer.elapsed()));
}

sockaddr_in ResolveIPv4(const QString& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    const QByteArray name = host.toUtf8();
    // Only IPv4 results are asked for, and only the first one is used.
    const int rc = ::getaddrinfo(name.constData(), nullptr, &hints, &found);
    if (rc != 0 || found == nullptr)
        throw ENetError(QStringLiteral("nem oldható fel a cím: \"%1\" (%2)")
                            .arg(host, QString::fromLocal8Bit(::gai_strerror(rc))));
    sockaddr_in result{};
    std::memcpy(&result, found->ai_addr, sizeof(result));
    ::freeaddrinfo(found);
    return result;
}

QString AddressText(const in_addr& address) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof(text));
    return QString::fromLatin1(text);
}

QString ReverseName(const in_addr& address) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr = address;
    char host[NI_MAXHOST] = {};
    // NI_NAMEREQD makes getnameinfo fail instead of returning the numeric form, so an empty result
    // means the address has no name.
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&sa), sizeof(sa), host, sizeof(host),
                      nullptr, 0, NI_NAMEREQD) != 0)
        return QString();
    return QString::fromUtf8(host);
}

} // namespace NetProbeSupport

// ---- TNetAbort

TNetAbort::TNetAbort() : FFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!FFd.Valid())
        RaiseLastOSError(QStringLiteral("eventfd"));
}

void TNetAbort::Signal() {
    // Adds 1 to the eventfd counter. None of these methods reads the counter back, so once
    // signalled the object stays signalled and every later wait on it raises.
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(FFd.Get(), &one, sizeof(one));
}

bool TNetAbort::Signalled() const {
    pollfd fd{FFd.Get(), POLLIN, 0};
    // A zero time-out poll that is true while the counter is non-zero, without consuming it.
    return ::poll(&fd, 1, 0) > 0;
}

void TNetAbort::Check() const {
    if (Signalled())
        throw ENetAbort(QStringLiteral("a művelet megszakítva"));
}

// ---- TCP

TTcpPeer TcpConnect(const QString& host, quint16 port, int timeoutMs, const TNetAbort& abort) {
    sockaddr_in to = ResolveIPv4(host);
    to.sin_port = htons(port);
    // Non-blocking, so connect returns at once and the wait below can honour both the time-out and
    // the abort.
    TUniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd.Get() < 0)
        throw ENetError(ErrnoText(errno));
    // A connect that completes immediately skips the wait and the SO_ERROR check.
    if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
        if (errno != EINPROGRESS)
            throw ENetError(ErrnoText(errno));
        // Writability only means the attempt finished; SO_ERROR below tells whether it succeeded.
        // The time-out text counts whole seconds, so 2500 ms reads as 2.
        if (WaitFd(fd.Get(), POLLOUT, timeoutMs, abort) == 0)
            throw ENetError(QStringLiteral("nem jött létre kapcsolat %1 másodpercen belül")
                                .arg(timeoutMs / 1000));
        int error = 0;
        socklen_t len = sizeof(error);
        ::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &error, &len);
        if (error != 0)
            throw ENetError(ErrnoText(error));
    }
    sockaddr_in peer{};
    socklen_t len = sizeof(peer);
    // The peer is read from the connected socket, giving the numeric address actually reached
    // rather than the host text given.
    if (::getpeername(fd.Get(), reinterpret_cast<sockaddr*>(&peer), &len) != 0)
        throw ENetError(ErrnoText(errno));
    ::shutdown(fd.Get(), SHUT_RDWR);
    return {AddressText(peer.sin_addr), ntohs(peer.sin_port)};
}
