#pragma once

// The client's end of a message pipe: connects to a pipe server's socket,
// sends payloads framed like the server does and receives its replies
// (multi-part replies collected whole). Reports failures through its answers
// and LastError, in the user's language.

#include "Platform/Pipe/PipeFraming.h"
#include "Platform/Runtime/UniqueFd.h"

#include <QByteArray>
#include <QString>

class TPipeClient {
public:
    TPipeClient() = default;
    TPipeClient(const TPipeClient&) = delete;
    TPipeClient& operator=(const TPipeClient&) = delete;

    // Connects to the socket file at that path.
    bool Connect(const QString& path);
    bool Connected() const { return FFd.Valid(); }
    void Close();

    // Sends a payload, framed (several messages when it is long).
    bool Send(const QByteArray& payload);
    // Sends exactly one message, as it is.
    bool SendMessage(const QByteArray& message);
    // Waits for the next complete payload; false when none came within the
    // time or the connection ended (LastError tells which).
    bool Receive(QByteArray& payload, int timeoutMs);
    // True once the server has closed the connection (waits up to the time).
    bool WaitClosed(int timeoutMs);

    // Sends a request and waits for its reply.
    bool Request(const QByteArray& request, QByteArray& reply, int timeoutMs);

    const QString& LastError() const { return FLastError; }

private:
    bool Fail(const QString& text);
    enum class TRead { Message, Again, End };
    TRead ReadMessage(QByteArray& message, short revents);

    TUniqueFd FFd;
    TPipeMessageCollector FCollector;
    QString FLastError;
};
