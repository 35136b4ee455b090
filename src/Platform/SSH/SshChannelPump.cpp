#include "Platform/SSH/SshChannelPump.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// The library is open by the time there is a session to pump.
const TLibSsh& Ssh() {
    return TLibSsh::Instance();
}

// The most taken from a socket or the library at once.
constexpr std::size_t BlockSize = 256 * 1024;
// A link moves at most this much towards the channel per round, so that a
// bulk transfer holds up the other links only for the time this much takes
// to compress.
constexpr std::size_t RoundLimit = 64 * 1024;
// Data handed to the library is sent as the connection takes it; beyond this
// much not yet sent, no more is read from the sockets.
constexpr std::size_t QueueLimit = 2 * 1024 * 1024;

// Runs a library call without it waiting for the connection: what does not go
// out at once is sent by the event loop later.
template <class TCall> auto WithoutWaiting(ssh_session session, TCall call) {
    const int blocking = Ssh().ssh_is_blocking(session);
    Ssh().ssh_set_blocking(session, 0);
    const auto rc = call();
    Ssh().ssh_set_blocking(session, blocking);
    return rc;
}

void SetNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}
} // namespace

struct TSshChannelPump::TLink {
    TSshChannelPump* Owner = nullptr;
    ssh_channel Channel = nullptr;
    TUniqueFd Fd;
    std::string ToFd;          // received from the channel, not yet written
    std::size_t ToFdStart = 0; // what of it is written already
    std::string ToChannel;     // read from the socket, not yet taken by the library
    bool Held = false;         // the library keeps received data we did not take
    bool FdEof = false;        // the socket said end of file
    bool EofSent = false;      // the channel was told the end of file
    bool FdShut = false;       // our write side of the socket is shut
    bool FdFailed = false;     // the socket broke
    bool ChannelEof = false;   // the peer sent end of file
    bool ChannelClosed = false;
    short Registered = 0; // poll events the event loop watches
    short Ready = 0;      // poll events seen in the last round
    ssh_channel_callbacks_struct Callbacks{};

    std::size_t Pending() const { return ToFd.size() - ToFdStart; }
    bool Drained() const { return Pending() == 0 && !Held; }
    // Everything read from the socket went into the channel, end of file too.
    bool Delivered() const { return FdEof && EofSent && ToChannel.empty(); }

    void Append(const char* data, std::size_t len) {
        if (ToFdStart > 0 && ToFdStart >= ToFd.size() / 2) {
            ToFd.erase(0, ToFdStart);
            ToFdStart = 0;
        }
        ToFd.append(data, len);
        HighWater = std::max(HighWater.load(), Pending());
    }

    // Writes what arrived straight to the socket when nothing waits before
    // it; the rest waits.
    void Offer(const char* data, std::size_t len) {
        if (Pending() == 0 && !FdFailed) {
            const std::size_t sent = SendSome(data, len);
            data += sent;
            len -= sent;
        }
        if (len > 0 && !FdFailed)
            Append(data, len);
    }

    std::size_t SendSome(const char* data, std::size_t len) {
        std::size_t done = 0;
        while (done < len) {
            const ssize_t n = ::send(Fd.Get(), data + done, len - done, MSG_NOSIGNAL);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                    FdFailed = true;
                break;
            }
        }
        return done;
    }

    void WriteOut() {
        while (Pending() > 0 && !FdFailed) {
            const ssize_t n = ::send(Fd.Get(), ToFd.data() + ToFdStart, Pending(), MSG_NOSIGNAL);
            if (n > 0) {
                ToFdStart += static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                break;
            } else {
                FdFailed = true;
            }
        }
        if (Pending() == 0 || FdFailed) {
            ToFd.clear();
            ToFdStart = 0;
        }
    }

    static std::atomic<std::size_t> HighWater;
};

std::atomic<std::size_t> TSshChannelPump::TLink::HighWater{0};

struct TSshChannelPump::TOpening {
    ssh_channel Channel = nullptr;
    TUniqueFd Fd; // none once given up: the channel is only waited for to close it
    std::string Host;
    uint16_t Port = 0;
    std::string OriginHost;
    uint16_t OriginPort = 0;
    std::chrono::steady_clock::time_point Deadline;
    TOpenDone Done;

    void Finish(const std::string& error) {
        Fd.Reset();
        TOpenDone done = std::move(Done);
        Done = nullptr;
        if (done)
            done(error);
    }
};

struct TSshChannelPump::TWatch {
    int Fd = -1;
    std::function<void()> OnReadable;
    bool Ready = false;
};

namespace {
// Data the socket cannot take yet is held to this much; beyond it the data
// stays with the library, which then stops widening the peer's window.
constexpr std::size_t HoldLimit = 1024 * 1024;

int OnChannelData(ssh_session, ssh_channel, void* data, uint32_t len, int, void* userdata) {
    auto* link = static_cast<TSshChannelPump::TLink*>(userdata);
    if (link->FdFailed)
        return static_cast<int>(len); // nobody to give it to
    link->WriteOut();
    if (link->Pending() >= HoldLimit) {
        link->Held = true;
        return 0;
    }
    // Every byte the library holds is offered here again: all of it is taken.
    link->Held = false;
    link->Offer(static_cast<const char*>(data), len);
    return static_cast<int>(len);
}

void OnChannelEof(ssh_session, ssh_channel, void* userdata) {
    static_cast<TSshChannelPump::TLink*>(userdata)->ChannelEof = true;
}

void OnChannelClose(ssh_session, ssh_channel, void* userdata) {
    auto* link = static_cast<TSshChannelPump::TLink*>(userdata);
    link->ChannelEof = true;
    link->ChannelClosed = true;
}

int OnWatchReady(int, int revents, void* userdata) {
    if (revents & (POLLIN | POLLHUP | POLLERR))
        static_cast<TSshChannelPump::TWatch*>(userdata)->Ready = true;
    return 0;
}
} // namespace

TSshChannelPump::TSshChannelPump(ssh_session session)
    : FSession(session), FEvent(Ssh().ssh_event_new()), FBuffer(BlockSize) {
    if (FEvent == nullptr || Ssh().ssh_event_add_session(FEvent, FSession) != SSH_OK)
        FFailed = true;
}

TSshChannelPump::~TSshChannelPump() {
    for (auto& opening : FOpenings) {
        Ssh().ssh_channel_free(opening->Channel);
        opening->Finish("The SSH session has ended");
    }
    FOpenings.clear();
    for (auto& link : FNewLinks)
        FLinks.push_back(std::move(link));
    FNewLinks.clear();
    for (auto& link : FLinks)
        Release(*link);
    FLinks.clear();
    for (auto& watch : FWatches)
        Ssh().ssh_event_remove_fd(FEvent, watch->Fd);
    FWatches.clear();
    if (FEvent != nullptr) {
        Ssh().ssh_event_remove_session(FEvent, FSession);
        Ssh().ssh_event_free(FEvent);
    }
}

void TSshChannelPump::AddLink(ssh_channel channel, TUniqueFd fd) {
    auto link = std::make_unique<TLink>();
    link->Owner = this;
    link->Channel = channel;
    link->Fd = std::move(fd);
    // Data that came with the channel's opening, before these callbacks,
    // waits in the library: it is taken in the link's first round.
    link->Held = true;
    SetNonBlocking(link->Fd.Get());
    ssh_callbacks_init(&link->Callbacks);
    link->Callbacks.userdata = link.get();
    link->Callbacks.channel_data_function = OnChannelData;
    link->Callbacks.channel_eof_function = OnChannelEof;
    link->Callbacks.channel_close_function = OnChannelClose;
    Ssh().ssh_set_channel_callbacks(channel, &link->Callbacks);
    // Links made inside a libssh callback join at the start of the next round.
    FNewLinks.push_back(std::move(link));
}

void TSshChannelPump::OpenLink(const std::string& host, uint16_t port,
                               const std::string& originHost, uint16_t originPort, TUniqueFd fd,
                               int timeoutMs, TOpenDone done) {
    auto opening = std::make_unique<TOpening>();
    opening->Fd = std::move(fd);
    opening->Host = host;
    opening->Port = port;
    opening->OriginHost = originHost;
    opening->OriginPort = originPort;
    opening->Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    opening->Done = std::move(done);
    opening->Channel = Ssh().ssh_channel_new(FSession);
    if (opening->Channel == nullptr) {
        opening->Finish(Ssh().ssh_get_error(FSession));
        return;
    }
    FOpenings.push_back(std::move(opening));
    ServiceOpenings();
}

std::size_t TSshChannelPump::OpeningCount() const {
    return static_cast<std::size_t>(std::count_if(FOpenings.begin(), FOpenings.end(),
                                                  [](const auto& o) { return o->Fd.Valid(); }));
}

int TSshChannelPump::TryOpen(TOpening& opening) {
    // The library waits for the server's answer only in blocking mode: the
    // open is asked for, and looked at again each round, without it.
    const int blocking = Ssh().ssh_is_blocking(FSession);
    Ssh().ssh_set_blocking(FSession, 0);
    const int rc =
        Ssh().ssh_channel_open_forward(opening.Channel, opening.Host.c_str(), opening.Port,
                                       opening.OriginHost.c_str(), opening.OriginPort);
    Ssh().ssh_set_blocking(FSession, blocking);
    return rc;
}

void TSshChannelPump::ServiceOpenings() {
    const auto now = std::chrono::steady_clock::now();
    for (auto it = FOpenings.begin(); it != FOpenings.end();) {
        TOpening& opening = **it;
        const int rc = TryOpen(opening);
        if (rc == SSH_AGAIN && Ssh().ssh_is_connected(FSession)) {
            if (opening.Fd.Valid() && now >= opening.Deadline)
                opening.Finish("Timeout expired: the server did not open the channel");
            ++it;
            continue;
        }
        if (rc == SSH_OK && opening.Fd.Valid()) {
            AddLink(opening.Channel, std::move(opening.Fd));
            opening.Finish(std::string());
        } else {
            // Refused, or opened after it was given up: closed again.
            const std::string error = rc == SSH_OK ? std::string() : Ssh().ssh_get_error(FSession);
            if (rc == SSH_OK && Ssh().ssh_is_connected(FSession))
                Ssh().ssh_channel_close(opening.Channel);
            Ssh().ssh_channel_free(opening.Channel);
            opening.Finish(error.empty() ? std::string("Channel opening failure") : error);
        }
        it = FOpenings.erase(it);
    }
}

void TSshChannelPump::WatchFd(int fd, std::function<void()> onReadable) {
    auto watch = std::make_unique<TWatch>();
    watch->Fd = fd;
    watch->OnReadable = std::move(onReadable);
    Ssh().ssh_event_add_fd(FEvent, fd, POLLIN, OnWatchReady, watch.get());
    FWatches.push_back(std::move(watch));
}

void TSshChannelPump::UnwatchFd(int fd) {
    auto it =
        std::find_if(FWatches.begin(), FWatches.end(), [fd](const auto& w) { return w->Fd == fd; });
    if (it == FWatches.end())
        return;
    Ssh().ssh_event_remove_fd(FEvent, fd);
    FWatches.erase(it);
}

int TSshChannelPump::FdReady(int, int revents, void* userdata) {
    static_cast<TLink*>(userdata)->Ready |= static_cast<short>(revents);
    return 0;
}

void TSshChannelPump::Register(TLink& link) {
    short wanted = 0;
    if (!link.FdEof && !link.FdFailed && !link.ChannelClosed && link.ToChannel.empty() &&
        FQueued < QueueLimit && Ssh().ssh_channel_window_size(link.Channel) > 0)
        wanted |= POLLIN;
    if (link.Pending() > 0 && !link.FdFailed)
        wanted |= POLLOUT;
    if (wanted == link.Registered)
        return;
    if (link.Registered != 0)
        Ssh().ssh_event_remove_fd(FEvent, link.Fd.Get());
    if (wanted != 0)
        Ssh().ssh_event_add_fd(FEvent, link.Fd.Get(), wanted, FdReady, &link);
    link.Registered = wanted;
}

void TSshChannelPump::Service(TLink& link) {
    const short ready = link.Ready;
    link.Ready = 0;
    if (ready & (POLLOUT | POLLERR | POLLHUP))
        link.WriteOut();
    // Take back what the library held for us once there is room again.
    while (link.Held && !link.FdFailed && link.Pending() < HoldLimit) {
        const int buffered = Ssh().ssh_channel_poll(link.Channel, 0);
        if (buffered <= 0) {
            link.Held = false;
            break;
        }
        const int n = Ssh().ssh_channel_read_nonblocking(
            link.Channel, FBuffer.data(),
            static_cast<uint32_t>(
                std::min<std::size_t>(FBuffer.size(), static_cast<std::size_t>(buffered))),
            0);
        if (n <= 0) {
            link.Held = n == 0 && Ssh().ssh_channel_poll(link.Channel, 0) > 0;
            break;
        }
        link.Offer(FBuffer.data(), static_cast<std::size_t>(n));
    }
    if (link.FdFailed)
        link.Held = false;
    if (link.ChannelClosed || link.FdFailed)
        link.ToChannel.clear(); // nobody to give it to
    // What the library did not take last time goes first.
    if (!link.ToChannel.empty() && !FFailed) {
        const std::size_t n = WriteChannel(link, link.ToChannel.data(), link.ToChannel.size());
        link.ToChannel.erase(0, n);
    }
    if ((ready & (POLLIN | POLLHUP | POLLERR)) && !link.FdEof && !link.FdFailed &&
        !link.ChannelClosed) {
        // As much as the peer's window allows, up to a limit per round.
        std::size_t taken = 0;
        while (taken < RoundLimit && link.ToChannel.empty() && FQueued < QueueLimit &&
               !link.FdEof && !link.FdFailed && !link.ChannelClosed && !FFailed) {
            const std::size_t window = Ssh().ssh_channel_window_size(link.Channel);
            if (window == 0)
                break;
            const std::size_t want =
                std::min({window, FBuffer.size(), RoundLimit - taken, QueueLimit - FQueued});
            const ssize_t n = ::recv(link.Fd.Get(), FBuffer.data(), want, 0);
            if (n > 0) {
                const auto got = static_cast<std::size_t>(n);
                taken += got;
                const std::size_t written = WriteChannel(link, FBuffer.data(), got);
                if (written < got)
                    link.ToChannel.assign(FBuffer.data() + written, got - written);
                if (static_cast<std::size_t>(n) < want)
                    break; // the socket is empty for now
            } else if (n == 0) {
                link.FdEof = true;
            } else {
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                    link.FdFailed = true;
                break;
            }
        }
    }
    if (link.FdEof && !link.EofSent && link.ToChannel.empty() && !link.ChannelClosed &&
        !link.FdFailed && !FFailed) {
        WithoutWaiting(FSession, [&] { return Ssh().ssh_channel_send_eof(link.Channel); });
        link.EofSent = true;
    }
    if (link.ChannelEof && link.Drained() && !link.FdShut && !link.FdFailed) {
        ::shutdown(link.Fd.Get(), SHUT_WR);
        link.FdShut = true;
    }
}

std::size_t TSshChannelPump::WriteChannel(TLink& link, const char* data, std::size_t len) {
    if (link.ChannelClosed)
        return 0;
    const std::size_t window = Ssh().ssh_channel_window_size(link.Channel);
    const auto n = static_cast<uint32_t>(std::min(len, window));
    if (n == 0)
        return 0;
    const int rc =
        WithoutWaiting(FSession, [&] { return Ssh().ssh_channel_write(link.Channel, data, n); });
    if (rc == SSH_ERROR) {
        FFailed = !Ssh().ssh_is_connected(FSession);
        // A channel that cannot take data any more ends the link, unless the
        // peer has just closed it (then what it sent is still delivered).
        if (!link.ChannelClosed)
            link.FdFailed = true;
        return 0;
    }
    if (rc <= 0)
        return 0;
    FQueued += static_cast<std::size_t>(rc);
    AfterDataSent();
    return static_cast<std::size_t>(rc);
}

void TSshChannelPump::Release(TLink& link) {
    if (link.Registered != 0)
        Ssh().ssh_event_remove_fd(FEvent, link.Fd.Get());
    link.Registered = 0;
    Ssh().ssh_remove_channel_callbacks(link.Channel, &link.Callbacks);
    if (!link.ChannelClosed && Ssh().ssh_is_connected(FSession))
        Ssh().ssh_channel_close(link.Channel);
    Ssh().ssh_channel_free(link.Channel);
    link.Channel = nullptr;
    link.Fd.Reset();
}

bool TSshChannelPump::Iterate(int timeoutMs) {
    if (FFailed)
        return false;
    for (auto& link : FNewLinks)
        FLinks.push_back(std::move(link));
    FNewLinks.clear();
    for (auto& link : FLinks)
        Register(*link);
    int rc = Ssh().ssh_event_dopoll(FEvent, timeoutMs);
    // The library reads the connection in pieces of 4 KiB, one per poll:
    // what is already waiting is taken before moving on (and no more polls
    // are made only because a socket is readable).
    int waiting = 0;
    const int sessionFd = Ssh().ssh_get_fd(FSession);
    if (rc != SSH_ERROR && sessionFd >= 0 && ioctl(sessionFd, FIONREAD, &waiting) == 0 &&
        waiting > 0) {
        const int rounds = std::min(64, waiting / 4096 + 1);
        for (int round = 0; rc != SSH_ERROR && round < rounds; ++round)
            rc = Ssh().ssh_event_dopoll(FEvent, 0);
    }
    if (rc == SSH_ERROR || !Ssh().ssh_is_connected(FSession)) {
        FFailed = true;
        return false;
    }
    // Sends on what the connection takes now; all of it out: the sockets may
    // be read again.
    if (FQueued > 0 && Ssh().ssh_blocking_flush(FSession, 0) == SSH_OK)
        FQueued = 0;
    ServiceOpenings();
    for (auto& link : FLinks)
        Service(*link);
    for (auto it = FLinks.begin(); it != FLinks.end();) {
        TLink& link = **it;
        const bool done = link.FdFailed || (link.ChannelClosed && link.Drained()) ||
                          (link.Delivered() && link.ChannelEof && link.Drained());
        if (done) {
            Release(link);
            it = FLinks.erase(it);
        } else {
            ++it;
        }
    }
    for (std::size_t i = 0; i < FWatches.size(); ++i) {
        if (FWatches[i]->Ready) {
            FWatches[i]->Ready = false;
            auto handler = FWatches[i]->OnReadable; // the handler may unwatch
            handler();
        }
    }
    return !FFailed && Ssh().ssh_is_connected(FSession);
}

void TSshChannelPump::SetIgnoreRate(int percent, std::function<void()> onIgnoreSent) {
    FIgnoreRate = std::clamp(percent, 0, 100);
    FOnIgnoreSent = std::move(onIgnoreSent);
    FRandom.seed(std::random_device{}());
}

void TSshChannelPump::AfterDataSent() {
    if (FIgnoreRate <= 0)
        return;
    if (FIgnoreRate < 100 && std::uniform_int_distribution<int>(0, 99)(FRandom) >= FIgnoreRate)
        return;
    // A few random letters, so that the ignore messages vary in size too.
    std::string padding(std::uniform_int_distribution<std::size_t>(0, 31)(FRandom), 'a');
    for (char& c : padding)
        c = static_cast<char>('a' + std::uniform_int_distribution<int>(0, 25)(FRandom));
    // Counted before it goes: the library reads the connection while it
    // sends, and received data is handed on at once, so whoever waits for an
    // answer could otherwise see it before the count. (Sending fails only
    // when the library runs out of memory.)
    if (FOnIgnoreSent)
        FOnIgnoreSent();
    if (Ssh().ssh_send_ignore(FSession, padding.c_str()) != SSH_OK)
        FFailed = !Ssh().ssh_is_connected(FSession);
}

std::size_t TSshChannelPump::HighWaterMark() {
    return TLink::HighWater.load();
}

void TSshChannelPump::ResetHighWaterMark() {
    TLink::HighWater = 0;
}
