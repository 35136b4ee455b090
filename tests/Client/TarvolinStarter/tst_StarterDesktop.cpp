// ctest-label: desktop
// ctest-requires: refenv
// ctest-timeout: 1200
// The real executable on real desktop sessions that the test starts itself
// (openbox with trayer's XEmbed tray; xfwm4 with xfce4-panel hosting
// StatusNotifierItems on a session bus of its own), logged in against the
// reference environment by typed keys: the main window goes into the
// notification area, and the starter ends by itself when its client ends.
#include "Support/RefEnv.h"
#include "Support/StarterRun.h"

#include <QApplication>
#include <QTest>

#include <csignal>

namespace {

// Bounds for windows and processes; generous, the test also runs under the
// sanitizers beside other tests.
constexpr int Wait = 120000;

} // namespace

class TestStarterDesktop : public QObject {
    Q_OBJECT

    TRefEnv Env;

    static void SessionRows() {
        QTest::addColumn<int>("kind");
        for (TDesktopSession::TKind kind :
             {TDesktopSession::OpenboxTrayer, TDesktopSession::XfcePanel})
            QTest::newRow(qPrintable(TDesktopSession::Name(kind))) << int(kind);
    }

private slots:
    void initTestCase() { QVERIFY2(Env.Load(), qPrintable(Env.Error())); }

    void loginGoesIntoTray_data() { SessionRows(); }
    // A typed login with auto-start on: the client starts and the main window
    // goes into the notification area; the starter ends by itself when its
    // client ends.
    void loginGoesIntoTray() {
        QFETCH(int, kind);
        TDesktopStarter run(static_cast<TDesktopSession::TKind>(kind));
        QVERIFY2(run.Start(Env, Wait), qPrintable(run.Error()));
        QVERIFY(TDesktopStarter::Runs(run.Client()));

        ::kill(pid_t(run.Client()), SIGTERM);
        QVERIFY(run.Starter().Process().waitForFinished(Wait));
        QCOMPARE(run.Starter().Process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.Starter().Process().exitCode(), 0);
    }
};

// The steps' bounds add up to more than QtTest's default five minutes for a
// test function; the test's own time-out stays below CTest's.
int main(int argc, char** argv) {
    qputenv("QTEST_FUNCTION_TIMEOUT", "1100000");
    QApplication app(argc, argv);
    TestStarterDesktop test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_StarterDesktop.moc"
