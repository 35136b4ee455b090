#pragma once

// The credential pipe's wire format. Every write is one message of a
// SOCK_SEQPACKET socket. A payload shorter than 65535 bytes travels as one
// message; a longer one as a start control message, data messages of 65534
// bytes (the last holds the rest) and an end control message. A control
// message is 16 bytes: 32-bit little-endian 16, "MAGC", "STMB" or "ETMB",
// "MAGC".

#include <QByteArray>
#include <QList>
#include <QtGlobal>

#include <cstdint>
#include <memory>

#include <QIODevice>

namespace PipeFraming {

// Payloads of this size or more are sent in parts.
constexpr qsizetype MultiPartThreshold = 65535;
// The size of every data message of a multi-part message but the last.
constexpr qsizetype DataMessageSize = 65534;
constexpr qsizetype ControlMessageSize = 16;

enum class TControlKind { None, Start, End, Other };

QByteArray ControlMessage(TControlKind kind);
// None for any message that is not exactly a control message.
TControlKind Classify(const QByteArray& message);
// The messages that carry a payload, in sending order.
QList<QByteArray> Frame(const QByteArray& payload);

} // namespace PipeFraming

// Receives the messages of one connection and tells which complete messages
// to deliver. A multi-part message is collected in a temporary file of the
// user's own runtime folder (PipeRuntimeFolder; name prefix "PMM", removed
// when closed), never in a shared one, or in
// memory when no such file can be made; a collection that grows past the
// limit is dropped and the connection is to be closed.
class TPipeMessageCollector {
public:
    // The most a multi-part message may collect.
    static constexpr qint64 DefaultLimit = 4 * 1024 * 1024;

    enum class TResult { Nothing, Deliver, Overflow };

    explicit TPipeMessageCollector(qint64 limit = DefaultLimit);
    ~TPipeMessageCollector();
    TPipeMessageCollector(const TPipeMessageCollector&) = delete;
    TPipeMessageCollector& operator=(const TPipeMessageCollector&) = delete;

    // Takes one received message. With Deliver, `delivered` holds the
    // complete message, open for reading and positioned at 0.
    TResult Add(const QByteArray& message, std::unique_ptr<QIODevice>& delivered);
    // Drops a collection in progress.
    void Reset() { FCollection.reset(); }
    bool Collecting() const { return FCollection != nullptr; }
    qint64 Limit() const { return FLimit; }

private:
    void Start();

    qint64 FLimit;
    std::unique_ptr<QIODevice> FCollection;
};
