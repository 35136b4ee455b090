// ctest-label: unit
// ctest-timeout: 120
#include "Common/Environments/Environments.h"
#include "Common/Files/FileStreams.h"
#include "Common/Files/FileUtils.h"
#include "Common/Installer/InstallerJournal.h"
#include "Common/Repository/ObjXmlPersist.h"
#include "FakePackagesService.h"
#include "Support/ArchiveMaker.h"
#include "Support/TempAppData.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDomDocument>
#include <QTest>

namespace {

using TFile = TFakePackagesService::TFile;

// Collects the tag names of the direct element children, in document order; an element without
// children gives an empty list.
QStringList ChildNames(const QDomElement& e) {
    QStringList names;
    for (QDomElement c = e.firstChildElement(); !c.isNull(); c = c.nextSiblingElement())
        names << c.tagName();
    return names;
}

} // namespace

// Each test gets fresh temporary app data, a fresh fake server and a manager in init; cleanup
// releases them in the reverse order, so the manager goes before the server it was given.
class TestPackageSync : public QObject {
    Q_OBJECT

    std::unique_ptr<TTempAppData> FData;
    std::unique_ptr<TFakePackagesService> FServer;
    std::unique_ptr<TClientPackageManager> FManager;
    // Downloaded joins paths by plain concatenation, so relative paths are appended directly to
    // this folder path.
    QString FDownloaded;
    // Both archives are built once in initTestCase and shared by every test that publishes a help
    // package.
    QByteArray FHelpArchive;
    QByteArray FNewerHelpArchive;

    QString Downloaded(const QString& rel) const { return FDownloaded + rel; }

    // Publishes three files in one folder. The client file's content varies with exe, and the
    // map's content contains the version, so the installed version can be read from disk.
    // readme.txt has an empty announced hash, and the decision rows treat its loss as no reason to
    // reinstall.
    void PublishTarvolin(const QString& version, const QByteArray& exe = "client v1") {
        FServer->Publish(
            QStringLiteral("Tarvolin"), version,
            {{QStringLiteral("Tarvolin"),
              TFile{exe, QStringLiteral("gw\\SCHEMA"), "client", "auto"}},
             {QStringLiteral("Tarvolin.map"),
              TFile{"map " + version.toUtf8(), QStringLiteral("gw\\SCHEMA"), "map", "auto"}},
             {QStringLiteral("readme.txt"),
              TFile{"unchecked", QStringLiteral("gw\\SCHEMA"), "", ""}}});
    }
    // The manager is not loaded here; tests that need the saved catalogue call Load themselves.
    std::unique_ptr<TClientPackageManager> NewManager() {
        auto manager = FData->Repository<TClientPackageManager>();
        manager->SetClient(FServer.get());
        return manager;
    }

private slots:
    // The temporary directories are deleted at the end of this function, so only the archive bytes
    // are kept.
    void initTestCase() {
        // The help archive: two files in a folder of its own.
        QTemporaryDir dir;
        WriteWholeFile(dir.filePath(QStringLiteral("index.html")), "<html/>");
        WriteWholeFile(dir.filePath(QStringLiteral("page.html")), "<p/>");
        Make7z(dir.filePath(QStringLiteral("Help.7z")), dir.path(),
               {QStringLiteral("index.html"), QStringLiteral("page.html")});
        FHelpArchive = ReadWholeFile(dir.filePath(QStringLiteral("Help.7z")));
        QVERIFY(!FHelpArchive.isEmpty());
        // Its next version: one other file.
        QTemporaryDir newer;
        WriteWholeFile(newer.filePath(QStringLiteral("other.html")), "<b/>");
        Make7z(newer.filePath(QStringLiteral("Help.7z")), newer.path(),
               {QStringLiteral("other.html")});
        FNewerHelpArchive = ReadWholeFile(newer.filePath(QStringLiteral("Help.7z")));
        QVERIFY(!FNewerHelpArchive.isEmpty());
    }
    void init() {
        FData = std::make_unique<TTempAppData>();
        FServer = std::make_unique<TFakePackagesService>();
        FManager = NewManager();
        FDownloaded = FData->Folders().GetPath(TPathHelper::piDownloadedFiles);
    }
    // The manager is released before the server and the data it was built on.
    void cleanup() {
        FManager.reset();
        FServer.reset();
        FData.reset();
    }

    // A first sync should call Load once and download each of the three files once, the unchecked
    // readme included.
    void firstSyncInstallsAndSaves() {
        PublishTarvolin(QStringLiteral("1.0"));
        const TDateTime before = TDateTime::Now();
        FManager->UpdateClientPackage(QStringLiteral("Tarvolin"));
        QCOMPARE(FServer->Loads, 1);
        QCOMPARE(FServer->Downloads, 3);
        QCOMPARE(ReadWholeFile(Downloaded(QStringLiteral("gw/SCHEMA/Tarvolin"))),
                 QByteArray("client v1"));
        QCOMPARE(FManager->FindByName(QStringLiteral("Tarvolin")).size(), 1);
        TPackage* p = FManager->FindLatestByName(QStringLiteral("Tarvolin"));
        QCOMPARE(p->Version(), QStringLiteral("1.0"));
        QCOMPARE(p->Description(), QStringLiteral("Tarvolin csomag"));
        QVERIFY(p->DeployDate() >= before && p->UpdateDate() >= before);
        // The server's backslash folder gw\SCHEMA becomes the slash path gw/SCHEMA under the
        // downloaded-files folder.
        QCOMPARE(FManager->GetPackageFolder(QStringLiteral("Tarvolin")),
                 Downloaded(QStringLiteral("gw/SCHEMA")));
        // The temporary folder must be left empty once the install ends.
        QCOMPARE(QDir(FData->TempPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList());

        // The catalogue file in the persistence engine's form.
        QDomDocument doc;
        // The catalogue is written as Packages.xml in the app data folder.
        QVERIFY(doc.setContent(ReadWholeFile(FData->FilePath(QStringLiteral("Packages.xml")))));
        const QDomElement root = doc.documentElement();
        QCOMPARE(root.tagName(), QStringLiteral("TClientPackageManager"));
        QCOMPARE(root.attribute(QStringLiteral("version")), QStringLiteral("1.0"));
        const QDomElement pkg = root.firstChildElement(QStringLiteral("TClientPackageEnumerator"))
                                    .firstChildElement(QStringLiteral("TClientPackage"));
        QCOMPARE(pkg.attribute(QStringLiteral("version")), QStringLiteral("1.0"));
        // The order of the child elements is fixed, not just their presence.
        QCOMPARE(ChildNames(pkg), (QStringList{"PkgName", "Version", "DeployDate", "UpdateDate",
                                               "Description", "TClientPackageFileEnumerator"}));
        const QDomElement file =
            pkg.firstChildElement(QStringLiteral("TClientPackageFileEnumerator"))
                .firstChildElement(QStringLiteral("TClientPackageFile"));
        QCOMPARE(ChildNames(file),
                 (QStringList{"MD5Hash", "FileName", "FolderName", "Description"}));
        // The folder name is stored as the server gave it, with backslashes.
        QCOMPARE(file.firstChildElement(QStringLiteral("FolderName")).text(),
                 QStringLiteral("gw\\SCHEMA"));

        // Read back: every member and the paths are the same.
        auto again = NewManager();
        again->Load();
        TPackage* q = again->FindLatestByName(QStringLiteral("Tarvolin"));
        QCOMPARE(q->Version(), p->Version());
        // Dates are stored to the second.
        const double ms = 1000.0 / TDateTime::MSecsPerDay;
        QVERIFY(qAbs(q->DeployDate().Value() - p->DeployDate().Value()) < ms);
        QVERIFY(qAbs(q->UpdateDate().Value() - p->UpdateDate().Value()) < ms);
        QCOMPARE(q->Count(), 3);
        // Files are matched by name between the first manager's package and the reloaded one.
        for (TPackageFile* f : p->Files()) {
            auto* g = static_cast<TPackageFile*>(q->Find(f->FileName()));
            QCOMPARE(g->Path(), f->Path());
            QCOMPARE(g->MD5Hash(), f->MD5Hash());
            QCOMPARE(g->Description(), f->Description());
        }
        // In step: nothing is downloaded.
        FServer->Downloads = 0;
        again->UpdateClientPackage(QStringLiteral("Tarvolin"));
        QCOMPARE(FServer->Downloads, 0);
    }

    // Each row installs the local version, damages it as named, then publishes the server version
    // and syncs from a freshly loaded manager.
    void decision_data() {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("damage"); // "change", "delete unchecked", "" or "drop record"
        QTest::addColumn<bool>("reinstalls");
        // 1.10 must count as newer than 1.9, so versions are not compared as plain text.
        QTest::newRow("server newer by length") << "1.9"
                                                << "1.10"
                                                << "" << true;
        QTest::newRow("server older, intact") << "1.10"
                                              << "1.9"
                                              << "" << false;
        // A damaged install is replaced even by an older server version, and the older one then
        // becomes the recorded version.
        QTest::newRow("server older, damaged") << "1.10"
                                               << "1.9"
                                               << "change" << true;
        QTest::newRow("equal, intact") << "1.0"
                                       << "1.0"
                                       << "" << false;
        QTest::newRow("equal, checked file changed") << "1.0"
                                                     << "1.0"
                                                     << "change" << true;
        QTest::newRow("equal, checked file deleted") << "1.0"
                                                     << "1.0"
                                                     << "delete checked" << true;
        QTest::newRow("equal, unchecked file deleted") << "1.0"
                                                       << "1.0"
                                                       << "delete unchecked" << false;
        // The saved record lists two files while the server lists three, and that alone must cause
        // a reinstall.
        QTest::newRow("equal, server lists a file the record lacks") << "1.0"
                                                                     << "1.0"
                                                                     << "drop record" << true;
    }
    // reinstalls means all three files are downloaded again and the recorded version becomes the
    // server's; otherwise nothing is downloaded and the local version stays.
    void decision() {
        QFETCH(QString, local);
        QFETCH(QString, server);
        QFETCH(QString, damage);
        QFETCH(bool, reinstalls);
        // The client content contains the version, so the file on disk tells which install it came
        // from.
        PublishTarvolin(local, "client " + local.toUtf8());
        FManager->UpdateClientPackage(QStringLiteral("Tarvolin"));
        if (damage == QLatin1String("change"))
            WriteWholeFile(Downloaded(QStringLiteral("gw/SCHEMA/Tarvolin")), "damaged");
        else if (damage == QLatin1String("delete checked"))
            QFile::remove(Downloaded(QStringLiteral("gw/SCHEMA/Tarvolin.map")));
        else if (damage == QLatin1String("delete unchecked"))
            QFile::remove(Downloaded(QStringLiteral("gw/SCHEMA/readme.txt")));
        else if (damage == QLatin1String("drop record")) {
            // Deleting the file record and saving leaves a catalogue whose package lacks
            // Tarvolin.map.
            delete FManager->FindLatestByName(QStringLiteral("Tarvolin"))
                ->Find(QStringLiteral("Tarvolin.map"));
            FManager->Save();
        }
        // Publishing makes the server version current even when it is lower than the local one.
        PublishTarvolin(server, "client " + server.toUtf8());
        FServer->Downloads = 0;
        // A fresh start reads the catalogue file.
        FManager = NewManager();
        FManager->Load();
        FManager->UpdateClientPackage(QStringLiteral("Tarvolin"));
        QCOMPARE(FServer->Downloads, reinstalls ? 3 : 0);
        QCOMPARE(FManager->FindByName(QStringLiteral("Tarvolin")).size(), 1);
        const QString expected = reinstalls ? server : local;
        QCOMPARE(FManager->FindLatestByName(QStringLiteral("Tarvolin"))->Version(), expected);
        // The client file is checked in every row except the one that deletes readme.txt without a
        // reinstall.
        if (damage != QLatin1String("delete unchecked") || reinstalls)
            QCOMPARE(ReadWholeFile(Downloaded(QStringLiteral("gw/SCHEMA/Tarvolin"))),
                     reinstalls ? "client " + server.toUtf8() : "client " + local.toUtf8());
    }

    // The archive is unpacked into its folder. Deleting one of the unpacked files must not cause a
    // new download, so archive contents are not checked on sync.
    void archiveIsUnpackedAndNeverChecked() {
        FServer->Publish(
            QStringLiteral("TarvolinHelp"), QStringLiteral("1.0"),
            {{QStringLiteral("Help.7z"), TFile{FHelpArchive, QStringLiteral("Help"), "", "auto"}}});
        FManager->UpdateClientPackage(QStringLiteral("TarvolinHelp"));
        // Only the two unpacked files are listed; the Help.7z file itself is not among them.
        QCOMPARE(QDir(Downloaded(QStringLiteral("Help"))).entryList(QDir::Files),
                 (QStringList{"index.html", "page.html"}));
        QFile::remove(Downloaded(QStringLiteral("Help/page.html")));
        FServer->Downloads = 0;
        FManager->UpdateClientPackage(QStringLiteral("TarvolinHelp"));
        QCOMPARE(FServer->Downloads, 0);
    }

    // A newer version of an archive replaces its folder at once; the old
    // version is deleted in the background, by the time the manager's
    // deletions end. What a crash left to delete is gone after the next
    // load, the installed package untouched.
    void newerArchiveReplacesItsFolder() {
        FServer->Publish(
            QStringLiteral("TarvolinHelp"), QStringLiteral("1.0"),
            {{QStringLiteral("Help.7z"), TFile{FHelpArchive, QStringLiteral("Help"), "", "auto"}}});
        FManager->UpdateClientPackage(QStringLiteral("TarvolinHelp"));
        FServer->Publish(QStringLiteral("TarvolinHelp"), QStringLiteral("2.0"),
                         {{QStringLiteral("Help.7z"),
                           TFile{FNewerHelpArchive, QStringLiteral("Help"), "", "auto"}}});
        // The second sync installs 2.0, whose archive holds one other file, so Help must contain
        // only that file.
        FManager->UpdateClientPackage(QStringLiteral("TarvolinHelp"));
        const TFileTree newer{{QStringLiteral("other.html"), "<b/>"}};
        QCOMPARE(ReadTree(Downloaded(QStringLiteral("Help"))), newer);
        // Waits for the background deletions before checking that nothing of the old version
        // remains.
        FManager->Discarder()->Wait();
        const auto entries = [this] {
            return QDir(FDownloaded)
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        };
        // Hidden entries are listed too, so no hidden leftover of the old version may remain
        // beside Help.
        QCOMPARE(entries(), QStringList{QStringLiteral("Help")});

        // Simulates a leftover from a crash: a folder with a file in the installer's discard area.
        const QString left =
            TInstallerFolders::Of(FData->Folders()).Discard + QStringLiteral("left/");
        QVERIFY(QDir().mkpath(left));
        WriteWholeFile(left + QStringLiteral("index.html"), "<html/>");
        // After a new manager's Load, the downloaded-files folder must still hold Help alone, with
        // Help's content unchanged.
        FManager = NewManager();
        FManager->Load();
        QCOMPARE(entries(), QStringList{QStringLiteral("Help")});
        QCOMPARE(ReadTree(Downloaded(QStringLiteral("Help"))), newer);
    }

    // A failure in one file of an update must leave every old file, the catalogue bytes and the
    // empty temporary folder exactly as they were.
    void failingFileRollsBackEveryFile() {
        PublishTarvolin(QStringLiteral("1.0"));
        FManager->UpdateClientPackage(QStringLiteral("Tarvolin"));
        const QByteArray catalogue = ReadWholeFile(FData->FilePath(QStringLiteral("Packages.xml")));
        PublishTarvolin(QStringLiteral("1.1"), "client v2");
        // readme.txt is the last name GetFileNames lists for the package.
        FServer->FailDownloadOf = QStringLiteral("readme.txt");
        QVERIFY_THROWS_EXCEPTION(ECustom,
                                 FManager->UpdateClientPackage(QStringLiteral("Tarvolin")));
        QCOMPARE(ReadWholeFile(Downloaded(QStringLiteral("gw/SCHEMA/Tarvolin"))),
                 QByteArray("client v1"));
        QCOMPARE(ReadWholeFile(Downloaded(QStringLiteral("gw/SCHEMA/Tarvolin.map"))),
                 QByteArray("map 1.0"));
        QCOMPARE(ReadWholeFile(FData->FilePath(QStringLiteral("Packages.xml"))), catalogue);
        QCOMPARE(QDir(FData->TempPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList());
        // The next connection reads the old record again and tries once more.
        FServer->FailDownloadOf.clear();
        FManager = NewManager();
        FManager->Load();
        QCOMPARE(FManager->FindLatestByName(QStringLiteral("Tarvolin"))->Version(),
                 QStringLiteral("1.0"));
        FManager->UpdateClientPackage(QStringLiteral("Tarvolin"));
        QCOMPARE(ReadWholeFile(Downloaded(QStringLiteral("gw/SCHEMA/Tarvolin"))),
                 QByteArray("client v2"));
    }

    // A download that ends early without an error of its own (the server
    // went away) is caught by the announced checksum: nothing is installed,
    // the error names the file, the next sync installs the new version.
    void brokenOffDownloadInstallsNothing_data() {
        // Both counts are shorter than the 9 bytes of "client v2", so in both rows the download
        // ends short.
        QTest::addColumn<int>("received");
        QTest::newRow("nothing arrived") << 0;
        QTest::newRow("a part arrived") << 4;
    }
    void brokenOffDownloadInstallsNothing() {
        QFETCH(int, received);
        PublishTarvolin(QStringLiteral("1.0"));
        FManager->UpdateClientPackage(QStringLiteral("Tarvolin"));
        const QByteArray catalogue = ReadWholeFile(FData->FilePath(QStringLiteral("Packages.xml")));
        PublishTarvolin(QStringLiteral("1.1"), "client v2");
        // Only the client file is cut short; the other files download in full.
        FServer->BreakOffDownloadOf = QStringLiteral("Tarvolin");
        FServer->BreakOffAt = received;
        QString message;
        try {
            FManager->UpdateClientPackage(QStringLiteral("Tarvolin"));
        } catch (const ECustom& e) {
            message = e.Message();
        }
        // The error message must begin with a text naming the file; the message itself is shown if
        // the check fails.
        QVERIFY2(message.startsWith(QStringLiteral("A Tarvolin fájl letöltése nem sikerült")),
                 qPrintable(message));
        QCOMPARE(ReadWholeFile(Downloaded(QStringLiteral("gw/SCHEMA/Tarvolin"))),
                 QByteArray("client v1"));
        QCOMPARE(ReadWholeFile(FData->FilePath(QStringLiteral("Packages.xml"))), catalogue);
        QCOMPARE(QDir(FData->TempPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList());
        // The next sync, from a freshly loaded manager, must install the new version.
        FServer->BreakOffDownloadOf.clear();
        FManager = NewManager();
        FManager->Load();
        FManager->UpdateClientPackage(QStringLiteral("Tarvolin"));
        QCOMPARE(ReadWholeFile(Downloaded(QStringLiteral("gw/SCHEMA/Tarvolin"))),
                 QByteArray("client v2"));
    }

    // What lies in the temporary folder under a download's name is never
    // written through: a link there leads nowhere the download goes, a
    // file an earlier run left goes, and a download another process of the
    // user holds open keeps its name while this one takes another.
    void downloadNeverWritesThroughWhatIsThere_data() {
        // Names what the test puts at the download's path before the sync: a symbolic link, a
        // plain file or a file held open.
        QTest::addColumn<QString>("there");
        QTest::newRow("a link to a file of the user's") << "link";
        QTest::newRow("a file an earlier run left") << "leftover";
        QTest::newRow("a download another process holds") << "held";
    }
    void downloadNeverWritesThroughWhatIsThere() {
        QFETCH(QString, there);
        PublishTarvolin(QStringLiteral("1.0"));
        const QString temp = FData->Folders().GetPath(TPathHelper::piTempData);
        QVERIFY(QDir().mkpath(temp));
        // The path the test expects a download of Tarvolin to use in the temporary folder.
        const QString download = temp + QStringLiteral("Tarvolin.tmp");
        // The link's target; its content must be the same after the sync.
        const QString notes = FData->FilePath(QStringLiteral("notes.txt"));
        WriteWholeFile(notes, "private notes");
        std::unique_ptr<TMeasuredFileStream> held;
        if (there == QLatin1String("link"))
            QVERIFY(QFile::link(notes, download));
        else if (there == QLatin1String("leftover"))
            WriteWholeFile(download, "half a download");
        else
            held = std::make_unique<TMeasuredFileStream>(download, fmCreate, 0600);
        FManager->UpdateClientPackage(QStringLiteral("Tarvolin"));
        QCOMPARE(ReadWholeFile(Downloaded(QStringLiteral("gw/SCHEMA/Tarvolin"))),
                 QByteArray("client v1"));
        QCOMPARE(ReadWholeFile(notes), QByteArray("private notes"));
        // Entries expected to remain in the temporary folder: the link stays a link, and the held
        // file stays but must still be empty; a leftover file must be gone.
        QStringList left;
        if (there == QLatin1String("link")) {
            QVERIFY(QFileInfo(download).isSymLink());
            left << QStringLiteral("Tarvolin.tmp");
        } else if (there == QLatin1String("held")) {
            QCOMPARE(held->size(), qint64(0));
            left << QStringLiteral("Tarvolin.tmp");
        }
        // QDir::System is included so symbolic links, even broken ones, are listed.
        QCOMPARE(QDir(temp).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
                 left);
    }

    // The checksum is taken of the download itself, and the file staged is
    // the one checked: a name that leads elsewhere once the content arrived
    // changes neither.
    void checkedDownloadIsTheOneInstalled_data() {
        // Chooses whether the server serves the whole content or a damaged one; the hash of the
        // whole content is announced in both rows.
        QTest::addColumn<bool>("arrivedWhole");
        QTest::newRow("a damaged download, a whole file put under its name") << false;
        QTest::newRow("a whole download, another file put under its name") << true;
    }
    void checkedDownloadIsTheOneInstalled() {
        QFETCH(bool, arrivedWhole);
        const QByteArray whole = "client v1";
        const QString md5 =
            QString::fromLatin1(QCryptographicHash::hash(whole, QCryptographicHash::Md5).toHex());
        FServer->Publish(
            QStringLiteral("Tarvolin"), QStringLiteral("1.0"),
            {{QStringLiteral("Tarvolin"), TFile{arrivedWhole ? whole : QByteArray("damaged"),
                                                QStringLiteral("gw\\SCHEMA"), "client", md5}}});
        // After the content is written, a sibling file holding the whole content is renamed over
        // the download's name. The name then leads to a different file with the announced content,
        // so a check or a copy made by reopening the name would see a correct file.
        FServer->AfterDownload = [&](const QString&, QIODevice& dest) {
            auto* file = qobject_cast<QFile*>(&dest);
            QVERIFY(file != nullptr);
            const QString name = file->fileName();
            WriteWholeFile(name + QStringLiteral(".other"), whole);
            // On POSIX, rename replaces the target, so the name leads to the new file while
            // already open handles still refer to the one replaced.
            QVERIFY(::rename(QFile::encodeName(name + QStringLiteral(".other")).constData(),
                             QFile::encodeName(name).constData()) == 0);
        };
        QString message;
        try {
            FManager->UpdateClientPackage(QStringLiteral("Tarvolin"));
        } catch (const std::exception& e) {
            message = ExceptionMessage(e);
        }
        // Both rows expect an error: neither the renamed file nor an unchecked download may be
        // installed.
        QVERIFY2(!message.isEmpty(), "the download was installed");
        QVERIFY2(message.contains(QStringLiteral("A Tarvolin fájl")), qPrintable(message));
        QVERIFY(!QFileInfo::exists(Downloaded(QStringLiteral("gw/SCHEMA/Tarvolin"))));
        // The sync fails on the first install, so no catalogue is written at all.
        QVERIFY(!QFileInfo::exists(FData->FilePath(QStringLiteral("Packages.xml"))));
    }

    // Both a closed server and a null client must make a sync do nothing: Load is not called and
    // no package is recorded.
    void noConnectionDoesNothing() {
        PublishTarvolin(QStringLiteral("1.0"));
        FServer->Open = false;
        FManager->UpdateClientPackage(QStringLiteral("Tarvolin"));
        FManager->SetClient(nullptr);
        FManager->UpdateClientPackage(QStringLiteral("Tarvolin"));
        QCOMPARE(FServer->Loads, 0);
        QCOMPARE(FManager->Count(), 0);
        // A destroyed client is forgotten.
        auto manager = NewManager();
        FServer.reset();
        QVERIFY(manager->Client() == nullptr);
        manager->UpdateClientPackage(QStringLiteral("Tarvolin"));
        FServer = std::make_unique<TFakePackagesService>();
    }

    // The fake returns an empty version for an unknown name, and the manager must raise
    // ERepository with this exact message; reaching QFAIL means nothing was thrown.
    void unknownPackageRaisesNotFound() {
        try {
            FManager->UpdateClientPackage(QStringLiteral("Nincs"));
            QFAIL("no error");
        } catch (const ERepository& e) {
            QCOMPARE(e.Message(), QStringLiteral("A TClientPackageManager nem található, nincsen "
                                                 "\"Nincs\" nevű elem a listában."));
        }
    }

    // An archive whose folder is empty and a package without files must both be refused.
    void badPackagesAreRefused_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("withFiles");
        QTest::newRow("archive without own folder") << "" << true;
        QTest::newRow("no files") << "X" << false;
    }
    void badPackagesAreRefused() {
        QFETCH(QString, folder);
        QFETCH(bool, withFiles);
        QList<QPair<QString, TFile>> files;
        if (withFiles)
            files.append({QStringLiteral("Help.7z"), TFile{FHelpArchive, folder, "", "auto"}});
        FServer->Publish(QStringLiteral("P"), QStringLiteral("1.0"), files);
        QVERIFY_THROWS_EXCEPTION(ECustom, FManager->UpdateClientPackage(QStringLiteral("P")));
        // A refused package leaves nothing in the downloaded-files folder and writes no catalogue.
        QCOMPARE(QDir(FDownloaded).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList());
        QVERIFY(!QFile::exists(FData->FilePath(QStringLiteral("Packages.xml"))));
    }

    // Three packages are installed, then the help package's archive record loses its folder so
    // that its removal fails.
    void resetGoesOnAfterAFailure() {
        PublishTarvolin(QStringLiteral("1.0"));
        FServer->Publish(
            QStringLiteral("TarvolinHelp"), QStringLiteral("1.0"),
            {{QStringLiteral("Help.7z"), TFile{FHelpArchive, QStringLiteral("Help"), "", "auto"}}});
        FServer->Publish(
            QStringLiteral("Oracle"), QStringLiteral("15"),
            {{QStringLiteral("libpq.so.5"), TFile{"lib", QStringLiteral("Oracle"), "", "auto"}}});
        for (const char* name : {"Tarvolin", "TarvolinHelp", "Oracle"})
            FManager->UpdateClientPackage(QString::fromLatin1(name));
        QCOMPARE(FManager->Count(), 3);
        // The help package's record gets a folder-less archive: its removal fails.
        TPackage* help = FManager->FindLatestByName(QStringLiteral("TarvolinHelp"));
        static_cast<TPackageFile*>(help->Find(QStringLiteral("Help.7z")))->SetFolderName(QString());
        QStringList errors;
        // Reset reports each failure to this callback and goes on with the remaining packages.
        FManager->OnResetError = [&](const std::exception& e) { errors << ExceptionMessage(e); };
        FManager->Reset();
        QCOMPARE(errors.size(), 1);
        // The record whose removal failed is dropped too, and the emptied catalogue is saved, as
        // the reload confirms.
        QCOMPARE(FManager->Count(), 0);
        QVERIFY(!QFile::exists(Downloaded(QStringLiteral("gw/SCHEMA/Tarvolin"))));
        QVERIFY(!QFile::exists(Downloaded(QStringLiteral("Oracle/libpq.so.5"))));
        auto again = NewManager();
        again->Load();
        QCOMPARE(again->Count(), 0);
        QVERIFY(QFile::exists(FData->FilePath(QStringLiteral("Packages.xml"))));
    }

    // Builds the records by hand: Add with no files, LoadRemoteFiles to fill in the files from the
    // server, then Install and Update.
    void updateReplacesTheOldVersion() {
        FServer->Publish(
            QStringLiteral("P"), QStringLiteral("1.0"),
            {{QStringLiteral("old.txt"), TFile{"old", QStringLiteral("P"), "", "auto"}}});
        FServer->Publish(
            QStringLiteral("P"), QStringLiteral("2.0"),
            {{QStringLiteral("new.txt"), TFile{"new", QStringLiteral("P"), "", "auto"}}});
        TPackage* oldPackage = FManager->Add(QStringLiteral("P"), QStringLiteral("1.0"), {},
                                             TDateTime(100), TDateTime(100));
        FManager->LoadRemoteFiles(*oldPackage);
        FManager->Install(QStringLiteral("P"), QStringLiteral("1.0"));
        const TDateTime deployed = oldPackage->DeployDate();
        TPackage* newPackage = FManager->Add(QStringLiteral("P"), QStringLiteral("2.0"), {},
                                             TDateTime(200), TDateTime(200));
        FManager->LoadRemoteFiles(*newPackage);
        // Update replaces 1.0 with 2.0: the old file is deleted, the new one installed, and one
        // record remains.
        FManager->Update(QStringLiteral("P"), QStringLiteral("1.0"), QStringLiteral("2.0"));
        QCOMPARE(FManager->Count(), 1);
        QVERIFY(!QFile::exists(Downloaded(QStringLiteral("P/old.txt"))));
        QCOMPARE(ReadWholeFile(Downloaded(QStringLiteral("P/new.txt"))), QByteArray("new"));
        // The deploy date given to Add is kept, while the update date is set at least as late as
        // the old deploy date.
        QCOMPARE(newPackage->DeployDate(), TDateTime(200));
        QVERIFY(newPackage->UpdateDate() >= deployed);
        // After the update, 1.0 no longer exists, so removing it raises ERepository.
        QVERIFY_THROWS_EXCEPTION(ERepository,
                                 FManager->Remove(QStringLiteral("P"), QStringLiteral("1.0")));
        FManager->Remove(QStringLiteral("P"), QStringLiteral("2.0"));
        QCOMPARE(FManager->Count(), 0);
        QVERIFY(!QFile::exists(Downloaded(QStringLiteral("P/new.txt"))));
    }

    void twoVersionsOfOneNameLoad() {
        FManager->Add(QStringLiteral("X"), QStringLiteral("1.0"), {}, {}, {});
        FManager->Add(QStringLiteral("X"), QStringLiteral("2.0"), {}, {}, {});
        FManager->Save();
        auto again = NewManager();
        again->Load();
        QCOMPARE(again->Count(), 2);
        // A record is found by name and version joined, so X at 2.0 is found as "X2.0".
        QVERIFY(again->Find(QStringLiteral("X2.0")) != nullptr);
        QCOMPARE(again->FindLatestByName(QStringLiteral("X"))->Version(), QStringLiteral("2.0"));
    }

    // The expected key joins the SSH address, the schema and the package name with backslashes.
    void serverSpecificName_data() {
        QTest::addColumn<QString>("schema");
        QTest::addColumn<QString>("expected");
        // Keyed as the server's catalogue keys them: with backslashes.
        QTest::newRow("schema") << "VELMAR_PROD"
                                << "gw1\\VELMAR_PROD\\Tarvolin";
        // An empty schema is left out rather than giving a doubled backslash.
        QTest::newRow("empty schema") << ""
                                      << "gw1\\Tarvolin";
        // A trailing backslash on the schema is not doubled: "VELMAR_PROD\\" gives the same key as
        // "VELMAR_PROD".
        QTest::newRow("trailing backslash") << "VELMAR_PROD\\"
                                            << "gw1\\VELMAR_PROD\\Tarvolin";
    }
    void serverSpecificName() {
        QFETCH(QString, schema);
        QFETCH(QString, expected);
        auto env = TItem::Create<TEnvironment>();
        env->SetSSHAddress(QStringLiteral("gw1"));
        env->SetDBSchema(schema);
        QCOMPARE(TClientPackageManager::ServerSpecificPkgName(QStringLiteral("Tarvolin"), *env),
                 expected);
    }
};

// Runs the tests with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(TestPackageSync)
#include "tst_PackageSync.moc"
