// ctest-label: unit
// The remote-method connection against a small HTTP server of the test that
// answers with bodies of a chosen size, with and without a length.
#include "Platform/DataSnap/DSConnection.h"

#include <httplib.h>

#include <QJsonArray>
#include <QTest>

#include <memory>
#include <thread>

namespace {

constexpr qint64 kReplyLimit = 64 * 1024;
constexpr qint64 kErrorLimit = 4 * 1024;

// What the server answers to the next exchange of one kind.
struct TAnswer {
    int Status = 200;
    qint64 Size = 0;      // bytes of padding in the body
    bool Chunked = false; // without a length, in pieces
};

std::string Padding(qint64 size) {
    return std::string(static_cast<size_t>(size), 'x');
}

void Send(httplib::Response& res, const TAnswer& answer, const std::string& head,
          const std::string& tail, const char* type) {
    res.status = answer.Status;
    auto body = std::make_shared<std::string>(answer.Status == 200 ? head : "{\"error\":\"");
    *body += Padding(answer.Size);
    *body += answer.Status == 200 ? tail : "\",\"class\":\"EServer\"}";
    if (!answer.Chunked) {
        res.set_content(*body, type);
        return;
    }
    res.set_chunked_content_provider(type, [body](size_t offset, httplib::DataSink& sink) {
        if (offset >= body->size()) {
            sink.done();
            return true;
        }
        const size_t n = std::min<size_t>(4096, body->size() - offset);
        return sink.write(body->data() + offset, n);
    });
}

class TServer {
public:
    TAnswer Connect;
    TAnswer Call;
    TAnswer StreamCall;

    TServer() {
        FServer.Post("/datasnap/connect", [this](const httplib::Request&, httplib::Response& res) {
            Send(res, Connect, "{\"session\":\"{S}\",\"pad\":\"", "\"}", "application/json");
        });
        FServer.Get("/datasnap/describe/T/Text",
                    [](const httplib::Request&, httplib::Response& res) {
                        res.set_content("{\"params\":[{\"name\":\"Result\",\"direction\":"
                                        "\"result\",\"type\":\"text\"}]}",
                                        "application/json");
                    });
        FServer.Get("/datasnap/describe/T/Stream",
                    [](const httplib::Request&, httplib::Response& res) {
                        res.set_content("{\"params\":[{\"name\":\"Result\",\"direction\":"
                                        "\"result\",\"type\":\"stream\"}]}",
                                        "application/json");
                    });
        FServer.Post("/datasnap/rest/T/Text",
                     [this](const httplib::Request&, httplib::Response& res) {
                         Send(res, Call, "{\"result\":[\"", "\"]}", "application/json");
                     });
        FServer.Post("/datasnap/rest/T/Stream",
                     [this](const httplib::Request&, httplib::Response& res) {
                         res.set_header("X-DataSnap-Result", "%5Bnull%5D");
                         Send(res, StreamCall, "", "", "application/octet-stream");
                     });
        FServer.Post("/datasnap/disconnect", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("{}", "application/json");
        });
        FPort = FServer.bind_to_any_port("127.0.0.1");
        FThread = std::thread([this] { FServer.listen_after_bind(); });
    }
    ~TServer() {
        FServer.stop();
        FThread.join();
    }
    TServer(const TServer&) = delete;
    TServer& operator=(const TServer&) = delete;
    uint16_t Port() const { return static_cast<uint16_t>(FPort); }

private:
    httplib::Server FServer;
    int FPort = 0;
    std::thread FThread;
};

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
    oversize = false;
    try {
        if (exchange == QLatin1String("connect")) {
            connection.Open();
        } else {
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
        oversize =
            e.Message().startsWith(QStringLiteral("Az alkalmazásszerver túl hosszú választ"));
        return e.Message();
    }
}

} // namespace

class TestDSConnection : public QObject {
    Q_OBJECT
private slots:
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
        const TAnswer answer{status, size, chunked};
        (exchange == QLatin1String("connect") ? server.Connect
         : exchange == QLatin1String("call")  ? server.Call
                                              : server.StreamCall) = answer;
        TDSConnection connection;
        Configure(connection, server);
        bool oversize = false;
        const QString error = Exchange(connection, exchange, oversize);
        QCOMPARE(oversize, refused);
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
        struct TSink : IDSStreamSink {
            qint64 Size = -1;
            qint64 Got = 0;
            bool Ended = false;
            void BeginStream(qint64 size, const QJsonArray&) override { Size = size; }
            void WriteStream(const char*, qint64 size) override { Got += size; }
            void EndStream() override { Ended = true; }
        } sink;
        TServer server;
        server.StreamCall = TAnswer{200, 16 * kReplyLimit, false};
        TDSConnection connection;
        Configure(connection, server);
        connection.Open();
        TDSServerMethod method(connection, QStringLiteral("T.Stream"));
        method.Prepare();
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
        server.Call = TAnswer{200, 4 * kReplyLimit, true};
        bool oversize = false;
        Exchange(connection, QStringLiteral("call"), oversize);
        QVERIFY(oversize);
        QVERIFY(connection.Connected());
        server.Call = TAnswer{200, 10, false};
        TDSServerMethod method(connection, QStringLiteral("T.Text"));
        method.Prepare();
        method.Execute();
        QCOMPARE(method.GetText(0), QStringLiteral("xxxxxxxxxx"));
    }
};

QTEST_GUILESS_MAIN(TestDSConnection)
#include "tst_DSConnection.moc"
