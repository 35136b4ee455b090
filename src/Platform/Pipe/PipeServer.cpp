#include "Platform/Pipe/PipeServer.h"

#include "Platform/Pipe/PipePath.h"

#include <QCoreApplication>
#include <QIODevice>
#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <linux/futex.h>
#include <new>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

QString SystemText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

void Signal(int eventFd) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(eventFd, &one, sizeof one);
}

void Drain(int eventFd) {
    uint64_t value = 0;
    [[maybe_unused]] const ssize_t got = ::read(eventFd, &value, sizeof value);
}

// The largest receive buffer a worker keeps; with a higher message limit it
// asks every message's size first.
constexpr qint64 MaxReceiveBuffer = 64 * 1024 * 1024;
// A buffer that took a message larger than this is given back.
constexpr qint64 SmallMessage = 64 * 1024;

// True when some process accepts connections on the socket file.
bool Served(const sockaddr_un& address) {
    TUniqueFd probe(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    return probe.Valid() &&
           ::connect(probe.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

} // namespace

struct TPipeServer::TDelivery {
    enum TState : int { Waiting, Finished, Cancelled };
    // Moved on from Waiting once, by the main thread or by a stop; the
    // worker sleeps on this word when it has to.
    std::atomic<int> State{Waiting};
    std::atomic<bool> Sleeping{false};
    uint32_t Pipe = 0;
    std::unique_ptr<QIODevice> Stream;

    bool Settle(TState outcome) {
        int expected = Waiting;
        if (!State.compare_exchange_strong(expected, outcome))
            return false;
        if (Sleeping.load())
            ::syscall(SYS_futex, reinterpret_cast<int*>(&State), FUTEX_WAKE_PRIVATE, 1, nullptr,
                      nullptr, 0);
        return true;
    }

    // The outcome. A handler usually returns within microseconds, sooner
    // than a sleep and a wake-up would take, so the worker first watches
    // the word for a short while and only then sleeps.
    int Wait() {
        const auto spinUntil = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
        for (int round = 0;; ++round) {
            const int state = State.load(std::memory_order_acquire);
            if (state != Waiting)
                return state;
            if ((round & 63) == 63 && std::chrono::steady_clock::now() >= spinUntil)
                break;
            Relax();
        }
        Sleeping.store(true);
        int state;
        while ((state = State.load()) == Waiting)
            ::syscall(SYS_futex, reinterpret_cast<int*>(&State), FUTEX_WAIT_PRIVATE, int(Waiting),
                      nullptr, nullptr, 0);
        return state;
    }

    static void Relax() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#endif
    }
};

struct TPipeServer::TConnection {
    uint32_t Id = 0;
    TUniqueFd Fd;
    TUniqueFd WakeFd;
    TPipePeer Peer;
    std::mutex Lock;
    std::deque<QByteArray> Queue;
    qint64 QueuedBytes = 0;
    std::shared_ptr<TDelivery> Pending;
    std::atomic<bool> Finished{false};
    bool Broken = false;
    std::thread Worker;

    // Sends what is queued, first in, first out, as far as the socket takes
    // it without waiting; false once the connection is broken. Called with
    // Lock held (from the worker, or from a writer on another thread).
    bool Flush() {
        while (!Broken && !Queue.empty()) {
            const QByteArray& message = Queue.front();
            const ssize_t sent =
                ::send(Fd.Get(), message.constData(), static_cast<size_t>(message.size()),
                       MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0 && (errno == EAGAIN || errno == EINTR))
                break;
            if (sent != message.size()) {
                Broken = true;
                break;
            }
            QueuedBytes -= message.size();
            Queue.pop_front();
        }
        return !Broken;
    }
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
    TUniqueFd stopFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!FInboxFd.Valid() && stopFd.Valid()) {
        FInboxFd.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (FInboxFd.Valid()) {
            FInboxNotifier =
                std::make_unique<QSocketNotifier>(FInboxFd.Get(), QSocketNotifier::Read);
            connect(FInboxNotifier.get(), &QSocketNotifier::activated, this,
                    &TPipeServer::DispatchInbox);
        }
    }
    if (!stopFd.Valid() || !FInboxFd.Valid()) {
        const int error = errno;
        ::unlink(address.sun_path);
        fail(error);
    }
    FPath = path;
    FSocketDevice = info.st_dev;
    FSocketInode = info.st_ino;
    FListenFd = std::move(listenFd);
    FStopFd = std::move(stopFd);
    FStopping = false;
    FListener = std::thread([this] { Listen(); });
    FActive = true;
}

void TPipeServer::Deactivate() {
    if (!FActive)
        return;
    FStopping = true;
    Signal(FStopFd.Get());
    FListener.join();
    std::map<uint32_t, std::shared_ptr<TConnection>> connections;
    {
        std::lock_guard guard(FLock);
        connections.swap(FConnections);
    }
    // A worker may be waiting for the main thread (this one): its delivery
    // is dropped so that it can end.
    for (auto& [id, connection] : connections) {
        std::lock_guard guard(connection->Lock);
        if (connection->Pending)
            connection->Pending->Settle(TDelivery::Cancelled);
        Signal(connection->WakeFd.Get());
    }
    for (auto& [id, connection] : connections)
        if (connection->Worker.joinable())
            connection->Worker.join();
    connections.clear();
    {
        // Every delivery still in the inbox has been cancelled above.
        std::lock_guard guard(FInboxLock);
        FInbox.clear();
    }
    FListenFd.Reset();
    FStopFd.Reset();
    // The socket file goes unless another server has taken its name since.
    struct stat info {};
    const QByteArray native = FPath.toLocal8Bit();
    if (::lstat(native.constData(), &info) == 0 && info.st_dev == FSocketDevice &&
        info.st_ino == FSocketInode)
        ::unlink(native.constData());
    FActive = false;
}

void TPipeServer::Listen() {
    while (!FStopping) {
        pollfd fds[2] = {{FListenFd.Get(), POLLIN, 0}, {FStopFd.Get(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, 1000);
        if (FStopping)
            break;
        ReapFinished();
        if (ready > 0 && (fds[0].revents & POLLIN) != 0)
            Accept();
    }
}

void TPipeServer::Accept() {
    TUniqueFd fd(::accept4(FListenFd.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!fd.Valid())
        return;
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd.Get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof credentials || credentials.uid != ::geteuid())
        return; // another user's process: closed without a word
    TUniqueFd wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wakeFd.Valid())
        return;
    auto connection = std::make_shared<TConnection>();
    connection->Fd = std::move(fd);
    connection->WakeFd = std::move(wakeFd);
    connection->Peer = TPipePeer{credentials.pid, credentials.uid, credentials.gid};
    std::lock_guard guard(FLock);
    if (FConnections.size() >= static_cast<size_t>(MaxConnections))
        return;
    connection->Id = FNextId++;
    if (FNextId == 0)
        FNextId = 1;
    FConnections.emplace(connection->Id, connection);
    connection->Worker = std::thread([this, connection] { Serve(connection); });
}

void TPipeServer::ReapFinished() {
    std::vector<std::shared_ptr<TConnection>> finished;
    {
        std::lock_guard guard(FLock);
        for (auto it = FConnections.begin(); it != FConnections.end();) {
            if (it->second->Finished) {
                finished.push_back(it->second);
                it = FConnections.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& connection : finished)
        connection->Worker.join();
}

std::shared_ptr<TPipeServer::TConnection> TPipeServer::Find(uint32_t pipe) const {
    std::lock_guard guard(FLock);
    const auto it = FConnections.find(pipe);
    if (it == FConnections.end() || it->second->Finished)
        return nullptr;
    return it->second;
}

bool TPipeServer::Write(uint32_t pipe, const void* buffer, qint64 count) {
    const std::shared_ptr<TConnection> connection = Find(pipe);
    if (!connection || count < 0 || (count > 0 && buffer == nullptr))
        return false;
    const QByteArray payload(static_cast<const char*>(buffer), static_cast<qsizetype>(count));
    {
        std::lock_guard guard(connection->Lock);
        if (connection->Finished || connection->Broken ||
            connection->QueuedBytes + count > MaxQueuedBytes)
            return false;
        for (QByteArray& message : PipeFraming::Frame(payload)) {
            connection->QueuedBytes += message.size();
            connection->Queue.push_back(std::move(message));
        }
        // Whatever the socket takes at once goes now; the worker sends the
        // rest (and closes a broken connection).
        if (connection->Flush() && connection->Queue.empty())
            return true;
    }
    Signal(connection->WakeFd.Get());
    return true;
}

bool TPipeServer::Peer(uint32_t pipe, TPipePeer& peer) const {
    const std::shared_ptr<TConnection> connection = Find(pipe);
    if (!connection)
        return false;
    peer = connection->Peer;
    return true;
}

bool TPipeServer::Deliver(TConnection& connection, std::unique_ptr<QIODevice> stream) {
    auto delivery = std::make_shared<TDelivery>();
    delivery->Pipe = connection.Id;
    delivery->Stream = std::move(stream);
    {
        std::lock_guard guard(connection.Lock);
        if (FStopping)
            return false;
        connection.Pending = delivery;
    }
    bool wasEmpty;
    {
        std::lock_guard guard(FInboxLock);
        wasEmpty = FInbox.empty();
        FInbox.push_back(delivery);
    }
    // The main thread empties the whole inbox once woken, so one signal
    // serves every delivery queued before it gets there.
    if (wasEmpty)
        Signal(FInboxFd.Get());
    const int state = delivery->Wait();
    // The main thread is done with the stream (or never touches a cancelled
    // one): it goes here, on the thread that made it.
    delivery->Stream.reset();
    std::lock_guard guard(connection.Lock);
    connection.Pending.reset();
    return state == TDelivery::Finished;
}

void TPipeServer::DispatchInbox() {
    Drain(FInboxFd.Get());
    // A handler may stop or even destroy the server.
    const QPointer<TPipeServer> alive(this);
    for (;;) {
        std::shared_ptr<TDelivery> delivery;
        {
            std::lock_guard guard(FInboxLock);
            if (FInbox.empty())
                return;
            delivery = std::move(FInbox.front());
            FInbox.pop_front();
        }
        // Deactivation runs on this thread and cancels a delivery before
        // the server goes, so an uncancelled one may still use the server.
        if (delivery->State.load(std::memory_order_acquire) != TDelivery::Waiting)
            continue;
        try {
            if (OnPipeMessage)
                OnPipeMessage(this, delivery->Pipe, *delivery->Stream);
        } catch (...) {
            // The handler reports its own failures; the connection stays.
        }
        delivery->Settle(TDelivery::Finished);
        if (!alive)
            return;
    }
}

void TPipeServer::Serve(const std::shared_ptr<TConnection>& connection) {
    TPipeMessageCollector collector(FMessageLimit);
    const size_t capacity = FMessageLimit >= 0 && FMessageLimit < MaxReceiveBuffer
                                ? static_cast<size_t>(FMessageLimit) + 1
                                : 0;
    std::unique_ptr<char[]> buffer;
    const int fd = connection->Fd.Get();
    bool open = true;
    while (open && !FStopping) {
        bool writing;
        {
            std::lock_guard guard(connection->Lock);
            writing = !connection->Queue.empty();
        }
        pollfd fds[2] = {{fd, static_cast<short>(POLLIN | POLLRDHUP | (writing ? POLLOUT : 0)), 0},
                         {connection->WakeFd.Get(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        if ((fds[1].revents & POLLIN) != 0)
            Drain(connection->WakeFd.Get());
        if (FStopping)
            break;
        // Queued replies, first in, first out.
        {
            std::lock_guard guard(connection->Lock);
            open = connection->Flush();
        }
        if (!open || (fds[0].revents & (POLLIN | POLLHUP | POLLRDHUP | POLLERR)) == 0)
            continue;
        // One call per message into a buffer that holds the largest one
        // allowed (its pages are only taken as far as messages fill them;
        // it is given back after a large one); without such a buffer the
        // size is asked first.
        if (!buffer && capacity > 0)
            buffer.reset(new (std::nothrow) char[capacity]);
        const ssize_t size = buffer ? ::recv(fd, buffer.get(), capacity, MSG_TRUNC | MSG_DONTWAIT)
                                    : ::recv(fd, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
        if (size < 0) {
            open = errno == EAGAIN || errno == EINTR;
            continue;
        }
        if (size == 0 && (fds[0].revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0)
            break; // the client has gone
        if (size > FMessageLimit)
            break;
        QByteArray message;
        if (buffer) {
            message = QByteArray(buffer.get(), size);
            if (size > SmallMessage)
                buffer.reset();
        } else {
            message.resize(size);
            if (::recv(fd, message.data(), static_cast<size_t>(size), MSG_DONTWAIT) != size)
                break;
        }
        std::unique_ptr<QIODevice> stream;
        switch (collector.Add(message, stream)) {
        case TPipeMessageCollector::TResult::Deliver:
            open = Deliver(*connection, std::move(stream));
            break;
        case TPipeMessageCollector::TResult::Overflow:
            open = false;
            break;
        case TPipeMessageCollector::TResult::Nothing:
            break;
        }
    }
    std::lock_guard guard(connection->Lock);
    connection->Finished = true;
    connection->Fd.Reset();
}
