/*
 * File streams for document transfers that count the bytes each read or write moves and push the
 * position and a label text to an IDocumentProgress on the main thread. Begin sets the total size,
 * zeroes the count and starts the timer, so it has to come before the transfer for the rate and
 * remaining time to mean anything. After every block, Report asks the subclass's ProgressText for
 * the label, and the subclass passes its format to Text. The download stream opens its file for
 * writing and emptying, the upload stream for reading, and either raises if the file will not
 * open.
 */
#include "Client/Common/DataSnap/DocumentStreams.h"

#include "Common/Files/FileStreams.h"
#include "Common/Util/StrUtilsEx.h"
#include "Platform/Runtime/MainThread.h"

#include <QFileInfo>
#include <QLocale>
#include <QTime>

#include <cmath>

TDocumentStream::TDocumentStream(const QString& fileName, IDocumentProgress* progress)
    : QFile(fileName), FProgress(progress) {}

// FSize is read inside the main-thread call, not captured by value, and the bar is reset to
// position 0 for the new range.
void TDocumentStream::Begin(qint64 size) {
    FSize = size;
    FDone = 0;
    FTimer.start();
    if (FProgress != nullptr)
        RunOnMainThread([this] {
            FProgress->SetRange(FSize);
            FProgress->SetPosition(0);
        });
}

qint64 TDocumentStream::readData(char* data, qint64 maxSize) {
    // Only positive counts are added: end of file gives 0 and an error -1, which leave FDone
    // unchanged, yet Report still runs.
    const qint64 n = QFile::readData(data, maxSize);
    if (n > 0)
        FDone += n;
    Report();
    return n;
}

qint64 TDocumentStream::writeData(const char* data, qint64 maxSize) {
    const qint64 n = QFile::writeData(data, maxSize);
    if (n > 0)
        FDone += n;
    Report();
    return n;
}

QString TDocumentStream::Text(const QString& format) const {
    // The rate is what moved so far over the time it took; before anything
    // moved there is no estimate.
    const double seconds = FTimer.isValid() ? double(FTimer.nsecsElapsed()) / 1e9 : 0.0;
    const double rate = seconds > 0 ? double(FDone) / seconds : 0.0;
    const double remain = rate > 0 ? double(FSize - FDone) / rate : 0.0;
    // Example: 5 MB done of 20 MB after 10 s gives a rate of 0.5 MB/s and 15 MB / 0.5 MB/s = 30 s
    // left, shown as 00:00:30; fmod wraps an estimate past one day so the time stays in range.
    const QTime time = QTime(0, 0).addMSecs(int(std::fmod(remain * 1000.0, 86400000.0)));
    QString timeFormat = QLocale::system().timeFormat(QLocale::LongFormat);
    // Removing 't' drops the time-zone field of the long format, which means nothing for a
    // duration; trimmed removes the space it leaves.
    timeFormat.remove(QLatin1Char('t'));
    return Format(format, {QFileInfo(fileName()).fileName(), SizeToText(FSize), SizeToText(FDone),
                           QLocale::system().toString(time, timeFormat.trimmed())});
}

void TDocumentStream::Report() {
    if (FProgress == nullptr)
        return;
    // The text is built on the calling thread and captured by value, while FDone is read when the
    // main-thread call runs.
    const QString text = ProgressText();
    RunOnMainThread([this, text] {
        FProgress->SetPosition(FDone);
        FProgress->SetText(text);
    });
}

TDocumentDownloadStream::TDocumentDownloadStream(const QString& fileName,
                                                 IDocumentProgress* progress)
    : TDocumentStream(fileName, progress) {
    // Unbuffered sends each write straight to writeData, so progress follows every block; Truncate
    // empties an existing file.
    if (!open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        throw EFCreateError(
            QStringLiteral("Cannot create file \"%1\". %2").arg(fileName, errorString()));
}

QString TDocumentDownloadStream::ProgressText() const {
    return Text(QStringLiteral("Fájl letöltése: %s.\r\n%s / %s.\r\nHátralévő idő: %s"));
}

TDocumentUploadStream::TDocumentUploadStream(const QString& fileName, IDocumentProgress* progress)
    : TDocumentStream(fileName, progress) {
    // Unbuffered likewise routes every read through readData, so the count follows each block the
    // upload takes.
    if (!open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw EFOpenError(
            QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, errorString()));
}

QString TDocumentUploadStream::ProgressText() const {
    return Text(QStringLiteral("Fájl feltöltése: %s.\r\n%s / %s.\r\nHátralévő idő: %s"));
}
