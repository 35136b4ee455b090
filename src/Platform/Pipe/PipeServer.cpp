#include "Platform/Pipe/PipeServer.h"

#include "Platform/Pipe/PipePath.h"

#include <QIODevice>
#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <deque>
#include <new>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

QString SystemText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// The largest receive buffer kept; with a higher message limit every
// message's size is asked first.
constexpr qint64 MaxReceiveBuffer = 64 * 1024 * 1024;
// A buffer that took a message larger than this is given back.
constexpr qint64 SmallMessage = 64 * 1024;
// Messages taken from one connection before the event loop moves on, so
// that a client sending without pause cannot keep the others waiting.
constexpr int MessagesPerTurn = 64;
// Connections taken at once before the event loop moves on.
constexpr int AcceptsPerTurn = 16;

// True when some process accepts connections on the socket file.
bool Served(const sockaddr_un& address) {
    TUniqueFd probe(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    return probe.Valid() &&
           ::connect(probe.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// True when the peer has closed its end (a zero-byte read is then the end,
// not an empty message).
bool HungUp(int fd) {
    pollfd watch{fd, POLLRDHUP, 0};
    return ::poll(&watch, 1, 0) > 0 && (watch.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

} // namespace

struct TPipeServer::TConnection {
    explicit TConnection(qint64 limit) : Collector(limit) {}

    uint32_t Id = 0;
    // Declared first, so that it is closed after the watches on it are gone.
    TUniqueFd Fd;
    TPipePeer Peer;
    TPipeMessageCollector Collector;
    std::deque<QByteArray> Queue;
    qint64 QueuedBytes = 0;
    bool Closed = false;
    std::unique_ptr<QSocketNotifier> ReadWatch;
    // Made when the socket first refuses a reply; enabled while replies wait.
    std::unique_ptr<QSocketNotifier> WriteWatch;
};

TPipeServer::TPipeServer(QObject* owner) : QObject(owner) {}

TPipeServer::~TPipeServer() {
    Deactivate();
}
void TPipeServer::SetPipeName(const QString& name) {
    if (FActive)
        throw EPipeServerError(QStringLiteral("Cannot change property while server is active!"));
    if (name.isEmpty() || name.contains(QLatin1Char('\\')) || name.size() > MaxPipeNameLength)
        throw EPipeServerError(QStringLiteral("Invalid pipe name specified!"));
    FPipeName = name;
}

QString TPipeServer::PipePath() const {
    return PipePathOf(FPipeName);
}

void TPipeServer::SetActive(bool active) {
    if (active == FActive)
        return;
    if (active)
        Activate();
    else
        Deactivate();
}

void TPipeServer::Activate() {
    if (FPipeName.isEmpty() || FPipeName.contains(QLatin1Char('/')))
        throw EPipeServerError(QStringLiteral("Invalid pipe name specified!"));
    const QString path = PipePath();
    if (path.isEmpty())
        throw EPipeServerError(
            QStringLiteral("A csővezeték nem hozható létre: a felhasználónak nincs saját, mások "
                           "elől elzárt mappája a helyi csatornák számára (XDG_RUNTIME_DIR)."));
    sockaddr_un address;
    // The socket is made under a private name first and then renamed over
    // the pipe's name, so that a client never meets a half-made socket and
    // a file left by a starter that was killed is replaced in one step.
    const QString temporary = QStringLiteral("%1.%2.tmp").arg(path).arg(::getpid());
    sockaddr_un temporaryAddress;
    if (!MakeSocketAddress(path, address) || !MakeSocketAddress(temporary, temporaryAddress))
        throw EPipeServerError(
            QStringLiteral("A csővezeték útvonala túl hosszú vagy érvénytelen: %1.").arg(path));
    if (Served(address))
        throw EPipeServerError(
            QStringLiteral("A csővezetéket (%1) már egy másik folyamat használja.").arg(path));

    auto fail = [&path](int error) {
        throw EPipeServerError(QStringLiteral("A csővezeték (%1) nem hozható létre: %2.")
                                   .arg(path, SystemText(error)));
    };
    TUniqueFd listenFd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listenFd.Valid())
        fail(errno);
    ::unlink(temporaryAddress.sun_path);
    if (::bind(listenFd.Get(), reinterpret_cast<const sockaddr*>(&temporaryAddress),
               sizeof temporaryAddress) != 0)
        fail(errno);
    struct stat info {};
    if (::chmod(temporaryAddress.sun_path, S_IRUSR | S_IWUSR) != 0 ||
        ::listen(listenFd.Get(), SOMAXCONN) != 0 || ::stat(temporaryAddress.sun_path, &info) != 0 ||
        ::rename(temporaryAddress.sun_path, address.sun_path) != 0) {
        const int error = errno;
        ::unlink(temporaryAddress.sun_path);
        fail(error);
    }
    FPath = path;
    FSocketDevice = info.st_dev;
    FSocketInode = info.st_ino;
    FListenFd = std::move(listenFd);
    FListenNotifier = std::make_unique<QSocketNotifier>(FListenFd.Get(), QSocketNotifier::Read);
    connect(FListenNotifier.get(), &QSocketNotifier::activated, this, &TPipeServer::Accept);
    FActive = true;
}

void TPipeServer::Deactivate() {
    if (!FActive)
        return;
    FActive = false;
    FListenNotifier.reset();
    FListenFd.Reset();
    std::map<uint32_t, std::shared_ptr<TConnection>> connections;
    connections.swap(FConnections);
    for (auto& [id, connection] : connections) {
        connection->Closed = true;
        connection->ReadWatch.reset();
        connection->WriteWatch.reset();
    }
    // A connection still being read (the handler stopped the server) keeps
    // its socket until the reading has returned; the others close here.
    connections.clear();
    FPaused.clear();
    // The socket file goes unless another server has taken its name since.
    struct stat info {};
    const QByteArray native = FPath.toLocal8Bit();
    if (::lstat(native.constData(), &info) == 0 && info.st_dev == FSocketDevice &&
        info.st_ino == FSocketInode)
        ::unlink(native.constData());
}

void TPipeServer::Accept() {
    for (int round = 0; round < AcceptsPerTurn && FActive; ++round) {
        TUniqueFd fd(::accept4(FListenFd.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!fd.Valid())
            return;
        ucred credentials{};
        socklen_t length = sizeof credentials;
        if (::getsockopt(fd.Get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
            length != sizeof credentials || credentials.uid != ::geteuid())
            continue; // another user's process: closed without a word
        if (FConnections.size() >= static_cast<size_t>(MaxConnections))
            continue;
        auto connection = std::make_shared<TConnection>(FMessageLimit);
        connection->Fd = std::move(fd);
        connection->Peer = TPipePeer{credentials.pid, credentials.uid, credentials.gid};
        connection->Id = FNextId++;
        if (FNextId == 0)
            FNextId = 1;
        connection->ReadWatch =
            std::make_unique<QSocketNotifier>(connection->Fd.Get(), QSocketNotifier::Read);
        const std::weak_ptr<TConnection> watched = connection;
        connect(connection->ReadWatch.get(), &QSocketNotifier::activated, this, [this, watched] {
            if (const std::shared_ptr<TConnection> readable = watched.lock())
                Receive(readable);
        });
        FConnections.emplace(connection->Id, std::move(connection));
    }
}

std::shared_ptr<TPipeServer::TConnection> TPipeServer::Find(uint32_t pipe) const {
    const auto it = FConnections.find(pipe);
    if (it == FConnections.end() || it->second->Closed)
        return nullptr;
    return it->second;
}

void TPipeServer::Close(const std::shared_ptr<TConnection>& connection) {
    if (connection->Closed)
        return;
    connection->Closed = true;
    // Qt allows a watch to go while it reports; the socket itself closes
    // with the last holder of the connection.
    connection->ReadWatch.reset();
    connection->WriteWatch.reset();
    FConnections.erase(connection->Id);
}

bool TPipeServer::Write(uint32_t pipe, const void* buffer, qint64 count) {
    const std::shared_ptr<TConnection> connection = Find(pipe);
    if (!connection || count < 0 || (count > 0 && buffer == nullptr) ||
        connection->QueuedBytes + count > MaxQueuedBytes)
        return false;
    const QByteArray payload =
        QByteArray::fromRawData(static_cast<const char*>(buffer), static_cast<qsizetype>(count));
    for (QByteArray& message : PipeFraming::Frame(payload)) {
        // Every message gets bytes of its own: the caller's buffer is not
        // kept.
        message.detach();
        connection->QueuedBytes += message.size();
        connection->Queue.push_back(std::move(message));
    }
    Flush(connection);
    return true;
}

void TPipeServer::Flush(const std::shared_ptr<TConnection>& connection) {
    while (!connection->Closed && !connection->Queue.empty()) {
        const QByteArray& message = connection->Queue.front();
        const ssize_t sent =
            ::send(connection->Fd.Get(), message.constData(), static_cast<size_t>(message.size()),
                   MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && (errno == EAGAIN || errno == EINTR))
            break;
        if (sent != message.size()) {
            Close(connection);
            return;
        }
        connection->QueuedBytes -= message.size();
        connection->Queue.pop_front();
    }
    if (connection->Closed)
        return;
    const bool waiting = !connection->Queue.empty();
    if (waiting && !connection->WriteWatch) {
        connection->WriteWatch =
            std::make_unique<QSocketNotifier>(connection->Fd.Get(), QSocketNotifier::Write);
        const std::weak_ptr<TConnection> watched = connection;
        connect(connection->WriteWatch.get(), &QSocketNotifier::activated, this, [this, watched] {
            if (const std::shared_ptr<TConnection> writable = watched.lock())
                Flush(writable);
        });
    }
    if (connection->WriteWatch)
        connection->WriteWatch->setEnabled(waiting);
}

bool TPipeServer::Peer(uint32_t pipe, TPipePeer& peer) const {
    const std::shared_ptr<TConnection> connection = Find(pipe);
    if (!connection)
        return false;
    peer = connection->Peer;
    return true;
}

void TPipeServer::Receive(const std::shared_ptr<TConnection>& connection) {
    if (FDispatching) {
        // One message at a time: this connection waits until the handler
        // that runs now (in an event loop of its own) has returned.
        connection->ReadWatch->setEnabled(false);
        FPaused.push_back(connection);
        return;
    }
    const int fd = connection->Fd.Get();
    const size_t capacity = FMessageLimit >= 0 && FMessageLimit < MaxReceiveBuffer
                                ? static_cast<size_t>(FMessageLimit) + 1
                                : 0;
    for (int round = 0; round < MessagesPerTurn && !connection->Closed; ++round) {
        // One call per message into a buffer that holds the largest one
        // allowed (its pages are only taken as far as messages fill them);
        // without such a buffer the size is asked first.
        if (capacity > 0 && FBufferSize != capacity) {
            FBuffer.reset(new (std::nothrow) char[capacity]);
            FBufferSize = FBuffer ? capacity : 0;
        }
        const ssize_t size = FBuffer
                                 ? ::recv(fd, FBuffer.get(), FBufferSize, MSG_TRUNC | MSG_DONTWAIT)
                                 : ::recv(fd, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
        if (size < 0) {
            if (errno != EAGAIN && errno != EINTR)
                Close(connection);
            return;
        }
        if ((size == 0 && HungUp(fd)) || size > FMessageLimit) {
            Close(connection);
            return;
        }
        QByteArray message;
        if (FBuffer) {
            message = QByteArray(FBuffer.get(), size);
            if (size > SmallMessage) {
                FBuffer.reset();
                FBufferSize = 0;
            }
        } else {
            message.resize(size);
            if (::recv(fd, message.data(), static_cast<size_t>(size), MSG_DONTWAIT) != size) {
                Close(connection);
                return;
            }
        }
        std::unique_ptr<QIODevice> stream;
        switch (connection->Collector.Add(message, stream)) {
        case TPipeMessageCollector::TResult::Deliver:
            if (!Dispatch(connection->Id, *stream))
                return;
            break;
        case TPipeMessageCollector::TResult::Overflow:
            Close(connection);
            return;
        case TPipeMessageCollector::TResult::Nothing:
            break;
        }
    }
}

bool TPipeServer::Dispatch(uint32_t pipe, QIODevice& stream) {
    // The handler may stop or even destroy the server.
    const QPointer<TPipeServer> alive(this);
    FDispatching = true;
    try {
        if (OnPipeMessage)
            OnPipeMessage(this, pipe, stream);
    } catch (...) {
        // The handler reports its own failures; the connection stays.
    }
    if (!alive)
        return false;
    FDispatching = false;
    // Connections that became readable meanwhile are watched again; the
    // event loop reports them at once.
    std::vector<std::weak_ptr<TConnection>> paused;
    paused.swap(FPaused);
    for (const std::weak_ptr<TConnection>& waiting : paused)
        if (const std::shared_ptr<TConnection> connection = waiting.lock();
            connection && !connection->Closed)
            connection->ReadWatch->setEnabled(true);
    return FActive;
}
