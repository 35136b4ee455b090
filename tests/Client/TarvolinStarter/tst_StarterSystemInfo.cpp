// ctest-label: x11
// ctest-timeout: 90
// The real executable on a display: Ctrl+Alt+I opens the "Rendszer
// információk" window over whichever of the starter's windows has the focus.
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

namespace {

// Runs xdotool and answers its standard output.
QString XDoTool(const QStringList& arguments) {
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), arguments);
    if (!tool.waitForFinished(10000))
        return {};
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

// The visible windows of the process whose title matches the pattern.
QStringList Windows(qint64 pid, const QString& pattern) {
    return XDoTool({"search", "--all", "--pid", QString::number(pid), "--onlyvisible", "--name",
                    pattern})
        .split('\n', Qt::SkipEmptyParts);
}

} // namespace

class TestStarterSystemInfo : public QObject {
    Q_OBJECT

private slots:
    void ctrlAltIOpensTheWindow() {
        QTemporaryDir dir;
        QProcess starter;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("QT_QPA_PLATFORM");
        env.insert("XDG_DATA_HOME", dir.filePath("data"));
        env.insert("XDG_RUNTIME_DIR", dir.path());
        starter.setProcessEnvironment(env);
        starter.start(QStringLiteral(TV_BINARY_DIR "/bin/TarvolinStarter"), {});
        QVERIFY(starter.waitForStarted());
        const qint64 pid = starter.processId();
        struct TStop {
            QProcess& Process;
            ~TStop() {
                if (Process.state() != QProcess::NotRunning) {
                    Process.kill();
                    Process.waitForFinished(5000);
                }
            }
        } stop{starter};

        QTRY_VERIFY_WITH_TIMEOUT(!Windows(pid, ".").isEmpty(), 30000);
        const QString pattern = QStringLiteral("^Rendszer információk( —|$)");
        QVERIFY(Windows(pid, pattern).isEmpty());

        // The starter's first windows may still be settling (the login dialog
        // takes the focus as it appears); the key is pressed again on the
        // focused window until the system-information window shows. A press
        // while it is open opens no second one.
        bool opened = false;
        for (int attempt = 0; attempt < 10 && !opened; ++attempt) {
            const QString window = Windows(pid, ".").value(0);
            XDoTool({"windowfocus", "--sync", window});
            XDoTool({"key", "--clearmodifiers", "ctrl+alt+i"});
            opened = QTest::qWaitFor([&] { return !Windows(pid, pattern).isEmpty(); }, 3000);
        }
        QVERIFY(opened);
        QCOMPARE(Windows(pid, pattern).size(), 1);

        // The window is modal; the starter still ends cleanly on request.
        ::kill(pid_t(pid), SIGTERM);
        QVERIFY(starter.waitForFinished(15000));
        QCOMPARE(starter.exitStatus(), QProcess::NormalExit);
    }
};

QTEST_GUILESS_MAIN(TestStarterSystemInfo)
#include "tst_StarterSystemInfo.moc"
