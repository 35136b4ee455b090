// ctest-label: gui
// The real executable: starts offscreen, shows its main window, and ends
// cleanly when the session tells it to.
#include "Support/StarterRun.h"
#include "Support/TempAppData.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

class TestStarterProgram : public QObject {
    Q_OBJECT
private slots:
    void startsAndEndsCleanly() {
        QTemporaryDir dir;
        TStarterRun run(dir.filePath("data"), TStarterRun::Offscreen);
        QVERIFY(run.Start());
        QProcess& starter = run.Process();
        QVERIFY(!starter.waitForFinished(1500)); // runs its message loop
        QVERIFY(run.Terminate(10000));
        QCOMPARE(starter.exitStatus(), QProcess::NormalExit);
        QCOMPARE(starter.exitCode(), 0);
    }

    // The per-user data folder is the user's alone once the starter runs,
    // also when an earlier version left it readable to others.
    void dataFolderIsTheUsersAlone_data() {
        QTest::addColumn<bool>("existing");
        QTest::newRow("readable from an earlier version") << true;
        QTest::newRow("new") << false;
    }
    void dataFolderIsTheUsersAlone() {
        QFETCH(bool, existing);
        QTemporaryDir dir;
        const QString folder = dir.filePath("data/Tarvolin");
        if (existing) {
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
        }
        TStarterRun run(dir.filePath("data"), TStarterRun::Offscreen);
        QVERIFY(run.Start());
        QProcess& starter = run.Process();
        QTRY_COMPARE_WITH_TIMEOUT(FileMode(folder), 0700, 10000);
        QVERIFY(run.Terminate(10000));
        QCOMPARE(starter.exitCode(), 0);
        // Whatever it wrote there is the user's alone too.
        for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
            QVERIFY2(FileMode(folder + u'/' + name) == 0600, qPrintable(name));
    }
};

QTEST_GUILESS_MAIN(TestStarterProgram)
#include "tst_StarterProgram.moc"
