// ctest-label: x11
// ctest-timeout: 120
// The real executable on a desktop with a notification area (trayer): the
// login is cancelled, the main window stays up with its title, and the
// starter's icon is embedded in the notification area.
#include "Support/StarterRun.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int Wait = 30000;

// The window names with this title (which the window system may follow with
// the application's name).
QString Titled(const QString& title) {
    return QStringLiteral("^%1( |$)").arg(QRegularExpression::escape(title));
}

} // namespace

class TestStarterMainWindow : public QObject {
    Q_OBJECT
private slots:
    void mainWindowAndTrayIcon() {
        TTrayer trayer;
        QVERIFY2(trayer.Start(Wait), "trayer is installed and its panel comes up");

        QTemporaryDir dir;
        TStarterRun starter(dir.filePath(QStringLiteral("data")));
        QVERIFY(starter.Start(TStarterRun::Program(), {}, Wait));
        const qint64 pid = starter.Pid();
        // Auto-start asks for the login first; it is cancelled. (The start-up
        // caption comes and goes before the dialog: the wait is for the dialog.)
        const QString login = starter.WaitForWindow(Titled(QStringLiteral("Bejelentkezés")), Wait);
        QVERIFY(!login.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(FocusWindow(login), Wait);
        PressKeys({QStringLiteral("Escape")});
        QTRY_VERIFY_WITH_TIMEOUT(
            VisibleWindowNames(pid).contains(QStringLiteral("Tarvolin - Indítópult")), Wait);
        QTRY_VERIFY_WITH_TIMEOUT(!TrayIconCentre(QStringLiteral("TarvolinStarter")).isNull(), Wait);

        QVERIFY(starter.Terminate(Wait));
        QCOMPARE(starter.Process().exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestStarterMainWindow)
#include "tst_StarterMainWindow.moc"
