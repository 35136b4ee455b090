// ctest-label: gui
// ctest-timeout: 90
// The real executable with tickets waiting in its folder: while nobody is
// logged in, its sender's passes leave them alone, and the starter still
// ends promptly and cleanly with its sender running.
#include "Support/StarterRun.h"
#include "Support/TempAppData.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestStarterTickets : public QObject {
    Q_OBJECT
private slots:
    void keepsTicketsWhileLoggedOutAndEndsCleanly() {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("data/Tarvolin/Errors/"));
        QVERIFY(QDir().mkpath(folder));
        const QStringList names{QStringLiteral("tarvolin_hiba_20120315_140509_037.xml"),
                                QStringLiteral("tarvolin_hiba_20120315_140509_038.xml")};
        for (const QString& name : names)
            WriteWholeFile(folder + name, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                          "<TarvolinError/>\n");

        TStarterRun run(dir.filePath(QStringLiteral("data")), TStarterRun::Offscreen);
        QVERIFY(run.Start());
        QProcess& starter = run.Process();
        // Longer than the interval between two passes.
        QVERIFY(!starter.waitForFinished(12000));
        QCOMPARE(QDir(folder).entryList(QDir::Files, QDir::Name), names);

        QElapsedTimer ending;
        ending.start();
        QVERIFY(run.Terminate(10000));
        QVERIFY2(ending.elapsed() < 5000, qPrintable(QString::number(ending.elapsed())));
        QCOMPARE(starter.exitStatus(), QProcess::NormalExit);
        QCOMPARE(starter.exitCode(), 0);
        QCOMPARE(QDir(folder).entryList(QDir::Files, QDir::Name), names);
    }
};

QTEST_GUILESS_MAIN(TestStarterTickets)
#include "tst_StarterTickets.moc"
