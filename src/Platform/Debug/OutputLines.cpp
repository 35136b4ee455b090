/*
 * Splits a byte stream into lines under a per-line limit. FPartial carries the bytes of an
 * unfinished line between Append calls, and Finish hands back what is left. An over-long line goes
 * out in pieces cut so that no multi-byte UTF-8 character is split.
 */
#include "Platform/Debug/OutputLines.h"

#include <cstring>

namespace {

bool IsContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

QByteArray WithoutLineEnd(QByteArray line) {
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

// Length of the text without a multi-byte UTF-8 character cut off at its end.
qsizetype CompleteLength(const QByteArray& text) {
    const qsizetype size = text.size();
    qsizetype lead = size - 1;
    // Walks back over at most three continuation bytes to the lead byte of the last character;
    // lead is below 0 only for empty text.
    while (lead > 0 && size - lead < 4 && IsContinuationByte(text.at(lead)))
        --lead;
    if (lead < 0)
        return size;
    const auto first = static_cast<unsigned char>(text.at(lead));
    const qsizetype length = first < 0x80             ? 1
                             : (first & 0xE0) == 0xC0 ? 2
                             : (first & 0xF0) == 0xE0 ? 3
                             : (first & 0xF8) == 0xF0 ? 4
                                                      : 1;
    // With text ending in 'a', E2, 82, lead lands on E2 (length 3), 3 bytes would not fit, so the
    // cut falls before E2. lead > 0 keeps a piece from coming out empty: a cut at 0 would make no
    // progress.
    return lead > 0 && lead + length > size ? lead : size;
}

} // namespace

// A limit of at least 4 lets a piece hold a whole 4-byte character.
TOutputLines::TOutputLines(qsizetype limit) : FLimit(limit < 4 ? 4 : limit) {}

QList<QByteArray> TOutputLines::Append(const char* data, qsizetype size) {
    QList<QByteArray> lines;
    qsizetype start = 0;
    while (start < size) {
        // After a cut FPartial keeps at most 3 bytes, and the limit is at least 4, so room is
        // always at least 1 and each pass makes progress.
        const qsizetype room = FLimit - FPartial.size();
        const char* end = static_cast<const char*>(
            std::memchr(data + start, '\n', static_cast<size_t>(size - start)));
        const qsizetype lineEnd = end != nullptr ? end - data : size;
        if (lineEnd - start <= room) {
            FPartial.append(data + start, lineEnd - start);
            if (end == nullptr)
                break;
            lines.append(WithoutLineEnd(FPartial));
            FPartial.clear();
            start = lineEnd + 1;
            continue;
        }
        // The line outgrows the limit: a piece of it goes now, cut before a
        // character that would not fit whole.
        FPartial.append(data + start, room);
        start += room;
        const qsizetype cut = CompleteLength(FPartial);
        lines.append(FPartial.left(cut));
        // The incomplete character cut off stays in FPartial to begin the next piece.
        FPartial.remove(0, cut);
    }
    return lines;
}

QByteArray TOutputLines::Finish() {
    QByteArray rest = FPartial;
    FPartial.clear();
    return rest;
}
