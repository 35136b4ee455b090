#pragma once

// A message pipe server on a Unix-domain SOCK_SEQPACKET socket named after
// the pipe in the user's runtime folder. It is served by the main thread's
// event loop: the listening socket and every connection are watched there,
// messages are received without waiting (multi-part ones collected per
// connection) and every complete message goes to the handler at once, one at
// a time, so a request costs the main thread a single wake-up. A connection
// is read no further while its message is being handled. Replies go out
// first in, first out: at once when the socket takes them, else as soon as
// it can. Only processes of the same user can connect: the socket file is
// readable and writable by its owner only, and a peer of another user is
// dropped at once.

#include "Platform/Pipe/PipeFraming.h"
#include "Platform/Runtime/Exception.h"
#include "Platform/Runtime/UniqueFd.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <sys/types.h>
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
    // process serves it). False: stops listening, closes every connection
    // (messages not handled yet are dropped) and removes the socket file.
    // Main thread only.
    void SetActive(bool active);

    // Queues the bytes for the client of that connection; false when the
    // connection is no longer known. Main thread only.
    bool Write(uint32_t pipe, const void* buffer, qint64 count);
    // The peer of a live connection. Main thread only.
    bool Peer(uint32_t pipe, TPipePeer& peer) const;

    // The most a message, or a multi-part message in all, may hold; a
    // connection that sends more is closed.
    qint64 MessageLimit() const { return FMessageLimit; }
    void SetMessageLimit(qint64 limit) { FMessageLimit = limit; }

    TPipeMessageEvent OnPipeMessage;

private:
    struct TConnection;

    void Activate();
    void Deactivate();
    void Accept();
    // Receives what the connection has sent and hands every complete
    // message to the handler.
    void Receive(const std::shared_ptr<TConnection>& connection);
    // Runs the handler for one message; false when the server has been
    // stopped or destroyed meanwhile.
    bool Dispatch(uint32_t pipe, QIODevice& stream);
    // Sends what is queued as far as the socket takes it; closes a broken
    // connection.
    void Flush(const std::shared_ptr<TConnection>& connection);
    void Close(const std::shared_ptr<TConnection>& connection);
    std::shared_ptr<TConnection> Find(uint32_t pipe) const;

    QString FPipeName;
    QString FPath;
    bool FActive = false;
    qint64 FMessageLimit = TPipeMessageCollector::DefaultLimit;
    TUniqueFd FListenFd;
    std::unique_ptr<QSocketNotifier> FListenNotifier;
    dev_t FSocketDevice = 0;
    ino_t FSocketInode = 0;
    std::map<uint32_t, std::shared_ptr<TConnection>> FConnections;
    uint32_t FNextId = 1;
    // True while the handler runs; connections that become readable then
    // wait for it (their watch is paused) and are listed here.
    bool FDispatching = false;
    std::vector<std::weak_ptr<TConnection>> FPaused;
    // The receive buffer, sized for the largest message allowed; given back
    // after a large message.
    std::unique_ptr<char[]> FBuffer;
    size_t FBufferSize = 0;
};
