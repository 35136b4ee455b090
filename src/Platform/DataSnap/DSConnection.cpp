/*
 * Talks to the application server over HTTP. TDSConnection opens a session with a POST, keeps one
 * transport client, the credentials and the session id, and runs every exchange under its
 * recursive exchange lock. TDSServerMethod asks the connection to describe a method (cached per
 * name), fills an input JSON array, then Execute posts it as a JSON body or, with an input stream,
 * as a header beside the streamed body, and reads output values or a streamed result. TReplyReader
 * bounds each answer's size; transport failures drop the connection, and error answers map to
 * exception types by status and server class.
 */
#include "Platform/DataSnap/DSConnection.h"

#include "Platform/Runtime/Finally.h"
#include "Platform/Runtime/MainThread.h"

#include <QIODevice>
#include <QJsonDocument>
#include <QJsonObject>

#include <QCoreApplication>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <thread>
#include <utility>

using namespace DSProtocol;
using HttpTransport::TError;
using HttpTransport::TReceiver;
using HttpTransport::TRequest;
using HttpTransport::TResponseHead;
using HttpTransport::TResult;

namespace {

// Fixed texts for the common transport failures; other kinds use the transport's own text. The
// Read text pairs with EDSConnClosedGracefully in RaiseTransportError.
QString ErrorText(const TResult& result) {
    switch (result.Error) {
    case TError::Connection:
        return QStringLiteral("Connection refused or host unreachable");
    case TError::ConnectionTimeout:
        return QStringLiteral("Connection timed out");
    case TError::Read:
        return QStringLiteral("Connection Closed Gracefully.");
    case TError::Write:
        return QStringLiteral("Connection reset by peer");
    default:
        return QString::fromStdString(result.ErrorText);
    }
}

// Reads the answer to a request into memory: a good answer's body up to one
// limit, an error answer's up to another. A longer body is not read on.
class TReplyReader {
public:
    // replyLimit bounds a status-200 answer and errorLimit any other, chosen through Limit() once
    // Begin has stored the status.
    TReplyReader(qint64 replyLimit, qint64 errorLimit)
        : FReplyLimit(replyLimit), FErrorLimit(errorLimit) {}
    TReplyReader(const TReplyReader&) = delete;
    TReplyReader& operator=(const TReplyReader&) = delete;

    // Hands the answer to this reader.
    TReceiver Receiver() {
        TReceiver receiver;
        // The lambdas capture this, so the reader must outlive the Send that uses the receiver; it
        // cannot be copied, which keeps that pointer valid.
        receiver.OnHead = [this](const TResponseHead& head) { return Begin(head); };
        receiver.OnBody = [this](const char* data, size_t size) { return Append(data, size); };
        return receiver;
    }

    // The answer's status; its headers are checked against the limit.
    bool Begin(const TResponseHead& head) {
        FStatus = head.Status;
        FBody.clear();
        // Only a Content-Length that parses completely and exceeds the limit refuses the body up
        // front (limit 1000, header "5000": FExceeded becomes 1000); a missing or unparsable
        // header is left to Append.
        const std::string length = HttpTransport::HeaderValue(head.Headers, "Content-Length");
        if (!length.empty()) {
            char* end = nullptr;
            const unsigned long long size = std::strtoull(length.c_str(), &end, 10);
            if (end != nullptr && *end == '\0' && size > static_cast<unsigned long long>(Limit())) {
                FExceeded = Limit();
                return false;
            }
        }
        return true;
    }
    bool Append(const char* data, size_t size) {
        // Compares against the room left instead of adding sizes: with limit 1000 and 900 bytes
        // held, a 200-byte chunk is refused and nothing of it is kept.
        if (static_cast<qint64>(size) > Limit() - FBody.size()) {
            FExceeded = Limit();
            return false;
        }
        FBody.append(data, qsizetype(size));
        return true;
    }
    // Raises when a body was longer than its limit.
    void Check() const {
        // FExceeded is set only when Begin or Append refused; callers run this before looking at
        // the transport error, so a refused answer reports its size rather than a socket error.
        if (FExceeded > 0)
            throw EDSError(
                QStringLiteral("Az alkalmazásszerver túl hosszú választ küldött (több mint %1 "
                               "bájtot).")
                    .arg(FExceeded));
    }
    int Status() const { return FStatus; }
    const QByteArray& Body() const { return FBody; }
    // Before Begin the status is 0, so the error limit applies.
    qint64 Limit() const { return FStatus == 200 ? FReplyLimit : FErrorLimit; }

private:
    qint64 FReplyLimit;
    qint64 FErrorLimit;
    int FStatus = 0;
    QByteArray FBody;
    qint64 FExceeded = 0;
};

TRequest NewRequest(const char* method, const std::string& path,
                    const HttpTransport::THeaders& headers) {
    TRequest request;
    request.Method = method;
    request.Path = path;
    request.Headers = headers;
    return request;
}

// The JSON content type follows the caller's headers.
TRequest NewPost(const std::string& path, const HttpTransport::THeaders& headers,
                 std::string body) {
    TRequest request = NewRequest("POST", path, headers);
    request.Headers.emplace_back("Content-Type", DSProtocol::JsonType);
    request.Body = std::move(body);
    return request;
}

} // namespace

// ---- TDSConnection

TDSConnection::TDSConnection() = default;

TDSConnection::~TDSConnection() {
    OnAfterDisconnect = nullptr;
    Close();
}

std::unique_ptr<HttpTransport::IClient> TDSConnection::MakeClient() const {
    HttpTransport::TClientOptions options;
    options.Host = HostName.toStdString();
    options.Port = int(Port);
    options.KeepAlive = true;
    // Headers and body go out in separate writes: without this each call
    // waits for the peer's delayed acknowledgement.
    options.TcpNoDelay = true;
    options.ConnectTimeout = ConnectTimeout;
    options.ReadTimeout = ReadTimeout;
    // The write timeout reuses ReadTimeout.
    options.WriteTimeout = ReadTimeout;
    auto client = HttpTransport::DefaultTransport().NewClient(options);
    if (!client)
        throw EDSError(QStringLiteral("Az alkalmazásszerver kapcsolata nem hozható létre."));
    return client;
}

HttpTransport::THeaders TDSConnection::Headers(bool withSession) const {
    HttpTransport::THeaders headers;
    // Uses the credentials captured by Open, so changing User or Password while open does not
    // alter the running session's requests.
    headers.emplace_back("Authorization", BasicAuthorization(FUser, FPassword).toStdString());
    if (withSession) {
        std::lock_guard<std::mutex> guard(FStateLock);
        // The session id is read under FStateLock because SessionId() may run on another thread.
        headers.emplace_back(SessionHeader, FSessionId.toStdString());
    }
    return headers;
}

namespace {
// A monotonic clock, so changing the wall clock cannot trigger or suppress the idle check in
// Client().
qint64 SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

namespace {

// Takes the connection's exchange lock. Another thread's exchange may need
// the main thread (progress windows), so the main thread keeps processing
// its events while it waits.
class TExchangeLock {
public:
    // Threads other than the main one simply block; the main thread polls so that a worker holding
    // the lock and waiting on main-thread work can still finish.
    explicit TExchangeLock(std::recursive_mutex& lock) : FLock(lock) {
        if (!IsMainThread()) {
            FLock.lock();
            return;
        }
        // Each round processes events for up to 10 ms and then sleeps 5 ms before trying again.
        while (!FLock.try_lock()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~TExchangeLock() { FLock.unlock(); }
    TExchangeLock(const TExchangeLock&) = delete;
    TExchangeLock& operator=(const TExchangeLock&) = delete;

private:
    std::recursive_mutex& FLock;
};

} // namespace

// Swaps clients under FClientLock; the old client lives in a local that is destroyed after the
// guard is released.
void TDSConnection::SetClient(std::unique_ptr<HttpTransport::IClient> client) {
    std::unique_ptr<HttpTransport::IClient> old;
    {
        std::lock_guard<std::mutex> guard(FClientLock);
        if (client && FAborted)
            RaiseAborted();
        // Installing a client after Abort raises, while clearing one (nullptr) is always allowed.
        old = std::exchange(FClient, std::move(client));
    }
}

void TDSConnection::RaiseAborted() const {
    throw EDSSocketError(
        QStringLiteral("Socket Error: the exchange was stopped (%1:%2).").arg(HostName).arg(Port));
}

void TDSConnection::Abort() {
    // The flag is set before the lock is taken: either a concurrent SetClient sees it and refuses,
    // or this sees the newly installed client and stops it.
    FAborted = true;
    std::lock_guard<std::mutex> guard(FClientLock);
    if (FClient)
        FClient->Stop();
}

HttpTransport::IClient& TDSConnection::Client() {
    if (FAborted)
        RaiseAborted();
    if (!FOpen || !FClient)
        throw EDSSocketError(QStringLiteral("Not connected to the application server."));
    // A client idle for longer than IdleReconnectMs is stopped before it is handed out again.
    if (SteadyMs() - FLastUse > IdleReconnectMs)
        FClient->Stop();
    return *FClient;
}

void TDSConnection::Used() {
    FLastUse = SteadyMs();
}

// Does nothing when already open; every failure below clears the client, so FOpen stays false and
// the next Open starts afresh.
void TDSConnection::Open() {
    TExchangeLock guard(FLock);
    if (FOpen)
        return;
    SetClient(MakeClient());
    // Credentials are captured here and used by every request of this session.
    FUser = User;
    FPassword = Password;
    // Method descriptions belong to a session, so the cache starts empty.
    FDescriptions.clear();
    const TRequest request = NewPost(ConnectPath, Headers(false), std::string());
    TReplyReader reader(MaxReplySize, MaxErrorSize);
    const TResult res = FClient->Send(request, reader.Receiver());
    if (res.Error != TError::None) {
        SetClient(nullptr);
        // An answer refused for its size reports that before the socket error.
        reader.Check();
        throw EDSSocketError(
            QStringLiteral("Socket Error: %1 (%2:%3).").arg(ErrorText(res), HostName).arg(Port));
    }
    if (res.Status != 200) {
        SetClient(nullptr);
        RaiseReplyError(res.Status, reader.Body());
    }
    const QJsonObject reply = QJsonDocument::fromJson(reader.Body()).object();
    const QString session = reply.value(QStringLiteral("session")).toString();
    if (session.isEmpty()) {
        SetClient(nullptr);
        throw EDSError(QStringLiteral("The application server did not open a session."));
    }
    {
        std::lock_guard<std::mutex> state(FStateLock);
        // FOpen is set only after the session id is stored, so Connected() never reports a session
        // without an id.
        FSessionId = session;
    }
    Used();
    FOpen = true;
}

void TDSConnection::Close() {
    TExchangeLock guard(FLock);
    // The disconnect request is skipped when nothing is open or after Abort; its result is
    // ignored.
    if (FOpen && FClient && !FAborted) {
        // Ending the session is a courtesy: the server forgets idle ones too.
        FClient->SetReadTimeout(5);
        // Both limits are the error limit: the reply is discarded anyway.
        const TRequest request = NewPost(DisconnectPath, Headers(true), std::string());
        TReplyReader reader(MaxErrorSize, MaxErrorSize);
        FClient->Send(request, reader.Receiver());
    }
    // The state is always cleared, even when the disconnect request failed.
    FOpen = false;
    SetClient(nullptr);
    std::lock_guard<std::mutex> state(FStateLock);
    FSessionId.clear();
}

bool TDSConnection::Connected() const {
    return FOpen;
}

QString TDSConnection::SessionId() const {
    std::lock_guard<std::mutex> guard(FStateLock);
    return FSessionId;
}

void TDSConnection::Dropped() {
    // exchange() makes OnAfterDisconnect run once even when several failing exchanges report the
    // drop.
    const bool wasOpen = FOpen.exchange(false);
    if (FClient)
        FClient->Stop();
    if (wasOpen && OnAfterDisconnect)
        OnAfterDisconnect();
}

// Marks the connection dropped before raising; a Read failure becomes EDSConnClosedGracefully, any
// other EDSSocketError naming what (usually the method name).
void TDSConnection::RaiseTransportError(const TResult& result, const QString& what) {
    Dropped();
    if (result.Error == TError::Read)
        throw EDSConnClosedGracefully(ErrorText(result));
    throw EDSSocketError(QStringLiteral("Socket Error: %1 (%2).").arg(ErrorText(result), what));
}

void TDSConnection::RaiseReplyError(int status, const QByteArray& body) {
    const QJsonObject reply = QJsonDocument::fromJson(body).object();
    QString message = reply.value(QStringLiteral("error")).toString();
    const QString cls = reply.value(QStringLiteral("class")).toString();
    // Without a JSON "error" text the status stands in: a 500 with an empty body gives "The
    // application server answered HTTP 500."
    if (message.isEmpty())
        message = QStringLiteral("The application server answered HTTP %1.").arg(status);
    // A 401 of class TDSSessionClosed means the server ended the session, so the connection is
    // dropped; any other 401 is an authentication error, every other status a server error.
    if (status == 401 && cls == QLatin1String("TDSSessionClosed")) {
        Dropped();
        throw EDSConnClosedGracefully(message);
    }
    if (status == 401)
        throw EDSAuthenticationError(message);
    throw EDSServerError(message);
}

// A cached description returns without contacting the server.
std::vector<TDSParamInfo> TDSConnection::Describe(const QString& methodName) {
    TExchangeLock guard(FLock);
    auto found = FDescriptions.find(methodName);
    if (found != FDescriptions.end())
        return found->second;
    // The name must hold a dot: "Svc.Method" asks DescribePrefix + "Svc/Method".
    const qsizetype dot = methodName.indexOf(QLatin1Char('.'));
    TV_ASSERT(dot > 0);
    const std::string path = std::string(DescribePrefix) + methodName.left(dot).toStdString() +
                             "/" + methodName.mid(dot + 1).toStdString();
    const TRequest request = NewRequest("GET", path, Headers(true));
    TReplyReader reader(MaxReplySize, MaxErrorSize);
    // Client() raises when aborted or not open; Used() below runs only once Send returns, even for
    // a failed exchange.
    const TResult res = Client().Send(request, reader.Receiver());
    Used();
    reader.Check();
    if (res.Error != TError::None)
        RaiseTransportError(res, methodName);
    if (res.Status != 200)
        RaiseReplyError(res.Status, reader.Body());
    std::vector<TDSParamInfo> params;
    const QJsonObject reply = QJsonDocument::fromJson(reader.Body()).object();
    for (const auto& v : reply.value(QStringLiteral("params")).toArray()) {
        const QJsonObject o = v.toObject();
        TDSParamInfo info;
        info.Name = o.value(QStringLiteral("name")).toString();
        // An unknown direction or type raises and nothing is cached for the method.
        if (!ParseDirection(o.value(QStringLiteral("direction")).toString(), info.Direction) ||
            !ParseType(o.value(QStringLiteral("type")).toString(), info.Type))
            throw EDSError(QStringLiteral("Unknown parameter kind in %1.").arg(methodName));
        params.push_back(info);
    }
    // Cached only after every parameter parsed.
    FDescriptions[methodName] = params;
    return params;
}

int TDSConnection::ServerResourceCount() {
    TExchangeLock guard(FLock);
    const TRequest request = NewRequest("GET", ResourcesPath, Headers(true));
    TReplyReader reader(MaxReplySize, MaxErrorSize);
    const TResult res = Client().Send(request, reader.Receiver());
    Used();
    reader.Check();
    if (res.Error != TError::None)
        RaiseTransportError(res, QStringLiteral("resources"));
    if (res.Status != 200)
        RaiseReplyError(res.Status, reader.Body());
    // A reply without a numeric "resources" value answers 0.
    return QJsonDocument::fromJson(reader.Body())
        .object()
        .value(QStringLiteral("resources"))
        .toInt();
}

// ---- TDSServerMethod

TDSServerMethod::TDSServerMethod(TDSConnection& connection, const QString& methodName)
    : FConnection(connection), FMethodName(methodName) {}

TDSServerMethod::~TDSServerMethod() = default;

// Describe may raise, leaving the earlier parameters and FPrepared as they were.
void TDSServerMethod::Prepare() {
    FParams = FConnection.Describe(FMethodName);
    // One null slot per parameter, outputs included, so setters can assign by index and unset
    // inputs are sent as null.
    FIn = QJsonArray();
    for (size_t i = 0; i < FParams.size(); ++i)
        FIn.append(QJsonValue());
    FPrepared = true;
}

const TDSParamInfo& TDSServerMethod::Param(int index) const {
    TV_ASSERT(index >= 0 && index < ParamCount());
    return FParams[size_t(index)];
}

// Asserts only: setters need a pdIn parameter, getters any other direction, and the type must
// match the call.
void TDSServerMethod::Check(int index, TParamType type, bool input) const {
    TV_ASSERT(FPrepared);
    const TDSParamInfo& p = Param(index);
    TV_ASSERT(p.Type == type);
    // An output parameter is any direction other than pdIn.
    TV_ASSERT((p.Direction == pdIn) == input);
}

void TDSServerMethod::SetText(int index, const QString& value) {
    Check(index, ptText, true);
    FIn[index] = value;
}

void TDSServerMethod::SetInt64(int index, qint64 value) {
    Check(index, ptInt64, true);
    // JSON numbers are doubles, so values are exact only up to 2^53 in magnitude.
    FIn[index] = double(value);
}

void TDSServerMethod::SetBoolean(int index, bool value) {
    Check(index, ptBoolean, true);
    FIn[index] = value;
}

void TDSServerMethod::SetDateTime(int index, double value) {
    Check(index, ptDateTime, true);
    FIn[index] = value;
}

void TDSServerMethod::SetJson(int index, const QJsonValue& value) {
    Check(index, ptJson, true);
    FIn[index] = value;
}

// The stream is kept apart from FIn, whose slot stays null; a second call replaces the first
// source.
void TDSServerMethod::SetStream(int index, QIODevice* source, qint64 size) {
    Check(index, ptStream, true);
    TV_ASSERT(source != nullptr && size >= 0);
    FStreamSource = source;
    FStreamSize = size;
}

void TDSServerMethod::SetStreamSink(int index, IDSStreamSink* sink) {
    Check(index, ptStream, false);
    FSink = sink;
}

// "Svc.Method" becomes RestPrefix + "Svc/Method".
QString TDSServerMethod::Path() const {
    const qsizetype dot = FMethodName.indexOf(QLatin1Char('.'));
    return QString::fromLatin1(RestPrefix) + FMethodName.left(dot) + QLatin1Char('/') +
           FMethodName.mid(dot + 1);
}

void TDSServerMethod::Execute() {
    TV_ASSERT(FPrepared);
    // Set when any stream parameter is not pdIn; the reply body is then the stream.
    bool streamOut = false;
    for (const TDSParamInfo& p : FParams) {
        if (p.Type == ptStream && p.Direction != pdIn)
            streamOut = true;
        if (p.Type == ptStream && p.Direction == pdIn)
            TV_ASSERT(FStreamSource != nullptr);
    }
    // The lock is held for the whole exchange, and Client() raises before anything is sent when
    // the connection is aborted or closed.
    TExchangeLock guard(FConnection.FLock);
    HttpTransport::IClient& client = FConnection.Client();
    // Records the use on every way out, throws included.
    const TFinally used([this] { FConnection.Used(); });
    const HttpTransport::THeaders headers = FConnection.Headers(true);
    const std::string path = Path().toStdString();
    // Callbacks run inside Send and must not throw through the transport, so they store the
    // exception here and report failure; it is rethrown once Send returns.
    std::exception_ptr failure;
    FOut = QJsonArray();
    FStreamBytes.clear();

    TRequest request = NewRequest("POST", path, headers);
    // With an input stream, FIn travels encoded in ParamsHeader and the stream is the whole body.
    if (FStreamSource != nullptr) {
        // The stream is the body; the other parameters ride in a header.
        request.Headers.emplace_back(ParamsHeader, EncodeHeaderArray(FIn).toStdString());
        request.Headers.emplace_back("Content-Type", StreamType);
        // A seekable source is rewound so a repeated Execute sends it from the start; a sequential
        // one is sent from where it stands.
        if (!FStreamSource->isSequential())
            FStreamSource->seek(0);
        QIODevice* source = FStreamSource;
        request.BodyLength = uint64_t(FStreamSize);
        // Captures failure by reference, which stays valid because Send finishes before Execute
        // returns.
        request.BodyProvider = [source, &failure](char* buffer, size_t capacity) -> int64_t {
            try {
                const qint64 n = source->read(buffer, qint64(capacity));
                // A read of zero or less before BodyLength bytes were sent raises "The stream
                // ended before its size."
                if (n <= 0)
                    throw EDSError(QStringLiteral("The stream ended before its size."));
                return n;
            } catch (...) {
                failure = std::current_exception();
                return -1;
            }
        };
    } else {
        request.Headers.emplace_back("Content-Type", JsonType);
        request.Body = QJsonDocument(FIn).toJson(QJsonDocument::Compact).toStdString();
    }
    TReplyReader reader(FConnection.MaxReplySize, FConnection.MaxErrorSize);
    TReceiver receiver = reader.Receiver();
    int status = 0;
    // A streamed result is handled only when no input stream is sent; with both, the reply goes
    // through the JSON path below.
    if (streamOut && FStreamSource == nullptr) {
        // A good answer's body is the stream: it goes to the sink (or to
        // memory) as it arrives; an error answer is read as usual.
        receiver.OnHead = [&](const TResponseHead& r) {
            // Stored for OnBody, which runs after this for the same answer.
            status = r.Status;
            // A stream kept in memory is bounded like any reply.
            if ((status != 200 || FSink == nullptr) && !reader.Begin(r))
                return false;
            // An error answer is left to the reader, whose body RaiseReplyError parses.
            if (status != 200)
                return true;
            try {
                // The body is the stream, so the output values come from ResultHeader; a missing
                // or undecodable header raises "Malformed reply".
                if (!DecodeHeaderArray(QByteArray::fromStdString(
                                           HttpTransport::HeaderValue(r.Headers, ResultHeader)),
                                       FOut))
                    throw EDSError(QStringLiteral("Malformed reply of %1.").arg(FMethodName));
                const std::string length = HttpTransport::HeaderValue(r.Headers, "Content-Length");
                // A missing Content-Length passes 0 to BeginStream; text that stoll cannot parse
                // throws and is stored as the failure.
                const qint64 size = qint64(std::stoll(length.empty() ? std::string("0") : length));
                // A status-200 answer with a sink never calls reader.Begin, so the size limit does
                // not apply to a sink.
                if (FSink != nullptr)
                    FSink->BeginStream(size, FOut);
                return true;
            } catch (...) {
                failure = std::current_exception();
                return false;
            }
        };
        receiver.OnBody = [&status, &reader, &failure, this](const char* data, size_t n) {
            // Bodies of error answers go to the reader so their JSON error can be read.
            if (status != 200)
                return reader.Append(data, n);
            try {
                // Sink exceptions are caught and stored; returning false stops the transport from
                // reading on.
                if (FSink != nullptr)
                    FSink->WriteStream(data, qint64(n));
                else if (!reader.Append(data, n))
                    return false; // kept in memory: as long as a reply may be
                return true;
            } catch (...) {
                failure = std::current_exception();
                return false;
            }
        };
    }
    const TResult res = client.Send(request, receiver);
    // Order of reports: a callback's exception first, then an oversized answer, then the transport
    // error, then the status.
    if (failure)
        std::rethrow_exception(failure);
    reader.Check();
    if (res.Error != TError::None)
        FConnection.RaiseTransportError(res, FMethodName);
    if (res.Status != 200)
        FConnection.RaiseReplyError(res.Status, reader.Body());
    // EndStream runs only after a successful exchange; a failed one leaves the sink without it.
    if (streamOut && FStreamSource == nullptr) {
        if (FSink != nullptr)
            FSink->EndStream();
        else
            FStreamBytes = reader.Body();
        return;
    }
    // Input values keep their slots in "result" as well.
    const QJsonObject reply = QJsonDocument::fromJson(reader.Body()).object();
    FOut = reply.value(QStringLiteral("result")).toArray();
    // The result must hold one value per parameter: with 3 parameters, a reply of 2 values raises.
    if (FOut.size() != qsizetype(FParams.size()))
        throw EDSError(QStringLiteral("Malformed reply of %1.").arg(FMethodName));
}

QString TDSServerMethod::GetText(int index) const {
    Check(index, ptText, false);
    return FOut.at(index).toString();
}

qint64 TDSServerMethod::GetInt64(int index) const {
    Check(index, ptInt64, false);
    // The double is truncated toward zero.
    return qint64(FOut.at(index).toDouble());
}

bool TDSServerMethod::GetBoolean(int index) const {
    Check(index, ptBoolean, false);
    return FOut.at(index).toBool();
}

double TDSServerMethod::GetDateTime(int index) const {
    Check(index, ptDateTime, false);
    return FOut.at(index).toDouble();
}

QJsonValue TDSServerMethod::GetJson(int index) const {
    Check(index, ptJson, false);
    return FOut.at(index);
}

// Holds the bytes only when the result was read without a sink; with a sink it stays empty, and
// index only selects which parameter is checked.
QByteArray TDSServerMethod::GetStreamBytes(int index) const {
    Check(index, ptStream, false);
    return FStreamBytes;
}
