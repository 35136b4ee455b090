/*
 * Decides whether this copy is the first one for its identity by taking a non-blocking exclusive
 * flock on the identity's lock file. The first copy then binds a datagram socket at the identity's
 * path, and a notifier calls Receive, which turns each 8-byte little-endian datagram into
 * UserNotify. NotifyFirst, run by a later copy, sends one such datagram to that path. The socket
 * file is unlinked on destruction only by the copy that bound it.
 */
#include "Platform/Pipe/SingleInstance.h"

#include "Platform/Pipe/PipePath.h"

#include <QSocketNotifier>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

TSingleInstance::TSingleInstance(const QString& identity, QObject* owner)
    : QObject(owner), FIdentity(identity) {}

TSingleInstance::~TSingleInstance() {
    FNotifier.reset();
    // Only a copy holding a bound socket removes the file; a later copy leaves the first copy's
    // socket in place.
    if (FSocketFd.Valid())
        ::unlink(FSocketPath.toLocal8Bit().constData());
}

QString TSingleInstance::SocketPath() const {
    return PipePathOf(FIdentity);
}

bool TSingleInstance::Register() {
    // A second call keeps the lock already held.
    if (IsFirst())
        return true;
    // Only in a folder of the user's own; without one there is no lock.
    FSocketPath = SocketPath();
    if (FSocketPath.isEmpty())
        return true;
    const QByteArray lockPath = (FSocketPath + QStringLiteral(".lock")).toLocal8Bit();
    TUniqueFd lockFd(
        ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR));
    if (!lockFd.Valid())
        return true;
    int locked;
    do
        locked = ::flock(lockFd.Get(), LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    // EWOULDBLOCK means another copy holds the lock; any other flock failure returns true, and the
    // lock descriptor closes here.
    if (locked != 0)
        return errno != EWOULDBLOCK;
    // The lock lasts as long as this descriptor; the system releases it when the process ends.
    FLockFd = std::move(lockFd);

    // Holding the lock, any socket file of the identity is a stale one.
    sockaddr_un address;
    // From here a failure still returns true: this copy is the first, only one that cannot be
    // notified.
    if (!MakeSocketAddress(FSocketPath, address))
        return true;
    ::unlink(address.sun_path);
    TUniqueFd socketFd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socketFd.Valid() ||
        ::bind(socketFd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return true;
    ::chmod(address.sun_path, S_IRUSR | S_IWUSR);
    FSocketFd = std::move(socketFd);
    FNotifier = std::make_unique<QSocketNotifier>(FSocketFd.Get(), QSocketNotifier::Read);
    connect(FNotifier.get(), &QSocketNotifier::activated, this, [this] { Receive(); });
    return true;
}

void TSingleInstance::Receive() {
    for (;;) {
        // The buffer is larger than a message, so a longer datagram gives a different length and
        // is ignored rather than read as its first 8 bytes.
        char buffer[16];
        const ssize_t got = ::recv(FSocketFd.Get(), buffer, sizeof buffer, MSG_DONTWAIT);
        // With MSG_DONTWAIT an empty queue fails with EAGAIN, which ends the loop.
        if (got < 0)
            return;
        if (got == sizeof(qint64))
            emit UserNotify(qFromLittleEndian<qint64>(buffer));
    }
}

bool TSingleInstance::NotifyFirst(qint64 parameter) const {
    sockaddr_un address;
    if (!MakeSocketAddress(SocketPath(), address))
        return false;
    TUniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.Valid())
        return false;
    char buffer[sizeof(qint64)];
    qToLittleEndian<qint64>(parameter, buffer);
    // Only a datagram sent whole counts; with no socket bound at the path sendto fails and the
    // result is false.
    return ::sendto(fd.Get(), buffer, sizeof buffer, MSG_NOSIGNAL,
                    reinterpret_cast<const sockaddr*>(&address), sizeof address) == sizeof buffer;
}
