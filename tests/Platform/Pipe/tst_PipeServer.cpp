// ctest-label: unit
// The pipe server against real clients on its socket: whole messages in both
// directions, replies in order, the handler on the main thread, the socket's
// privacy, stale and busy socket files, and a clean stop.
#include "Platform/Pipe/PipeClient.h"
#include "Platform/Pipe/PipeServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int Wait = 10000;

QByteArray Pattern(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 13 + i / 509) & 0xFF);
    return bytes;
}

template <class T> bool Ready(const std::future<T>& future) {
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// What a client run as another process reports through its exit code.
enum TClientOutcome { coReplied = 0, coNotConnected = 2, coDropped = 3, coNoReply = 4 };

// The client mode of this program: connects to the socket, asks "ping" and
// tells by its exit code what happened.
int RunClient(const char* path) {
    TPipeClient client;
    if (!client.Connect(QString::fromLocal8Bit(path)))
        return coNotConnected;
    QByteArray reply;
    if (client.Request("ping", reply, 3000))
        return coReplied;
    return client.Connected() ? coNoReply : coDropped;
}

// Messages the handler saw, and whether it always ran on the main thread.
struct TRecorder {
    QList<QByteArray> Messages;
    bool OffMainThread = false;
};

} // namespace

class TestPipeServer : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> Runtime;
    std::unique_ptr<TPipeServer> Server;
    TRecorder Recorder;
    // The handler answers every message with these replies (the message
    // itself for an empty list).
    QList<QByteArray> Replies;

    void StartServer() {
        Server = std::make_unique<TPipeServer>();
        Server->SetPipeName(QStringLiteral("TARVOLIN"));
        Server->OnPipeMessage = [this](TPipeServer* sender, uint32_t pipe, QIODevice& stream) {
            if (QThread::currentThread() != QCoreApplication::instance()->thread())
                Recorder.OffMainThread = true;
            const QByteArray message = stream.readAll();
            Recorder.Messages.append(message);
            for (const QByteArray& reply : Replies.isEmpty() ? QList<QByteArray>{message} : Replies)
                sender->Write(pipe, reply.constData(), reply.size());
        };
        Server->SetActive(true);
    }

private slots:
    void init() {
        Runtime = std::make_unique<QTemporaryDir>();
        qputenv("XDG_RUNTIME_DIR", Runtime->path().toLocal8Bit());
        Recorder = TRecorder();
        Replies.clear();
        StartServer();
    }
    void cleanup() {
        Server.reset();
        Runtime.reset();
    }

    // Payloads of every size class go out and come back whole; a single
    // message longer than a data part is taken whole too.
    void roundTrip_data() {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<bool>("asOneMessage");
        QTest::newRow("short") << QByteArray("RequestCredentials") << false;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("largest single") << Pattern(65534) << false;
        QTest::newRow("smallest multi-part") << Pattern(65535) << false;
        QTest::newRow("several parts") << Pattern(300000) << false;
        QTest::newRow("oversize single message") << Pattern(100000) << true;
        QTest::newRow("looks like a control message")
            << PipeFraming::ControlMessage(PipeFraming::TControlKind::End) + "tail" << false;
    }
    void roundTrip() {
        QFETCH(QByteArray, payload);
        QFETCH(bool, asOneMessage);
        const QString path = Server->PipePath();
        auto reply = std::async(std::launch::async, [&] {
            TPipeClient client;
            QByteArray answer("no answer");
            if (client.Connect(path) &&
                (asOneMessage ? client.SendMessage(payload) : client.Send(payload)))
                client.Receive(answer, Wait);
            return answer;
        });
        QTRY_VERIFY_WITH_TIMEOUT(Ready(reply), Wait);
        QCOMPARE(Recorder.Messages, QList<QByteArray>{payload});
        QVERIFY(!Recorder.OffMainThread);
        QCOMPARE(reply.get(), payload);
    }

    // Several requests on one connection and several connections at once;
    // the replies to a request arrive in the order they were written.
    void repliesInOrderPerConnection() {
        Replies = {"first", Pattern(70000), "third"};
        const QString path = Server->PipePath();
        auto talk = [path, this](const QByteArray& request) {
            TPipeClient client;
            QList<QByteArray> got;
            if (!client.Connect(path))
                return got;
            for (int round = 0; round < 2; ++round) {
                client.Send(request);
                for (int i = 0; i < Replies.size(); ++i) {
                    QByteArray reply;
                    if (client.Receive(reply, Wait))
                        got.append(reply);
                }
            }
            return got;
        };
        auto one = std::async(std::launch::async, talk, QByteArray("one"));
        auto two = std::async(std::launch::async, talk, QByteArray("two"));
        QTRY_VERIFY_WITH_TIMEOUT(Ready(one) && Ready(two), Wait);
        const QList<QByteArray> expected = Replies + Replies;
        QCOMPARE(one.get(), expected);
        QCOMPARE(two.get(), expected);
        QCOMPARE(Recorder.Messages.size(), 4);
    }

    // Messages sent in a burst, without waiting for replies, reach the
    // handler whole and in the order sent; a client that leaves right after
    // its last message is still known (its peer) while the handlers run.
    void burstInOrderPeerKnown() {
        QList<bool> peerKnown;
        Server->OnPipeMessage = [this, &peerKnown](TPipeServer* sender, uint32_t pipe,
                                                   QIODevice& stream) {
            Recorder.Messages.append(stream.readAll());
            TPipePeer peer;
            peerKnown.append(sender->Peer(pipe, peer) && peer.Pid == ::getpid());
        };
        QList<QByteArray> sent;
        for (int i = 0; i < 200; ++i)
            sent.append(i % 50 == 49 ? Pattern(65535 + i) : QByteArray::number(i));
        const QString path = Server->PipePath();
        auto done = std::async(std::launch::async, [&sent, path] {
            TPipeClient client;
            if (!client.Connect(path))
                return false;
            for (const QByteArray& message : sent)
                if (!client.Send(message))
                    return false;
            return true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(Ready(done), Wait);
        QVERIFY(done.get());
        QTRY_COMPARE_WITH_TIMEOUT(Recorder.Messages.size(), sent.size(), Wait);
        QCOMPARE(Recorder.Messages, sent);
        QCOMPARE(peerKnown, QList<bool>(sent.size(), true));
    }

    void pipeNameRules_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("valid");
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("backslash") << QStringLiteral("TAR\\VOLIN") << false;
        QTest::newRow("257 characters") << QString(257, QLatin1Char('p')) << false;
        QTest::newRow("256 characters") << QString(256, QLatin1Char('p')) << true;
    }
    void pipeNameRules() {
        QFETCH(QString, name);
        QFETCH(bool, valid);
        TPipeServer server;
        try {
            server.SetPipeName(name);
            QVERIFY(valid);
            QCOMPARE(server.PipeName(), name);
        } catch (const EPipeServerError& e) {
            QVERIFY(!valid);
            QCOMPARE(e.Message(), QStringLiteral("Invalid pipe name specified!"));
        }
    }
    void nameFixedWhileActive() {
        QVERIFY_THROWS_EXCEPTION(EPipeServerError, Server->SetPipeName(QStringLiteral("OTHER")));
        try {
            Server->SetPipeName(QStringLiteral("OTHER"));
        } catch (const EPipeServerError& e) {
            QCOMPARE(e.Message(), QStringLiteral("Cannot change property while server is active!"));
        }
        QCOMPARE(Server->PipeName(), QStringLiteral("TARVOLIN"));
    }

    // The socket is "TARVOLIN" in the runtime folder, a socket only its
    // owner may use.
    void socketFileIsPrivate() {
        QCOMPARE(Server->PipePath(), Runtime->path() + QStringLiteral("/TARVOLIN"));
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(Server->PipePath()).constData(), &info), 0);
        QVERIFY(S_ISSOCK(info.st_mode));
        QCOMPARE(info.st_mode & 0777, mode_t(0600));
        QCOMPARE(QDir(Runtime->path()).entryList(QDir::System | QDir::Files),
                 QStringList{QStringLiteral("TARVOLIN")});
    }

    // A socket file left by a server that was killed is replaced; one that
    // a running server serves is not taken over.
    void staleSocketReplacedRunningKept() {
        const QString path = Server->PipePath();
        Server.reset();
        QVERIFY(!QFile::exists(path));
        {
            // What a killed server leaves: a socket file nobody listens on.
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const QByteArray native = QFile::encodeName(path);
            std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
            TUniqueFd stale(::socket(AF_UNIX, SOCK_SEQPACKET, 0));
            QCOMPARE(::bind(stale.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        }
        QVERIFY(QFile::exists(path));
        StartServer();
        QVERIFY(Server->Active());

        TPipeServer second;
        second.SetPipeName(QStringLiteral("TARVOLIN"));
        QVERIFY_THROWS_EXCEPTION(EPipeServerError, second.SetActive(true));
        QVERIFY(!second.Active());
        auto reply = std::async(std::launch::async, [path] {
            TPipeClient client;
            QByteArray answer;
            return client.Connect(path) && client.Request("still mine", answer, Wait) &&
                   answer == "still mine";
        });
        QTRY_VERIFY_WITH_TIMEOUT(Ready(reply), Wait);
        QVERIFY(reply.get());
    }

    // Stopping closes every connection, removes the socket file and drops a
    // message that has not reached the main thread yet: its handler never
    // runs.
    void stopClosesConnections() {
        const QString path = Server->PipePath();
        TPipeClient idle;
        QVERIFY(idle.Connect(path));
        TPipeClient asking;
        QVERIFY(asking.Connect(path));
        QVERIFY(asking.Send("pending"));
        Server->SetActive(false);
        QVERIFY(!QFile::exists(path));
        QVERIFY(idle.WaitClosed(Wait));
        QVERIFY(asking.WaitClosed(Wait));
        QCoreApplication::processEvents();
        QVERIFY(Recorder.Messages.isEmpty());
        TPipeClient late;
        QVERIFY(!late.Connect(path));
    }

    // A single message up to the limit is taken whole, one past it closes
    // the connection unread; so also under a limit too high for the receive
    // buffer a worker keeps ready.
    void singleMessageLimit_data() {
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("taken");
        QTest::newRow("at the limit") << qint64(200000) << 200000 << true;
        QTest::newRow("past the limit") << qint64(200000) << 200001 << false;
        QTest::newRow("very high limit") << (qint64(1) << 62) << 200000 << true;
    }
    void singleMessageLimit() {
        QFETCH(qint64, limit);
        QFETCH(int, size);
        QFETCH(bool, taken);
        Server->SetActive(false);
        Server->SetMessageLimit(limit);
        Server->SetActive(true);
        const QByteArray message = Pattern(size);
        const QString path = Server->PipePath();
        auto outcome = std::async(std::launch::async, [&message, path, taken] {
            TPipeClient client;
            if (!client.Connect(path) || !client.SendMessage(message))
                return QByteArray("not sent");
            QByteArray reply("no answer");
            if (taken)
                client.Receive(reply, Wait);
            else if (client.WaitClosed(Wait))
                reply = "closed";
            return reply;
        });
        QTRY_VERIFY_WITH_TIMEOUT(Ready(outcome), Wait);
        QCOMPARE(outcome.get(), taken ? message : QByteArray("closed"));
        QCOMPARE(Recorder.Messages, taken ? QList<QByteArray>{message} : QList<QByteArray>());
    }

    // A handler may stop the server, or destroy it, while other clients'
    // messages wait for the main thread: those are dropped, every client is
    // let go and the socket file goes.
    void handlerEndsServer_data() {
        QTest::addColumn<bool>("destroy");
        QTest::newRow("stops it") << false;
        QTest::newRow("destroys it") << true;
    }
    void handlerEndsServer() {
        QFETCH(bool, destroy);
        const QString path = Server->PipePath();
        int handled = 0;
        Server->OnPipeMessage = [this, destroy, &handled](TPipeServer* sender, uint32_t,
                                                          QIODevice&) {
            ++handled;
            if (destroy)
                Server.reset();
            else
                sender->SetActive(false);
        };
        TPipeClient clients[4];
        for (TPipeClient& client : clients)
            QVERIFY(client.Connect(path));
        for (TPipeClient& client : clients)
            QVERIFY(client.Send("ask"));
        QTRY_COMPARE_WITH_TIMEOUT(handled, 1, Wait);
        for (TPipeClient& client : clients)
            QVERIFY(client.WaitClosed(Wait));
        QCoreApplication::processEvents();
        QCOMPARE(handled, 1);
        QVERIFY(!QFile::exists(path));
        QCOMPARE(Server == nullptr, destroy);
    }

    // A handler that runs an event loop of its own (a message box would) is
    // not entered again by a message that arrives meanwhile: that message
    // is handled after the first handler has returned.
    void handlerNotEnteredAgain() {
        QStringList order;
        std::atomic<bool> firstBusy{false};
        std::atomic<bool> secondSent{false};
        Server->OnPipeMessage = [&](TPipeServer*, uint32_t, QIODevice& stream) {
            const QString message = QString::fromLatin1(stream.readAll());
            order.append(QStringLiteral("begin ") + message);
            if (message == QStringLiteral("first")) {
                firstBusy = true;
                QElapsedTimer waited;
                waited.start();
                while (!secondSent && waited.elapsed() < Wait)
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
                // The second message is in the socket now: a few more turns
                // of the loop would have handled it at once.
                for (int turn = 0; turn < 20; ++turn)
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            }
            order.append(QStringLiteral("end ") + message);
        };
        const QString path = Server->PipePath();
        auto sent = std::async(std::launch::async, [&, path] {
            TPipeClient first;
            TPipeClient second;
            if (!first.Connect(path) || !second.Connect(path) || !first.Send("first"))
                return false;
            QElapsedTimer waited;
            waited.start();
            while (!firstBusy && waited.elapsed() < Wait)
                QThread::yieldCurrentThread();
            const bool ok = second.Send("second");
            secondSent = true;
            return ok;
        });
        QTRY_VERIFY_WITH_TIMEOUT(Ready(sent), Wait);
        QVERIFY(sent.get());
        QTRY_COMPARE_WITH_TIMEOUT(order.size(), 4, Wait);
        QCOMPARE(order,
                 (QStringList{QStringLiteral("begin first"), QStringLiteral("end first"),
                              QStringLiteral("begin second"), QStringLiteral("end second")}));
    }

    // A multi-part message that grows past the limit closes the connection;
    // nothing is delivered.
    void endlessMultiPartIsCut() {
        Server->SetActive(false);
        Server->SetMessageLimit(200000);
        Server->SetActive(true);
        const QString path = Server->PipePath();
        auto closed = std::async(std::launch::async, [path] {
            TPipeClient client;
            if (!client.Connect(path) ||
                !client.SendMessage(PipeFraming::ControlMessage(PipeFraming::TControlKind::Start)))
                return false;
            const QByteArray part = Pattern(PipeFraming::DataMessageSize);
            for (int i = 0; i < 4 && client.SendMessage(part); ++i) {
            }
            return client.WaitClosed(Wait);
        });
        QTRY_VERIFY_WITH_TIMEOUT(Ready(closed), Wait);
        QVERIFY(closed.get());
        QVERIFY(Recorder.Messages.isEmpty());
    }

    // A process of another user: kept out by the private folder, and
    // dropped at connect when it can reach the socket anyway.
    void otherUserRefused_data() {
        QTest::addColumn<bool>("openFolder");
        QTest::addColumn<int>("outcome");
        QTest::newRow("private folder") << false << int(coNotConnected);
        QTest::newRow("reachable socket") << true << int(coDropped);
    }
    void otherUserRefused() {
        QFETCH(bool, openFolder);
        QFETCH(int, outcome);
        if (::geteuid() != 0)
            QSKIP("switching to another user needs root");
        const QByteArray path = QFile::encodeName(Server->PipePath());
        if (openFolder) {
            QCOMPARE(::chmod(QFile::encodeName(Runtime->path()).constData(), 0755), 0);
            QCOMPARE(::chmod(path.constData(), 0666), 0);
        }
        QProcess client;
        client.start(QStringLiteral("setpriv"),
                     {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                      QStringLiteral("--clear-groups"), QCoreApplication::applicationFilePath(),
                      QStringLiteral("--pipe-client"), QString::fromLocal8Bit(path)});
        QVERIFY(client.waitForStarted(Wait));
        QTRY_VERIFY_WITH_TIMEOUT(client.state() == QProcess::NotRunning, Wait);
        QCOMPARE(client.exitStatus(), QProcess::NormalExit);
        QCOMPARE(client.exitCode(), outcome);
        QVERIFY(Recorder.Messages.isEmpty());
    }

    // The same client as this user is served (the other user's case above
    // differs only in the user).
    void sameUserServed() {
        QProcess client;
        client.start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--pipe-client"), Server->PipePath()});
        QVERIFY(client.waitForStarted(Wait));
        QTRY_VERIFY_WITH_TIMEOUT(client.state() == QProcess::NotRunning, Wait);
        QCOMPARE(client.exitCode(), int(coReplied));
        QCOMPARE(Recorder.Messages, QList<QByteArray>{"ping"});
    }
};

int main(int argc, char** argv) {
    if (argc == 3 && qstrcmp(argv[1], "--pipe-client") == 0)
        return RunClient(argv[2]);
    QCoreApplication app(argc, argv);
    TestPipeServer test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_PipeServer.moc"
