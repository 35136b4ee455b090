// ctest-label: x11
// ctest-timeout: 90
// The real executable on a display: Ctrl+Alt+I opens the "Rendszer
// információk" window over whichever of the starter's windows has the focus.
#include "Support/StarterRun.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

class TestStarterSystemInfo : public QObject {
    Q_OBJECT

private slots:
    void ctrlAltIOpensTheWindow() {
        QTemporaryDir dir;
        TStarterRun run(dir.filePath("data"), TStarterRun::OnDisplay);
        run.Environment.insert("XDG_RUNTIME_DIR", dir.path());
        QVERIFY(run.Start());

        QVERIFY(!run.WaitForWindow(".", 30000).isEmpty());
        const QString pattern = QStringLiteral("^Rendszer információk( —|$)");
        QVERIFY(run.Windows(pattern).isEmpty());

        // The starter's first windows may still be settling (the login dialog
        // takes the focus as it appears); the key is pressed again on the
        // focused window until the system-information window shows. A press
        // while it is open opens no second one.
        bool opened = false;
        for (int attempt = 0; attempt < 10 && !opened; ++attempt) {
            const QString window = run.Windows(".").value(0);
            XDoTool({"windowfocus", "--sync", window});
            XDoTool({"key", "--clearmodifiers", "ctrl+alt+i"});
            opened = !run.WaitForWindow(pattern, 3000).isEmpty();
        }
        QVERIFY(opened);
        QCOMPARE(run.Windows(pattern).size(), 1);

        // The window is modal; the starter still ends cleanly on request.
        QVERIFY(run.Terminate(15000));
        QCOMPARE(run.Process().exitStatus(), QProcess::NormalExit);
    }
};

QTEST_GUILESS_MAIN(TestStarterSystemInfo)
#include "tst_StarterSystemInfo.moc"
