/*
 * String and byte helpers: article fixing, size texts, Base64 over streams and byte arrays,
 * hexadecimal conversion, error time stamps and a small printf-like formatter. Base64EncodeBytes
 * yields the same line layout as Base64Encode, while Base64DecodeBytes runs the stream decoder
 * over in-memory buffers.
 */
#include "Common/Util/StrUtilsEx.h"

#include "Platform/Runtime/Exception.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>
#include <cmath>

namespace {

// Upper-case only, including accented vowels; a character is tested after toUpper.
const QString kVowels = QStringLiteral("AÁEÉIÍOÓÖŐUÚÜŰ");

bool IsSeparator(QChar c) {
    // An ordinary space, a no-break space and any Unicode space separator all count.
    return c == QLatin1Char(' ') || c == QChar(0x00A0) || c.category() == QChar::Separator_Space;
}

QString GroupThousands(qint64 value) {
    // Digits are grouped from the right with a plain space. Example: -1234567 becomes "1234567",
    // then "1234 567", then "1 234 567", then "-1 234 567".
    QString digits = QString::number(value < 0 ? -value : value);
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, QLatin1Char(' '));
    return value < 0 ? QLatin1Char('-') + digits : digits;
}

// "#,##0.##": grouped integer part, up to two decimals without trailing zeros.
QString FormatTwoDecimals(double value) {
    // Rounds to hundredths first. Examples: 1.999 becomes 200 hundredths, giving "2"; 1.5 becomes
    // 150, giving "1" plus the locale's decimal point plus "5".
    const auto hundredths = static_cast<qint64>(std::llround(value * 100.0));
    const qint64 whole = hundredths / 100;
    qint64 frac = hundredths % 100;
    QString text = GroupThousands(whole);
    if (frac != 0) {
        QString fracText = QStringLiteral("%1").arg(frac, 2, 10, QLatin1Char('0'));
        while (fracText.endsWith(QLatin1Char('0')))
            fracText.chop(1);
        text += QLocale().decimalPoint() + fracText;
    }
    return text;
}

} // namespace

// Each "A(z)" marker, matched in any case, becomes "a" or "az" depending on the first character
// after any spaces; it is capitalised when the marker's first letter is. Example: "A(z) alma"
// gives "Az alma", and "a(z) körte" gives "a körte".
QString FixArticle(const QString& text) {
    QString result = text;
    qsizetype from = 0;
    for (;;) {
        const qsizetype pos = result.indexOf(QLatin1String("A(z)"), from, Qt::CaseInsensitive);
        if (pos < 0)
            return result;
        qsizetype next = pos + 4;
        while (next < result.size() && IsSeparator(result.at(next)))
            ++next;
        if (next >= result.size())
            return result; // nothing follows: this and later markers stay
        const bool vowel = kVowels.contains(result.at(next).toUpper());
        QString article = vowel ? QStringLiteral("az") : QStringLiteral("a");
        if (result.at(pos).isUpper())
            article[0] = article.at(0).toUpper();
        result.replace(pos, 4, article);
        // The search resumes after the inserted article, so text already replaced is never scanned
        // again.
        from = pos + article.size();
    }
}

QString SizeToText(qint64 size, bool forceBytes) {
    // A negative size is returned as a grouped number without a unit.
    if (size < 0)
        return GroupThousands(size);
    constexpr qint64 KB = 1024;
    constexpr qint64 MB = KB * 1024;
    constexpr qint64 GB = MB * 1024;
    // Units step by 1024. Example: 1023 gives "1 023 bájt", 1536 gives "1.5 KB" (with the locale's
    // decimal point), and 1048576 gives "1 MB".
    if (forceBytes || size < KB)
        return GroupThousands(size) + QLatin1Char(' ') +
               QCoreApplication::translate("SizeToText", "bájt");
    if (size < MB)
        return FormatTwoDecimals(double(size) / KB) + QLatin1Char(' ') +
               QCoreApplication::translate("SizeToText", "KB");
    if (size < GB)
        return FormatTwoDecimals(double(size) / MB) + QLatin1Char(' ') +
               QCoreApplication::translate("SizeToText", "MB");
    return FormatTwoDecimals(double(size) / GB) + QLatin1Char(' ') +
           QCoreApplication::translate("SizeToText", "GB");
}

void Base64Encode(QIODevice& input, QIODevice& output) {
    bool first = true;
    for (;;) {
        // 57 input bytes make one line of 76 characters.
        QByteArray block = input.read(57);
        if (block.isEmpty())
            break;
        // Short reads are topped up so that only the final block can hold fewer than 57 bytes; a
        // short block earlier would put '=' padding in the middle of the text.
        while (block.size() < 57 && !input.atEnd()) {
            const QByteArray more = input.read(57 - block.size());
            if (more.isEmpty())
                break;
            block += more;
        }
        // Lines are joined by CRLF, with no line break after the last one.
        if (!first)
            output.write("\r\n", 2);
        output.write(block.toBase64());
        first = false;
    }
}

void Base64Decode(QIODevice& input, QIODevice& output) {
    // Any character outside the alphabet, such as CR, LF, spaces or '=', is skipped, so wrapped
    // and padded text decodes alike.
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+')
            return 62;
        if (c == '/')
            return 63;
        return -1;
    };
    quint32 acc = 0;
    int count = 0;
    QByteArray out;
    while (!input.atEnd()) {
        const QByteArray chunk = input.read(64 * 1024);
        if (chunk.isEmpty())
            break;
        for (char c : chunk) {
            const int v = value(c);
            if (v < 0)
                continue;
            acc = (acc << 6) | quint32(v);
            // Four characters give 24 bits, which make three bytes; the output is written once per
            // 64 KiB chunk read.
            if (++count == 4) {
                out.append(char((acc >> 16) & 0xFF));
                out.append(char((acc >> 8) & 0xFF));
                out.append(char(acc & 0xFF));
                acc = 0;
                count = 0;
            }
        }
        output.write(out);
        out.clear();
    }
    // Leftover characters: three (18 bits) give two bytes, and two (12 bits) give one byte. A
    // single leftover character carries too few bits for a byte and is dropped. Example: "TWE="
    // leaves three characters, which give two bytes.
    if (count == 3) {
        acc <<= 6;
        out.append(char((acc >> 16) & 0xFF));
        out.append(char((acc >> 8) & 0xFF));
    } else if (count == 2) {
        acc <<= 12;
        out.append(char((acc >> 16) & 0xFF));
    }
    output.write(out);
}

namespace {

// Runs a stream-to-stream conversion over bytes in memory.
QByteArray ConvertInMemory(const QByteArray& data, void (*convert)(QIODevice&, QIODevice&)) {
    // QBuffer needs a non-const QByteArray, so the input is copied.
    QByteArray in = data;
    QBuffer src(&in);
    src.open(QIODevice::ReadOnly);
    QByteArray result;
    QBuffer dst(&result);
    dst.open(QIODevice::WriteOnly);
    convert(src, dst);
    return result;
}

} // namespace

QByteArray Base64EncodeBytes(const QByteArray& data) {
    // The same lines as Base64Encode, without a stream per 57 bytes.
    constexpr qsizetype kLine = 76;
    const QByteArray plain = data.toBase64();
    QByteArray text;
    // Reserves room for one CRLF per full line.
    text.reserve(plain.size() + plain.size() / kLine * 2);
    // Cutting the single Base64 line every 76 characters matches Base64Encode, because 57 bytes
    // encode to exactly 76 characters and only the last block is short.
    for (qsizetype at = 0; at < plain.size(); at += kLine) {
        if (at > 0)
            text.append("\r\n", 2);
        text.append(plain.constData() + at, qMin(kLine, plain.size() - at));
    }
    return text;
}

QByteArray Base64DecodeBytes(const QByteArray& text) {
    return ConvertInMemory(text, &Base64Decode);
}

QString BytesToHex(const QByteArray& bytes) {
    // Two upper-case digits per byte, with no separators.
    return QString::fromLatin1(bytes.toHex().toUpper());
}

// Reads digit pairs in either case; an odd final character is ignored. Examples: "0aFF" gives
// bytes 0x0A and 0xFF, and "ABC" gives the single byte 0xAB. A pair with a non-digit throws
// EConvertError naming that pair.
QByteArray HexToBytes(const QString& text) {
    auto digit = [](QChar c) -> int {
        const ushort u = c.unicode();
        if (u >= '0' && u <= '9')
            return u - '0';
        if (u >= 'a' && u <= 'f')
            return u - 'a' + 10;
        if (u >= 'A' && u <= 'F')
            return u - 'A' + 10;
        return -1;
    };
    QByteArray result;
    result.reserve(text.size() / 2);
    for (qsizetype i = 0; i + 1 < text.size(); i += 2) {
        const int hi = digit(text.at(i));
        const int lo = digit(text.at(i + 1));
        if (hi < 0 || lo < 0)
            throw EConvertError(
                QStringLiteral("'%1' is not a valid hexadecimal value").arg(text.mid(i, 2)));
        result.append(char(hi * 16 + lo));
    }
    return result;
}

QString FormatErrorTime(const QDateTime& time) {
    // Converted to local time; the milliseconds follow a colon, not a dot.
    return time.toLocalTime().toString(QStringLiteral("yyyy.MM.dd HH:mm:ss:zzz"));
}

// Handles %%, %s, %d, %u and %x (in either case), each with an optional ".N" precision. Each
// placeholder takes the next argument in order.
QString Format(const QString& format, const QVariantList& args) {
    QString result;
    result.reserve(format.size() + 16);
    qsizetype next = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        // A '%' as the last character is copied as it stands.
        if (c != QLatin1Char('%') || i + 1 >= format.size()) {
            result += c;
            continue;
        }
        qsizetype j = i + 1;
        if (format.at(j) == QLatin1Char('%')) {
            result += QLatin1Char('%');
            i = j;
            continue;
        }
        int precision = -1;
        if (format.at(j) == QLatin1Char('.')) {
            qsizetype k = j + 1;
            int p = 0;
            while (k < format.size() && format.at(k).isDigit())
                p = p * 10 + format.at(k++).digitValue();
            precision = p;
            j = k;
        }
        // A precision with no kind letter after it, such as a trailing "%.5", is copied unchanged.
        if (j >= format.size()) {
            result += format.mid(i);
            break;
        }
        const QChar kind = format.at(j).toLower();
        if (kind != QLatin1Char('s') && kind != QLatin1Char('d') && kind != QLatin1Char('u') &&
            kind != QLatin1Char('x')) {
            // Only the '%' is added here; the following characters are copied by later passes. So
            // "%5d" stays literally "%5d", and "%y" stays "%y".
            result += c;
            continue;
        }
        if (next >= args.size()) {
            // More placeholders than arguments (a text from outside used as a
            // format): keep the placeholder as written.
            result += format.mid(i, j - i + 1);
            i = j;
            continue;
        }
        const QVariant& arg = args.at(next++);
        QString text;
        if (kind == QLatin1Char('s')) {
            text = arg.toString();
        } else if (kind == QLatin1Char('x')) {
            // Hexadecimal is upper-case. Example: "%.4x" with 255 gives "00FF".
            text = QString::number(arg.toULongLong(), 16).toUpper();
        } else if (kind == QLatin1Char('u')) {
            text = QString::number(arg.toULongLong());
        } else {
            text = QString::number(arg.toLongLong());
        }
        // Zeros are added after any minus sign, and %s ignores the precision. Example: "%.3d" with
        // -7 gives "-007".
        if (kind != QLatin1Char('s') && precision > 0) {
            const bool negative = text.startsWith(QLatin1Char('-'));
            QString digits = negative ? text.mid(1) : text;
            while (digits.size() < precision)
                digits.prepend(QLatin1Char('0'));
            text = negative ? QLatin1Char('-') + digits : digits;
        }
        result += text;
        i = j;
    }
    return result;
}
