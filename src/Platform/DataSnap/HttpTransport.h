#pragma once

// The HTTP client the remote-method library talks through. The program's
// transport (DefaultTransport) is built over cpp-httplib in
// HttpTransport.cpp; nothing else in the program sees cpp-httplib.
//
// Nothing is thrown across this boundary: failures come back as values, and
// the callbacks handed in must not throw either (a callback that wants to
// stop the exchange returns false; the transport treats an escaping
// exception the same way).
//
// Only the C++ standard library appears here.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace HttpTransport {

using THeaders = std::vector<std::pair<std::string, std::string>>;

inline char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// The first value of a header (names compare without regard to case), or an
// empty text.
inline std::string HeaderValue(const THeaders& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (key.size() != name.size())
            continue;
        bool same = true;
        for (std::size_t i = 0; same && i < key.size(); ++i)
            same = AsciiLower(key[i]) == AsciiLower(name[i]);
        if (same)
            return value;
    }
    return {};
}

// How an exchange ended.
enum class TError {
    None,              // an answer arrived (of any status)
    Connection,        // the server cannot be reached
    ConnectionTimeout, // no connection within the connect time-out
    Read,              // the connection ended or timed out while the answer was awaited
    Write,             // the request could not be sent (the connection broke)
    Canceled,          // a callback stopped the exchange, or Stop was called
    Other              // anything else; the text says what
};

struct TRequest {
    std::string Method;
    std::string Path;
    THeaders Headers;
    // The body, unless BodyProvider is set.
    std::string Body;
    // A body of BodyLength bytes given in pieces: fills at most `capacity`
    // bytes at `buffer` and returns how many it gave, or -1 to cancel.
    std::function<std::int64_t(char* buffer, std::size_t capacity)> BodyProvider;
    std::uint64_t BodyLength = 0;
};

// The status line and headers of an answer, before its body.
struct TResponseHead {
    int Status = 0;
    THeaders Headers;
};

// Where an answer goes. Without OnHead every answer is taken; without OnBody
// the body is dropped. Either returns false to stop the exchange.
struct TReceiver {
    std::function<bool(const TResponseHead& head)> OnHead;
    std::function<bool(const char* data, std::size_t size)> OnBody;
};

struct TResult {
    TError Error = TError::None;
    // The library's own words for a failure.
    std::string ErrorText;
    int Status = 0;
};

struct TClientOptions {
    std::string Host;
    int Port = 80;
    int ConnectTimeout = 15; // seconds
    int ReadTimeout = 120;   // seconds without a byte moving
    int WriteTimeout = 120;
    bool KeepAlive = true;
    // Headers and body go out in separate writes: without this each
    // exchange waits for the peer's delayed acknowledgement.
    bool TcpNoDelay = true;
};

// One connection to one server; exchanges on it run one at a time.
class IClient {
public:
    virtual ~IClient() = default;
    virtual TResult Send(const TRequest& request, const TReceiver& receiver) noexcept = 0;
    // Closes the connection; an exchange running on another thread ends with
    // an error. The next exchange connects anew.
    virtual void Stop() noexcept = 0;
    virtual void SetReadTimeout(int seconds) noexcept = 0;
};

class ITransport {
public:
    // Null when the client cannot be made (out of memory).
    virtual std::unique_ptr<IClient> NewClient(const TClientOptions& options) noexcept = 0;

protected:
    ~ITransport() = default;
};

// The program's transport, over cpp-httplib; alive as long as the process.
ITransport& DefaultTransport() noexcept;

} // namespace HttpTransport
