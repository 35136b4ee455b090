/*
 * Writes an error ticket as an indented XML document and reads one back into the TTicket fields.
 * SaveToStream takes its data from the exception information and the system-information module,
 * passes every text through XmlSafe and stores lists as numbered Sor_ children. A screenshot, if
 * the information carries one, goes as Base64 JPEG into a CDATA section written straight to the
 * device. LoadFromStream clears the ticket, enforces MaxTicketSize, parses with QDomDocument and
 * fills the fields from the elements it finds, marking the ticket loaded only after every part was
 * read.
 */
#include "Client/Common/Error/Ticket.h"

#include "Common/Debug/SysInfo.h"
#include "Common/Error/ExImgInfo.h"
#include "Common/Util/StrUtilsEx.h"

#include <QBuffer>
#include <QDomDocument>
#include <QImageReader>
#include <QImageWriter>
#include <QRegularExpression>
#include <QXmlStreamWriter>

namespace {

const QString kRoot = QStringLiteral("TarvolinError");
const QString kErrorInfo = QStringLiteral("ErrorInfo");
const QString kClassName = QStringLiteral("ClassName");
const QString kCaption = QStringLiteral("Caption");
const QString kMessage = QStringLiteral("Message");
const QString kTime = QStringLiteral("Time");
const QString kCallStack = QStringLiteral("CallStack");
const QString kSysInfo = QStringLiteral("SysInfo");
const QString kScreenShot = QStringLiteral("ScreenShot");
const QString kReadTitle = QStringLiteral("A hibajegy nem olvasható");

// The text with every character that XML 1.0 cannot carry (control
// characters, unpaired surrogates, U+FFFE and U+FFFF) replaced by U+FFFD:
// texts read from a crashed program may hold anything.
QString XmlSafe(const QString& text) {
    QString result = text;
    for (qsizetype i = 0; i < result.size(); ++i) {
        const char16_t c = result.at(i).unicode();
        bool valid = c >= 0x20 || c == u'\t' || c == u'\n' || c == u'\r';
        if (QChar::isHighSurrogate(c)) {
            if (i + 1 < result.size() && QChar::isLowSurrogate(result.at(i + 1).unicode())) {
                ++i;
                continue;
            }
            valid = false;
        } else if (QChar::isLowSurrogate(c) || c == 0xFFFE || c == 0xFFFF) {
            valid = false;
        }
        if (!valid)
            result[i] = QChar(QChar::ReplacementCharacter);
    }
    return result;
}

void WriteText(QXmlStreamWriter& xml, const QString& name, const QString& text) {
    xml.writeTextElement(name, XmlSafe(text));
}

void WriteLines(QXmlStreamWriter& xml, const QString& name, const QStringList& lines) {
    // An empty list writes no element, so a reader finds the element missing rather than empty.
    if (lines.isEmpty())
        return;
    xml.writeStartElement(name);
    for (int i = 0; i < lines.size(); ++i)
        WriteText(xml, TTicket::LineName(i), lines.at(i));
    xml.writeEndElement();
}

// A text split into lines as a line list takes it: CR LF, LF or CR end a
// line; a last line break adds no empty line.
QStringList SplitTextLines(const QString& text) {
    if (text.isEmpty())
        return {};
    // CR LF is tried before the single characters, so it counts as one break. Example: "a\r\nb\n"
    // splits into "a", "b", "" and the last empty entry is dropped; "a\n\n" keeps one empty line.
    static const QRegularExpression breaks(QStringLiteral("\r\n|\n|\r"));
    QStringList lines = text.split(breaks);
    if (lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QList<QDomElement> ChildElements(const QDomElement& parent) {
    QList<QDomElement> result;
    for (QDomElement e = parent.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
        result << e;
    return result;
}

} // namespace

void TTicket::SetLoaded(bool value) {
    if (value == FLoaded)
        return;
    if (!value)
        Clear();
    FLoaded = value;
}

void TTicket::Clear() {
    FScreenShot = QImage();
    FSysInfo.clear();
    FErrorMessage.clear();
    FErrorClass.clear();
    FErrorTime.clear();
    FErrorCaption.clear();
    FCallStack.clear();
}

QString TTicket::LineName(int position) {
    // Example: 7 gives "Sor_007"; the width is a minimum, so 1000 gives "Sor_1000".
    return QStringLiteral("Sor_%1").arg(position, 3, 10, QLatin1Char('0'));
}

QByteArray TTicket::EncodeScreenShot(const QImage& image) {
    QBuffer jpeg;
    jpeg.open(QIODevice::WriteOnly);
    QImageWriter writer(&jpeg, "jpeg");
    writer.setQuality(100);
    writer.setProgressiveScanWrite(false);
    writer.setOptimizedWrite(false);
    // The JPEG writer takes these two as 24-bit colour as they are.
    const bool direct =
        image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_RGB888;
    // Any other format, such as one with alpha, is converted to RGB888 first; a failed write
    // raises ETicket with the writer's error.
    if (!writer.write(direct ? image : image.convertToFormat(QImage::Format_RGB888)))
        throw ETicket(QStringLiteral("A képernyőkép nem menthető"),
                      QStringLiteral("A képernyőkép JPEG kódolása nem sikerült: %1.")
                          .arg(writer.errorString()));
    return Base64EncodeBytes(jpeg.data());
}

void TTicket::SaveToStream(QIODevice& dest, const TExceptionInfo& exInfo) const {
    QXmlStreamWriter xml(&dest);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(2);
    xml.writeStartDocument(QStringLiteral("1.0"));
    xml.writeStartElement(kRoot);

    xml.writeStartElement(kErrorInfo);
    WriteText(xml, kClassName, exInfo.OrigClassName());
    WriteText(xml, kCaption, exInfo.OrigTitle());
    WriteText(xml, kMessage, exInfo.OrigMessage());
    WriteText(xml, kTime, FormatErrorTime(exInfo.Time()));
    xml.writeEndElement();

    WriteLines(xml, kCallStack, exInfo.CallStack());

    QStringList sysInfo;
    // Without a system-information module the SysInfo element is left out, since WriteLines skips
    // an empty list.
    if (SysInfoModule != nullptr)
        SysInfoModule->GatherTextInfo(sysInfo, true);
    WriteLines(xml, kSysInfo, sysInfo);

    const auto* imgInfo = dynamic_cast<const TExImgInfo*>(&exInfo);
    // A screenshot is written only when the information is a TExImgInfo with an image of nonzero
    // width and height.
    if (imgInfo != nullptr && imgInfo->Image().width() > 0 && imgInfo->Image().height() > 0) {
        // The Base64 text is ASCII and holds no "]]>": it goes into the CDATA
        // section as it is, without a detour through a wide string.
        const QByteArray text = EncodeScreenShot(imgInfo->Image());
        xml.writeStartElement(kScreenShot);
        xml.writeCharacters(QString()); // closes the start tag
        // The CDATA markers and the data go straight to the device, after the start tag the writer
        // just closed, and the writer then closes the element.
        dest.write("<![CDATA[", 9);
        dest.write(text);
        dest.write("]]>", 3);
        xml.writeEndElement();
    }

    xml.writeEndElement();
    xml.writeEndDocument();
    // A failed device write is reported with the device's error string.
    if (xml.hasError())
        throw ETicket(QStringLiteral("A hibajegy nem menthető"),
                      QStringLiteral("A hibajegy írása nem sikerült: %1.").arg(dest.errorString()));
}

void TTicket::LoadFromStream(QIODevice& source) {
    // SetLoaded(false) clears only a loaded ticket; the explicit Clear covers one that was not, so
    // the fields always start empty.
    SetLoaded(false);
    Clear();
    // A sequential device cannot seek and is read from where it stands.
    if (!source.isSequential())
        source.seek(0);
    if (source.size() > MaxTicketSize)
        throw ETicket(kReadTitle, QStringLiteral("A hibajegy túl nagy (%1), legfeljebb %2 lehet.")
                                      .arg(SizeToText(source.size()), SizeToText(MaxTicketSize)));
    // Reading one byte past the limit catches a device whose size did not show it as too big:
    // getting MaxTicketSize + 1 bytes proves the ticket too large.
    const QByteArray data = source.read(MaxTicketSize + 1);
    if (data.size() > MaxTicketSize)
        throw ETicket(kReadTitle, QStringLiteral("A hibajegy túl nagy, legfeljebb %1 lehet.")
                                      .arg(SizeToText(MaxTicketSize)));

    QDomDocument doc;
    QString error;
    int line = 0;
    int column = 0;
    if (!doc.setContent(data, &error, &line, &column))
        throw ETicket(kReadTitle,
                      QStringLiteral("A hibajegy nem érvényes XML dokumentum: %1 (%2. sor, %3. "
                                     "oszlop).")
                          .arg(error)
                          .arg(line)
                          .arg(column));
    const QDomElement root = doc.documentElement();
    // Another root is no error: the ticket stays cleared and not loaded.
    if (root.isNull() || root.tagName() != kRoot)
        return;

    const QDomElement info = root.firstChildElement(kErrorInfo);
    if (!info.isNull()) {
        FErrorClass = info.firstChildElement(kClassName).text();
        FErrorMessage = SplitTextLines(info.firstChildElement(kMessage).text());
        FErrorCaption = info.firstChildElement(kCaption).text();
        const QDomElement time = info.firstChildElement(kTime);
        if (!time.isNull())
            FErrorTime = time.text();
    }
    const QDomElement callStack = root.firstChildElement(kCallStack);
    if (!callStack.isNull()) {
        const QList<QDomElement> lines = ChildElements(callStack);
        // Lines are renumbered from their positions, not from the element names: the third child
        // becomes "Sor_002=" followed by its text.
        for (int i = 0; i < lines.size(); ++i)
            FCallStack << LineName(i) + QLatin1Char('=') + lines.at(i).text();
    }
    const QDomElement sysInfo = root.firstChildElement(kSysInfo);
    if (!sysInfo.isNull()) {
        for (const QDomElement& line : ChildElements(sysInfo))
            FSysInfo << line.text();
    }
    const QDomElement shot = root.firstChildElement(kScreenShot);
    if (!shot.isNull()) {
        QByteArray jpeg = Base64DecodeBytes(shot.text().toLatin1());
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "jpeg");
        // A screenshot that fails to decode clears every field read so far before raising, so a
        // failed load leaves nothing half filled.
        if (!reader.read(&FScreenShot)) {
            const QString reason = reader.errorString();
            Clear();
            throw ETicket(kReadTitle,
                          QStringLiteral("A hibajegy képernyőképe nem olvasható: %1.").arg(reason));
        }
    }
    // Loaded is set only here, after every part was read.
    SetLoaded(true);
}
