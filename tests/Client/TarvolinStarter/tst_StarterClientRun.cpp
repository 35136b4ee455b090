// ctest-label: x11
// ctest-requires: refenv
// ctest-timeout: 300
// The real executable on a display against the reference environment: the
// user logs in, the starter installs and starts the client under its
// debugger, the client's error becomes a ticket, and when the client ends
// the starter ends too.
#include "Client/TarvolinStarter/Main/MainModule.h"
#include "Common/Config/Config.h"
#include "Common/Environments/Environments.h"
#include "Common/Session/Sessions.h"
#include "Support/RefEnv.h"
#include "Support/RefEnvLogin.h"
#include "Support/StarterRun.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

namespace {

QSet<QString> FileNames(const QString& folder) {
    QSet<QString> names;
    for (const QString& name : QDir(folder).entryList(QDir::Files))
        if (!name.startsWith(QLatin1Char('.')))
            names.insert(name);
    return names;
}

} // namespace

class TestStarterClientRun : public QObject {
    Q_OBJECT

private:
    TRefEnv Env;

private slots:
    void initTestCase() { QVERIFY2(Env.Load(), qPrintable(Env.Error())); }

    void loginStartsSupervisedClient() {
        QTemporaryDir dir;
        const QByteArray previousData = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toLocal8Bit());
        ReloadConfiguration();
        const QString user = Env.Value(QStringLiteral("TV_DEMO_USER"));
        {
            // The environment and the last login, as an earlier run leaves them.
            TMainModule module;
            AddReferenceEnvironment(module, Env);
            module.Environments->Save();
            module.Sessions->ActivateSession(QStringLiteral("Referencia"), user,
                                             Env.Value(QStringLiteral("TV_DEMO_PASSWORD")));
            module.Sessions->Save();
        }
        const QString localTickets = PathHelper().GetPath(TPathHelper::piClientErrorRiports);
        QVERIFY(localTickets.startsWith(dir.path()));
        const QString serverTickets =
            Env.Value(QStringLiteral("TV_APPSERVER_DATA")) + QStringLiteral("/tickets");
        const QSet<QString> before = FileNames(serverTickets);

        TStarterRun run(QString(), TStarterRun::OnDisplay);
        run.Environment.insert("XDG_RUNTIME_DIR", dir.path());
        run.Environment.insert("TARVOLIN_DEMO_SCENARIO", "wait:1500,caught,wait:1000,quit");
        QVERIFY(run.Start());
        QProcess& starter = run.Process();
        const qint64 pid = starter.processId();

        // The login dialog comes up with the last login; only the password
        // is asked.
        QTRY_VERIFY_WITH_TIMEOUT(!Windows(pid, QStringLiteral("^Bejelentkezés$")).isEmpty(), 30000);
        const QString login = Windows(pid, QStringLiteral("^Bejelentkezés$")).first();
        XDoTool({"windowactivate", "--sync", login});
        XDoTool({"windowfocus", "--sync", login});
        XDoTool({"type", "--delay", "20", Env.Value(QStringLiteral("TV_DEMO_PASSWORD"))});
        XDoTool({"key", "Return"});

        // The client runs its scenario and ends; so does the starter.
        QVERIFY2(starter.waitForFinished(180000),
                 qPrintable(QString::fromUtf8(starter.readAllStandardError())));
        QCOMPARE(starter.exitStatus(), QProcess::NormalExit);
        QCOMPARE(starter.exitCode(), 0);
        const QString client = PathHelper().GetPath(TPathHelper::piDownloadedFiles) +
                               Env.Value(QStringLiteral("TV_SSH_HOST")) + QLatin1Char('/') +
                               Env.Value(QStringLiteral("TV_DB_SCHEMA")) +
                               QStringLiteral("/Tarvolin");
        QVERIFY2(QFileInfo::exists(client), qPrintable(client));
        // The client's error became one ticket, here or already uploaded.
        const QSet<QString> tickets = (FileNames(serverTickets) - before) + FileNames(localTickets);
        QCOMPARE(tickets.size(), 1);
        for (const QString& name : FileNames(serverTickets) - before)
            QFile::remove(serverTickets + QLatin1Char('/') + name);

        qputenv("XDG_DATA_HOME", previousData);
        ReloadConfiguration();
    }
};

QTEST_MAIN(TestStarterClientRun)
#include "tst_StarterClientRun.moc"
