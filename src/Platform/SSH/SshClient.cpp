/*
 * Connects one libssh session with compression in both directions, accepts the server's key only
 * if OnServerKeyValidate approves it, and logs in with a password. Connect then hands the session
 * to a thread of its own, which runs a TSshChannelPump in Run. Every other thread reaches the pump
 * only through Invoke: it queues a closure under FLock, wakes the thread through the eventfd, and
 * blocks until the closure has run there. Exchange sends one request over a new direct channel
 * through a socket pair. OpenForward listens on loopback and opens a channel for each accepted
 * connection. Disconnect stops and joins the thread before the session is freed.
 */
#include "Platform/SSH/SshClient.h"

#include "Platform/Runtime/Finally.h"
#include "Platform/SSH/LibSsh.h"
#include "Platform/SSH/SshChannelPump.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <future>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

const QString TSshClient::AuthFailedText = QStringLiteral("Authentication failed");
const QString TSshClient::SendFailedText = QStringLiteral("Cannot send data to server");
const QString TSshClient::ReceiveFailedText = QStringLiteral("Socket closed. Cannot receive data");

namespace {
// Makes sure ssh_init runs once per process, however many clients connect.
std::once_flag LibraryInit;

// The library, opened by the first connect: one that cannot be opened is an
// SSH error like any other.
const TLibSsh& Ssh() {
    // A load failure becomes an ESshError, so callers handle it like any other SSH error.
    try {
        return TLibSsh::Instance();
    } catch (const ELibSshLoadError& e) {
        throw ESshError(QString::fromUtf8(e.what()));
    }
}

// Gives just the context when the library has no error text, else "context: text".
QString LibraryError(ssh_session session, const QString& context) {
    const QString text = QString::fromUtf8(Ssh().ssh_get_error(session));
    return text.isEmpty() ? context : context + QStringLiteral(": ") + text;
}
} // namespace

TSshClient::TSshClient() = default;

TSshClient::~TSshClient() {
    Disconnect();
}

// Any previous session and thread are torn down first, so Connect can be called again on the same
// client.
void TSshClient::Connect() {
    Disconnect();
    std::call_once(LibraryInit, [] { Ssh().ssh_init(); });
    ssh_session session = Ssh().ssh_new();
    if (session == nullptr)
        throw ESshError(QStringLiteral("Cannot create an SSH session"));
    FSession = session;
    // A connection that does not come up completely leaves nothing open.
    TUndoOnError closeSession([this] { CloseSessionNow(); });
    const QByteArray host = FHost.toUtf8();
    const QByteArray user = FUser.toUtf8();
    // The options take pointers, so the values are copied into locals that outlive the calls.
    const unsigned int port = FPort;
    const long timeout = FTimeout;
    Ssh().ssh_options_set(session, SSH_OPTIONS_HOST, host.constData());
    Ssh().ssh_options_set(session, SSH_OPTIONS_PORT, &port);
    Ssh().ssh_options_set(session, SSH_OPTIONS_USER, user.constData());
    Ssh().ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &timeout);
    const int no = 0;
    // Turning config processing off means only the options set here apply to the session.
    Ssh().ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &no);
    // Compression is required in both directions.
    Ssh().ssh_options_set(session, SSH_OPTIONS_COMPRESSION_C_S, "zlib@openssh.com,zlib");
    Ssh().ssh_options_set(session, SSH_OPTIONS_COMPRESSION_S_C, "zlib@openssh.com,zlib");
    // zlib's level 6, as OpenSSH compresses: libssh's own default (7) costs
    // much more time for little smaller packets.
    const int compressionLevel = 6;
    Ssh().ssh_options_set(session, SSH_OPTIONS_COMPRESSION_LEVEL, &compressionLevel);
    if (Ssh().ssh_connect(session) != SSH_OK)
        throw ESshSocketError(
            LibraryError(session, QStringLiteral("Cannot connect to %1:%2").arg(FHost).arg(FPort)));
    const int one = 1;
    // Both options go on the connection's own socket: keep-alive probes notice a dead peer, and
    // TCP_NODELAY stops small packets from waiting.
    setsockopt(Ssh().ssh_get_fd(session), SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    setsockopt(Ssh().ssh_get_fd(session), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    ssh_key serverKey = nullptr;
    if (Ssh().ssh_get_server_publickey(session, &serverKey) != SSH_OK)
        throw ESshError(LibraryError(session, QStringLiteral("Cannot read the host key")));
    char* base64 = nullptr;
    const int exported = Ssh().ssh_pki_export_pubkey_base64(serverKey, &base64);
    // Builds the "type base64" line handed to the validator. If the export fails the line stays
    // empty and is rejected below.
    const QByteArray keyLine =
        exported == SSH_OK ? QByteArray(Ssh().ssh_key_type_to_char(Ssh().ssh_key_type(serverKey))) +
                                 ' ' + QByteArray(base64)
                           : QByteArray();
    Ssh().ssh_string_free_char(base64);
    Ssh().ssh_key_free(serverKey);
    // With no validator set, every key is refused.
    if (keyLine.isEmpty() || !OnServerKeyValidate || !OnServerKeyValidate(keyLine))
        throw ESshError(QStringLiteral("Host key verification failed: the server's key is not "
                                       "trusted"));

    const QByteArray password = FPassword.toUtf8();
    const int auth = Ssh().ssh_userauth_password(session, nullptr, password.constData());
    // A wrong password and a partial login both count as an authentication failure. Any other
    // result that is not success is reported as a broken connection.
    if (auth == SSH_AUTH_DENIED || auth == SSH_AUTH_PARTIAL)
        throw ESshError(AuthFailedText);
    if (auth != SSH_AUTH_SUCCESS)
        throw ESshSocketError(LibraryError(session, ReceiveFailedText));
    const long channelTimeout = FChannelTimeout;
    // From here on the session's timeout is the one meant for channel work, not for the login.
    Ssh().ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &channelTimeout);

    // Non-blocking, so the handler in Run can drain it without stalling the loop. Every write adds
    // to its counter, and one read clears it, however many writes came first.
    FWakeFd.Reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!FWakeFd.Valid())
        RaiseLastOSError();
    // These flags are set before the thread starts, so Invoke sees a live connection as soon as
    // Connect returns.
    FStopping = false;
    FAlive = true;
    FThreadDone = false;
    FThread = std::thread(&TSshClient::Run, this);
}

void TSshClient::CloseSessionNow() {
    if (FSession != nullptr) {
        Ssh().ssh_disconnect(FSession);
        Ssh().ssh_free(FSession);
        FSession = nullptr;
    }
    // Closed after the session, so a later Invoke cannot wake a thread that no longer exists.
    FWakeFd.Reset();
}

void TSshClient::Disconnect() {
    // Set first, so the loop in Run leaves at the end of its current round.
    FStopping = true;
    // Joining from the connection's own thread would deadlock, so only the flag is set there.
    if (FThread.joinable() && std::this_thread::get_id() == FThread.get_id())
        return; // asked from a handler on the connection's thread: the loop ends by itself

    if (FThread.joinable()) {
        const uint64_t one = 1;
        // Wakes the thread from its wait in Iterate, so the join does not have to wait up to a
        // second.
        [[maybe_unused]] const auto n = ::write(FWakeFd.Get(), &one, sizeof one);
        FThread.join();
    }
    FAlive = false;
    CloseSessionNow();
}

void TSshClient::Run() {
    bool broken = false;
    {
        // The pump lives on this thread's stack, inside this block. FPump points to it only while
        // the loop runs.
        TSshChannelPump pump(FSession);
        pump.SetIgnoreRate(FMsgIgnoreRate, [this] { ++FIgnoreMessagesSent; });
        FPump = &pump;
        // Commands queued by Invoke run here, on the pump's thread, in the round after the
        // wake-up.
        pump.WatchFd(FWakeFd.Get(), [this] {
            uint64_t count = 0;
            [[maybe_unused]] const auto n = ::read(FWakeFd.Get(), &count, sizeof count);
            RunCommands();
        });
        auto lastKeepAlive = std::chrono::steady_clock::now();
        while (!FStopping) {
            // At most a second per round, so FStopping and the keep-alive timer are checked even
            // when nothing moves.
            if (!pump.Iterate(1000)) {
                // A session that fails while stopping was asked for counts as a normal end, not as
                // a break.
                broken = !FStopping;
                break;
            }
            const auto now = std::chrono::steady_clock::now();
            if (FKeepAliveInterval > 0 &&
                now - lastKeepAlive >= std::chrono::seconds(FKeepAliveInterval)) {
                lastKeepAlive = now;
                // A failed keep-alive ends the loop only if the session is really gone.
                if (Ssh().ssh_send_keepalive(FSession) == SSH_ERROR &&
                    !Ssh().ssh_is_connected(FSession)) {
                    broken = !FStopping;
                    break;
                }
            }
        }
        FAlive = false;
        // Listeners are unwatched before the pump is destroyed. The map is then cleared, which
        // closes each listener.
        for (auto& [port, forward] : FForwards)
            pump.UnwatchFd(forward.ListenFd.Get());
        FForwards.clear();
        pump.UnwatchFd(FWakeFd.Get());
        FPump = nullptr;
    }
    {
        // From now on Invoke refuses new commands, so the queue drained below can only shrink.
        std::lock_guard<std::mutex> guard(FLock);
        FThreadDone = true;
    }
    // FPump is null by now, so each of these throws SendFailedText into its promise and its
    // waiting caller is released.
    RunCommands(); // commands that came too late fail
    // Only a break the client did not ask for is reported.
    if (broken && OnAfterDisconnect)
        OnAfterDisconnect();
}

// Each command runs outside the lock, so other threads can queue more while it runs.
void TSshClient::RunCommands() {
    for (;;) {
        std::function<void()> command;
        {
            std::lock_guard<std::mutex> guard(FLock);
            if (FCommands.empty())
                return;
            command = std::move(FCommands.front());
            FCommands.pop_front();
        }
        command();
    }
}

void TSshClient::Invoke(const std::function<void()>& work) {
    // On the connection's thread the work runs at once, since queueing would wait on the thread
    // itself. When no thread was ever started, the ids differ.
    if (std::this_thread::get_id() == FThread.get_id()) {
        work();
        return;
    }
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> result = done->get_future();
    {
        std::lock_guard<std::mutex> guard(FLock);
        // Checked under the lock, so no command is queued after Run has drained the queue for the
        // last time.
        if (FThreadDone || !FAlive)
            throw ESshSocketError(SendFailedText);
        FCommands.push_back([this, work, done] {
            try {
                // Checked again when the command runs, because the loop may have ended between
                // queueing and running.
                if (!FAlive || FPump == nullptr)
                    throw ESshSocketError(SendFailedText);
                work();
                done->set_value();
            } catch (...) {
                done->set_exception(std::current_exception());
            }
        });
    }
    const uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(FWakeFd.Get(), &one, sizeof one);
    // Rethrows whatever the work threw, on the calling thread.
    result.get();
}

int TSshClient::ChannelCount() {
    int count = 0;
    try {
        // Openings given up and only waiting to be closed are not counted.
        Invoke([&] { count = static_cast<int>(FPump->LinkCount() + FPump->OpeningCount()); });
    } catch (const ESshError&) {
        return 0;
    }
    return count;
}

// Reads exactly answerSize bytes. It throws on a timeout, on an early end of the stream or when
// the channel cannot be opened.
QByteArray TSshClient::Exchange(const QString& host, uint16_t port, const QByteArray& request,
                                int answerSize, int timeoutMs) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        RaiseLastOSError();
    TUniqueFd mine(pair[0]);
    TUniqueFd theirs(pair[1]);
    const std::string hostName = host.toStdString();
    // The channel opens while the pump serves the other channels.
    auto opened = std::make_shared<std::promise<std::string>>();
    std::future<std::string> outcome = opened->get_future();
    // OpenLink runs on the pump's thread. Its handler fires there later, or right away when the
    // server answers at once. If the pump is destroyed first, its destructor still completes the
    // promise.
    Invoke([&] {
        // The pump uses a timeout in milliseconds, hence the factor of 1000.
        FPump->OpenLink(hostName, port, "127.0.0.1", 0, std::move(theirs), FChannelTimeout * 1000,
                        [opened](const std::string& error) { opened->set_value(error); });
    });
    const std::string error = outcome.get();
    if (!error.empty()) {
        // When the session has died meanwhile, the error is reported as a broken connection, not a
        // refused channel.
        if (!FAlive)
            throw ESshSocketError(SendFailedText);
        throw ESshError(QStringLiteral("Cannot open a channel to %1:%2: %3")
                            .arg(host)
                            .arg(port)
                            .arg(QString::fromStdString(error)));
    }
    // The channel is closed (by the pump) when our end is closed, on every path.
    qsizetype sent = 0;
    while (sent < request.size()) {
        const ssize_t n = ::send(mine.Get(), request.constData() + sent,
                                 static_cast<std::size_t>(request.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            throw ESshSocketError(SendFailedText);
        sent += n;
    }
    QByteArray answer;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The deadline covers the whole answer, not each read. For example, an answer of 600 bytes is
    // taken as 256, 256 and 88 bytes, and each poll waits only for the time left.
    while (answer.size() < answerSize) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd p{mine.Get(), POLLIN, 0};
        // With no time left, poll is skipped and the call ends in the timeout below.
        const int ready = left > 0 ? ::poll(&p, 1, static_cast<int>(left)) : 0;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            throw ESshError(
                QStringLiteral("Timeout expired: no answer from %1:%2").arg(host).arg(port));
        char buffer[256];
        const ssize_t n =
            ::recv(mine.Get(), buffer,
                   std::min<std::size_t>(sizeof buffer,
                                         static_cast<std::size_t>(answerSize - answer.size())),
                   0);
        if (n <= 0)
            throw ESshSocketError(ReceiveFailedText);
        answer.append(buffer, n);
    }
    return answer;
}

// A localPort of 0 lets the system choose one. The port actually bound is returned.
uint16_t TSshClient::OpenForward(uint16_t localPort, const QString& host, uint16_t port) {
    TUniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener.Valid())
        RaiseLastOSError();
    const int one = 1;
    setsockopt(listener.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(localPort);
    if (::bind(listener.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener.Get(), 64) != 0)
        throw ESshError(QStringLiteral("Cannot listen on 127.0.0.1:%1: %2")
                            .arg(localPort)
                            .arg(QString::fromLocal8Bit(strerror(errno))));
    socklen_t len = sizeof addr;
    // Reads back the bound port, which differs from localPort when that was 0.
    getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&addr), &len);
    const uint16_t actual = ntohs(addr.sin_port);
    TForward forward;
    forward.Host = host.toStdString();
    forward.Port = port;
    // Invoke waits for the closure, so capturing these locals by reference is sound. If Invoke
    // throws, the listener is still owned here and gets closed.
    Invoke([&] {
        const int listenFd = listener.Get();
        forward.ListenFd = std::move(listener);
        FForwards[actual] = std::move(forward);
        FPump->WatchFd(listenFd, [this, actual] { Accept(actual); });
    });
    return actual;
}

// Runs on the pump's thread when the listener is readable. A port closed meanwhile is ignored.
void TSshClient::Accept(uint16_t localPort) {
    auto it = FForwards.find(localPort);
    if (it == FForwards.end())
        return;
    const int listenFd = it->second.ListenFd.Get();
    const std::string host = it->second.Host;
    const uint16_t port = it->second.Port;
    // Accepts until the non-blocking listener has nothing left, so one readable round takes every
    // waiting connection.
    for (;;) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        TUniqueFd client(
            ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC));
        if (!client.Valid())
            return;
        const int one = 1;
        setsockopt(client.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // A far end that cannot be reached closes the local connection.
        FPump->OpenLink(host, port, "127.0.0.1", ntohs(peer.sin_port), std::move(client),
                        FChannelTimeout * 1000, nullptr);
    }
}

void TSshClient::CloseForward(uint16_t localPort) {
    try {
        // Erasing the entry closes the listener, after the pump has stopped watching it.
        Invoke([&] {
            auto it = FForwards.find(localPort);
            if (it == FForwards.end())
                return;
            FPump->UnwatchFd(it->second.ListenFd.Get());
            FForwards.erase(it);
        });
    } catch (const ESshError&) {
        // The connection is gone: its thread has closed every listener.
    }
}

bool TSshClient::IsForwarding(uint16_t localPort) {
    bool found = false;
    try {
        Invoke([&] { found = FForwards.count(localPort) != 0; });
    } catch (const ESshError&) {
        return false;
    }
    return found;
}
