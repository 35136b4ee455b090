#pragma once

// A message pipe server on a Unix-domain SOCK_SEQPACKET socket named after
// the pipe in the user's runtime folder. A listener thread accepts clients;
// each connection gets a worker thread that receives its messages (whole,
// multi-part ones collected), hands every complete message to the main
// thread and waits until the handler has returned. The hand-over is an inbox
// the main thread's event loop watches through an eventfd; the worker watches
// a word of its delivery for a few microseconds (a handler is usually done by
// then) and then sleeps on it as a futex. Replies go out first in, first out: at
// once when the socket takes them, else by the worker. Only processes of the
// same user can connect: the socket file is readable and writable by its
// owner only, and a peer of another user is dropped at once.

#include "Platform/Pipe/PipeFraming.h"
#include "Platform/Runtime/Exception.h"
#include "Platform/Runtime/UniqueFd.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sys/types.h>
#include <thread>
#include <vector>

class QIODevice;
class QSocketNotifier;

TV_DECLARE_EXCEPTION(EPipeServerError, Exception);

// Who is at the other end of a connection, as the system saw it at connect.
struct TPipePeer {
    pid_t Pid = 0;
    uid_t Uid = 0;
    gid_t Gid = 0;
};

class TPipeServer : public QObject {
    Q_OBJECT
public:
    // Raised on the main thread for every complete message; the stream holds
    // its bytes, positioned at 0.
    using TPipeMessageEvent =
        std::function<void(TPipeServer* sender, uint32_t pipe, QIODevice& stream)>;

    // The longest pipe name.
    static constexpr int MaxPipeNameLength = 256;
    // Connections served at once; more are closed at connect.
    static constexpr int MaxConnections = 64;
    // Bytes queued for one connection that has not read them yet.
    static constexpr qint64 MaxQueuedBytes = 16 * 1024 * 1024;

    explicit TPipeServer(QObject* owner = nullptr);
    // Deactivates the server.
    ~TPipeServer() override;

    const QString& PipeName() const { return FPipeName; }
    // EPipeServerError for an empty name, one with "\" or longer than 256
    // characters, and while the server is active.
    void SetPipeName(const QString& name);
    // The socket file of the pipe.
    QString PipePath() const;

    bool Active() const { return FActive; }
    // True: replaces a socket file nobody serves any more and starts
    // listening (EPipeServerError when the socket cannot be made or another
    // process serves it). False: stops the listener, closes every connection
    // and waits until every thread has ended. Main thread only.
    void SetActive(bool active);

    // Queues the bytes for the client of that connection; false when the
    // connection is no longer known.
    bool Write(uint32_t pipe, const void* buffer, qint64 count);
    // The peer of a live connection.
    bool Peer(uint32_t pipe, TPipePeer& peer) const;

    // The most a message, or a multi-part message in all, may hold; a
    // connection that sends more is closed.
    qint64 MessageLimit() const { return FMessageLimit; }
    void SetMessageLimit(qint64 limit) { FMessageLimit = limit; }

    TPipeMessageEvent OnPipeMessage;

private:
    struct TConnection;
    struct TDelivery;

    void Activate();
    void Deactivate();
    void Listen();
    void Accept();
    void Serve(const std::shared_ptr<TConnection>& connection);
    // Hands a complete message to the main thread and waits; false when the
    // server is stopping.
    bool Deliver(TConnection& connection, std::unique_ptr<QIODevice> stream);
    // Runs the handler for every delivery in the inbox (main thread).
    void DispatchInbox();
    void ReapFinished();
    std::shared_ptr<TConnection> Find(uint32_t pipe) const;

    QString FPipeName;
    QString FPath;
    bool FActive = false;
    qint64 FMessageLimit = TPipeMessageCollector::DefaultLimit;
    TUniqueFd FListenFd;
    TUniqueFd FStopFd;
    dev_t FSocketDevice = 0;
    ino_t FSocketInode = 0;
    std::thread FListener;
    std::atomic<bool> FStopping{false};
    mutable std::mutex FLock;
    std::map<uint32_t, std::shared_ptr<TConnection>> FConnections;
    uint32_t FNextId = 1;
    // Deliveries waiting for the main thread, and the eventfd that tells its
    // event loop about them; made at the first activation, kept until the end.
    std::mutex FInboxLock;
    std::deque<std::shared_ptr<TDelivery>> FInbox;
    TUniqueFd FInboxFd;
    std::unique_ptr<QSocketNotifier> FInboxNotifier;
};
