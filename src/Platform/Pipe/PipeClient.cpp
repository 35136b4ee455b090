#include "Platform/Pipe/PipeClient.h"

#include <QDeadlineTimer>
#include <QIODevice>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

namespace {
QString SystemText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}
} // namespace

bool TPipeClient::Fail(const QString& text) {
    FLastError = text;
    return false;
}

bool TPipeClient::Connect(const QString& path) {
    Close();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray native = path.toLocal8Bit();
    if (native.isEmpty() || native.size() >= static_cast<qsizetype>(sizeof address.sun_path))
        return Fail(QStringLiteral("A csővezeték útvonala érvénytelen: %1.").arg(path));
    std::memcpy(address.sun_path, native.constData(), static_cast<size_t>(native.size()));
    TUniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!fd.Valid())
        return Fail(QStringLiteral("A csővezeték nem nyitható meg: %1.").arg(SystemText(errno)));
    int result;
    do
        result = ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    while (result != 0 && errno == EINTR);
    if (result != 0)
        return Fail(QStringLiteral("Nem sikerült kapcsolódni a csővezetékhez (%1): %2.")
                        .arg(path, SystemText(errno)));
    FFd = std::move(fd);
    FLastError.clear();
    return true;
}

void TPipeClient::Close() {
    FFd.Reset();
    FCollector.Reset();
}

bool TPipeClient::SendMessage(const QByteArray& message) {
    if (!FFd.Valid())
        return Fail(QStringLiteral("A csővezeték nincs megnyitva."));
    ssize_t sent;
    do
        sent = ::send(FFd.Get(), message.constData(), static_cast<size_t>(message.size()),
                      MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    if (sent != message.size()) {
        const int error = sent < 0 ? errno : EMSGSIZE;
        // The server has closed the connection: it is over on this side too.
        if (error == EPIPE || error == ECONNRESET || error == ENOTCONN)
            FFd.Reset();
        return Fail(QStringLiteral("Nem sikerült írni a csővezetékbe: %1.").arg(SystemText(error)));
    }
    return true;
}

bool TPipeClient::Send(const QByteArray& payload) {
    for (const QByteArray& message : PipeFraming::Frame(payload))
        if (!SendMessage(message))
            return false;
    return true;
}

TPipeClient::TRead TPipeClient::ReadMessage(QByteArray& message, short revents) {
    const ssize_t size = ::recv(FFd.Get(), nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
    if (size < 0) {
        if (errno == EAGAIN || errno == EINTR)
            return TRead::Again;
        Fail(QStringLiteral("Nem sikerült olvasni a csővezetékből: %1.").arg(SystemText(errno)));
        return TRead::End;
    }
    if (size == 0 && (revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0) {
        Fail(QStringLiteral("A csővezeték kapcsolata megszakadt."));
        return TRead::End;
    }
    if (size > FCollector.Limit()) {
        Fail(QStringLiteral("A csővezeték üzenete túl hosszú."));
        return TRead::End;
    }
    message.resize(size);
    const ssize_t got = ::recv(FFd.Get(), message.data(), static_cast<size_t>(size), MSG_DONTWAIT);
    if (got != size) {
        Fail(QStringLiteral("Nem sikerült olvasni a csővezetékből: %1.")
                 .arg(SystemText(got < 0 ? errno : EIO)));
        return TRead::End;
    }
    return TRead::Message;
}

bool TPipeClient::Receive(QByteArray& payload, int timeoutMs) {
    if (!FFd.Valid())
        return Fail(QStringLiteral("A csővezeték nincs megnyitva."));
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        pollfd fds{FFd.Get(), POLLIN | POLLRDHUP, 0};
        const int ready = ::poll(&fds, 1, static_cast<int>(deadline.remainingTime()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return Fail(SystemText(errno));
        if (ready == 0)
            return Fail(QStringLiteral("Nem érkezett válasz a csővezetéken."));
        QByteArray message;
        const TRead read = ReadMessage(message, fds.revents);
        if (read == TRead::End) {
            Close();
            return false;
        }
        if (read == TRead::Again)
            continue;
        std::unique_ptr<QIODevice> delivered;
        switch (FCollector.Add(message, delivered)) {
        case TPipeMessageCollector::TResult::Deliver:
            payload = delivered->readAll();
            return true;
        case TPipeMessageCollector::TResult::Overflow:
            Close();
            return Fail(QStringLiteral("A csővezeték üzenete túl hosszú."));
        case TPipeMessageCollector::TResult::Nothing:
            break;
        }
        if (deadline.hasExpired())
            return Fail(QStringLiteral("Nem érkezett válasz a csővezetéken."));
    }
}

bool TPipeClient::WaitClosed(int timeoutMs) {
    if (!FFd.Valid())
        return true;
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        pollfd fds{FFd.Get(), POLLRDHUP, 0};
        const int ready = ::poll(&fds, 1, static_cast<int>(deadline.remainingTime()));
        if (ready > 0 && (fds.revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
    return false;
}

bool TPipeClient::Request(const QByteArray& request, QByteArray& reply, int timeoutMs) {
    return Send(request) && Receive(reply, timeoutMs);
}
