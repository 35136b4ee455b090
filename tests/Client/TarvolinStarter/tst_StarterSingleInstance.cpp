// ctest-label: x11
// ctest-timeout: 120
// The real executable twice: the second copy shows its information box,
// brings the first one's main window up and ends with exit code 0; the first
// runs on.
#include "Support/StarterDesktop.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

namespace {

constexpr int Wait = 30000;

} // namespace

class TestStarterSingleInstance : public QObject {
    Q_OBJECT
private slots:
    void secondCopyEndsAndShowsFirst() {
        QTemporaryDir dir;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
        const QString program = QStringLiteral(TV_BINARY_DIR "/bin/TarvolinStarter");

        QProcess first;
        first.setProcessEnvironment(env);
        first.start(program, {});
        QVERIFY(first.waitForStarted(Wait));
        // The first copy asks for a login; its main window stays hidden.
        QTRY_VERIFY_WITH_TIMEOUT(!VisibleWindowNames(first.processId()).isEmpty(), Wait);
        QVERIFY(!VisibleWindowNames(first.processId())
                     .contains(QStringLiteral("Tarvolin - Indítópult")));

        QProcess second;
        second.setProcessEnvironment(env);
        second.start(program, {});
        QVERIFY(second.waitForStarted(Wait));
        QStringList box;
        QTRY_VERIFY_WITH_TIMEOUT(!(box = VisibleWindows(second.processId())).isEmpty(), Wait);
        QVERIFY(second.state() == QProcess::Running); // waits for the OK
        // The key goes to the focused window: the box, not the first copy's
        // login dialog.
        QTRY_VERIFY_WITH_TIMEOUT(FocusWindow(box.first()), Wait);
        XDoTool({QStringLiteral("key"), QStringLiteral("Return")});
        QVERIFY(second.waitForFinished(Wait));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);

        // The running copy came to the front and runs on.
        QTRY_VERIFY_WITH_TIMEOUT(
            VisibleWindowNames(first.processId()).contains(QStringLiteral("Tarvolin - Indítópult")),
            Wait);
        QCOMPARE(first.state(), QProcess::Running);
        if (first.processId() > 0) // an ended process has none: kill(0) hits the group
            ::kill(pid_t(first.processId()), SIGTERM);
        QVERIFY(first.waitForFinished(Wait));
        QCOMPARE(first.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestStarterSingleInstance)
#include "tst_StarterSingleInstance.moc"
