#include "Platform/Pipe/PipeFraming.h"

#include "Platform/Pipe/PipePath.h"

#include <QBuffer>
#include <QTemporaryFile>
#include <QtEndian>

namespace PipeFraming {

namespace {
constexpr char Magic[] = "MAGC";
constexpr char StartMark[] = "STMB";
constexpr char EndMark[] = "ETMB";
} // namespace

QByteArray ControlMessage(TControlKind kind) {
    QByteArray message(ControlMessageSize, '\0');
    qToLittleEndian<quint32>(ControlMessageSize, message.data());
    message.replace(4, 4, Magic, 4);
    message.replace(8, 4, kind == TControlKind::End ? EndMark : StartMark, 4);
    message.replace(12, 4, Magic, 4);
    return message;
}

TControlKind Classify(const QByteArray& message) {
    if (message.size() != ControlMessageSize ||
        qFromLittleEndian<quint32>(message.constData()) != ControlMessageSize ||
        message.mid(4, 4) != Magic || message.mid(12, 4) != Magic)
        return TControlKind::None;
    const QByteArray middle = message.mid(8, 4);
    if (middle == StartMark)
        return TControlKind::Start;
    if (middle == EndMark)
        return TControlKind::End;
    return TControlKind::Other;
}

QList<QByteArray> Frame(const QByteArray& payload) {
    if (payload.size() < MultiPartThreshold)
        return {payload};
    QList<QByteArray> messages;
    messages.reserve(payload.size() / DataMessageSize + 3);
    messages.append(ControlMessage(TControlKind::Start));
    for (qsizetype at = 0; at < payload.size(); at += DataMessageSize)
        messages.append(payload.mid(at, DataMessageSize));
    messages.append(ControlMessage(TControlKind::End));
    return messages;
}

} // namespace PipeFraming

using PipeFraming::TControlKind;

TPipeMessageCollector::TPipeMessageCollector(qint64 limit) : FLimit(limit) {}

TPipeMessageCollector::~TPipeMessageCollector() = default;

void TPipeMessageCollector::Start() {
    // Kept in the user's own runtime folder, never in a shared one.
    const QString folder = PipeRuntimeFolder();
    auto file = std::make_unique<QTemporaryFile>(folder + QStringLiteral("/PMMXXXXXX"));
    if (!folder.isEmpty() && file->open()) {
        FCollection = std::move(file);
        return;
    }
    auto buffer = std::make_unique<QBuffer>();
    buffer->open(QIODevice::ReadWrite);
    FCollection = std::move(buffer);
}

TPipeMessageCollector::TResult TPipeMessageCollector::Add(const QByteArray& message,
                                                          std::unique_ptr<QIODevice>& delivered) {
    switch (PipeFraming::Classify(message)) {
    case TControlKind::Start:
        FCollection.reset();
        Start();
        return TResult::Nothing;
    case TControlKind::End:
        if (!FCollection)
            return TResult::Nothing;
        FCollection->seek(0);
        delivered = std::move(FCollection);
        return TResult::Deliver;
    case TControlKind::Other:
        FCollection.reset();
        return TResult::Nothing;
    case TControlKind::None:
        break;
    }
    if (!FCollection) {
        if (message.size() > FLimit)
            return TResult::Overflow;
        auto buffer = std::make_unique<QBuffer>();
        buffer->setData(message);
        buffer->open(QIODevice::ReadOnly);
        delivered = std::move(buffer);
        return TResult::Deliver;
    }
    if (FCollection->size() + message.size() > FLimit ||
        FCollection->write(message) != message.size()) {
        FCollection.reset();
        return TResult::Overflow;
    }
    return TResult::Nothing;
}
