// ctest-label: x11
// ctest-timeout: 180
// The main window on a real display: a supervised demo client's row shows
// its window's picture, renewed by the timer; with a notification area the
// tray icon is embedded there and minimising hides the window into it.
#include "Client/TarvolinStarter/Main/MainModule.h"
#include "Client/TarvolinStarter/Main/Ui/MainForm.h"
#include "Common/Debug/Debugger.h"
#include "Common/Session/Sessions.h"
#include "Platform/Debug/X11Windows.h"
#include "Support/PictureCompare.h"
#include "Support/StarterRun.h"
#include "Support/TempAppData.h"

#include <QSystemTrayIcon>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

namespace {

const QString kClient = QStringLiteral(TV_BINARY_DIR "/client/Tarvolin");
constexpr int Wait = 30000;

class TConnectedModule : public TMainModule {
public:
    using TMainModule::TMainModule;
    bool Connected() const override { return true; }
};

// The window that has the input focus, as xdotool reports it.
uint32_t FocusedWindow() {
    return XDoTool({QStringLiteral("getwindowfocus")}).value(0).trimmed().toUInt();
}

} // namespace

class TestMainFormX11 : public QObject {
    Q_OBJECT

    std::unique_ptr<TTempAppData> AppData;
    std::unique_ptr<TConnectedModule> Module;

private slots:
    void initTestCase() { QVERIFY2(QFile::exists(kClient), "the demo client is built"); }
    void init() {
        AppData = std::make_unique<TTempAppData>();
        Module = std::make_unique<TConnectedModule>(AppData->Folders());
        Module->Sessions->ActivateSession(QStringLiteral("TESZT"), QStringLiteral("kovacs"),
                                          QStringLiteral("titok"));
    }
    void cleanup() {
        Module.reset();
        AppData.reset();
    }

    // The client runs under the real debugger; the timer's passes capture
    // its window into the row, a new picture every pass, fitted to the cell;
    // once the client ends its picture is gone.
    void supervisedClientPictureRefreshed() {
        TMainForm form(*Module);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        TDebuggedProcess* process = Debugger().DebugProcess(kClient, true);
        form.TarvolinStarted(process, QStringLiteral("kovacs"), QStringLiteral("TESZT"));
        QTRY_VERIFY_WITH_TIMEOUT(PictureHasContent(form.Rows().At(0)->Picture), Wait);
        const QImage first = form.Rows().At(0)->Picture;
        // The demo window is 320 x 320 (or near): its picture fills the
        // cell's height.
        const qreal ratio = form.devicePixelRatioF();
        QCOMPARE(first.height(), qRound(100 * ratio));
        QVERIFY(first.width() <= qRound(100 * ratio));
        // The next pass brings a new picture.
        QTRY_VERIFY_WITH_TIMEOUT(form.Rows().At(0)->Picture.cacheKey() != first.cacheKey(), Wait);
        QVERIFY(PictureHasContent(form.Rows().At(0)->Picture));
        // A double click on the row's picture brings the client's window to
        // the front: it gets the input focus.
        const uint32_t client = FindProcessTopWindow(process->Id());
        QVERIFY(client != 0);
        form.activateWindow();
        QTRY_VERIFY_WITH_TIMEOUT(FocusedWindow() != client, Wait);
        QTableWidget* grid = form.Grid();
        const QRect cell = grid->visualRect(grid->model()->index(0, 1));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
        QTRY_VERIFY_WITH_TIMEOUT(FocusedWindow() == client, Wait);
        process->Terminate();
        QTRY_VERIFY_WITH_TIMEOUT(!process->IsRunning(), Wait);
        QTRY_VERIFY_WITH_TIMEOUT(form.Rows().At(0)->Picture.isNull(), Wait);
        process->CloseHandlers();
    }

    // With trayer running the icon is embedded into the notification area;
    // minimising hides the window, a click on the icon (ActionShowMain)
    // brings it back.
    void trayIconAndMinimising() {
        TTrayer trayer;
        QVERIFY2(trayer.Start(Wait), "trayer is installed and its panel comes up");
        QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), Wait);
        TMainForm form(*Module);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.TrayIcon()->show();
        QTRY_VERIFY_WITH_TIMEOUT(!form.TrayIcon()->geometry().isEmpty(), Wait);
        QVERIFY(form.TrayIcon()->contextMenu() != nullptr);
        form.showMinimized();
        QTRY_VERIFY_WITH_TIMEOUT(!form.isVisible(), Wait);
        emit form.TrayIcon()->activated(QSystemTrayIcon::Trigger);
        QTRY_VERIFY_WITH_TIMEOUT(form.isVisible() && !form.isMinimized(), Wait);
    }
};

QTEST_MAIN(TestMainFormX11)
#include "tst_MainFormX11.moc"
