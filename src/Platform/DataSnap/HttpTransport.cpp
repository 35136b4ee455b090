// The program's HTTP transport (Platform/DataSnap/HttpTransport.h) over
// cpp-httplib: the only place that sees the library.

#include "Platform/DataSnap/HttpTransport.h"

#include <httplib.h>

#include <algorithm>
#include <exception>

namespace {

using namespace HttpTransport;

TError ToError(httplib::Error error) {
    switch (error) {
    case httplib::Error::Success:
        return TError::None;
    case httplib::Error::Connection:
        return TError::Connection;
    case httplib::Error::ConnectionTimeout:
        return TError::ConnectionTimeout;
    case httplib::Error::Read:
        return TError::Read;
    case httplib::Error::Write:
        return TError::Write;
    case httplib::Error::Canceled:
        return TError::Canceled;
    default:
        return TError::Other;
    }
}

// Runs a callback of the caller; an exception that escapes it stops the
// exchange like a false answer.
template <class F> bool Guarded(F&& call) noexcept {
    try {
        return call();
    } catch (...) {
        return false;
    }
}

class THttplibClient final : public IClient {
public:
    explicit THttplibClient(const TClientOptions& options) : FClient(options.Host, options.Port) {
        FClient.set_keep_alive(options.KeepAlive);
        FClient.set_tcp_nodelay(options.TcpNoDelay);
        FClient.set_connection_timeout(options.ConnectTimeout, 0);
        FClient.set_read_timeout(options.ReadTimeout, 0);
        FClient.set_write_timeout(options.WriteTimeout, 0);
    }

    TResult Send(const TRequest& in, const TReceiver& receiver) noexcept override {
        TResult result;
        try {
            httplib::Request request;
            request.method = in.Method;
            request.path = in.Path;
            for (const auto& [name, value] : in.Headers)
                request.headers.emplace(name, value);
            // The connection broke while the body went up: the library
            // reports that as a cancelled request, though nothing cancelled it.
            bool writeFailed = false;
            if (in.BodyProvider) {
                request.content_length_ = static_cast<size_t>(in.BodyLength);
                request.content_provider_ = [&in, &writeFailed](size_t, size_t length,
                                                                httplib::DataSink& sink) {
                    char buffer[16384];
                    const std::int64_t n = [&]() -> std::int64_t {
                        try {
                            return in.BodyProvider(buffer, std::min(length, sizeof buffer));
                        } catch (...) {
                            return -1;
                        }
                    }();
                    if (n <= 0)
                        return false;
                    if (!sink.write(buffer, static_cast<size_t>(n))) {
                        writeFailed = true;
                        return false;
                    }
                    return true;
                };
            } else {
                request.body = in.Body;
            }
            if (receiver.OnHead) {
                request.response_handler = [&receiver](const httplib::Response& response) {
                    return Guarded([&] {
                        TResponseHead head;
                        head.Status = response.status;
                        head.Headers.assign(response.headers.begin(), response.headers.end());
                        return receiver.OnHead(head);
                    });
                };
            }
            request.content_receiver = [&receiver](const char* data, size_t size, uint64_t,
                                                   uint64_t) {
                return !receiver.OnBody || Guarded([&] { return receiver.OnBody(data, size); });
            };
            const httplib::Result response = FClient.send(request);
            if (!response) {
                const httplib::Error error = response.error();
                result.Error = writeFailed && error == httplib::Error::Canceled ? TError::Write
                                                                                : ToError(error);
                result.ErrorText = httplib::to_string(error);
                return result;
            }
            result.Status = response->status;
        } catch (const std::exception& e) {
            result.Error = TError::Other;
            result.ErrorText = e.what();
        } catch (...) {
            result.Error = TError::Other;
            result.ErrorText = "unknown failure";
        }
        return result;
    }

    void Stop() noexcept override { FClient.stop(); }

    void SetReadTimeout(int seconds) noexcept override { FClient.set_read_timeout(seconds, 0); }

private:
    httplib::Client FClient;
};

class THttplibTransport final : public ITransport {
public:
    std::unique_ptr<IClient> NewClient(const TClientOptions& options) noexcept override {
        try {
            return std::make_unique<THttplibClient>(options);
        } catch (...) {
            return nullptr;
        }
    }
};

} // namespace

HttpTransport::ITransport& HttpTransport::DefaultTransport() noexcept {
    static THttplibTransport transport;
    return transport;
}
