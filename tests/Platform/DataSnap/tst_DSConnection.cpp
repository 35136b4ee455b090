// ctest-label: unit
// The remote-method connection against a small HTTP server of the test that
// answers with bodies of a chosen size, with and without a length.
#include "Platform/DataSnap/DSConnection.h"
#include "Platform/Runtime/UniqueFd.h"
#include "Support/HttpTestServer.h"
#include "Support/Loopback.h"

#include <httplib.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QTest>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

namespace {

// MaxReplySize for every connection made through Configure. The data rows use 2× and 4× this for
// bodies that must be refused, and kReplyLimit - 1024 or exactly kReplyLimit for bodies that must
// pass.
constexpr qint64 kReplyLimit = 64 * 1024;
// MaxErrorSize for every connection made through Configure. Error rows use 2 × 4096 = 8192 bytes
// of padding to be refused and 4096 / 2 = 2048 bytes to be accepted.
constexpr qint64 kErrorLimit = 4 * 1024;

// What the server answers to the next exchange of one kind.
struct TAnswer {
    // The defaults give a 200 answer with an empty padding, sent with a length. This is what the
    // routes answer until a test assigns otherwise.
    int Status = 200;
    qint64 Size = 0;      // bytes of padding in the body
    bool Chunked = false; // without a length, in pieces
};

// The same 'x' run is both the padding the server sends and, for accepted error rows, the message
// the test expects back.
std::string Padding(qint64 size) {
    return std::string(static_cast<size_t>(size), 'x');
}

// Builds a body that keeps its JSON valid around the padding. On 200 it is head + padding + tail.
// On any other status it is an error object whose error text is the padding itself, with class
// EServer. For example, Status 401 with Size 2048 gives {"error":"xx…x","class":"EServer"} with
// 2048 x's. With Chunked false the body goes out with a length; otherwise it goes out in pieces
// without one.
void Send(httplib::Response& res, const TAnswer& answer, const std::string& head,
          const std::string& tail, const char* type) {
    res.status = answer.Status;
    // The body is held by a shared_ptr so that the chunk provider lambda, which the library calls
    // after Send has returned, still owns it.
    auto body = std::make_shared<std::string>(answer.Status == 200 ? head : "{\"error\":\"");
    *body += Padding(answer.Size);
    *body += answer.Status == 200 ? tail : "\",\"class\":\"EServer\"}";
    if (!answer.Chunked) {
        res.set_content(*body, type);
        return;
    }
    // The provider gets the count of bytes already sent and writes at most 4096 per call. A call
    // reply of 2 × 65536 padding plus 15 bytes of head and tail is 131087 bytes, so it goes out as
    // 32 full pieces and one of 15.
    res.set_chunked_content_provider(type, [body](size_t offset, httplib::DataSink& sink) {
        // Once every byte is out, done() ends the chunked stream. Without it the client would wait
        // for more pieces.
        if (offset >= body->size()) {
            sink.done();
            return true;
        }
        const size_t n = std::min<size_t>(4096, body->size() - offset);
        // The result of write is passed back, so a false from the sink stops the provider. This
        // happens, for instance, when the client has closed the connection after refusing the
        // body.
        return sink.write(body->data() + offset, n);
    });
}

// The handlers read Connect, Call and StreamCall at the moment each request arrives, on the
// server's thread. A test can therefore set them before an exchange, or change them between two
// exchanges on one connection.
class TServer {
public:
    TAnswer Connect;
    TAnswer Call;
    TAnswer StreamCall;

    TServer() {
        FHttp.Routes().Post(
            "/datasnap/connect", [this](const httplib::Request&, httplib::Response& res) {
                Send(res, Connect, "{\"session\":\"{S}\",\"pad\":\"", "\"}", "application/json");
            });
        // Fixed descriptions: T.Text has a single result parameter of type text, and T.Stream
        // below has one of type stream.
        FHttp.Routes().Get("/datasnap/describe/T/Text",
                           [](const httplib::Request&, httplib::Response& res) {
                               res.set_content("{\"params\":[{\"name\":\"Result\",\"direction\":"
                                               "\"result\",\"type\":\"text\"}]}",
                                               "application/json");
                           });
        FHttp.Routes().Get("/datasnap/describe/T/Stream",
                           [](const httplib::Request&, httplib::Response& res) {
                               res.set_content("{\"params\":[{\"name\":\"Result\",\"direction\":"
                                               "\"result\",\"type\":\"stream\"}]}",
                                               "application/json");
                           });
        FHttp.Routes().Post("/datasnap/rest/T/Text",
                            [this](const httplib::Request&, httplib::Response& res) {
                                Send(res, Call, "{\"result\":[\"", "\"]}", "application/json");
                            });
        FHttp.Routes().Post("/datasnap/rest/T/Stream",
                            [this](const httplib::Request&, httplib::Response& res) {
                                // The header is set before Send, and Send only touches the status
                                // and content, so both success and error answers carry it.
                                res.set_header("X-DataSnap-Result", "%5Bnull%5D");
                                Send(res, StreamCall, "", "", "application/octet-stream");
                            });
        FHttp.Routes().Get("/datasnap/describe/T/Upload",
                           [](const httplib::Request&, httplib::Response& res) {
                               res.set_content("{\"params\":[{\"name\":\"Data\",\"direction\":"
                                               "\"in\",\"type\":\"stream\"}]}",
                                               "application/json");
                           });
        // This route takes a ContentReader, so the uploaded body arrives in pieces. Each piece
        // calls OnUpload, which lets a test act while the upload is still going, and then returns
        // true to keep reading.
        FHttp.Routes().Post("/datasnap/rest/T/Upload",
                            [this](const httplib::Request&, httplib::Response& res,
                                   const httplib::ContentReader& content) {
                                content([this](const char*, size_t) {
                                    if (OnUpload)
                                        OnUpload();
                                    return true;
                                });
                                res.set_content("{\"result\":[]}", "application/json");
                            });
        FHttp.Routes().Post("/datasnap/disconnect",
                            [](const httplib::Request&, httplib::Response& res) {
                                res.set_content("{}", "application/json");
                            });
        // Started only after every route is registered.
        FHttp.Start();
    }
    // Runs on the server's thread for every piece of an upload.
    std::function<void()> OnUpload;
    uint16_t Port() const { return static_cast<uint16_t>(FHttp.Port()); }

private:
    // Last: it stops serving before the answers go.
    THttpTestServer FHttp;
};

// A TCP relay in front of the server that can be cut off: the client's side
// is then reset, as the connection of a server that dies is.
class TRelay {
public:
    // ListenOnLoopback fills FPort with the port it bound, which Port() later hands out. If the
    // listener cannot be opened, the test ends at once with the errno text.
    explicit TRelay(uint16_t target) : FTarget(target) {
        FListen = ListenOnLoopback(FPort, 4);
        if (!FListen.Valid())
            qFatal("relay: %s", strerror(errno));
        // The thread starts last, once every member it reads is set.
        FThread = std::thread([this] { Run(); });
    }
    // Run checks FStop each round, and poll waits at most 20 ms, so join returns soon after the
    // flag is set.
    ~TRelay() {
        FStop = true;
        FThread.join();
    }
    TRelay(const TRelay&) = delete;
    TRelay& operator=(const TRelay&) = delete;
    uint16_t Port() const { return FPort; }
    // FCut is never cleared, so once set, every later client the relay accepts is reset too.
    void Cut() { FCut = true; }

private:
    // Relays one client at a time on a single thread. Bytes read from one side are sent to the
    // other until a read, a send or the cut ends the pair, and then both sockets are closed
    // together.
    void Run() {
        TUniqueFd client;
        TUniqueFd server;
        char buffer[65536];
        while (!FStop) {
            if (FCut && client.Valid()) {
                // SO_LINGER with on = 1 and a linger of 0 makes the close send a reset instead of
                // an orderly shutdown. The client then sees "connection reset by peer".
                const linger reset{1, 0};
                ::setsockopt(client.Get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                client.Reset();
                server.Reset();
            }
            pollfd fds[3] = {
                {FListen.Get(), POLLIN, 0}, {client.Get(), POLLIN, 0}, {server.Get(), POLLIN, 0}};
            // A timeout or error only loops again, so FStop and FCut are rechecked at least every
            // 20 ms.
            if (::poll(fds, 3, 20) <= 0)
                continue;
            // A new connection is accepted only while no client is held. Further connections wait
            // in the listen backlog.
            if ((fds[0].revents & POLLIN) != 0 && !client.Valid()) {
                client.Reset(::accept4(FListen.Get(), nullptr, nullptr, SOCK_CLOEXEC));
                // Each accepted client gets its own connection to the target. If that fails, the
                // client is dropped instead of kept without a partner.
                server = ConnectToLoopback(FTarget);
                if (!server.Valid())
                    client.Reset();
            }
            // i = 1 carries client to server and i = 2 carries server to client. POLLHUP and
            // POLLERR are included so a closed peer is still read; the read then returns 0 or -1
            // and the pair is closed.
            for (int i = 1; i <= 2; ++i) {
                // If the first direction has just closed the pair, the check on client.Valid()
                // skips the second.
                if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0 || !client.Valid())
                    continue;
                const int from = i == 1 ? client.Get() : server.Get();
                const int to = i == 1 ? server.Get() : client.Get();
                const ssize_t n = ::read(from, buffer, sizeof buffer);
                // MSG_NOSIGNAL turns a send to a closed peer into an error instead of a SIGPIPE. A
                // short send counts as a failure too.
                if (n <= 0 || ::send(to, buffer, size_t(n), MSG_NOSIGNAL) != n) {
                    client.Reset();
                    server.Reset();
                }
            }
        }
    }

    TUniqueFd FListen;
    uint16_t FTarget;
    uint16_t FPort = 0;
    // Both flags are atomic because the test thread (the destructor) and the server's upload
    // thread (Cut) write them while the relay thread reads them.
    std::atomic<bool> FStop = false;
    std::atomic<bool> FCut = false;
    std::thread FThread;
};

// Points the connection at the test server and sets the limits under test. Tests that need the
// relay change Port afterwards.
void Configure(TDSConnection& connection, const TServer& server) {
    connection.HostName = QStringLiteral("127.0.0.1");
    connection.Port = server.Port();
    connection.User = QStringLiteral("tvdemo");
    connection.Password = QStringLiteral("jelszo");
    connection.ReadTimeout = 20;
    connection.MaxReplySize = kReplyLimit;
    connection.MaxErrorSize = kErrorLimit;
}

// Runs one exchange; answers the text of the error it raised ("" for none)
// and whether that error was the refusal of an oversize body.
QString Exchange(TDSConnection& connection, const QString& exchange, bool& oversize) {
    // Cleared first so that a success, or a server-reported error, returns false.
    oversize = false;
    try {
        if (exchange == QLatin1String("connect")) {
            connection.Open();
        } else {
            // Every exchange other than connect opens the connection and runs a method. "call"
            // selects T.Text, and any other name selects T.Stream.
            connection.Open();
            TDSServerMethod method(connection, exchange == QLatin1String("call")
                                                   ? QStringLiteral("T.Text")
                                                   : QStringLiteral("T.Stream"));
            method.Prepare();
            method.Execute();
        }
        return QString();
    } catch (const EDSServerError& e) {
        return e.Message();
    } catch (const EDSError& e) {
        // The refusal of an oversize body is told apart from other connection errors only by the
        // start of its message.
        oversize =
            e.Message().startsWith(QStringLiteral("Az alkalmazásszerver túl hosszú választ"));
        return e.Message();
    }
}

} // namespace

class TestDSConnection : public QObject {
    Q_OBJECT
private slots:
    // Each row names the exchange, the answer the server gives to it, and whether the client must
    // refuse the body.
    void bodiesAreBounded_data() {
        QTest::addColumn<QString>("exchange");
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("chunked");
        QTest::addColumn<bool>("refused");

        QTest::newRow("login reply with a length")
            << "connect" << 200 << 2 * kReplyLimit << false << true;
        QTest::newRow("login reply in pieces")
            << "connect" << 200 << 2 * kReplyLimit << true << true;
        QTest::newRow("login error over its limit")
            << "connect" << 401 << 2 * kErrorLimit << false << true;
        QTest::newRow("login error within its limit")
            << "connect" << 401 << kErrorLimit / 2 << false << false;
        QTest::newRow("method reply in pieces") << "call" << 200 << 2 * kReplyLimit << true << true;
        QTest::newRow("method reply within the limit")
            << "call" << 200 << kReplyLimit - 1024 << true << false;
        QTest::newRow("method error in pieces") << "call" << 500 << 2 * kErrorLimit << true << true;
        QTest::newRow("stream error over its limit")
            << "stream" << 500 << 2 * kErrorLimit << false << true;
        QTest::newRow("stream error in pieces")
            << "stream" << 500 << 2 * kErrorLimit << true << true;
        QTest::newRow("returned stream kept in memory")
            << "stream" << 200 << 4 * kReplyLimit << false << true;
        QTest::newRow("returned stream in memory, in pieces")
            << "stream" << 200 << 4 * kReplyLimit << true << true;
        // With an empty head and tail the stream body is exactly 65536 bytes, equal to
        // kReplyLimit, and it is accepted. A body the same size as the limit passes.
        QTest::newRow("returned stream within the limit")
            << "stream" << 200 << kReplyLimit << true << false;
    }

    void bodiesAreBounded() {
        QFETCH(QString, exchange);
        QFETCH(int, status);
        QFETCH(qint64, size);
        QFETCH(bool, chunked);
        QFETCH(bool, refused);

        TServer server;
        // The ternary yields a reference to the server's answer for this exchange kind, and the
        // row's answer is assigned through it.
        const TAnswer answer{status, size, chunked};
        (exchange == QLatin1String("connect") ? server.Connect
         : exchange == QLatin1String("call")  ? server.Call
                                              : server.StreamCall) = answer;
        TDSConnection connection;
        Configure(connection, server);
        bool oversize = false;
        const QString error = Exchange(connection, exchange, oversize);
        QCOMPARE(oversize, refused);
        // For refused rows only the kind of error is checked, not its wording.
        if (refused)
            return;
        if (status == 200) {
            QCOMPARE(error, QString());
        } else {
            // Within its limit the server's own message is shown whole.
            QCOMPARE(error, QString::fromStdString(Padding(size)));
        }
    }

    // A stream handed to a sink as it arrives is as long as it is.
    void streamToASinkIsNotBounded() {
        // Size starts at -1 so that a stream whose BeginStream never came fails the size check.
        struct TSink : IDSStreamSink {
            qint64 Size = -1;
            qint64 Got = 0;
            bool Ended = false;
            void BeginStream(qint64 size, const QJsonArray&) override { Size = size; }
            void WriteStream(const char*, qint64 size) override { Got += size; }
            void EndStream() override { Ended = true; }
        } sink;
        TServer server;
        // 16 × 65536 = 1048576 bytes, sixteen times MaxReplySize, sent with a length.
        server.StreamCall = TAnswer{200, 16 * kReplyLimit, false};
        TDSConnection connection;
        Configure(connection, server);
        connection.Open();
        TDSServerMethod method(connection, QStringLiteral("T.Stream"));
        method.Prepare();
        // Index 0 is the stream's single result parameter, as described by the describe route.
        method.SetStreamSink(0, &sink);
        method.Execute();
        QCOMPARE(sink.Size, 16 * kReplyLimit);
        QCOMPARE(sink.Got, 16 * kReplyLimit);
        QVERIFY(sink.Ended);
    }

    void connectionServesAfterARefusedBody() {
        TServer server;
        TDSConnection connection;
        Configure(connection, server);
        connection.Open();
        // Set after Open, so the login still gets the default answer.
        server.Call = TAnswer{200, 4 * kReplyLimit, true};
        bool oversize = false;
        Exchange(connection, QStringLiteral("call"), oversize);
        QVERIFY(oversize);
        // The refused body must not close the connection: the same connection then runs the next
        // call.
        QVERIFY(connection.Connected());
        server.Call = TAnswer{200, 10, false};
        TDSServerMethod method(connection, QStringLiteral("T.Text"));
        method.Prepare();
        method.Execute();
        // With Size 10 the result is 10 'x' characters.
        QCOMPARE(method.GetText(0), QStringLiteral("xxxxxxxxxx"));
    }

    // A server that drops the connection while a stream is being sent up:
    // the error names the broken connection and the method, not the HTTP
    // library's inner state.
    void uploadCutOffNamesTheConnection() {
        TServer server;
        TRelay relay(server.Port());
        // The cut happens on the server's thread at the first piece of the upload that reaches the
        // server. The relay then resets the client while the client is still sending.
        server.OnUpload = [&relay] { relay.Cut(); };
        TDSConnection connection;
        Configure(connection, server);
        // Changed after Configure so that the traffic goes through the relay.
        connection.Port = relay.Port();
        connection.Open();
        // 16 MiB, so the upload is still under way when the cut comes.
        QByteArray data(16 * 1024 * 1024, 'x');
        QBuffer source(&data);
        QVERIFY(source.open(QIODevice::ReadOnly));
        TDSServerMethod method(connection, QStringLiteral("T.Upload"));
        method.Prepare();
        method.SetStream(0, &source, data.size());
        QString error;
        try {
            method.Execute();
        } catch (const EDSSocketError& e) {
            error = e.Message();
        }
        QCOMPARE(error, QStringLiteral("Socket Error: Connection reset by peer (T.Upload)."));
        QVERIFY(!connection.Connected());
    }

    // A server that takes the connection and never answers: Abort from
    // another thread ends the exchange at once, and no later one begins.
    void abortEndsAnUnansweredExchange() {
        uint16_t port = 0;
        // The socket only listens and is never accepted from. A client's connect still completes
        // through the backlog, so the login's request goes out and its answer never comes.
        const TUniqueFd silent = ListenOnLoopback(port);
        QVERIFY(silent.Valid());
        TDSConnection connection;
        connection.HostName = QStringLiteral("127.0.0.1");
        connection.Port = port;
        // The read timeout of 60 is left far above the 3000 ms the test allows, so only Abort can
        // end the exchange in time.
        connection.ReadTimeout = 60;
        std::atomic<bool> ended = false;
        QString error;
        std::thread opening([&] {
            try {
                connection.Open();
            } catch (const EDSSocketError& e) {
                error = e.Message();
            }
            ended = true;
        });
        // The connection has reached the server: the login waits for its answer.
        pollfd pending{silent.Get(), POLLIN, 0};
        // A listening socket polls readable once a connection is pending, which shows that the
        // opening thread has reached the server. The wait is capped at 10 s.
        const bool reached = ::poll(&pending, 1, 10000) == 1;
        QTest::qWait(100);
        QVERIFY(!ended);
        QElapsedTimer timer;
        timer.start();
        connection.Abort();
        // Polls ended for up to 10 s while the event loop keeps running.
        QTRY_VERIFY_WITH_TIMEOUT(ended, 10000);
        const qint64 elapsed = timer.elapsed();
        opening.join();
        // Checked only after the join, because a failing QVERIFY returns from the function, and
        // leaving while opening is still joinable would end the process.
        QVERIFY(reached);
        QVERIFY2(elapsed < 3000, qPrintable(QString::number(elapsed)));
        QVERIFY2(error.startsWith(QStringLiteral("Socket Error:")), qPrintable(error));
        QVERIFY(connection.Aborted());
        QVERIFY(!connection.Connected());
        timer.restart();
        // After Abort a new Open fails with a socket error instead of trying again. The throw and
        // the Close must both fit in 1000 ms.
        QVERIFY_THROWS_EXCEPTION(EDSSocketError, connection.Open());
        connection.Close();
        QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
    }
};

QTEST_GUILESS_MAIN(TestDSConnection)
#include "tst_DSConnection.moc"
