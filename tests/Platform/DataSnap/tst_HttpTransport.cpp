// ctest-label: unit
// The program's HTTP transport: requests round-trip through it to a small
// HTTP server of the test, failures come back as values, and threads send
// through the one transport at once.
#include "Platform/DataSnap/HttpTransport.h"
#include "Support/HttpTestServer.h"
#include "Support/Loopback.h"

#include <httplib.h>

#include <QTest>

#include <algorithm>
#include <future>
#include <stdexcept>
#include <vector>

using namespace HttpTransport;

namespace {

// Answers POST /echo with the body turned round, the length it saw in a
// header.
class TServer {
public:
    // Registers the single /echo route and starts the server. The handler sends the body back
    // reversed, reports the size it received in X-Seen-Length and the X-Tag header it found in
    // X-Seen-Tag, and answers 400 for an empty body and 200 otherwise.
    TServer() {
        FHttp.Routes().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
            std::string body(req.body.rbegin(), req.body.rend());
            res.set_header("X-Seen-Length", std::to_string(req.body.size()));
            res.set_header("X-Seen-Tag", req.get_header_value("X-Tag"));
            res.status = req.body.empty() ? 400 : 200;
            res.set_content(body, "application/octet-stream");
        });
        FHttp.Start();
    }

    int Port() const { return FHttp.Port(); }

private:
    THttpTestServer FHttp;
};

// Filled by Exchange. HeadStatus, SeenLength and SeenTag come from OnHead, Body from OnBody, and
// Result from Send. If no client could be made, every field keeps its default.
struct TAnswer {
    TResult Result;
    int HeadStatus = 0;
    std::string SeenLength;
    std::string SeenTag;
    std::string Body;
};

// Makes a new client for every call. The body goes out whole when provided is false, and through a
// BodyProvider when it is true. offset and body are captured by reference, which holds because
// Send returns before Exchange does.
TAnswer Exchange(ITransport& transport, int port, const std::string& body, bool provided,
                 const std::string& tag = "t") {
    TClientOptions options;
    options.Host = "127.0.0.1";
    options.Port = port;
    options.ConnectTimeout = 30;
    options.ReadTimeout = 60;
    std::unique_ptr<IClient> client = transport.NewClient(options);
    TAnswer answer;
    if (!client)
        return answer;
    TRequest request;
    request.Method = "POST";
    request.Path = "/echo";
    // Names in a case of their own: the server must see them all the same.
    request.Headers = {{"x-tag", tag}, {"Content-Type", "application/octet-stream"}};
    size_t offset = 0;
    if (provided) {
        // In small pieces, to see that the pieces are joined in order.
        request.BodyLength = body.size();
        request.BodyProvider = [&](char* buffer, size_t capacity) -> std::int64_t {
            // Each piece is capped by the buffer's capacity, the bytes left and 1000. A
            // 300000-byte body therefore takes at least 300 calls, and the last call returns 0
            // once offset reaches the end.
            const size_t n = std::min({capacity, body.size() - offset, size_t(1000)});
            std::copy_n(body.data() + offset, n, buffer);
            offset += n;
            return std::int64_t(n);
        };
    } else {
        request.Body = body;
    }
    TReceiver receiver;
    receiver.OnHead = [&](const TResponseHead& head) {
        answer.HeadStatus = head.Status;
        answer.SeenLength = HeaderValue(head.Headers, "x-seen-length");
        answer.SeenTag = HeaderValue(head.Headers, "X-SEEN-TAG");
        return true;
    };
    receiver.OnBody = [&](const char* data, size_t size) {
        answer.Body.append(data, size);
        return true;
    };
    answer.Result = client->Send(request, receiver);
    return answer;
}

// Produces letters that do not repeat every 26 bytes: i*7 cycles through the alphabet and i/26
// shifts each round. For example i = 0 gives 'a', i = 1 gives 'h', and i = 26 gives (182 + 1) % 26
// = 1, which is 'b'. A reversal with a misplaced piece therefore shows.
std::string Sample(size_t size) {
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i)
        text[i] = char('a' + (i * 7 + i / 26) % 26);
    return text;
}

} // namespace

class TestHttpTransport : public QObject {
    Q_OBJECT

private slots:
    void requestRoundTrips_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("provided");
        QTest::newRow("body in one piece") << 5000 << false;
        QTest::newRow("body from a provider") << 300000 << true;
    }
    void requestRoundTrips() {
        QFETCH(int, size);
        QFETCH(bool, provided);
        TServer server;
        QVERIFY(server.Port() > 0);
        const std::string body = Sample(size_t(size));
        const TAnswer answer = Exchange(DefaultTransport(), server.Port(), body, provided);
        QCOMPARE(int(answer.Result.Error), int(TError::None));
        QCOMPARE(answer.Result.Status, 200);
        QCOMPARE(answer.HeadStatus, 200);
        // The length the server saw must equal the size sent, so the provider's pieces were joined
        // to exactly BodyLength bytes.
        QCOMPARE(answer.SeenLength, std::to_string(size));
        QCOMPARE(answer.SeenTag, std::string("t"));
        QVERIFY(answer.Body == std::string(body.rbegin(), body.rend()));
    }

    void failuresComeBackAsValues() {
        // A port nobody listens on: refused.
        uint16_t port = 0;
        {
            // The listener closes at the end of the block, which leaves the port it bound with
            // nothing listening. The connect is then refused and must come back as
            // TError::Connection.
            const TUniqueFd listener = ListenOnLoopback(port);
            QVERIFY(listener.Valid());
        }
        const TAnswer refused = Exchange(DefaultTransport(), port, "x", false);
        QCOMPARE(int(refused.Result.Error), int(TError::Connection));

        // A provider that gives up, and one that throws: the exchange is
        // cancelled, nothing escapes the module.
        TServer server;
        ITransport& transport = DefaultTransport();
        TClientOptions options;
        options.Host = "127.0.0.1";
        options.Port = server.Port();
        std::unique_ptr<IClient> client = transport.NewClient(options);
        QVERIFY(client != nullptr);
        for (const bool throws : {false, true}) {
            TRequest request;
            request.Method = "POST";
            request.Path = "/echo";
            // A length of 100 is promised, but the provider either returns -1 or throws. Both must
            // end as Canceled with no exception reaching the test.
            request.BodyLength = 100;
            request.BodyProvider = [throws](char*, size_t) -> std::int64_t {
                if (throws)
                    throw std::runtime_error("provider failed");
                return -1;
            };
            const TResult result = client->Send(request, TReceiver());
            QCOMPARE(int(result.Error), int(TError::Canceled));
        }
        // A receiver that refuses the head: cancelled as well.
        TRequest request;
        request.Method = "POST";
        request.Path = "/echo";
        request.Body = "abc";
        TReceiver receiver;
        receiver.OnHead = [](const TResponseHead&) -> bool {
            throw std::runtime_error("receiver failed");
        };
        // A receiver whose OnHead throws must also give Canceled instead of an exception.
        QCOMPARE(int(client->Send(request, receiver).Error), int(TError::Canceled));
        // The client is still good for the next exchange.
        request.Body = "abc";
        TReceiver plain;
        std::string body;
        plain.OnBody = [&body](const char* data, size_t size) {
            body.append(data, size);
            return true;
        };
        // The same client, after three cancelled exchanges, must still complete a plain one.
        const TResult good = client->Send(request, plain);
        QCOMPARE(int(good.Error), int(TError::None));
        QCOMPARE(good.Status, 200);
        QCOMPARE(body, std::string("cba"));
    }

    void threadsSendAtOnce() {
        TServer server;
        constexpr int Threads = 8;
        std::promise<void> go;
        // Every thread waits on this shared future, so all of them start together when set_value
        // is called.
        std::shared_future<void> start = go.get_future().share();
        // Each thread takes the program's transport and sends a request of
        // its own through a client of its own.
        std::vector<std::future<std::pair<const ITransport*, bool>>> callers;
        callers.reserve(Threads);
        for (int i = 0; i < Threads; ++i)
            callers.push_back(std::async(std::launch::async, [&, i] {
                start.wait();
                const std::string body = Sample(size_t(1000) + size_t(i));
                ITransport& transport = DefaultTransport();
                // Threads 0 and 4 send through a provider and the others send whole bodies. The
                // per-thread tag and body length let a mixed-up reply show up as a failure.
                const TAnswer answer =
                    Exchange(transport, server.Port(), body, i % 4 == 0, std::to_string(i));
                return std::make_pair(static_cast<const ITransport*>(&transport),
                                      answer.Result.Error == TError::None &&
                                          answer.Result.Status == 200 &&
                                          answer.SeenTag == std::to_string(i) &&
                                          answer.Body == std::string(body.rbegin(), body.rend()));
            }));
        go.set_value();
        const ITransport* shared = &DefaultTransport();
        for (int i = 0; i < Threads; ++i) {
            // get() waits for each thread in turn and rethrows any exception it raised. Each
            // thread must have worked and must have received the same transport object as the test
            // thread.
            const auto [transport, worked] = callers[size_t(i)].get();
            QVERIFY2(worked, qPrintable(QString::number(i)));
            QCOMPARE(transport, shared);
        }
    }
};

QTEST_GUILESS_MAIN(TestHttpTransport)
#include "tst_HttpTransport.moc"
