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

    // An environment file that cannot be read: the starter runs with the
    // built-in environment, and the file is kept beside it, as it was, under
    // a name that says so.
    void keepsAnUnreadableEnvironmentFile() {
        QTemporaryDir dir;
        const QString folder = dir.filePath("data/Tarvolin/");
        QVERIFY(QDir().mkpath(folder));
        const QByteArray damaged = "<?xml version=\"1.0\"?><TEnvironments version=";
        WriteWholeFile(folder + "Environments.xml", damaged);
        TStarterRun run(dir.filePath("data"), TStarterRun::Offscreen);
        QVERIFY(run.Start());
        QTRY_VERIFY_WITH_TIMEOUT(
            ReadWholeFile(folder + "Environments.xml").contains("<Id>Production</Id>"), 20000);
        QVERIFY(run.Terminate(10000));
        QCOMPARE(run.Process().exitCode(), 0);
        const QStringList kept =
            QDir(folder).entryList({"Environments.xml.damaged-*"}, QDir::Files | QDir::Hidden);
        QCOMPARE(kept.size(), 1);
        QCOMPARE(ReadWholeFile(folder + kept.first()), damaged);
    }
};

QTEST_GUILESS_MAIN(TestStarterProgram)
#include "tst_StarterProgram.moc"
