// ctest-label: x11
// ctest-timeout: 400
// The real executable twice: the second copy shows its information box,
// captioned with the application's title, brings the first one's main
// window up and ends with exit code 0; the first runs on.
#include "Support/StarterRun.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Generous: the sanitized build starts several times slower, and tests run
// side by side.
constexpr int Wait = 90000;

} // namespace

class TestStarterSingleInstance : public QObject {
    Q_OBJECT
private slots:
    void secondCopyEndsAndShowsFirst() {
        QTemporaryDir dir;
        const QString data = dir.filePath(QStringLiteral("data"));

        // The starters' diagnostics go to the test's output, where a failed
        // run shows them.
        TStarterRun first(data);
        first.Process().setProcessChannelMode(QProcess::ForwardedChannels);
        QVERIFY(first.Start(TStarterRun::Program(), {}, Wait));
        // The first copy asks for a login; its main window stays hidden.
        // (The start-up caption comes and goes before the dialog: the wait is
        // for the dialog itself.)
        QTRY_VERIFY_WITH_TIMEOUT(
            first.Process().state() != QProcess::Running ||
                !VisibleWindowNames(first.Pid())
                     .filter(QRegularExpression(QStringLiteral("^Bejelentkezés( |$)")))
                     .isEmpty(),
            Wait);
        QCOMPARE(first.Process().state(), QProcess::Running);
        QVERIFY(!VisibleWindowNames(first.Pid()).contains(QStringLiteral("Tarvolin - Indítópult")));

        TStarterRun second(data);
        second.Process().setProcessChannelMode(QProcess::ForwardedChannels);
        QVERIFY(second.Start(TStarterRun::Program(), {}, Wait));
        QString box;
        QVERIFY(!(box = second.WaitForWindow(QString(), Wait)).isEmpty());
        QVERIFY(second.Process().state() == QProcess::Running); // waits for the OK
        // Its caption is the application's title.
        QCOMPARE(WindowName(box), QStringLiteral("Tarvolin - Indítópult"));
        // The key goes to the focused window: the box, not the first copy's
        // login dialog.
        QTRY_VERIFY_WITH_TIMEOUT(FocusWindow(box), Wait);
        PressKeys({QStringLiteral("Return")});
        QVERIFY(second.Process().waitForFinished(Wait));
        QCOMPARE(second.Process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.Process().exitCode(), 0);

        // The running copy came to the front and runs on.
        QTRY_VERIFY_WITH_TIMEOUT(
            VisibleWindowNames(first.Pid()).contains(QStringLiteral("Tarvolin - Indítópult")),
            Wait);
        QCOMPARE(first.Process().state(), QProcess::Running);
        QVERIFY(first.Terminate(Wait));
        QCOMPARE(first.Process().exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestStarterSingleInstance)
#include "tst_StarterSingleInstance.moc"
