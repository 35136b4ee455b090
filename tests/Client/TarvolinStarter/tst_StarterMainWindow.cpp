// ctest-label: x11
// ctest-timeout: 120
// The real executable on a desktop with a notification area (trayer): the
// login is cancelled, the main window stays up with its title, and the
// starter's icon is embedded in the notification area.
#include "Support/StarterDesktop.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

namespace {

constexpr int Wait = 30000;

// The process's visible window with this title (which the window system may
// follow with the application's name).
QStringList VisibleWindowsNamed(qint64 pid, const QString& title) {
    return VisibleWindows(pid, QStringLiteral("^%1( |$)").arg(QRegularExpression::escape(title)));
}

} // namespace

class TestStarterMainWindow : public QObject {
    Q_OBJECT
private slots:
    void mainWindowAndTrayIcon() {
        TOwnedProcess trayer;
        QVERIFY2(StartTrayer(trayer, Wait), "trayer is installed and its panel comes up");

        QTemporaryDir dir;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
        TOwnedProcess starter;
        starter.Process.setProcessEnvironment(env);
        starter.Process.start(QStringLiteral(TV_BINARY_DIR "/bin/TarvolinStarter"), {});
        QVERIFY(starter.Process.waitForStarted(Wait));
        const qint64 pid = starter.Process.processId();
        // Auto-start asks for the login first; it is cancelled. (The start-up
        // caption comes and goes before the dialog: the wait is for the dialog.)
        QStringList login;
        QTRY_VERIFY_WITH_TIMEOUT(
            !(login = VisibleWindowsNamed(pid, QStringLiteral("Bejelentkezés"))).isEmpty(), Wait);
        QTRY_VERIFY_WITH_TIMEOUT(FocusWindow(login.first()), Wait);
        XDoTool({QStringLiteral("key"), QStringLiteral("Escape")});
        QTRY_VERIFY_WITH_TIMEOUT(
            VisibleWindowNames(pid).contains(QStringLiteral("Tarvolin - Indítópult")), Wait);
        QTRY_VERIFY_WITH_TIMEOUT(!TrayIconCentre(QStringLiteral("TarvolinStarter")).isNull(), Wait);

        ::kill(pid_t(pid), SIGTERM);
        QVERIFY(starter.Process.waitForFinished(Wait));
        QCOMPARE(starter.Process.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestStarterMainWindow)
#include "tst_StarterMainWindow.moc"
