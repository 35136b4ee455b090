// ctest-label: x11
// ctest-requires: refenv
// ctest-timeout: 300
// The real executable on a display against the reference environment: the
// user logs in, the starter installs and starts the client under its
// debugger, the client's error becomes a ticket, the same error raised in a
// loop one more ticket only, and when the client ends the starter ends too.
#include "Support/RefEnv.h"
#include "Support/StarterRun.h"

#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

class TestStarterClientRun : public QObject {
    Q_OBJECT

private:
    TRefEnv Env;

private slots:
    void initTestCase() { QVERIFY2(Env.Load(), qPrintable(Env.Error())); }

    void loginStartsSupervisedClient() {
        QTemporaryDir dir;
        // The environment and the last login, as an earlier run leaves them.
        const TStarterData data =
            PrepareStarterData(dir.filePath(QStringLiteral("data")), Env,
                               {.Password = Env.Value(QStringLiteral("TV_DEMO_PASSWORD")),
                                .ExitAfterLastProcessExit = true});
        const QString localTickets = data.LocalTickets;
        QVERIFY(localTickets.startsWith(dir.path()));
        const QString serverTickets =
            Env.Value(QStringLiteral("TV_APPSERVER_DATA")) + QStringLiteral("/tickets");
        const QSet<QString> before = FileNames(serverTickets);

        TStarterRun run(dir.filePath(QStringLiteral("data")));
        run.Environment.insert("XDG_RUNTIME_DIR", dir.path());
        run.Environment.insert("TARVOLIN_DEMO_SCENARIO",
                               "wait:1500,caught,throws:500,wait:1000,quit");
        QVERIFY(run.Start());
        QProcess& starter = run.Process();

        // The login dialog comes up with the last login; only the password
        // is asked.
        const QString login = run.WaitForWindow(QStringLiteral("^Bejelentkezés$"), 30000);
        QVERIFY(!login.isEmpty());
        EnterPassword(login, Env.Value(QStringLiteral("TV_DEMO_PASSWORD")));

        // The client runs its scenario and ends; so does the starter.
        QVERIFY2(starter.waitForFinished(180000),
                 qPrintable(QString::fromUtf8(starter.readAllStandardError())));
        QCOMPARE(starter.exitStatus(), QProcess::NormalExit);
        QCOMPARE(starter.exitCode(), 0);
        const QString client = data.DownloadedFiles + Env.Value(QStringLiteral("TV_SSH_HOST")) +
                               QLatin1Char('/') + Env.Value(QStringLiteral("TV_DB_SCHEMA")) +
                               QStringLiteral("/Tarvolin");
        QVERIFY2(QFileInfo::exists(client), qPrintable(client));
        // The client's error became one ticket, and its 500 identical ones
        // one more, here or already uploaded.
        const QSet<QString> tickets = (FileNames(serverTickets) - before) + FileNames(localTickets);
        QCOMPARE(tickets.size(), 2);
        for (const QString& name : FileNames(serverTickets) - before)
            QFile::remove(serverTickets + QLatin1Char('/') + name);
    }
};

QTEST_MAIN(TestStarterClientRun)
#include "tst_StarterClientRun.moc"
