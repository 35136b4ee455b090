// ctest-label: gui
#include "Common/Files/Ui/GUIFileStream.h"
#include "Common/Util/StrUtilsEx.h"
#include "Common/Util/Ui/ProgressTasks.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>

namespace {

// Returns an empty string if the file cannot be opened, so a later open of that name fails.
QString WriteFile(const QString& name, const QByteArray& data) {
    QFile f(name);
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    f.write(data);
    return name;
}

// Top-level widgets include hidden ones, so this counts every progress form still alive, whether
// shown or not.
int ProgressWindows() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        n += qobject_cast<TProgressForm*>(w) != nullptr ? 1 : 0;
    return n;
}

} // namespace

class TestGUIFileStream : public QObject {
    Q_OBJECT
    QTemporaryDir FDir;

private slots:
    // Download and upload pick their leading word by whether the file name starts with a vowel, as
    // the row names say; copy keeps the marker form.
    void captions_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("caption");
        QTest::newRow("copy keeps the marker") << int(fsCopy) << "alma.bin"
                                               << "A(z) alma.bin fájl másolása";
        QTest::newRow("download, vowel") << int(fsDownload) << "alma.bin"
                                         << "Az alma.bin fájl letöltése a szerverről";
        QTest::newRow("upload, consonant") << int(fsUpload) << "körte.bin"
                                           << "A körte.bin fájl feltöltése a szerverre";
    }
    void captions() {
        QFETCH(int, kind);
        QFETCH(QString, file);
        QFETCH(QString, caption);
        auto stream = CreateProgressFileStream(TFileStreamKind(kind), FDir.filePath(file), fmCreate,
                                               CreateGUIFileStream);
        // qobject_cast checks that the GUI creator was used; on any other stream it gives null.
        auto* gui = qobject_cast<TGUIFileStream*>(stream.get());
        QVERIFY(gui != nullptr);
        QCOMPARE(gui->GetCaption(), caption);
        stream->InitializeWrite(10);
        // Once a total is set, the window title shows the caption.
        QCOMPARE(gui->Form()->windowTitle(), caption);
    }

    // An upload of 20 000 bytes in 16 KiB reads: the window appears at the
    // first read, shows 100% after the second and is hidden again.
    void uploadProgress() {
        const QString name = WriteFile(FDir.filePath("ticket.xml"), QByteArray(20000, 'x'));
        TUploadFileStream stream(name, fmOpenRead | fmShareDenyWrite);
        QVERIFY(stream.Form() != nullptr);
        QVERIFY(!stream.Form()->isVisible());
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        // The form sits 10 pixels inside the bottom-right corner of the available area. QRect's
        // right() and bottom() are inclusive, hence the +1.
        QCOMPARE(stream.Form()->x(), area.right() + 1 - stream.Form()->width() - 10);
        QCOMPARE(stream.Form()->y(), area.bottom() + 1 - stream.Form()->height() - 10);
        // The bar's maximum is the total, 20000.
        stream.InitializeRead(stream.size());
        QCOMPARE(stream.ProgressBar()->maximum(), 20000);
        char buf[16384];
        stream.read(buf, sizeof buf);
        QVERIFY(stream.Form()->isVisible());
        QCOMPARE(stream.ProgressBar()->value(), 16384);
        // 16384/20000 is 81.92%, which the text shows as 82.
        QVERIFY(stream.ProgressLabel()->text().startsWith("A feltöltés 82%-a elkészült"));
        stream.read(buf, sizeof buf);
        QVERIFY(!stream.Form()->isVisible());
        QCOMPARE(stream.ProgressBar()->value(), 20000);
        // Finished within the first second: no rate yet, so no time left.
        const QString zero = QLocale::system().toString(
            QTime(0, 0), QLocale::system().timeFormat(QLocale::LongFormat).remove('t').trimmed());
        QCOMPARE(stream.ProgressLabel()->text(),
                 QStringLiteral("A feltöltés 100%-a elkészült, a becsült hátralévő idő még %1."
                                "\r\nMég hátra van %2.")
                     .arg(zero, SizeToText(0)));
        // A read past the end adds nothing to the count.
        stream.read(buf, sizeof buf);
        QCOMPARE(stream.ReadProgress().BytesTransfered(), qint64(20000));
    }

    void progressTexts() {
        const QString name = FDir.filePath("texts.bin");
        TDownLoadFileStream down(name, fmCreate);
        down.InitializeWrite(4096);
        // 1024 of 4096 bytes is 25%, which leaves 3072 bytes.
        down.write(QByteArray(1024, 'a'));
        QVERIFY(down.GetWriteProgressText().startsWith(
            "A letöltés 25%-a elkészült, a becsült hátralévő idő még "));
        QVERIFY(down.GetWriteProgressText().endsWith(
            QStringLiteral("\r\nMég hátra van %1.").arg(SizeToText(3072))));
        // The plain stream's read and write texts.
        TGUIFileStream copy(FDir.filePath("copy.bin"), fmCreate);
        copy.InitializeWrite(200);
        // 1 of 200 bytes is 0.5%, which shows as 0%; 199 bytes remain.
        copy.write(QByteArray(1, 'a'));
        QVERIFY(copy.GetWriteProgressText().startsWith(
            "A másolás 0%-a elkészült, a becsült hátralévő idő még "));
        QVERIFY(copy.GetWriteProgressText().endsWith(
            QStringLiteral(" (még hátra van %1).").arg(SizeToText(199))));
        // The read is counted separately from the write: back at the start, 1 of 2 bytes is 50%.
        copy.seek(0);
        copy.InitializeRead(2);
        copy.read(1);
        QVERIFY(copy.GetReadProgressText().startsWith("50% elkészült, a becsült hátralévő idő: "));
    }

    // A stream used on a worker thread touches its window only on the main
    // thread, while the main thread keeps processing events.
    void workerThreadTransfer() {
        const QString name = FDir.filePath("worker.bin");
        // The flag is atomic because the main thread polls it while the worker sets it.
        std::atomic<bool> done{false};
        QString error;
        std::thread worker([&] {
            try {
                TDownLoadFileStream stream(name, fmCreate);
                stream.InitializeWrite(65536);
                // Four 16 KiB writes fill the 65536-byte total exactly.
                for (int i = 0; i < 4; ++i)
                    stream.write(QByteArray(16384, 'w'));
                if (!stream.WriteProgress().IsFinished())
                    error = "not finished";
            } catch (const std::exception& e) {
                error = e.what();
            }
            done = true;
        });
        // qWaitFor keeps processing events, so window work posted to the main thread can run while
        // the worker waits for it; it gives up after 10 s.
        QVERIFY(QTest::qWaitFor([&] { return done.load(); }, 10000));
        // Joining before reading error makes the worker's write to it visible here.
        worker.join();
        QCOMPARE(error, QString());
        QCOMPARE(QFileInfo(name).size(), qint64(65536));
        // Once the stream is destroyed, no progress form is left, hidden or shown.
        QCOMPARE(ProgressWindows(), 0);
    }

    void failedOpenLeavesNoWindow() {
        const int before = ProgressWindows();
        QVERIFY_THROWS_EXCEPTION(EFOpenError,
                                 TUploadFileStream(FDir.filePath("missing.bin"), fmOpenRead));
        // A failed open leaves the count of progress windows unchanged.
        QCOMPARE(ProgressWindows(), before);
    }
};

// QTEST_MAIN creates a QApplication, which the progress widgets need.
QTEST_MAIN(TestGUIFileStream)
#include "tst_GUIFileStream.moc"
