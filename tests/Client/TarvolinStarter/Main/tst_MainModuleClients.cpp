// ctest-label: x11
// ctest-requires: refenv
// ctest-timeout: 300
// The starter's main module logged in to the reference environment starts
// the demo client it has just installed under its debugger: a reportable
// exception of the client becomes a log line and a ticket, ignored ones
// become neither, and the end of the last client ends the starter.
#include "Client/TarvolinStarter/Main/MainModule.h"
#include "Client/TarvolinStarter/Main/StarterWindow.h"
#include "Common/Config/Config.h"
#include "Common/Debug/Debugger.h"
#include "Common/Environments/Environments.h"
#include "Support/ProgramPresenters.h"
#include "Support/RecordingPresenter.h"
#include "Support/RecordingStarterWindow.h"
#include "Support/RefEnv.h"
#include "Support/RefEnvLogin.h"
#include "Support/TempAppData.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QTest>

namespace {

constexpr int Wait = 120000;

// Records the request to end the application instead of ending it.
class TTestedModule : public TMainModule {
public:
    using TMainModule::TMainModule;
    int Terminations = 0;

protected:
    void TerminateApplication() override { ++Terminations; }
};

QSet<QString> FileNames(const QString& folder) {
    QSet<QString> names;
    for (const QString& name : QDir(folder).entryList(QDir::Files))
        names.insert(name);
    return names;
}

} // namespace

class TestMainModuleClients : public QObject {
    Q_OBJECT

private:
    TRefEnv Env;

    // The reference environment as the module's one environment.
    TEnvironment* AddEnvironment(TMainModule& module) const {
        TEnvironment* env = AddReferenceEnvironment(module, Env);
        env->SetDescription(QStringLiteral("Referencia környezet"));
        return env;
    }

    TRecordingPresenter& presenter = ProgramExceptionPresenter<TRecordingPresenter>();

private slots:
    void initTestCase() { QVERIFY2(Env.Load(), qPrintable(Env.Error())); }
    void init() { presenter.FShown.clear(); }

    // Started from the action while logged out: the login comes first, then
    // the client of this server runs supervised. Of its three caught
    // exceptions only the reportable one is logged and ticketed; its exit
    // ends the starter.
    void clientSupervised() {
        TTempAppData appData;
        TRefEnvLogin login(Env);
        qputenv("TARVOLIN_DEMO_SCENARIO", "wait:500,socket,oranetwork,caught,wait:500,quit");

        auto module = std::make_unique<TTestedModule>(appData.Folders());
        module->Ui().LoginPrompt = &login;
        TRecordingStarterWindow window;
        module->SetStarterWindow(&window);
        TEnvironment* env = AddEnvironment(*module);

        const QString serverTickets =
            Env.Value(QStringLiteral("TV_APPSERVER_DATA")) + QStringLiteral("/tickets");
        const QString localTickets = appData.Folders().GetPath(TPathHelper::piClientErrorRiports);
        const QSet<QString> before = FileNames(serverTickets);
        // A ticket counts once, whether still here or already uploaded.
        const auto newTickets = [&] {
            QSet<QString> names = FileNames(serverTickets) - before;
            for (const QString& name : FileNames(localTickets))
                if (!name.startsWith(QLatin1Char('.')))
                    names.insert(name);
            return names;
        };

        module->ActionStartTarvolin->trigger();
        QVERIFY2(presenter.FShown.isEmpty(), qPrintable(presenter.FShown.join(u'\n')));
        QVERIFY(module->Connected());
        QCOMPARE(window.Started.size(), 1);
        QCOMPARE(window.Rows, QStringList{login.User + QStringLiteral("@Referencia környezet")});
        const QString installed =
            TMainModule::ClientFileName(appData.Folders().GetPath(TPathHelper::piDownloadedFiles),
                                        env->SSHAddress(), env->DBSchema());
        QCOMPARE(window.Started.first()->FileName(), installed);

        QTRY_COMPARE_WITH_TIMEOUT(window.Exited.size(), 1, Wait);
        QCOMPARE(window.Exited.first(), window.Started.first());
        QCOMPARE(window.Log, (QStringList{QStringLiteral("Tarvolin indítása"),
                                          QStringLiteral("Tarvolin \"Elkapott demó hiba\" "
                                                         "(TDemoError) hiba mentése"),
                                          QStringLiteral("Tarvolin kilépett")}));
        QCOMPARE(module->Terminations, 1);
        QTRY_COMPARE_WITH_TIMEOUT(newTickets().size(), 1, Wait);
        QVERIFY2(presenter.FShown.isEmpty(), qPrintable(presenter.FShown.join(u'\n')));

        for (const QString& name : FileNames(serverTickets) - before)
            QFile::remove(serverTickets + QLatin1Char('/') + name);
        DestroyDebugger();
        module->SetStarterWindow(nullptr);
        module.reset();
        qunsetenv("TARVOLIN_DEMO_SCENARIO");
    }

    // Starting a client as another user logs in again; the first user's
    // client keeps running with its row. The starter ends with the second
    // of the two clients, not with the first.
    void secondUserWhileClientRuns() {
        TTempAppData appData;
        TRefEnvLogin login(Env);
        qputenv("TARVOLIN_DEMO_SCENARIO", "");

        auto module = std::make_unique<TTestedModule>(appData.Folders());
        module->Ui().LoginPrompt = &login;
        TRecordingStarterWindow window;
        module->SetStarterWindow(&window);
        AddEnvironment(*module);
        module->ActionStartTarvolin->trigger();
        QCOMPARE(window.Started.size(), 1);
        TDebuggedProcess* first = window.Started.first();
        QTRY_VERIFY_WITH_TIMEOUT(first->Id() != 0, Wait);

        login.User = Env.Value(QStringLiteral("TV_ADMIN_USER"));
        login.Password = Env.Value(QStringLiteral("TV_ADMIN_PASSWORD"));
        QVERIFY(module->ActionConnect->isEnabled());
        module->ActionConnect->trigger();
        QVERIFY2(presenter.FShown.isEmpty(), qPrintable(presenter.FShown.join(u'\n')));
        QCOMPARE(window.Started.size(), 2);
        TDebuggedProcess* second = window.Started.last();
        QCOMPARE(window.Rows, (QStringList{Env.Value(QStringLiteral("TV_DEMO_USER")) +
                                               QStringLiteral("@Referencia környezet"),
                                           login.User + QStringLiteral("@Referencia környezet")}));
        QVERIFY(first->IsRunning());
        QVERIFY(window.Exited.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(second->Id() != 0, Wait);

        first->Terminate();
        QTRY_COMPARE_WITH_TIMEOUT(window.Exited.size(), 1, Wait);
        QCOMPARE(window.Exited.first(), first);
        QCOMPARE(module->Terminations, 0);
        second->Terminate();
        QTRY_COMPARE_WITH_TIMEOUT(window.Exited.size(), 2, Wait);
        QCOMPARE(module->Terminations, 1);

        DestroyDebugger();
        module->SetStarterWindow(nullptr);
        module.reset();
        qunsetenv("TARVOLIN_DEMO_SCENARIO");
    }

    void administrationTool_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("entitled");
        QTest::newRow("administrator") << QStringLiteral("TV_ADMIN") << true;
        QTest::newRow("no admin right") << QStringLiteral("TV_DEMO") << false;
    }
    // The login installs the administration tool and the client's help for
    // an entitled user only; the tool then starts on its own, outside the
    // debugger.
    void administrationTool() {
        QFETCH(QString, user);
        QFETCH(bool, entitled);
        TTempAppData appData;
        TRefEnvLogin login(Env);
        login.User = Env.Value(user + QStringLiteral("_USER"));
        login.Password = Env.Value(user + QStringLiteral("_PASSWORD"));
        const QString report = appData.TempPath() + QStringLiteral("admin-report.txt");
        qputenv("TARVOLIN_ADMIN_REPORT", report.toLocal8Bit());

        auto module = std::make_unique<TTestedModule>(appData.Folders());
        module->Ui().LoginPrompt = &login;
        AddEnvironment(*module);
        QVERIFY(!module->ActionStartAdmin->isEnabled());
        QVERIFY(module->ConnectWithRetry(false));
        QVERIFY2(presenter.FShown.isEmpty(), qPrintable(presenter.FShown.join(u'\n')));
        QVERIFY(module->ActionConnect->isEnabled());
        QCOMPARE(module->ActionStartAdmin->isEnabled(), entitled);
        QVERIFY(QFileInfo::exists(module->HelpFolder() + QStringLiteral("/index.html")));
        const int supervised = Debugger().Count();
        module->ActionStartAdmin->trigger();
        QVERIFY2(presenter.FShown.isEmpty(), qPrintable(presenter.FShown.join(u'\n')));
        QCOMPARE(Debugger().Count(), supervised);
        if (entitled) {
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(report), Wait);
            QFile file(report);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY2(file.readAll().startsWith("Rendszerfelügyelet: "), qPrintable(report));
        } else {
            // The action did nothing: a started tool would have written by
            // the time a second login is done.
            module->Disconnect();
            QVERIFY(module->ConnectWithRetry(false));
            QVERIFY(!QFileInfo::exists(report));
        }

        module.reset();
        qunsetenv("TARVOLIN_ADMIN_REPORT");
    }
};

QTEST_MAIN(TestMainModuleClients)
#include "tst_MainModuleClients.moc"
