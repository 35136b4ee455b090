#include "Platform/SSH/SshChannelPump.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
constexpr std::size_t BlockSize = 64 * 1024;

void SetNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}
} // namespace

struct TSshChannelPump::TLink {
    TSshChannelPump* Owner = nullptr;
    ssh_channel Channel = nullptr;
    int Fd = -1;
    std::string ToFd;          // received from the channel, not yet written
    std::size_t ToFdStart = 0; // what of it is written already
    bool Held = false;         // the library keeps received data we did not take
    bool FdEof = false;        // the socket said end of file
    bool FdShut = false;       // our write side of the socket is shut
    bool FdFailed = false;     // the socket broke
    bool ChannelEof = false;   // the peer sent end of file
    bool ChannelClosed = false;
    short Registered = 0; // poll events the event loop watches
    short Ready = 0;      // poll events seen in the last round
    ssh_channel_callbacks_struct Callbacks{};

    std::size_t Pending() const { return ToFd.size() - ToFdStart; }
    bool Drained() const { return Pending() == 0 && !Held; }

    void Append(const char* data, std::size_t len) {
        if (ToFdStart > 0 && ToFdStart >= ToFd.size() / 2) {
            ToFd.erase(0, ToFdStart);
            ToFdStart = 0;
        }
        ToFd.append(data, len);
        HighWater = std::max(HighWater.load(), Pending());
    }

    void WriteOut() {
        while (Pending() > 0 && !FdFailed) {
            const ssize_t n = ::send(Fd, ToFd.data() + ToFdStart, Pending(), MSG_NOSIGNAL);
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
    int Fd = -1; // -1 once given up: the channel is only waited for to close it
    std::string Host;
    uint16_t Port = 0;
    std::string OriginHost;
    uint16_t OriginPort = 0;
    std::chrono::steady_clock::time_point Deadline;
    TOpenDone Done;

    void Finish(const std::string& error) {
        if (Fd >= 0 && !error.empty())
            ::close(Fd);
        Fd = -1;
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
    link->Append(static_cast<const char*>(data), len);
    link->WriteOut();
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

TSshChannelPump::TSshChannelPump(ssh_session session) : FSession(session), FEvent(ssh_event_new()) {
    if (FEvent == nullptr || ssh_event_add_session(FEvent, FSession) != SSH_OK)
        FFailed = true;
}

TSshChannelPump::~TSshChannelPump() {
    for (auto& opening : FOpenings) {
        ssh_channel_free(opening->Channel);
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
        ssh_event_remove_fd(FEvent, watch->Fd);
    FWatches.clear();
    if (FEvent != nullptr) {
        ssh_event_remove_session(FEvent, FSession);
        ssh_event_free(FEvent);
    }
}

void TSshChannelPump::AddLink(ssh_channel channel, int fd) {
    auto link = std::make_unique<TLink>();
    link->Owner = this;
    link->Channel = channel;
    link->Fd = fd;
    // Data that came with the channel's opening, before these callbacks,
    // waits in the library: it is taken in the link's first round.
    link->Held = true;
    SetNonBlocking(fd);
    ssh_callbacks_init(&link->Callbacks);
    link->Callbacks.userdata = link.get();
    link->Callbacks.channel_data_function = OnChannelData;
    link->Callbacks.channel_eof_function = OnChannelEof;
    link->Callbacks.channel_close_function = OnChannelClose;
    ssh_set_channel_callbacks(channel, &link->Callbacks);
    // Links made inside a libssh callback join at the start of the next round.
    FNewLinks.push_back(std::move(link));
}

void TSshChannelPump::OpenLink(const std::string& host, uint16_t port,
                               const std::string& originHost, uint16_t originPort, int fd,
                               int timeoutMs, TOpenDone done) {
    auto opening = std::make_unique<TOpening>();
    opening->Fd = fd;
    opening->Host = host;
    opening->Port = port;
    opening->OriginHost = originHost;
    opening->OriginPort = originPort;
    opening->Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    opening->Done = std::move(done);
    opening->Channel = ssh_channel_new(FSession);
    if (opening->Channel == nullptr) {
        opening->Finish(ssh_get_error(FSession));
        return;
    }
    FOpenings.push_back(std::move(opening));
    ServiceOpenings();
}

std::size_t TSshChannelPump::OpeningCount() const {
    return static_cast<std::size_t>(std::count_if(FOpenings.begin(), FOpenings.end(),
                                                  [](const auto& o) { return o->Fd >= 0; }));
}

int TSshChannelPump::TryOpen(TOpening& opening) {
    // The library waits for the server's answer only in blocking mode: the
    // open is asked for, and looked at again each round, without it.
    const int blocking = ssh_is_blocking(FSession);
    ssh_set_blocking(FSession, 0);
    const int rc = ssh_channel_open_forward(opening.Channel, opening.Host.c_str(), opening.Port,
                                            opening.OriginHost.c_str(), opening.OriginPort);
    ssh_set_blocking(FSession, blocking);
    return rc;
}

void TSshChannelPump::ServiceOpenings() {
    const auto now = std::chrono::steady_clock::now();
    for (auto it = FOpenings.begin(); it != FOpenings.end();) {
        TOpening& opening = **it;
        const int rc = TryOpen(opening);
        if (rc == SSH_AGAIN && ssh_is_connected(FSession)) {
            if (opening.Fd >= 0 && now >= opening.Deadline)
                opening.Finish("Timeout expired: the server did not open the channel");
            ++it;
            continue;
        }
        if (rc == SSH_OK && opening.Fd >= 0) {
            AddLink(opening.Channel, opening.Fd);
            opening.Fd = -1;
            opening.Finish(std::string());
        } else {
            // Refused, or opened after it was given up: closed again.
            const std::string error = rc == SSH_OK ? std::string() : ssh_get_error(FSession);
            if (rc == SSH_OK && ssh_is_connected(FSession))
                ssh_channel_close(opening.Channel);
            ssh_channel_free(opening.Channel);
            opening.Finish(error.empty() ? std::string("Channel opening failure") : error);
        }
        it = FOpenings.erase(it);
    }
}

void TSshChannelPump::WatchFd(int fd, std::function<void()> onReadable) {
    auto watch = std::make_unique<TWatch>();
    watch->Fd = fd;
    watch->OnReadable = std::move(onReadable);
    ssh_event_add_fd(FEvent, fd, POLLIN, OnWatchReady, watch.get());
    FWatches.push_back(std::move(watch));
}

void TSshChannelPump::UnwatchFd(int fd) {
    auto it =
        std::find_if(FWatches.begin(), FWatches.end(), [fd](const auto& w) { return w->Fd == fd; });
    if (it == FWatches.end())
        return;
    ssh_event_remove_fd(FEvent, fd);
    FWatches.erase(it);
}

int TSshChannelPump::FdReady(int, int revents, void* userdata) {
    static_cast<TLink*>(userdata)->Ready |= static_cast<short>(revents);
    return 0;
}

void TSshChannelPump::Register(TLink& link) {
    short wanted = 0;
    if (!link.FdEof && !link.FdFailed && !link.ChannelClosed &&
        ssh_channel_window_size(link.Channel) > 0)
        wanted |= POLLIN;
    if (link.Pending() > 0 && !link.FdFailed)
        wanted |= POLLOUT;
    if (wanted == link.Registered)
        return;
    if (link.Registered != 0)
        ssh_event_remove_fd(FEvent, link.Fd);
    if (wanted != 0)
        ssh_event_add_fd(FEvent, link.Fd, wanted, FdReady, &link);
    link.Registered = wanted;
}

void TSshChannelPump::Service(TLink& link) {
    const short ready = link.Ready;
    link.Ready = 0;
    if (ready & (POLLOUT | POLLERR | POLLHUP))
        link.WriteOut();
    // Take back what the library held for us once there is room again.
    while (link.Held && !link.FdFailed && link.Pending() < HoldLimit) {
        const int buffered = ssh_channel_poll(link.Channel, 0);
        if (buffered <= 0) {
            link.Held = false;
            break;
        }
        char buffer[BlockSize];
        const int n =
            ssh_channel_read_nonblocking(link.Channel, buffer,
                                         static_cast<uint32_t>(std::min<std::size_t>(
                                             BlockSize, static_cast<std::size_t>(buffered))),
                                         0);
        if (n <= 0) {
            link.Held = n == 0 && ssh_channel_poll(link.Channel, 0) > 0;
            break;
        }
        link.Append(buffer, static_cast<std::size_t>(n));
        link.WriteOut();
    }
    if (link.FdFailed)
        link.Held = false;
    if ((ready & (POLLIN | POLLHUP | POLLERR)) && !link.FdEof && !link.FdFailed &&
        !link.ChannelClosed) {
        // Up to a few blocks per round, as far as the peer's window allows.
        for (int block = 0; block < 16 && !link.FdEof && !link.FdFailed && !FFailed; ++block) {
            const uint32_t window = ssh_channel_window_size(link.Channel);
            if (window == 0)
                break;
            char buffer[BlockSize];
            const ssize_t n = ::recv(link.Fd, buffer, std::min<std::size_t>(window, BlockSize), 0);
            if (n > 0) {
                if (ssh_channel_write(link.Channel, buffer, static_cast<uint32_t>(n)) == SSH_ERROR)
                    FFailed = !ssh_is_connected(FSession);
                else
                    AfterDataSent();
            } else if (n == 0) {
                link.FdEof = true;
                ssh_channel_send_eof(link.Channel);
            } else {
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                    link.FdFailed = true;
                break;
            }
        }
    }
    if (link.ChannelEof && link.Drained() && !link.FdShut && !link.FdFailed) {
        ::shutdown(link.Fd, SHUT_WR);
        link.FdShut = true;
    }
}

void TSshChannelPump::Release(TLink& link) {
    if (link.Registered != 0)
        ssh_event_remove_fd(FEvent, link.Fd);
    link.Registered = 0;
    ssh_remove_channel_callbacks(link.Channel, &link.Callbacks);
    if (!link.ChannelClosed && ssh_is_connected(FSession))
        ssh_channel_close(link.Channel);
    ssh_channel_free(link.Channel);
    link.Channel = nullptr;
    ::close(link.Fd);
    link.Fd = -1;
}

bool TSshChannelPump::Iterate(int timeoutMs) {
    if (FFailed)
        return false;
    for (auto& link : FNewLinks)
        FLinks.push_back(std::move(link));
    FNewLinks.clear();
    for (auto& link : FLinks)
        Register(*link);
    int rc = ssh_event_dopoll(FEvent, timeoutMs);
    // The library reads the connection in small pieces per poll: take what
    // is already there before moving on.
    for (int round = 0; rc == SSH_OK && round < 64; ++round)
        rc = ssh_event_dopoll(FEvent, 0);
    if (rc == SSH_ERROR || !ssh_is_connected(FSession)) {
        FFailed = true;
        return false;
    }
    ServiceOpenings();
    for (auto& link : FLinks)
        Service(*link);
    for (auto it = FLinks.begin(); it != FLinks.end();) {
        TLink& link = **it;
        const bool done = link.FdFailed || (link.ChannelClosed && link.Drained()) ||
                          (link.FdEof && link.ChannelEof && link.Drained());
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
    return !FFailed && ssh_is_connected(FSession);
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
    if (ssh_send_ignore(FSession, padding.c_str()) == SSH_OK) {
        if (FOnIgnoreSent)
            FOnIgnoreSent();
    } else {
        FFailed = !ssh_is_connected(FSession);
    }
}

std::size_t TSshChannelPump::HighWaterMark() {
    return TLink::HighWater.load();
}

void TSshChannelPump::ResetHighWaterMark() {
    TLink::HighWater = 0;
}
