/*
 * Progress windows for file streams. A TGUIFileStream makes its progress form on the main thread
 * before it opens the file, and both progress directions point at that form. InitializeRead or
 * InitializeWrite sets the bar and installs an OnRead or OnWrite handler that updates the bar and
 * label after every transfer. The form and its widgets are handled only inside RunOnMainThread,
 * and a stream made on the main thread gets a modal form. The download and upload kinds change
 * only the caption and the text of their own direction, and InstallGUIFileStreams registers
 * CreateGUIFileStream as the program's factory.
 */
#include "Common/Files/Ui/GUIFileStream.h"

#include "Common/Util/StrUtilsEx.h"
#include "Common/Util/Ui/ProgressTasks.h"
#include "Platform/Runtime/Finally.h"
#include "Platform/Runtime/MainThread.h"

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QScreen>
#include <QTime>

#include <climits>
#include <cmath>

namespace {

// The locale's long time format without a time-zone part.
QString LongTimeText(double days) {
    // Days become milliseconds and wrap at one day: 0.5 days is 43,200,000 ms and shows as
    // 12:00:00, while 1.25 days shows as 06:00:00.
    const qint64 ms = qint64(std::llround(days * 86400000.0));
    const QTime time = QTime(0, 0).addMSecs(int(ms % 86400000));
    QString format = QLocale::system().timeFormat(QLocale::LongFormat);
    // Removing every 't' drops the time-zone field from the locale pattern, and trimmed removes
    // the space it leaves behind.
    format.remove(QLatin1Char('t'));
    return QLocale::system().toString(time, format.trimmed());
}

} // namespace

// ---- TGUIFileStreamProgress

void TGUIFileStream::TGUIFileStreamProgress::Start() {
    // The form is shown before the measurement clock starts.
    TProgressForm* form = FForm;
    RunOnMainThread([form] {
        if (form != nullptr)
            form->show();
    });
    TStreamProgress::Start();
}

void TGUIFileStream::TGUIFileStreamProgress::Finish() {
    // The measurement stops before the window is hidden.
    TStreamProgress::Finish();
    TProgressForm* form = FForm;
    RunOnMainThread([form] {
        if (form != nullptr)
            form->hide();
    });
}

// ---- TGUIFileStream

TGUIFileStream::TGUIFileStream(const QString& fileName, unsigned mode)
    : TGUIFileStream(fileName, mode, 0666) {}

TGUIFileStream::TGUIFileStream(const QString& fileName, unsigned mode, unsigned rights)
    : TMeasuredFileStream(fileName, TDeferOpen{}) {
    FCreatedOnMainThread = IsMainThread();
    CreateWindow();
    TUndoOnError closeWindow([this] { DestroyWindow(); });
    OpenFile(mode, rights);
}

TGUIFileStream::~TGUIFileStream() {
    // The handlers go first, since they cast the stream to TGUIFileStream and use its window.
    OnRead = nullptr;
    OnWrite = nullptr;
    DestroyWindow();
}

void TGUIFileStream::CreateWindow() {
    // A stream made on the main thread gets a modal form, one made on another thread a modeless
    // one.
    const bool modal = FCreatedOnMainThread;
    RunOnMainThread([this, modal] {
        TV_ASSERT(IsMainThread());
        FForm = TProgressForm::ShowProgress(QString(), QString(), modal, false);
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            // The form is placed 10 pixels in from the bottom right of the primary screen's free
            // area.
            FForm->move(area.right() + 1 - FForm->width() - 10,
                        area.bottom() + 1 - FForm->height() - 10);
        }
        FProgressBar = FForm->Frame()->ProgressBar;
        FProgressLabel = FForm->Frame()->ProgressLabel;
    });
}

void TGUIFileStream::DestroyWindow() {
    // Nothing is done when the window was never made or is already gone; the widget pointers are
    // cleared together with the form.
    if (!FForm)
        return;
    RunOnMainThread([this] {
        FProgressBar = nullptr;
        FProgressLabel = nullptr;
        FForm.reset();
    });
}

std::unique_ptr<TMeasuredFileStream::TStreamProgress> TGUIFileStream::CreateReadProgress() {
    // Both progress objects get the same form, so reading and writing show in one window.
    return std::make_unique<TGUIFileStreamProgress>(FForm.get());
}

std::unique_ptr<TMeasuredFileStream::TStreamProgress> TGUIFileStream::CreateWriteProgress() {
    return std::make_unique<TGUIFileStreamProgress>(FForm.get());
}

void TGUIFileStream::Initialize(TStreamProgress& progress, qint64 size, TTransferEvent& event,
                                bool reading) {
    // Without a form nothing is set here: neither the total nor a handler.
    if (!FForm)
        return;
    RunOnMainThread([&] {
        FForm->setWindowTitle(GetCaption());
        progress.SetTotalBytes(size);
        // The bar counts in 32 bits; larger files move it in coarser steps.
        FBarDivisor = size > INT_MAX ? size / INT_MAX + 1 : 1;
        if (FProgressBar) {
            FProgressBar->setMinimum(0);
            FProgressBar->setValue(0);
            // For 5,000,000,000 bytes the divisor is 5,000,000,000 / 2,147,483,647 + 1 = 3, so the
            // maximum becomes 1,666,666,666; a negative size gives a maximum of 0.
            FProgressBar->setMaximum(int(qMax<qint64>(size, 0) / FBarDivisor));
        }
    });
    // The handler ignores the count it is given and reads the direction's progress; pumping events
    // after each update lets the window repaint during a long copy.
    event = [reading](TMeasuredFileStream& stream, qint64) {
        auto& self = static_cast<TGUIFileStream&>(stream);
        if (!self.FForm)
            return;
        RunOnMainThread([&self, reading] {
            TStreamProgress& p = reading ? self.ReadProgress() : self.WriteProgress();
            if (self.FProgressBar)
                self.FProgressBar->setValue(int(p.BytesTransfered() / self.FBarDivisor));
            // The label waits for a started progress, as the time estimates need a start.
            if (self.FProgressLabel && p.IsStarted())
                self.FProgressLabel->setText(reading ? self.GetReadProgressText()
                                                     : self.GetWriteProgressText());
            QCoreApplication::processEvents();
        });
    };
}

void TGUIFileStream::InitializeRead(qint64 size) {
    Initialize(ReadProgress(), size, OnRead, true);
}

void TGUIFileStream::InitializeWrite(qint64 size) {
    Initialize(WriteProgress(), size, OnWrite, false);
}

QString TGUIFileStream::ShortFileName() const {
    return QFileInfo(fileName()).fileName();
}

QVariantList TGUIFileStream::ProgressArgs(const TStreamProgress& progress) {
    const qint64 total = progress.TotalBytes();
    // 250 of 1000 bytes gives 100/1000 × 250 = 25; a total of zero or less shows 0.
    const qint64 percent =
        total > 0
            ? qint64(std::nearbyint(100.0 / double(total) * double(progress.BytesTransfered())))
            : 0;
    // The time left is 0 before the start.
    const double remain = progress.IsStarted() ? progress.TimeRemain() : 0.0;
    // The three values fill %d, %s and %s of the progress texts: the percent, the time left and
    // the bytes left.
    return {QVariant(percent), QVariant(LongTimeText(remain)),
            QVariant(SizeToText(total - progress.BytesTransfered(), false))};
}

QString TGUIFileStream::GetCaption() const {
    return Format(QStringLiteral("A(z) %s fájl másolása"), {ShortFileName()});
}

QString TGUIFileStream::GetReadProgressText() {
    return Format(QStringLiteral("%d%% elkészült, a becsült hátralévő idő: %s (még hátra van %s)."),
                  ProgressArgs(ReadProgress()));
}

QString TGUIFileStream::GetWriteProgressText() {
    return Format(QStringLiteral("A másolás %d%%-a elkészült, a becsült hátralévő idő még %s "
                                 "(még hátra van %s)."),
                  ProgressArgs(WriteProgress()));
}

// ---- TDownLoadFileStream / TUploadFileStream

QString TDownLoadFileStream::GetCaption() const {
    return FixArticle(
        Format(QStringLiteral("A(z) %s fájl letöltése a szerverről"), {ShortFileName()}));
}

QString TDownLoadFileStream::GetWriteProgressText() {
    return Format(QStringLiteral("A letöltés %d%%-a elkészült, a becsült hátralévő idő még "
                                 "%s.\r\nMég hátra van %s."),
                  ProgressArgs(WriteProgress()));
}

QString TUploadFileStream::GetCaption() const {
    return FixArticle(
        Format(QStringLiteral("A(z) %s fájl feltöltése a szerverre"), {ShortFileName()}));
}

QString TUploadFileStream::GetReadProgressText() {
    return Format(QStringLiteral("A feltöltés %d%%-a elkészült, a becsült hátralévő idő még "
                                 "%s.\r\nMég hátra van %s."),
                  ProgressArgs(ReadProgress()));
}

std::unique_ptr<TMeasuredFileStream> CreateGUIFileStream(TFileStreamKind kind,
                                                         const QString& fileName, unsigned mode) {
    // fsCopy, and any value not listed, gives the plain copy window.
    switch (kind) {
    case fsDownload:
        return std::make_unique<TDownLoadFileStream>(fileName, mode);
    case fsUpload:
        return std::make_unique<TUploadFileStream>(fileName, mode);
    case fsCopy:
        break;
    }
    return std::make_unique<TGUIFileStream>(fileName, mode);
}

void InstallGUIFileStreams() {
    // Called once at start-up; the factory then makes window streams for every later request that
    // passes no factory of its own.
    InstallFileStreamFactory(CreateGUIFileStream);
}
