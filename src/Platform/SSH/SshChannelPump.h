#pragma once

// Moves data both ways between the channels of one libssh session and local
// sockets. A libssh session is not thread-safe: the one thread that owns the
// session creates the pump and calls every operation of it.
// Depends on libssh (through its loader), the C++ library and the owning
// descriptor type only (the reference gateway uses it too).

#include "Platform/Runtime/UniqueFd.h"

#include "Platform/SSH/LibSsh.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

class TSshChannelPump {
public:
    explicit TSshChannelPump(ssh_session session);
    ~TSshChannelPump();
    TSshChannelPump(const TSshChannelPump&) = delete;
    TSshChannelPump& operator=(const TSshChannelPump&) = delete;

    // Takes over an open channel and a connected socket; both are closed when
    // either side has finished. May be called from a libssh callback.
    void AddLink(ssh_channel channel, TUniqueFd fd);
    // Opens a direct channel to host:port as the server sees it without
    // waiting for the server's answer meanwhile; once open, the channel is
    // linked with the socket. The handler runs once, on the pump's thread:
    // with an empty text when the channel is open, else with the reason
    // (the socket is closed then). Not from a libssh callback.
    using TOpenDone = std::function<void(const std::string& error)>;
    void OpenLink(const std::string& host, uint16_t port, const std::string& originHost,
                  uint16_t originPort, TUniqueFd fd, int timeoutMs, TOpenDone done);
    // Channels asked for and not yet answered (those given up not counted).
    std::size_t OpeningCount() const;
    // Watches a descriptor the pump does not own (a listening socket, a
    // wake-up pipe); the handler runs after a round in which it was readable.
    void WatchFd(int fd, std::function<void()> onReadable);
    void UnwatchFd(int fd);

    // One round: waits up to timeoutMs for the session or a socket, then moves
    // whatever is ready. Answers false once the session is no longer usable.
    bool Iterate(int timeoutMs);
    std::size_t LinkCount() const { return FLinks.size() + FNewLinks.size(); }
    // After each data packet sent on a channel, an SSH_MSG_IGNORE message
    // follows with this probability in per cent (0: never, 100: always), so
    // that the traffic's shape tells an observer less. The handler runs for
    // each ignore message, just before it is sent.
    void SetIgnoreRate(int percent, std::function<void()> onIgnoreSent = {});
    // The most data waiting for a slow socket at any time, over every pump
    // of the process (a measure for tests).
    static std::size_t HighWaterMark();
    static void ResetHighWaterMark();

    struct TLink;
    struct TWatch;
    struct TOpening;

private:
    static int FdReady(int fd, int revents, void* userdata);
    void Register(TLink& link);
    void Service(TLink& link);
    void Release(TLink& link);
    void AfterDataSent();
    // Hands data to the channel as far as its window allows, without waiting
    // for the connection; answers how much was taken.
    std::size_t WriteChannel(TLink& link, const char* data, std::size_t len);
    int TryOpen(TOpening& opening);
    void ServiceOpenings();

    ssh_session FSession;
    ssh_event FEvent;
    std::vector<std::unique_ptr<TLink>> FLinks;
    std::vector<std::unique_ptr<TLink>> FNewLinks;
    std::vector<std::unique_ptr<TWatch>> FWatches;
    std::vector<std::unique_ptr<TOpening>> FOpenings;
    bool FFailed = false;
    int FIgnoreRate = 0;
    std::function<void()> FOnIgnoreSent;
    std::minstd_rand FRandom;
    std::vector<char> FBuffer; // one round's data on its way
    std::size_t FQueued = 0;   // handed to the library since its output was last empty
};
