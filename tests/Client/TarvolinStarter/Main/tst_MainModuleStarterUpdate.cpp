// ctest-label: x11
// ctest-requires: refenv
// ctest-timeout: 300
// A newer starter on the application server while a client runs: the next
// login stops with the refusal, nothing is downloaded, and the client keeps
// running.
#include "Client/TarvolinStarter/Main/MainModule.h"
#include "Client/TarvolinStarter/Main/StarterWindow.h"
#include "Common/Config/Config.h"
#include "Common/Debug/Debugger.h"
#include "Common/Environments/Environments.h"
#include "Common/Packages/PackageDeployer.h"
#include "Support/ProgramPresenters.h"
#include "Support/RecordingPresenter.h"
#include "Support/RecordingStarterWindow.h"
#include "Support/RefEnv.h"
#include "Support/RefEnvLogin.h"
#include "Support/TempAppData.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Two minutes in milliseconds, the limit for the client's process id to appear.
constexpr int Wait = 120000;

// A main module whose TerminateApplication does nothing, so the module cannot end the test
// process.
class TTestedModule : public TMainModule {
public:
    using TMainModule::TMainModule;

protected:
    void TerminateApplication() override {}
};

} // namespace

class TestMainModuleStarterUpdate : public QObject {
    Q_OBJECT

    TRefEnv Env;

    // Registered as the program's exception presenter, so errors shown by the module are recorded
    // here; init clears it for each test.
    TRecordingPresenter& presenter = ProgramExceptionPresenter<TRecordingPresenter>();

private slots:
    // Without the reference environment loaded, no test in this class runs, and its error text is
    // reported.
    void initTestCase() { QVERIFY2(Env.Load(), qPrintable(Env.Error())); }
    void init() { presenter.Clear(); }

    void RefusedWhileClientRuns() {
        // An application server of this test's own with the reference
        // packages; the newer starter is published there only.
        QTemporaryDir serverDir;
        // The packages are copied into a folder of this test's own, so publishing the newer
        // starter leaves the shared server data untouched.
        QProcess copy;
        copy.start(QStringLiteral("cp"),
                   {QStringLiteral("-a"),
                    Env.Value(QStringLiteral("TV_APPSERVER_DATA")) + QStringLiteral("/packages"),
                    serverDir.path()});
        // The copy gets 60 seconds and must exit with code 0.
        QVERIFY(copy.waitForFinished(60000) && copy.exitCode() == 0);
        TPrivateAppServer server;
        QVERIFY(server.Start(Env, serverDir.path()));

        TTempAppData appData;
        TRefEnvLogin login(Env);
        // Set empty for the test and removed again at its end.
        qputenv("TARVOLIN_DEMO_SCENARIO", "");

        auto module = std::make_unique<TTestedModule>(appData.Folders());
        module->Ui().LoginPrompt = &login;
        TRecordingStarterWindow window;
        module->SetStarterWindow(&window);
        // The reference environment is pointed at this test's private server port.
        AddReferenceEnvironment(*module, Env)->SetDataSnapPort(server.Port());

        // The first start must show no error and start exactly one client through the recording
        // window.
        module->ActionStartTarvolin->trigger();
        QCOMPARE(presenter.Shown.size(), 0);
        QCOMPARE(window.Started.size(), 1);
        TDebuggedProcess* client = window.Started.first();
        // Waits until the client has a process id, for at most Wait.
        QTRY_VERIFY_WITH_TIMEOUT(client->Id() != 0, Wait);

        // The newer starter is published only once the client runs; its file holds only
        // placeholder bytes.
        const QString published = serverDir.filePath(QStringLiteral("publish/TarvolinStarter"));
        QVERIFY(QDir().mkpath(published));
        {
            QFile file(published + QStringLiteral("/TarvolinStarter.exe"));
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("newer starter") > 0);
        }
        // Published with a version meant to be newer than the running starter's.
        QVERIFY(server.Publish(QStringLiteral("TarvolinStarter"), QStringLiteral("99.0.0.0"),
                               serverDir.filePath(QStringLiteral("publish"))));

        // A second login while the client still runs must bring up the refusal instead of an
        // update.
        QVERIFY(module->ActionConnect->isEnabled());
        module->ActionConnect->trigger();
        QCOMPARE(presenter.Shown.size(), 1);
        QCOMPARE(presenter.Shown.first().Title,
                 QStringLiteral("Az Indítópult frissítése nem lehetséges, amíg futnak programok."));
        QCOMPARE(presenter.Shown.first().Text,
                 QStringLiteral("Az Indítópultból elérhető újabb verzió, de annak frissítése nem "
                                "lehetséges addig, amíg futnak a háttérben Tarvolin Kliens "
                                "programok.\r\nZárjon be minden futó Tarvolin alkalmazást, és "
                                "lépjen be újra."));
        // The login stops, yet the client keeps running.
        QVERIFY(!module->Connected());
        QVERIFY(client->IsRunning());
        // Nothing was downloaded, and the catalogue does not name the newer
        // starter.
        QCOMPARE(QDir(appData.Folders().GetPath(TPathHelper::piTempData))
                     .entryList(QDir::Files | QDir::NoDotAndDotDot),
                 QStringList());
        // The catalogue is reloaded from disk, so the check sees what was stored and not what is
        // held in memory.
        module->PackageManager->Load();
        QVERIFY(module->PackageManager->FindByName(QStringLiteral("TarvolinStarter")).isEmpty());

        // The debugger goes first, then the window is detached from the module, and only then is
        // the module destroyed, while the window still exists.
        DestroyDebugger();
        module->SetStarterWindow(nullptr);
        module.reset();
        qunsetenv("TARVOLIN_DEMO_SCENARIO");
    }
};

QTEST_MAIN(TestMainModuleStarterUpdate)
#include "tst_MainModuleStarterUpdate.moc"
