// ctest-label: integration
// ctest-timeout: 300
// Synchronisation against the reference application server: the packages it
// publishes for the starter, and test packages published by the test.
#include "Client/Common/Packages/PackagesClientService.h"
#include "Common/Environments/Environments.h"
#include "Common/Files/FileUtils.h"
#include "Common/Util/SysUtilsEx.h"
#include "Platform/Archive/SevenZip.h"
#include "Support/ArchiveMaker.h"
#include "Support/FolderTree.h"
#include "Support/RefEnv.h"
#include "Support/TempAppData.h"

#include <QDir>
#include <QDomDocument>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <QUuid>

namespace {

// Counts the downloads that reach the server.
class TCountingService : public TPackagesClientService {
public:
    using TPackagesClientService::TPackagesClientService;
    // Counts every call; tests set it back to 0 by hand before each step they measure.
    int Downloads = 0;
    // Counts the call and then passes it on unchanged, so a test can tell how many files were
    // really fetched.
    void DownLoadFile(const QString& name, const QString& version, const QString& fileName,
                      QIODevice& dest) override {
        ++Downloads;
        TPackagesClientService::DownLoadFile(name, version, fileName, dest);
    }
};

} // namespace

// The connection and proxy are opened once for the whole case; the data folder and package manager
// are made again for each test, and every manager shares the one proxy.
class TestPackageSyncRefEnv : public QObject {
    Q_OBJECT

    TRefEnv FEnv;
    std::unique_ptr<TDSConnection> FConnection;
    std::unique_ptr<TPackagesClient> FProxy;
    std::unique_ptr<TTempAppData> FData;
    std::unique_ptr<TClientPackageManager> FManager;
    // Points at the service of the manager that NewManager made last; each call replaces it, so
    // its count starts again at zero.
    TCountingService* FService = nullptr;
    // PATH as it was at the start; a test puts the engine folder in front of it, and cleanup puts
    // the saved value back.
    QString FPath;

    // Callers pass paths without a leading slash, so the folder path has to end with a separator;
    // an empty rel gives the download folder itself.
    QString Downloaded(const QString& rel = QString()) const {
        return FData->Folders().GetPath(TPathHelper::piDownloadedFiles) + rel;
    }
    // Binds a new counting service to the new manager before handing the manager back.
    std::unique_ptr<TClientPackageManager> NewManager() {
        auto manager = FData->Repository<TClientPackageManager>();
        FService = new TCountingService(FProxy.get(), manager.get());
        manager->SetClient(FService);
        return manager;
    }
    // Publishes the files (relative path -> content) as a package.
    void Publish(const QString& name, const QString& version, const TFileTree& files) {
        QTemporaryDir from;
        // The tree is written to a temporary folder and given to the publish helper together with
        // the server's data folder.
        WriteTree(from.path(), files);
        QVERIFY(PublishPackage(FEnv.Value(QStringLiteral("TV_APPSERVER_DATA")), name, version,
                               from.path(), QStringLiteral("teszt")));
    }
    // Publishes the catalogue entries as written: (file name, folder name, content).
    void PublishEntries(const QString& name, const QString& version,
                        const QList<std::tuple<QString, QString, QByteArray>>& entries) {
        // Each content goes into its own file, content0, content1 and so on, and the manifest
        // names it as its source; for two entries the sources are content0 and content1.
        QTemporaryDir from;
        QJsonArray manifest;
        int n = 0;
        for (const auto& [fileName, folder, content] : entries) {
            const QString source = QStringLiteral("content%1").arg(n++);
            WriteWholeFile(from.filePath(source), content);
            // Name and folder go into the manifest exactly as given, so odd or climbing names
            // reach the server's catalogue without change.
            manifest.append(
                QJsonObject{{"name", fileName}, {"folder", folder}, {"source", source}});
        }
        WriteWholeFile(from.filePath(QStringLiteral("manifest.json")),
                       QJsonDocument(manifest).toJson());
        QProcess p;
        // The server's own program publishes the manifest straight into its data folder.
        p.start(FEnv.Value(QStringLiteral("TV_APPSERVER_BIN")),
                {QStringLiteral("publish"), QStringLiteral("--data"),
                 FEnv.Value(QStringLiteral("TV_APPSERVER_DATA")), QStringLiteral("--name"), name,
                 QStringLiteral("--version"), version, QStringLiteral("--manifest"),
                 from.filePath(QStringLiteral("manifest.json"))});
        // Allows the publish up to 60 seconds.
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
    }
    static QString UniqueName() {
        // "Teszt-" followed by the first 8 hex digits of a new UUID, so packages from earlier runs
        // on the same server do not clash.
        return QStringLiteral("Teszt-") + QUuid::createUuid().toString(QUuid::Id128).left(8);
    }

private slots:
    void initTestCase() {
        // Stops the whole case with the loader's error text when the settings cannot be read.
        QVERIFY2(FEnv.Load(), qPrintable(FEnv.Error()));
        FConnection = std::make_unique<TDSConnection>();
        FConnection->HostName = FEnv.Value(QStringLiteral("TV_APPSERVER_HOST"));
        FConnection->Port = FEnv.Port(QStringLiteral("TV_APPSERVER_PORT"));
        FConnection->User = FEnv.Value(QStringLiteral("TV_DEMO_USER"));
        FConnection->Password = FEnv.Value(QStringLiteral("TV_DEMO_PASSWORD"));
        FConnection->Open();
        FProxy = std::make_unique<TPackagesClient>();
        FProxy->SetConnection(FConnection.get());
        FPath = GetEnvironmentVariable(QStringLiteral("PATH"));
    }
    void cleanupTestCase() {
        // The proxy is released before the connection it uses is closed.
        FProxy.reset();
        if (FConnection)
            FConnection->Close();
    }
    void init() {
        FData = std::make_unique<TTempAppData>();
        // Every test starts from an empty data folder with its own manager.
        FManager = NewManager();
    }
    void cleanup() {
        // PATH is set back before the manager and its folders go.
        SetEnvironmentVariable(QStringLiteral("PATH"), FPath);
        FManager.reset();
        FData.reset();
    }

    void firstSyncInstallsEveryPackageThenResetRemovesThem() {
        auto env = TItem::Create<TEnvironment>();
        env->SetSSHAddress(FEnv.Value(QStringLiteral("TV_SSH_HOST")));
        env->SetDBSchema(FEnv.Value(QStringLiteral("TV_DB_SCHEMA")));
        // The name is built from the environment's SSH address and schema together with the base
        // name, joined by backslashes.
        const QString client =
            TClientPackageManager::ServerSpecificPkgName(QStringLiteral("Tarvolin"), *env);
        const QString help =
            TClientPackageManager::ServerSpecificPkgName(QStringLiteral("TarvolinHelp"), *env);
        // Keyed as the server's catalogue keys them.
        QCOMPARE(client, QStringLiteral("127.0.0.1\\VELMAR_PROD\\Tarvolin"));

        // As the connect tasks do: the engine's package first, its folder first on PATH.
        FManager->UpdateClientPackage(QStringLiteral("7Zip"));
        const QString engineFolder = FManager->GetPackageFolder(QStringLiteral("7Zip"));
        QCOMPARE(engineFolder, Downloaded(QStringLiteral("7Zip")));
        PrependToPath(engineFolder);
        // With the folder first on PATH, the engine is looked up in the package that was just
        // installed.
        QCOMPARE(TSevenZipArchive::FindEngine(), engineFolder + QStringLiteral("/7zz"));
        for (const QString& name :
             {QStringLiteral("Oracle"), client, help, QStringLiteral("TarvolinAdmin")})
            FManager->UpdateClientPackage(name);
        // Five packages: the engine plus the four installed in the loop.
        QCOMPARE(FManager->Count(), 5);
        // At least one download for each of the five packages.
        QVERIFY(FService->Downloads >= 5);

        QVERIFY(QFileInfo(Downloaded(QStringLiteral("7Zip/7zz"))).isExecutable());
        QCOMPARE(FManager->GetPackageFolder(QStringLiteral("Oracle")),
                 Downloaded(QStringLiteral("Oracle")));
        QVERIFY(QFile::exists(Downloaded(QStringLiteral("Oracle/libpq.so.5"))));
        QVERIFY(
            QFileInfo(Downloaded(QStringLiteral("127.0.0.1/VELMAR_PROD/Tarvolin"))).isExecutable());
        QCOMPARE(Entries(Downloaded(QStringLiteral("127.0.0.1/VELMAR_PROD/Help"))),
                 (QStringList{"belepes.html", "index.html"}));
        QVERIFY(QFileInfo(FManager->FindLatestByName(QStringLiteral("TarvolinAdmin"))
                              ->Files()
                              .first()
                              ->Path())
                    .isExecutable());
        // The temporary folder is empty, so nothing from staging is left behind.
        QCOMPARE(Entries(FData->TempPath()), QStringList());
        // The catalogue file stores the name as it was sent.
        QVERIFY(ReadWholeFile(FData->FilePath(QStringLiteral("Packages.xml")))
                    .contains("<PkgName>127.0.0.1\\VELMAR_PROD\\Tarvolin</PkgName>"));

        // Equal versions with intact files download nothing, also after a new start.
        auto again = NewManager();
        // The new manager reads back the catalogue that the first one saved.
        again->Load();
        QCOMPARE(again->Count(), 5);
        for (const QString& name : {QStringLiteral("7Zip"), QStringLiteral("Oracle"), client, help,
                                    QStringLiteral("TarvolinAdmin")})
            again->UpdateClientPackage(name);
        // FService now belongs to the second manager, so this 0 covers only the re-check of all
        // five packages.
        QCOMPARE(FService->Downloads, 0);

        // The reset removes every package and saves an empty catalogue.
        SetEnvironmentVariable(QStringLiteral("PATH"), FPath);
        QStringList errors;
        // Reset errors are collected through this callback, and none are expected.
        again->OnResetError = [&](const std::exception& e) { errors << ExceptionMessage(e); };
        again->Reset();
        QCOMPARE(errors, QStringList());
        for (const QString& folder :
             {QStringLiteral("7Zip"), QStringLiteral("Oracle"),
              QStringLiteral("127.0.0.1/VELMAR_PROD"), QStringLiteral("TarvolinAdmin")})
            QVERIFY2(QDir(Downloaded(folder)).entryList(QDir::Files).isEmpty(), qPrintable(folder));
        // The help package's folder is removed completely, not only emptied.
        QVERIFY(!QFileInfo::exists(Downloaded(QStringLiteral("127.0.0.1/VELMAR_PROD/Help"))));
        QDomDocument doc;
        QVERIFY(doc.setContent(ReadWholeFile(FData->FilePath(QStringLiteral("Packages.xml")))));
        // The catalogue file still exists, but its enumerator element has no entries.
        QVERIFY(doc.documentElement()
                    .firstChildElement(QStringLiteral("TClientPackageEnumerator"))
                    .firstChildElement()
                    .isNull());
    }

    void newerVersionAndDamagedFileReinstall() {
        const QString name = UniqueName();
        Publish(name, QStringLiteral("1.9"),
                {{name + QStringLiteral("/app.bin"), "version 1.9"},
                 {name + QStringLiteral("/data.txt"), "data 1.9"}});
        FManager->UpdateClientPackage(name);
        QCOMPARE(ReadWholeFile(Downloaded(name + QStringLiteral("/app.bin"))),
                 QByteArray("version 1.9"));
        // Two downloads, one for each file of the package.
        QCOMPARE(FService->Downloads, 2);

        // A damaged checked file: the same version again.
        WriteWholeFile(Downloaded(name + QStringLiteral("/data.txt")), "damaged");
        FService->Downloads = 0;
        FManager->UpdateClientPackage(name);
        // One damaged file is enough to fetch both files of the same version again.
        QCOMPARE(FService->Downloads, 2);
        QCOMPARE(ReadWholeFile(Downloaded(name + QStringLiteral("/data.txt"))),
                 QByteArray("data 1.9"));

        // A newer version on the server (by the length of its text).
        Publish(name, QStringLiteral("1.10"),
                {{name + QStringLiteral("/app.bin"), "version 1.10"},
                 {name + QStringLiteral("/data.txt"), "data 1.10"}});
        FService->Downloads = 0;
        FManager->UpdateClientPackage(name);
        QCOMPARE(FService->Downloads, 2);
        QCOMPARE(ReadWholeFile(Downloaded(name + QStringLiteral("/app.bin"))),
                 QByteArray("version 1.10"));
        // The newer version replaces the older one rather than sitting beside it.
        QCOMPARE(FManager->FindByName(name).size(), 1);
        QCOMPARE(FManager->FindLatestByName(name)->Version(), QStringLiteral("1.10"));
    }

    void failingItemRollsBackEveryFile() {
        const QString name = UniqueName();
        Publish(name, QStringLiteral("1.0"),
                {{name + QStringLiteral("/a.txt"), "a 1.0"},
                 {name + QStringLiteral("/b.txt"), "b 1.0"},
                 {name + QStringLiteral("/pages/pages.7z"), "7z\xBC\xAF\x27\x1C damaged"}});
        // The third entry makes the install throw; neither the package's files nor a catalogue
        // file may remain.
        QVERIFY_THROWS_EXCEPTION(ECustom, FManager->UpdateClientPackage(name));
        QVERIFY(!QFile::exists(Downloaded(name + QStringLiteral("/a.txt"))));
        QVERIFY(!QFile::exists(FData->FilePath(QStringLiteral("Packages.xml"))));

        Publish(name, QStringLiteral("1.0"),
                {{name + QStringLiteral("/a.txt"), "a 1.0"},
                 {name + QStringLiteral("/b.txt"), "b 1.0"}});
        // A fresh manager that loads its state from disk, so the failed attempt leaves nothing in
        // memory either.
        FManager = NewManager();
        FManager->Load();
        FManager->UpdateClientPackage(name);
        // The catalogue as it stood after the good install, kept to compare with after the failing
        // one.
        const QByteArray catalogue = ReadWholeFile(FData->FilePath(QStringLiteral("Packages.xml")));
        Publish(name, QStringLiteral("1.1"),
                {{name + QStringLiteral("/a.txt"), "a 1.1"},
                 {name + QStringLiteral("/b.txt"), "b 1.1"},
                 {name + QStringLiteral("/pages/pages.7z"), "7z\xBC\xAF\x27\x1C damaged"}});
        // The failing 1.1 leaves the 1.0 files in place, the catalogue unchanged and the temporary
        // folder empty.
        QVERIFY_THROWS_EXCEPTION(ECustom, FManager->UpdateClientPackage(name));
        QCOMPARE(ReadWholeFile(Downloaded(name + QStringLiteral("/a.txt"))), QByteArray("a 1.0"));
        QCOMPARE(ReadWholeFile(Downloaded(name + QStringLiteral("/b.txt"))), QByteArray("b 1.0"));
        // The archive's folder was made while staging; nothing was unpacked into it.
        QCOMPARE(Entries(Downloaded(name + QStringLiteral("/pages"))), QStringList());
        QCOMPARE(Entries(Downloaded(name)), (QStringList{"a.txt", "b.txt", "pages"}));
        QCOMPARE(ReadWholeFile(FData->FilePath(QStringLiteral("Packages.xml"))), catalogue);
        QCOMPARE(Entries(FData->TempPath()), QStringList());
    }

    // A catalogue whose names would put files outside the package folder:
    // refused before anything changes; an honest package beside it installs.
    void hostileNamesTouchNothing_data() {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("folder"); // "<outside>": a rooted folder outside
        QTest::addColumn<QString>("victim"); // relative to the per-user folder, or absolute
        // The folder is replaced by an absolute path under the system temp folder.
        QTest::newRow("rooted folder") << "x.txt"
                                       << "<outside>"
                                       << "<outside>";
        // A backslash climb one level up out of the download folder.
        QTest::newRow("climbing folder") << "x.txt"
                                         << "..\\x"
                                         << "x";
        // Climbs two levels and aims at a file in the per-user folder.
        QTest::newRow("climbing further") << "Sessions.key"
                                          << "..\\..\\data"
                                          << "Sessions.key";
        // A tar archive whose folder is the package folder itself; unpacking it would put new.txt
        // straight into the download folder.
        QTest::newRow("archive in the package folder itself") << "x.tar"
                                                              << "."
                                                              << "Downloaded Files/new.txt";
        // The file name itself climbs, with no folder given.
        QTest::newRow("climbing file name") << "../x"
                                            << ""
                                            << "x";
    }
    void hostileNamesTouchNothing() {
        QFETCH(QString, fileName);
        QFETCH(QString, folder);
        QFETCH(QString, victim);
        // A unique path that does not exist yet, so any file found there afterwards came from this
        // install.
        const QString outside = QDir::tempPath() + QStringLiteral("/x-") +
                                QUuid::createUuid().toString(QUuid::Id128).left(12);
        if (folder == QLatin1String("<outside>"))
            folder = outside;
        const QString victimPath =
            victim == QLatin1String("<outside>") ? outside : FData->Path() + victim;
        // An honest package is in place before.
        const QString honest = UniqueName();
        Publish(honest, QStringLiteral("1.0"), {{honest + QStringLiteral("/a.txt"), "a 1.0"}});
        FManager->UpdateClientPackage(honest);
        // Its settle (in the background) is over before the picture is taken.
        FManager->Discarder()->Wait();
        // The whole per-user tree, folders included, to compare with after the refusal.
        const TFileTree before = ReadTreeWithFolders(FData->Path());
        const QByteArray catalogue = ReadWholeFile(FData->FilePath(QStringLiteral("Packages.xml")));

        const QString hostile = UniqueName();
        // The tar rows get a real archive holding new.txt; the other rows get plain bytes.
        const QByteArray content = fileName.endsWith(QStringLiteral(".tar"))
                                       ? MakeTar({{"new.txt", '0', "new", {}}})
                                       : QByteArray("hostile");
        // An honest entry comes first, so the refusal has to happen before even good.txt is
        // written.
        PublishEntries(
            hostile, QStringLiteral("1.0"),
            {{QStringLiteral("good.txt"), hostile, "good"}, {fileName, folder, content}});
        try {
            FManager->UpdateClientPackage(hostile);
            QFAIL("the catalogue was accepted");
        } catch (const ECustom& e) {
            // The title names the package, and the message must name the offending file.
            QCOMPARE(e.Title(), QStringLiteral("A ") + hostile + QStringLiteral(" csomag hibás."));
            QVERIFY2(e.Message().contains(fileName), qPrintable(e.Message()));
        }
        QVERIFY(!QFileInfo::exists(victimPath));
        QVERIFY(!QFileInfo::exists(outside));
        // Nothing at all in the per-user tree may have changed.
        QCOMPARE(ReadTreeWithFolders(FData->Path()), before);
        QCOMPARE(ReadWholeFile(FData->FilePath(QStringLiteral("Packages.xml"))), catalogue);
        // The refused package never enters the manager's list, while the honest one stays listed.
        QVERIFY(FManager->FindByName(hostile).isEmpty());
        QCOMPARE(FManager->FindByName(honest).size(), 1);

        // An honest package beside it still installs.
        Publish(honest, QStringLiteral("1.1"), {{honest + QStringLiteral("/a.txt"), "a 1.1"}});
        // A refused catalogue does not block later updates of other packages.
        FManager->UpdateClientPackage(honest);
        QCOMPARE(ReadWholeFile(Downloaded(honest + QStringLiteral("/a.txt"))), QByteArray("a 1.1"));
        QVERIFY(!QFileInfo::exists(victimPath));
    }
};

// No GUI is needed, so the test runs with a core application.
QTEST_GUILESS_MAIN(TestPackageSyncRefEnv)
#include "tst_PackageSyncRefEnv.moc"
