// ctest-label: x11
// ctest-timeout: 120
// The real executable shows its errors in the error window: a machine
// configuration file that cannot be read stops the start with the window.
#include "Platform/Debug/X11Windows.h"
#include "Support/StarterRun.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestErrorFormProgram : public QObject {
    Q_OBJECT
private slots:
    void startErrorAppearsInTheErrorWindow() {
        QVERIFY(HasWindowSystem());
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The program reads its machine configuration next to itself.
        const QString program = dir.filePath("TarvolinStarter");
        QVERIFY(QFile::copy(TStarterRun::Program(), program));
        QFile config(dir.filePath("Tarvolin.xml"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write("<Tarvolin><Path><Temp>/tmp</Path>");
        config.close();

        TStarterRun run(dir.filePath("data"));
        QVERIFY(run.Start(program));
        QProcess& starter = run.Process();
        const auto pid = static_cast<uint32_t>(run.Pid());
        TWindowHandle window = 0;
        QTRY_VERIFY_WITH_TIMEOUT((window = FindProcessTopWindow(pid)) != 0, 30000);
        // The error window's client area, not a small message box.
        QImage image;
        QTRY_VERIFY_WITH_TIMEOUT(GrabWindowClientArea(window, image), 10000);
        QVERIFY2(image.width() >= 585 && image.height() >= 217,
                 qPrintable(QStringLiteral("%1x%2").arg(image.width()).arg(image.height())));
        // Waiting in the window: the start goes no further.
        QCOMPARE(starter.state(), QProcess::Running);
        QVERIFY(run.Terminate(20000));
        QCOMPARE(starter.exitStatus(), QProcess::NormalExit);
        QCOMPARE(starter.exitCode(), 1);
    }
};

QTEST_GUILESS_MAIN(TestErrorFormProgram)
#include "tst_ErrorFormProgram.moc"
