// ctest-label: x11
// ctest-requires: refenv
// ctest-timeout: 300
// The real executable against the reference environment: an end decided
// before the main message loop runs (three wrong passwords at the login of
// the start) ends the program; it does not stay behind with its main window.
#include "Support/RefEnv.h"
#include "Support/StarterRun.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Bounds for windows and processes; generous, the test also runs under the
// sanitizers beside other tests.
constexpr int WindowWait = 60000;

} // namespace

class TestStarterEarlyEnd : public QObject {
    Q_OBJECT

private:
    TRefEnv Env;

private slots:
    void initTestCase() { QVERIFY2(Env.Load(), qPrintable(Env.Error())); }

    void threeWrongPasswordsAtTheStartEndTheStarter() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // No login remembered: the login dialog of the start asks for the
        // user and the password.
        PrepareStarterData(dir.filePath(QStringLiteral("data")), Env, {});
        TStarterRun starter(dir.filePath(QStringLiteral("data")));
        starter.Environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
        QVERIFY(starter.Start(TStarterRun::Program(), {}, WindowWait));
        QProcess& process = starter.Process();

        const QString user = Env.Value(QStringLiteral("TV_DEMO_USER"));
        for (int attempt = 1; attempt <= 3; ++attempt) {
            const QString login =
                starter.WaitForWindow(QStringLiteral("^Bejelentkezés$"), WindowWait);
            QVERIFY2(!login.isEmpty(), qPrintable(QStringLiteral("attempt %1").arg(attempt)));
            QVERIFY(TypeLogin(login, user, QStringLiteral("wrong-%1").arg(attempt), WindowWait));
            // Each failure is told in a box; the third one, the error
            // window, says that the program ends.
            const QString box =
                starter.WaitForWindow(attempt < 3 ? QStringLiteral("^A bejelentkezés sikertelen\\.")
                                                  : QStringLiteral("^Hiba történt"),
                                      WindowWait);
            QVERIFY2(
                !box.isEmpty(),
                qPrintable(QStringLiteral("attempt %1; windows: %2")
                               .arg(attempt)
                               .arg(VisibleWindowNames(starter.Pid()).join(QStringLiteral(", ")))));
            QTRY_VERIFY_WITH_TIMEOUT(FocusWindow(box), WindowWait);
            PressKeys({QStringLiteral("Return")});
        }

        QVERIFY2(process.waitForFinished(WindowWait),
                 qPrintable(QStringLiteral("still running; windows: ") +
                            VisibleWindowNames(starter.Pid()).join(QStringLiteral(", "))));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
    }
};

QTEST_MAIN(TestStarterEarlyEnd)
#include "tst_StarterEarlyEnd.moc"
