// ctest-label: unit
// ctest-timeout: 120
// The starter's check for a newer version of itself on the server.
#include "../../Common/Packages/FakePackagesService.h"
#include "Client/TarvolinStarter/Packages/StarterUpdate.h"
#include "Client/TarvolinStarter/Packages/TarvolinStarterSelfUpdater.h"
#include "Common/Config/Config.h"
#include "Common/Util/MessageDialogs.h"
#include "Platform/Process/HandOver.h"
#include "Support/RecordingPresenter.h"
#include "Support/TempAppData.h"

#include <QDir>
#include <QTest>

namespace {

// Stands in for the hand-over system and records each process call as one string, with the fields
// joined by '|', so a test can compare everything the updater tried to start against a single
// expected line. File replacement and deletion do nothing, and IsElevated always answers false.
class TRecordingSystem : public IHandOverSystem {
public:
    QStringList Calls;
    void WaitForProcess(pid_t pid) override { Calls << QStringLiteral("wait %1").arg(pid); }
    void StartProcess(const QString& file, const QStringList& arguments) override {
        // For example, StartProcess("/t/TarvolinStarter.exe", {"-update", "-PID=4711"}) records
        // "start|/t/TarvolinStarter.exe|-update|-PID=4711".
        Calls << (QStringList{QStringLiteral("start"), file} + arguments).join(QLatin1Char('|'));
    }
    void StartElevatedProcess(const QString& file, const QStringList& arguments) override {
        Calls << (QStringList{QStringLiteral("elevated"), file} + arguments).join(QLatin1Char('|'));
    }
    // Left empty so the hand-over never touches real files; the tests check only the calls and
    // what the updater itself wrote.
    void ReplaceFile(const QString&, const QString&) override {}
    void DeleteFile(const QString&) override {}
    bool IsElevated() const override { return false; }
};

} // namespace

// Each test function and data row runs against fresh temporary application data and a fresh fake
// package server, both created in init.
class TestStarterUpdate : public QObject {
    Q_OBJECT
    std::unique_ptr<TTempAppData> FData;
    // This is the fake server. Its Downloads counter and its FailDownloadOf setting let tests tell
    // whether a download happened and force one to break.
    std::unique_ptr<TFakePackagesService> FServer;
    // Records the information boxes the updater shows. It is a plain member that outlives rows, so
    // init clears it.
    TRecordingDialogs FDialogs;

    // Each call returns a separate manager over the same temporary repository. A manager made
    // after another has saved therefore reads the stored state afresh.
    std::unique_ptr<TClientPackageManager> NewManager() {
        auto manager = FData->Repository<TClientPackageManager>();
        manager->SetClient(FServer.get());
        return manager;
    }
    // The published file's content is "starter <version>", so reading the written executable later
    // tells which version arrived.
    void PublishStarter(const QString& version) {
        FServer->Publish(StarterPackageName, version,
                         {{StarterFileName, TFakePackagesService::TFile{
                                                "starter " + version.toUtf8(),
                                                QStringLiteral("TarvolinStarter"), "", "auto"}}});
    }
    // Load before Add keeps the records that are already there, and Save makes the new one visible
    // to managers created later.
    void AddLocalStarter(const QString& version, TDateTime deployDate) {
        auto manager = NewManager();
        manager->Load();
        manager->Add(StarterPackageName, version, QStringLiteral("local"), deployDate, deployDate);
        manager->Save();
    }

private slots:
    void init() {
        FData = std::make_unique<TTempAppData>();
        FServer = std::make_unique<TFakePackagesService>();
        FDialogs.Clear();
    }
    // Drops both objects, so the next row starts with no published packages and no local records.
    void cleanup() {
        FServer.reset();
        FData.reset();
    }

    // Whether the check installs, and how, by the versions, the running
    // clients, the executable's place and the user's rights.
    void Check_data() {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("clientsRun");
        QTest::addColumn<QString>("executable");
        QTest::addColumn<bool>("admin");
        QTest::addColumn<QString>("outcome");
        // Installed rows expect installation-folder behaviour although the context names
        // "/OPT/tarvolin/". The folder match must therefore ignore letter case.
        const QString installed = QStringLiteral("/opt/Tarvolin/TarvolinStarter.exe");
        const QString elsewhere = QStringLiteral("/srv/starter/TarvolinStarter.exe");
        // With no local record, any published version counts as newer.
        QTest::newRow("no record yet") << ""
                                       << "1.0.0.2" << false << elsewhere << false << "start";
        QTest::newRow("older") << "1.0.0.1"
                               << "1.0.0.2" << false << elsewhere << true << "start";
        QTest::newRow("installed, administrator")
            << "1.0.0.1"
            << "1.0.0.2" << false << installed << true << "elevated";
        QTest::newRow("installed, user") << "1.0.0.1"
                                         << "1.0.0.2" << false << installed << false << "user copy";
        // An equal or newer local version, or nothing published, means no download, no calls and
        // no termination.
        QTest::newRow("same") << "1.0.0.2"
                              << "1.0.0.2" << false << elsewhere << false << "";
        QTest::newRow("newer here") << "1.0.0.3"
                                    << "1.0.0.2" << false << elsewhere << false << "";
        QTest::newRow("not published") << ""
                                       << "" << false << elsewhere << false << "";
        // Running clients make the update refuse with ECanNotInstallTarvolinStarter before
        // anything is downloaded.
        QTest::newRow("clients run") << "1.0.0.1"
                                     << "1.0.0.2" << true << elsewhere << false << "refused";
    }
    void Check() {
        QFETCH(QString, local);
        QFETCH(QString, server);
        QFETCH(bool, clientsRun);
        QFETCH(QString, executable);
        QFETCH(bool, admin);
        QFETCH(QString, outcome);
        // The only use of this deploy date is the later check that the first deploy date survives
        // the update.
        const TDateTime deployed(40000.5);
        if (!local.isEmpty())
            AddLocalStarter(local, deployed);
        if (!server.isEmpty())
            PublishStarter(server);

        const QString temp = FData->Folders().GetPath(TPathHelper::piTempData);
        // The trailing slash lets the user-copy path be formed by plain concatenation.
        const QString userCopyFolder = FData->FilePath(QStringLiteral("Downloaded Files/"));
        TRecordingSystem system;
        TSelfUpdaterContext updaterContext;
        updaterContext.ExecutablePath = executable;
        updaterContext.InstallationFolder = QStringLiteral("/OPT/tarvolin/");
        updaterContext.TempFolder = temp;
        updaterContext.UserCopyFolder = userCopyFolder;
        // Reappears in every expected call as "-PID=4711".
        updaterContext.ProcessId = 4711;
        updaterContext.System = &system;
        updaterContext.Dialogs = &FDialogs;
        int terminations = 0;
        // Counts how often the updater ends the running program; an install must end it exactly
        // once.
        updaterContext.Terminate = [&] { ++terminations; };
        TTarvolinStarterSelfUpdater updater(updaterContext);
        auto manager = NewManager();
        // clientsRun is captured by value, so the check sees the row's flag.
        TStarterUpdateContext context{manager.get(), &updater, admin, [=] { return clientsRun; }};

        QString raised;
        try {
            // An install finishes by throwing EAbort after the hand-over, so reaching the catch
            // blocks is the normal path in those rows.
            UpdateStarterFromServer(context);
        } catch (const ECanNotInstallTarvolinStarter& e) {
            raised = QStringLiteral("refused");
            QCOMPARE(
                e.Title(),
                QStringLiteral("Az Indítópult frissítése nem lehetséges, amíg futnak programok."));
        } catch (const EAbort&) {
            raised = QStringLiteral("abort");
        }

        auto reloaded = NewManager();
        reloaded->Load();
        const QList<TPackage*> records = reloaded->FindByName(StarterPackageName);
        // No-install and refused rows leave calls, downloads and terminations untouched, and keep
        // the record count as it was: one if a local version was added, otherwise none.
        if (outcome.isEmpty() || outcome == QLatin1String("refused")) {
            QCOMPARE(raised, outcome);
            QVERIFY(system.Calls.isEmpty());
            QCOMPARE(FServer->Downloads, 0);
            QCOMPARE(records.size(), local.isEmpty() ? 0 : 1);
            QCOMPARE(terminations, 0);
            return;
        }
        QCOMPARE(raised, QStringLiteral("abort"));
        QCOMPARE(terminations, 1);
        // An administrator's elevated install shows two information boxes; the other install paths
        // show one.
        QCOMPARE(FDialogs.Information.size(), outcome == QLatin1String("elevated") ? 2 : 1);
        const QString handOver = temp + QStringLiteral("TarvolinStarter.exe");
        const QString userCopy = userCopyFolder + QStringLiteral("TarvolinStarter.exe");
        // The outcome name doubles as the recorded call kind. For example, "start" gives
        // "start|<temp>TarvolinStarter.exe|-update|-PID=4711|FileName=/srv/starter/TarvolinStarter.exe",
        // while the user copy is started directly with only "-PID=4711".
        const QString expected =
            outcome == QLatin1String("user copy")
                ? QStringList{"start", userCopy, "-PID=4711"}.join('|')
                : QStringList{outcome, handOver, "-update", "-PID=4711", "FileName=" + executable}
                      .join('|');
        QCOMPARE(system.Calls, QStringList{expected});
        const QString written = outcome == QLatin1String("user copy") ? userCopy : handOver;
        QCOMPARE(ReadWholeFile(written), "starter " + server.toUtf8());
        // The download itself is gone.
        const QStringList left = QDir(temp).entryList(QDir::Files | QDir::Hidden);
        // The hand-over copy is the only file left in temp, because the started process runs from
        // it. The user copy leaves temp empty.
        QCOMPARE(left, outcome == QLatin1String("user copy") ? QStringList{}
                                                             : QStringList{"TarvolinStarter.exe"});
        // One record, of the server's version, keeping the first deploy date.
        QCOMPARE(records.size(), 1);
        // The update replaces the version on the existing record rather than adding a second one,
        // so the count stays 1 and the deploy date stays the one first recorded.
        QCOMPARE(records.front()->Version(), server);
        QCOMPARE(records.front()->Count(), 1);
        if (!local.isEmpty())
            QCOMPARE(records.front()->DeployDate().Value(), deployed.Value());
    }

    // A download that breaks off installs nothing and leaves no file; nor
    // does one that is not the program the server's catalogue names (its
    // checksum differs, or the catalogue gives none): nothing runs it, by
    // an administrator's update least of all.
    void FailedDownloadChangesNothing_data() {
        // reason is a fragment the error message must contain. The empty string matches any
        // message, so the broken download only needs some error.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("reason");
        QTest::newRow("the download breaks off") << "break"
                                                 << "";
        QTest::newRow("another program arrived") << "damaged"
                                                 << "ellenőrzőösszege";
        QTest::newRow("no checksum in the catalogue") << "unknown"
                                                      << "ellenőrzőösszegét";
    }
    void FailedDownloadChangesNothing() {
        QFETCH(QString, fault);
        QFETCH(QString, reason);
        AddLocalStarter(QStringLiteral("1.0.0.1"), TDateTime(40000.5));
        if (fault == QLatin1String("break")) {
            PublishStarter(QStringLiteral("1.0.0.2"));
            // Makes the fake server fail the download of exactly this file.
            FServer->FailDownloadOf = StarterFileName;
        } else {
            // The content never matches the catalogue: either a checksum differs from the one the
            // content has, or none is given at all.
            FServer->Publish(
                StarterPackageName, QStringLiteral("1.0.0.2"),
                {{StarterFileName,
                  TFakePackagesService::TFile{
                      "a program of somebody else's", QStringLiteral("TarvolinStarter"), "",
                      fault == QLatin1String("damaged")
                          ? QStringLiteral("0123456789abcdef0123456789abcdef")
                          : QString()}}});
        }
        TRecordingSystem system;
        TSelfUpdaterContext updaterContext;
        updaterContext.ExecutablePath = QStringLiteral("/srv/TarvolinStarter.exe");
        updaterContext.InstallationFolder = QStringLiteral("/opt/Tarvolin/");
        updaterContext.TempFolder = FData->Folders().GetPath(TPathHelper::piTempData);
        updaterContext.UserCopyFolder = FData->FilePath(QStringLiteral("Downloaded Files/"));
        updaterContext.ProcessId = 4711;
        updaterContext.System = &system;
        updaterContext.Dialogs = &FDialogs;
        TTarvolinStarterSelfUpdater updater(updaterContext);
        auto manager = NewManager();
        // Not an administrator and no clients running, so only the download fault can stop the
        // update.
        TStarterUpdateContext context{manager.get(), &updater, false, [] { return false; }};
        QString message;
        try {
            UpdateStarterFromServer(context);
        } catch (const ECustom& e) {
            message = e.Message();
        }
        // The failure must surface as an ECustom with a message. No process is started, no box is
        // shown, temp stays empty and the stored version stays 1.0.0.1.
        QVERIFY(!message.isEmpty());
        QVERIFY2(message.contains(reason), qPrintable(message));
        QVERIFY(system.Calls.isEmpty());
        QCOMPARE(FDialogs.Information.size(), 0);
        QCOMPARE(QDir(updaterContext.TempFolder).entryList(QDir::Files | QDir::Hidden),
                 QStringList{});
        auto reloaded = NewManager();
        reloaded->Load();
        QCOMPARE(reloaded->FindLatestByName(StarterPackageName)->Version(),
                 QStringLiteral("1.0.0.1"));
    }
};

// Runs without a GUI application; these tests drive the updater only through fakes.
QTEST_GUILESS_MAIN(TestStarterUpdate)
#include "tst_StarterUpdate.moc"
