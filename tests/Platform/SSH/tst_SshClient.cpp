// ctest-label: integration
// ctest-timeout: 180
#include "Platform/Db/OraDriver.h"
#include "Platform/SSH/SshChannelPump.h"
#include "Platform/SSH/SshClient.h"
#include "Support/Loopback.h"
#include "Support/RefEnv.h"
#include "Support/Utf16.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTest>
#include <QThread>

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Each test builds its own clients against the gateway, the database and the ports named by the
// environment that initTestCase loads.
class TestSshClient : public QObject {
    Q_OBJECT

private:
    TRefEnv Env;

    // Port 0 means the environment's gateway port. The key check accepts only a key byte-equal to
    // trusted, so passing another key makes the server untrusted.
    void Setup(TSshClient& client, const QString& password, const QByteArray& trusted,
               quint16 port = 0) {
        client.SetHost(Env.Value(QStringLiteral("TV_SSH_HOST")));
        client.SetPort(port != 0 ? port : Env.Port(QStringLiteral("TV_SSH_PORT")));
        client.SetUser(Env.Value(QStringLiteral("TV_DEMO_USER")));
        client.SetPassword(password);
        client.OnServerKeyValidate = [trusted](const QByteArray& key) { return key == trusted; };
    }
    QString Password() const { return Env.Value(QStringLiteral("TV_DEMO_PASSWORD")); }

    // Asks the service at the SSH port on the gateway's own machine for an identity. The request
    // is UTF-16 text, and 76 answer bytes are 38 UTF-16 characters, the size the tests compare.
    // The last argument bounds the wait, as ShortAnswerTimesOut shows with 1000.
    QString SessionId(TSshClient& client) {
        const QByteArray answer =
            client.Exchange(QStringLiteral("localhost"), Env.Port(QStringLiteral("TV_SSH_PORT")),
                            Utf16Bytes(QStringLiteral("RequestSessionId")), 76, 15000);
        return Utf16Text(answer);
    }

    // The descriptor points at LOCALHOST on the given local port, so a database session built from
    // it travels through the forward. For example, port 40123 gives (PORT=40123).
    QString DbDescriptor(quint16 port) const {
        return QStringLiteral("(DESCRIPTION=(ADDRESS=(PROTOCOL=TCP)(HOST=LOCALHOST)(PORT=%1))"
                              "(CONNECT_DATA=(SERVICE_NAME=%2)))")
            .arg(port)
            .arg(Env.Value(QStringLiteral("TV_DB_SERVICE")));
    }

    // The descriptors this process has open.
    static int OpenDescriptors() {
        // Counts the entries of /proc/self/fd. Comparisons use two counts made the same way, so
        // what the count itself opens cancels out.
        return static_cast<int>(QDir(QStringLiteral("/proc/self/fd"))
                                    .entryList(QDir::NoDotAndDotDot | QDir::AllEntries)
                                    .size());
    }

private slots:
    // Every test needs the environment, so a failed load stops them all with the loader's own
    // error text.
    void initTestCase() { QVERIFY2(Env.Load(), qPrintable(Env.Error())); }

    // Refused logins, forwards that cannot listen, channels that cannot open
    // and a disconnect with a forward still open give back every descriptor.
    void DescriptorsGoBackOnEveryPath() {
        {
            // The libraries' own lasting descriptors are opened by a first run.
            TSshClient warmUp;
            // A first full connection lets the libraries open whatever they keep for the process's
            // life, so that is not counted against the paths below.
            Setup(warmUp, Password(), Env.GatewayKey());
            warmUp.Connect();
            QCOMPARE(SessionId(warmUp).size(), 38);
        }
        const int before = OpenDescriptors();
        {
            TSshClient refused;
            Setup(refused, QStringLiteral("rossz jelszó"), Env.GatewayKey());
            // A refused login must release everything before the client is destroyed and the
            // descriptors are counted again.
            QVERIFY_THROWS_EXCEPTION(ESshError, refused.Connect());
        }
        QCOMPARE(OpenDescriptors(), before);
        {
            TSshClient client;
            Setup(client, Password(), Env.GatewayKey());
            client.Connect();
            // Port 1 is the destination and nothing listens there. The local port 0 lets the
            // system choose, and the chosen port comes back.
            const quint16 kept = client.OpenForward(0, QStringLiteral("127.0.0.1"), 1);
            const quint16 closed = client.OpenForward(0, QStringLiteral("127.0.0.1"), 1);
            // Asking for a local port that a forward already holds must fail without disturbing
            // that forward.
            QVERIFY_THROWS_EXCEPTION(ESshError,
                                     client.OpenForward(kept, QStringLiteral("127.0.0.1"), 1));
            client.CloseForward(closed);
            // The channel to a closed destination fails to open, and the exchange raises an error
            // instead of waiting.
            QVERIFY_THROWS_EXCEPTION(ESshError,
                                     client.Exchange(QStringLiteral("127.0.0.1"), 1,
                                                     Utf16Bytes(QStringLiteral("RequestSessionId")),
                                                     76, 15000));
            // The failed channel is given back in the background, so this polls for up to 15000
            // ms.
            QTRY_COMPARE_WITH_TIMEOUT(client.ChannelCount(), 0, 15000);
            QVERIFY(client.IsForwarding(kept));
            // The disconnect happens while kept is still forwarding, so tearing down an open
            // forward must also return its listener.
            client.Disconnect();
        }
        QTRY_COMPARE_WITH_TIMEOUT(OpenDescriptors(), before, 15000);
    }

    void LoginAndSessionIdentity() {
        TSshClient client;
        Setup(client, Password(), Env.GatewayKey());
        client.Connect();
        QVERIFY(client.Connected());
        const QString first = SessionId(client);
        // 38 characters are the 76 bytes SessionId asks for.
        QCOMPARE(first.size(), 38);
        QVERIFY(first.startsWith(QLatin1Char('{')) && first.endsWith(QLatin1Char('}')));
        QVERIFY(SessionId(client) != first); // every request gets a new identity
        client.Disconnect();
        QVERIFY(!client.Connected());
    }

    void WrongPasswordIsAuthenticationFailed() {
        TSshClient client;
        Setup(client, QStringLiteral("nem-jo"), Env.GatewayKey());
        try {
            client.Connect();
            QFAIL("a wrong password was accepted");
        } catch (const ESshError& e) {
            // A wrong password gives exactly this text, which the host-key test below relies on to
            // tell the two failures apart.
            QCOMPARE(e.Message(), QStringLiteral("Authentication failed"));
        }
        QVERIFY(!client.Connected());
    }

    void ForeignHostKeyIsRefused() {
        TSshClient client;
        Setup(client, Password(), Env.ForeignKey());
        try {
            client.Connect();
            QFAIL("an untrusted host key was accepted");
        } catch (const ESshError& e) {
            // A rejected host key must fail before authentication, not be reported as a password
            // failure.
            QVERIFY(e.Message() != QStringLiteral("Authentication failed"));
            QVERIFY(e.Message().contains(QStringLiteral("Host key")));
        }
        QVERIFY(!client.Connected());
    }

    void GatewayRefusesConnectionWithoutKeyCheckHandler() {
        TSshClient client;
        Setup(client, Password(), Env.GatewayKey());
        // With no key check at all, no server key is accepted.
        client.OnServerKeyValidate = nullptr;
        QVERIFY_THROWS_EXCEPTION(ESshError, client.Connect());
    }

    void UnreachableGatewayIsNetworkError() {
        TSshClient client;
        Setup(client, Password(), Env.GatewayKey(), 1); // nothing listens on port 1
        // The short timeout keeps the failed connect from holding up the run.
        client.SetTimeout(5);
        // ESshSocketError is the network case, narrower than the ESshError the refused logins
        // throw.
        QVERIFY_THROWS_EXCEPTION(ESshSocketError, client.Connect());
    }

    // Several database sessions at once through one forwarded port.
    void ForwardServesManyChannels() {
        TSshClient client;
        Setup(client, Password(), Env.GatewayKey());
        client.Connect();
        // The forward reaches the database from the gateway's side. Its local port is chosen by
        // the system.
        const quint16 local = client.OpenForward(0, Env.Value(QStringLiteral("TV_DB_HOST")),
                                                 Env.Port(QStringLiteral("TV_DB_PORT")));
        QVERIFY(local != 0);
        QVERIFY(client.IsForwarding(local));
        std::atomic<int> good{0};
        std::vector<std::thread> workers;
        workers.reserve(8);
        for (int i = 0; i < 8; ++i) {
            // i is copied so each worker keeps its own number after the loop moves on.
            workers.emplace_back([&, i] {
                try {
                    TOraSession session;
                    session.SetUsername(Env.Value(QStringLiteral("TV_DEMO_USER")));
                    session.SetPassword(Password());
                    session.SetServer(DbDescriptor(local));
                    session.Connect();
                    for (int n = 0; n < 20; ++n) {
                        // Each answer carries a 20000-character column, so every query moves more
                        // than a trivial amount through the shared forward.
                        auto data = session.OpenQuery(
                            QStringLiteral("select ?::integer * 2, repeat('x', 20000)"),
                            {i * 100 + n});
                        // Worker 3 in round 5 sends 305 and expects 610. A mismatch returns
                        // without counting, so it shows up as good below 8.
                        if (data->Fields(0).AsInteger() != (i * 100 + n) * 2 ||
                            data->Fields(1).AsString().size() != 20000)
                            return;
                    }
                    ++good;
                } catch (const std::exception& e) {
                    qWarning("worker %d: %s", i, e.what());
                }
            });
        }
        for (auto& w : workers)
            w.join();
        // All eight workers have to get through every round over the one forward.
        QCOMPARE(good.load(), 8);
        client.CloseForward(local);
        QVERIFY(!client.IsForwarding(local));
        QTcpSocket probe;
        probe.connectToHost(QStringLiteral("127.0.0.1"), local);
        // Once the forward is closed, nothing listens on its local port any more.
        QVERIFY(!probe.waitForConnected(2000));
    }

    void ForwardToClosedPortClosesLocalConnection() {
        TSshClient client;
        Setup(client, Password(), Env.GatewayKey());
        client.Connect();
        // The forward listens locally even though nothing answers at port 1 on the gateway's side.
        const quint16 local = client.OpenForward(0, QStringLiteral("127.0.0.1"), 1);
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), local);
        // The local connection is accepted by the forward's own listener before the gateway tries
        // the destination.
        QVERIFY(socket.waitForConnected(5000));
        // The socket may already be closed by the time the wait starts, so either outcome counts.
        QVERIFY(socket.waitForDisconnected(10000) ||
                socket.state() == QAbstractSocket::UnconnectedState);
        QVERIFY(client.Connected()); // one failed channel does not break the connection
        QCOMPARE(SessionId(client).size(), 38);
    }

    // A destination that never answers the gateway (a listener whose queue
    // is full) leaves its channel unopened for seconds: meanwhile the other
    // tunnel and the session-identity exchange go on being served.
    void UnansweredDestinationDoesNotHoldUpOtherTunnels() {
        uint16_t holePort = 0;
        // The backlog of 0 leaves room for one queued connection, and nothing ever accepts it.
        const TUniqueFd hole = ListenOnLoopback(holePort, 0);
        QVERIFY(hole.Valid());
        // Its one queue place taken, further connections wait unanswered.
        QTcpSocket filler;
        // The filler fills that place, so the gateway's later connect to holePort gets no answer.
        filler.connectToHost(QStringLiteral("127.0.0.1"), holePort);
        QVERIFY(filler.waitForConnected(5000));

        uint16_t echoPort = 0;
        // The echo listener is an ordinary destination that answers at once.
        const TUniqueFd listeningEcho = ListenOnLoopback(echoPort, 4);
        QVERIFY(listeningEcho.Valid());
        const int echo = listeningEcho.Get();
        // The echo thread serves one connection and returns every byte until the peer closes or
        // accept fails.
        std::thread echoer([echo] {
            const int fd = ::accept(echo, nullptr, nullptr);
            char buffer[256];
            ssize_t n;
            while (fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0)
                ::send(fd, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL);
            if (fd >= 0)
                ::close(fd);
        });
        // On every path: the echo ended (the listeners close with their owners).
        const auto cleanup = qScopeGuard([&] {
            ::shutdown(echo, SHUT_RDWR);
            echoer.join();
        });

        TSshClient client;
        Setup(client, Password(), Env.GatewayKey());
        client.Connect();
        const quint16 toHole = client.OpenForward(0, QStringLiteral("127.0.0.1"), holePort);
        const quint16 toEcho = client.OpenForward(0, QStringLiteral("127.0.0.1"), echoPort);

        QTcpSocket stuck;
        stuck.connectToHost(QStringLiteral("127.0.0.1"), toHole);
        QVERIFY(stuck.waitForConnected(5000));
        // The stuck connection's channel is counted while it waits for the gateway to open it.
        QTRY_COMPARE_WITH_TIMEOUT(client.ChannelCount(), 1, 3000);

        QElapsedTimer served;
        served.start();
        QTcpSocket talk;
        talk.connectToHost(QStringLiteral("127.0.0.1"), toEcho);
        QVERIFY(talk.waitForConnected(5000));
        for (int i = 0; i < 5; ++i) {
            // Five round trips must each finish within the 3000 ms reads allow, all while the
            // other channel stays unopened.
            const QByteArray ping = "ping " + QByteArray::number(i);
            talk.write(ping);
            QByteArray pong;
            while (pong.size() < ping.size() && talk.waitForReadyRead(3000))
                pong += talk.readAll();
            QCOMPARE(pong, ping);
        }
        QCOMPARE(SessionId(client).size(), 38);
        // All of it while the first channel was still being opened.
        QVERIFY2(served.elapsed() < 6000, qPrintable(QString::number(served.elapsed())));
        // The stuck connection is neither closed nor failed, since its channel is still pending.
        QCOMPARE(stuck.state(), QAbstractSocket::ConnectedState);

        talk.close();
        client.Disconnect();
    }

    // A reader that is slow to start does not make the channel pile up the
    // data: it waits with the library until there is room, and all of it
    // arrives in order.
    void SlowReaderGetsEverything() {
        // The 24 MiB is six times the 4 MiB bound checked at the end.
        constexpr std::size_t total = 24 * 1024 * 1024;
        uint16_t port = 0;
        TUniqueFd listening = ListenOnLoopback(port, 1);
        QVERIFY(listening.Valid());
        const int listener = listening.Get();
        // The source sends the whole pattern as fast as the forward takes it, then closes, which
        // gives the reader its end of file.
        std::thread source([listener] {
            const int fd = ::accept(listener, nullptr, nullptr);
            std::vector<unsigned char> block(64 * 1024);
            std::size_t sent = 0;
            while (sent < total) {
                for (std::size_t i = 0; i < block.size(); ++i)
                    block[i] = static_cast<unsigned char>((sent + i) * 7 % 251);
                const ssize_t n =
                    ::send(fd, block.data(), std::min(block.size(), total - sent), MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += static_cast<std::size_t>(n);
            }
            ::close(fd);
        });
        TSshClient client;
        Setup(client, Password(), Env.GatewayKey());
        client.Connect();
        const quint16 local = client.OpenForward(0, QStringLiteral("127.0.0.1"), port);
        // The mark is reset before the connection exists, so it measures only this transfer.
        TSshChannelPump::ResetHighWaterMark();
        TUniqueFd connection = ConnectToLoopback(local, 64 * 1024);
        QVERIFY(connection.Valid());
        const int fd = connection.Get();
        QThread::sleep(3); // the reader is busy elsewhere
        std::size_t got = 0;
        bool inOrder = true;
        std::vector<unsigned char> buffer(32 * 1024);
        for (;;) {
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n <= 0)
                break;
            for (ssize_t i = 0; i < n; ++i)
                inOrder = inOrder && buffer[static_cast<std::size_t>(i)] ==
                                         static_cast<unsigned char>(
                                             (got + static_cast<std::size_t>(i)) * 7 % 251);
            got += static_cast<std::size_t>(n);
        }
        // The connection is closed before the join, and the listener only after it, because the
        // source thread still uses the listener's accept.
        connection.Reset();
        source.join();
        listening.Reset();
        QCOMPARE(got, total);
        QVERIFY(inOrder);
        // No more than 4 MiB sat buffered at once while 24 MiB passed through a reader that
        // started 3 s late.
        QVERIFY2(TSshChannelPump::HighWaterMark() < 4 * 1024 * 1024,
                 qPrintable(QString::number(TSshChannelPump::HighWaterMark())));
        // After the end of file the channel is given back.
        QTRY_COMPARE_WITH_TIMEOUT(client.ChannelCount(), 0, 5000);
    }

    // Both directions at full speed on one channel at once, each ending with a
    // half-close: every byte arrives, in order, before the end of file.
    void BothWaysAtOnce_data() {
        QTest::addColumn<int>("ignoreRate");
        QTest::addColumn<QString>("rekeyBytes"); // a gateway of its own that renews keys often
        // Rows with no rekey value use the shared gateway.
        QTest::newRow("data only") << 0 << QString();
        QTest::newRow("ignore message after each write") << 100 << QString();
        QTest::newRow("keys renewed every MiB") << 0 << QStringLiteral("1048576");
    }
    void BothWaysAtOnce() {
        QFETCH(int, ignoreRate);
        QFETCH(QString, rekeyBytes);
        // The gateway is started only for the rekey row. Setup falls back to the environment's
        // port wherever Port() gives 0.
        TPrivateGateway gateway;
        if (!rekeyBytes.isEmpty())
            QVERIFY(gateway.Start(Env, {QStringLiteral("--rekey-bytes"), rekeyBytes}));
        constexpr std::size_t up = 24 * 1024 * 1024;
        constexpr std::size_t down = 8 * 1024 * 1024;
        // The at / 4093 term shifts the pattern every 4093 bytes, so the stream doesn't repeat
        // every 251 bytes. The two directions use seeds 7 and 13, so crossed streams are caught.
        auto pattern = [](std::size_t at, unsigned seed) {
            return static_cast<unsigned char>((at * seed + at / 4093) % 251);
        };
        // Sends `total` bytes of the pattern, then half-closes.
        auto sendAll = [&](int fd, std::size_t total, unsigned seed) {
            // Sending 100000-byte blocks against 64 KiB reads means the writes and reads never
            // line up.
            std::vector<unsigned char> block(100 * 1000);
            std::size_t sent = 0;
            while (sent < total) {
                const std::size_t n = std::min(block.size(), total - sent);
                for (std::size_t i = 0; i < n; ++i)
                    block[i] = pattern(sent + i, seed);
                const ssize_t w = ::send(fd, block.data(), n, MSG_NOSIGNAL);
                if (w <= 0)
                    break;
                sent += static_cast<std::size_t>(w);
            }
            ::shutdown(fd, SHUT_WR);
        };
        // Reads to the end of file; answers the count, or -1 at the first wrong byte.
        auto readAll = [&](int fd, unsigned seed) -> long long {
            std::vector<unsigned char> buffer(64 * 1024);
            std::size_t got = 0;
            for (;;) {
                const ssize_t n = ::read(fd, buffer.data(), buffer.size());
                // An end of file gives the count so far, and a read error gives -1, the same as a
                // wrong byte.
                if (n <= 0)
                    return n == 0 ? static_cast<long long>(got) : -1;
                for (ssize_t i = 0; i < n; ++i)
                    if (buffer[static_cast<std::size_t>(i)] !=
                        pattern(got + static_cast<std::size_t>(i), seed))
                        return -1;
                got += static_cast<std::size_t>(n);
            }
        };

        uint16_t port = 0;
        TUniqueFd listening = ListenOnLoopback(port, 1);
        QVERIFY(listening.Valid());
        const int listener = listening.Get();
        // -2 shows the server never finished reading, distinct from -1 for a wrong byte.
        std::atomic<long long> serverGot{-2};
        std::thread server([&] {
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0)
                return;
            // Reading and writing run on separate threads, so neither direction waits for the
            // other to drain.
            std::thread writer([&] { sendAll(fd, down, 13); });
            serverGot = readAll(fd, 7);
            writer.join();
            ::close(fd);
        });
        // Also after a failed check below: accept gives up, the thread ends.
        auto stopServer = [&] {
            if (server.joinable()) {
                ::shutdown(listener, SHUT_RDWR);
                server.join();
            }
        };
        // The guard runs stopServer on every exit. After the explicit call below, joinable is
        // false and it does nothing.
        auto joinServer = qScopeGuard(stopServer);

        TSshClient client;
        Setup(client, Password(), Env.GatewayKey(), gateway.Port());
        // The rate is 0 in every row but one, and only that row expects ignore messages.
        client.SetMsgIgnoreRate(ignoreRate);
        client.Connect();
        const quint16 local = client.OpenForward(0, QStringLiteral("127.0.0.1"), port);
        TUniqueFd connection = ConnectToLoopback(local);
        QVERIFY(connection.Valid());
        const int fd = connection.Get();
        std::thread sender([&] { sendAll(fd, up, 7); });
        // The client reads with seed 13, which is what the server writes, while its sender writes
        // with seed 7 for the server.
        const long long clientGot = readAll(fd, 13);
        sender.join();
        // The server is joined before its count is read, so serverGot holds its final value.
        stopServer();
        QCOMPARE(clientGot, static_cast<long long>(down));
        QCOMPARE(serverGot.load(), static_cast<long long>(up));
        if (ignoreRate > 0)
            QVERIFY(client.IgnoreMessagesSent() > 0);
        QTRY_COMPARE_WITH_TIMEOUT(client.ChannelCount(), 0, 5000);
    }

    // The gateway outlives clients that vanish in the middle of things.
    void GatewaySurvivesVanishingClients() {
        // Each raw connection sends only a version line and then aborts, cutting the handshake
        // short.
        for (int i = 0; i < 5; ++i) {
            QTcpSocket raw;
            raw.connectToHost(Env.Value(QStringLiteral("TV_SSH_HOST")),
                              Env.Port(QStringLiteral("TV_SSH_PORT")));
            QVERIFY(raw.waitForConnected(5000));
            raw.write("SSH-2.0-vanishing\r\n");
            raw.waitForBytesWritten(1000);
            raw.abort();
        }
        {
            // A logged-in client with busy channels that goes away without a word.
            auto client = std::make_unique<TSshClient>();
            Setup(*client, Password(), Env.GatewayKey());
            client->Connect();
            const quint16 local = client->OpenForward(0, Env.Value(QStringLiteral("TV_DB_HOST")),
                                                      Env.Port(QStringLiteral("TV_DB_PORT")));
            QTcpSocket half;
            half.connectToHost(QStringLiteral("127.0.0.1"), local);
            QVERIFY(half.waitForConnected(5000));
            // 1000 bytes of junk go to the database through the forward, so the channel is
            // mid-exchange when the client vanishes.
            half.write(QByteArray(1000, 'z'));
            half.waitForBytesWritten(1000);
            client.reset();
        }
        // A fresh login and a session identity show the gateway still serves after all of this.
        TSshClient client;
        Setup(client, Password(), Env.GatewayKey());
        client.Connect();
        QCOMPARE(SessionId(client).size(), 38);
    }

    // A gateway that goes away raises one after-disconnect notification, from
    // the connection's thread; sending afterwards fails with the network text.
    void DroppedGatewayNotifiesOnce() {
        // A gateway of its own can be killed without affecting the other tests.
        TPrivateGateway gateway;
        QVERIFY(gateway.Start(Env));
        TSshClient client;
        Setup(client, Password(), Env.GatewayKey(), gateway.Port());
        std::atomic<int> notified{0};
        std::atomic<bool> otherThread{false};
        const auto testThread = std::this_thread::get_id();
        // The handler counts its calls and records whether it ran on a thread other than the
        // test's.
        client.OnAfterDisconnect = [&] {
            ++notified;
            otherThread = std::this_thread::get_id() != testThread;
        };
        client.Connect();
        const quint16 local = client.OpenForward(0, Env.Value(QStringLiteral("TV_DB_HOST")),
                                                 Env.Port(QStringLiteral("TV_DB_PORT")));
        QVERIFY(local != 0);
        gateway.Kill();
        // The notification arrives in the background within 10000 ms.
        QTRY_COMPARE_WITH_TIMEOUT(notified.load(), 1, 10000);
        QVERIFY(otherThread.load());
        QVERIFY(!client.Connected());
        try {
            SessionId(client);
            QFAIL("a dead connection carried a request");
        } catch (const ESshSocketError& e) {
            // The failed send uses the client's own fixed text.
            QCOMPARE(e.Message(), TSshClient::SendFailedText);
        }
        // The wait leaves time for a second notification to show up if there were one.
        QTest::qWait(500);
        client.Disconnect();
        // Disconnecting an already dropped connection adds no notification.
        QCOMPARE(notified.load(), 1);
    }

    // Keep-alive messages flow without disturbing the connection.
    void KeepAliveKeepsConnection() {
        TSshClient client;
        Setup(client, Password(), Env.GatewayKey());
        // Keep-alives are sent at the shortest interval the setter is given here, so several fall
        // inside the wait below.
        client.SetKeepAliveInterval(1);
        int notified = 0;
        client.OnAfterDisconnect = [&] { ++notified; };
        client.Connect();
        // Keep-alives stay due throughout this wait, and the connection must stay up with no
        // notification.
        QTest::qWait(2500);
        QVERIFY(client.Connected());
        QCOMPARE(SessionId(client).size(), 38);
        QCOMPARE(notified, 0);
    }

    // A service that answers too little: the exchange times out, the
    // connection stays usable and the channel is given back.
    void ShortAnswerTimesOut() {
        uint16_t port = 0;
        TUniqueFd listening = ListenOnLoopback(port, 1);
        QVERIFY(listening.Valid());
        const int listener = listening.Get();
        // The request is "RequestSessionId" in UTF-16: 16 characters, 32 bytes, exactly the buffer
        // this reads full.
        std::thread service([listener] {
            const int fd = ::accept(listener, nullptr, nullptr);
            char buffer[32];
            std::size_t got = 0;
            while (got < sizeof buffer) {
                const ssize_t n = ::read(fd, buffer + got, sizeof buffer - got);
                if (n <= 0)
                    break;
                got += static_cast<std::size_t>(n);
            }
            // Six bytes come back, far short of the 76 the exchange waits for.
            [[maybe_unused]] const auto w = ::write(fd, "{0\0001\000", 6);
            char rest;
            [[maybe_unused]] const auto r = ::read(fd, &rest, 1); // until the client gives up
            ::close(fd);
        });
        TSshClient client;
        Setup(client, Password(), Env.GatewayKey());
        client.Connect();
        try {
            // The exchange waits 1000 for the missing bytes and then gives up.
            client.Exchange(QStringLiteral("127.0.0.1"), port,
                            Utf16Bytes(QStringLiteral("RequestSessionId")), 76, 1000);
            QFAIL("a short answer was taken");
        } catch (const ESshError& e) {
            QVERIFY(e.Message().contains(QStringLiteral("Timeout")));
        }
        // The service ends once the client gives the channel up, which unblocks its last read.
        service.join();
        listening.Reset();
        QVERIFY(client.Connected());
        // The timed-out channel is returned in the background, after which the same connection
        // serves another exchange.
        QTRY_COMPARE_WITH_TIMEOUT(client.ChannelCount(), 0, 5000);
        QCOMPARE(SessionId(client).size(), 38);
    }

    void DisconnectDoesNotNotify() {
        TSshClient client;
        Setup(client, Password(), Env.GatewayKey());
        int notified = 0;
        client.OnAfterDisconnect = [&] { ++notified; };
        client.Connect();
        // The second Disconnect finds nothing to close and must not throw.
        client.Disconnect();
        client.Disconnect();
        // A disconnect the caller asks for never raises the after-disconnect notification.
        QCOMPARE(notified, 0);
    }
};

QTEST_GUILESS_MAIN(TestSshClient)
#include "tst_SshClient.moc"
