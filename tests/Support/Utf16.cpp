/*
 * Converts between QString and UTF-16 little-endian bytes, one code unit at a time, so surrogate
 * pairs pass through as two units.
 */
#include "Support/Utf16.h"

QByteArray Utf16Bytes(const QString& text) {
    QByteArray bytes;
    bytes.reserve(text.size() * 2);
    for (const QChar c : text) {
        // Low byte first: U+00E9 becomes E9 00.
        bytes.append(static_cast<char>(c.unicode() & 0xFF));
        bytes.append(static_cast<char>(c.unicode() >> 8));
    }
    return bytes;
}

QString Utf16Text(const QByteArray& bytes) {
    QString text;
    text.reserve(bytes.size() / 2);
    // The test i + 1 < size stops before an odd last byte, so 3 bytes give one character.
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        text.append(QChar(static_cast<char16_t>(static_cast<uchar>(bytes[i]) |
                                                (static_cast<uchar>(bytes[i + 1]) << 8))));
    return text;
}
