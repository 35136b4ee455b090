#pragma once

// Text as the credential pipe and the gateway's session service carry it:
// UTF-16 code units, low byte first, without a byte order mark.

#include <QByteArray>
#include <QString>

QByteArray Utf16Bytes(const QString& text);
// The text of such bytes; an odd last byte is left out.
QString Utf16Text(const QByteArray& bytes);
