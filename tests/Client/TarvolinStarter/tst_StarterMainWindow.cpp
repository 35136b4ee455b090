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

// True when a window of the starter sits inside trayer's panel in the
// window tree.
bool IconInPanel() {
    const QStringList lines =
        RunTool(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")})
            .split(QLatin1Char('\n'));
    int panelIndent = -1;
    for (const QString& line : lines) {
        const int indent = int(line.indexOf(QRegularExpression(QStringLiteral("\\S"))));
        if (line.contains(QLatin1String("(\"panel\" \"trayer\")"))) {
            panelIndent = indent;
            continue;
        }
        if (panelIndent >= 0 && indent <= panelIndent)
            panelIndent = -1; // left the panel's subtree
        if (panelIndent >= 0 && line.contains(QLatin1String("(\"TarvolinStarter\"")))
            return true;
    }
    return false;
}

} // namespace

class TestStarterMainWindow : public QObject {
    Q_OBJECT
private slots:
    void mainWindowAndTrayIcon() {
        TOwnedProcess trayer;
        QVERIFY2(StartTrayer(trayer, Wait), "trayer runs as the notification area");

        QTemporaryDir dir;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
        TOwnedProcess starter;
        starter.Process.setProcessEnvironment(env);
        starter.Process.start(QStringLiteral(TV_BINARY_DIR "/bin/TarvolinStarter"), {});
        QVERIFY(starter.Process.waitForStarted(Wait));
        const qint64 pid = starter.Process.processId();
        // Auto-start asks for the login first; it is cancelled.
        QStringList login;
        QTRY_VERIFY_WITH_TIMEOUT(!(login = VisibleWindows(pid)).isEmpty(), Wait);
        QTRY_VERIFY_WITH_TIMEOUT(FocusWindow(login.first()), Wait);
        XDoTool({QStringLiteral("key"), QStringLiteral("Escape")});
        QTRY_VERIFY_WITH_TIMEOUT(
            VisibleWindowNames(pid).contains(QStringLiteral("Tarvolin - Indítópult")), Wait);
        QTRY_VERIFY_WITH_TIMEOUT(IconInPanel(), Wait);

        ::kill(pid_t(pid), SIGTERM);
        QVERIFY(starter.Process.waitForFinished(Wait));
        QCOMPARE(starter.Process.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestStarterMainWindow)
#include "tst_StarterMainWindow.moc"
