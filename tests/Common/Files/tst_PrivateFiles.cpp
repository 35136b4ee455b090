// ctest-label: unit
// What the program writes in the per-user data folder is the user's alone:
// the folders it makes are 0700, the files 0600 (0700 for programs).
#include "Common/Files/FileUtils.h"
#include "Common/Installer/FileDeployer.h"
#include "Common/Installer/Installer.h"
#include "Common/Packages/PackageDeployer.h"
#include "Common/Session/Sessions.h"
#include "Platform/Runtime/Exception.h"
#include "Support/ScriptedPasswords.h"
#include "Support/TempAppData.h"

#include <QBuffer>
#include <QDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each value selects which part of the program writes the files under test.
enum TWriter { wCatalogue, wSessions, wStaging, wExecutable };

} // namespace

// Declared as a metatype so the data table can carry it and QFETCH can read it.
Q_DECLARE_METATYPE(TWriter)

class TestPrivateFiles : public QObject {
    Q_OBJECT

    std::unique_ptr<TTempAppData> FData;

    // Installs one file below the downloaded-files folder; answers the
    // staging file's mode as it was just before the commit.
    int InstallOne(const QString& path, const QByteArray& content) {
        // Stays -1 if the commit callback never runs.
        int stagingMode = -1;
        const TInstallerFolders folders = TInstallerFolders::Of(FData->Folders());
        TInstaller installer(folders);
        auto item = std::make_unique<TFileDeployer>(folders, path);
        // The staging path is read before the item is moved into the installer.
        const QString staging = item->StagingPath();
        // The source is an in-memory buffer holding the content; ownership passes to the installer
        // through s.
        item->OnGetSourceStream = [content](TFileInstaller&, std::unique_ptr<QIODevice>& s) {
            auto buffer = std::make_unique<QBuffer>();
            buffer->setData(content);
            buffer->open(QIODevice::ReadOnly);
            s = std::move(buffer);
        };
        // The mode is read at commit, before the staging file takes its final name. Both captures
        // by reference live until InstallItems returns.
        installer.OnCommit = [&](TInstaller&) { stagingMode = FileMode(staging); };
        installer.AddItem(std::move(item));
        installer.InstallItems();
        return stagingMode;
    }

private slots:
    // Runs before every row: fresh data and a removed per-user folder, so the program has to make
    // that folder and its mode can be checked.
    void init() {
        FData = std::make_unique<TTempAppData>();
        QVERIFY(FData->IsValid());
        // The program makes the per-user folder itself.
        QVERIFY(QDir(FData->Path()).removeRecursively());
    }
    void cleanup() { FData.reset(); }

    void writtenFilesAreTheUsersAlone_data() {
        QTest::addColumn<TWriter>("writer");
        QTest::addColumn<bool>("readableBefore"); // an earlier version left them 0644
        QTest::addColumn<QStringList>("files");   // relative to the per-user folder
        QTest::addColumn<int>("fileMode");
        QTest::newRow("catalogue") << wCatalogue << false << QStringList{"Packages.xml"} << 0600;
        QTest::newRow("catalogue over a readable one")
            << wCatalogue << true << QStringList{"Packages.xml"} << 0600;
        QTest::newRow("sessions and key")
            << wSessions << false << QStringList{"Sessions.xml", "Sessions.key"} << 0600;
        QTest::newRow("installed file")
            << wStaging << false << QStringList{"Downloaded Files/A/B/data.txt"} << 0600;
        QTest::newRow("installed program")
            << wExecutable << false << QStringList{"Downloaded Files/A/run.sh"} << 0700;
    }
    void writtenFilesAreTheUsersAlone() {
        QFETCH(TWriter, writer);
        QFETCH(bool, readableBefore);
        QFETCH(QStringList, files);
        QFETCH(int, fileMode);
        // Files left at 0644 beforehand check that rewriting them tightens the mode, not just
        // creating them.
        if (readableBefore) {
            QVERIFY(QDir().mkpath(FData->Path()));
            for (const QString& f : files) {
                WriteWholeFile(FData->FilePath(f), "old");
                QVERIFY(::chmod(QFile::encodeName(FData->FilePath(f)).constData(), 0644) == 0);
            }
        }
        // Declared outside the switch so that it outlives the sessions object that uses it.
        TScriptedPasswords prompt;
        switch (writer) {
        case wCatalogue: {
            auto manager = FData->Repository<TClientPackageManager>();
            manager->Add(QStringLiteral("P"), QStringLiteral("1.0"), {}, {}, {});
            manager->Save();
            break;
        }
        case wSessions: {
            auto sessions = FData->Repository<TSessions>();
            sessions->SetPrompt(&prompt);
            // Storing passwords is what makes the key file appear next to Sessions.xml.
            sessions->SetStorePasswords(true);
            sessions->ActivateSession(QStringLiteral("Production"), QStringLiteral("kovacs"),
                                      QStringLiteral("titok"));
            sessions->Save();
            break;
        }
        case wStaging:
        case wExecutable: {
            // The shell script is the row that expects 0700.
            const QByteArray content = writer == wExecutable ? "#!/bin/sh\nexit 0\n" : "data";
            const int stagingMode = InstallOne(FData->FilePath(files.first()), content);
            // The staging file already has its final mode before the commit.
            QCOMPARE(stagingMode, fileMode);
            break;
        }
        }
        for (const QString& f : files)
            QCOMPARE(FileMode(FData->FilePath(f)), fileMode);
        // Every folder the program made on the way is 0700.
        if (!readableBefore) {
            // FData->Path() ends with a separator, since the tests append names to it directly, so
            // size() - 1 stops the upward walk at the per-user folder itself.
            for (const QString& f : files)
                for (QString folder = QFileInfo(FData->FilePath(f)).path();
                     folder.size() >= FData->Path().size() - 1; folder = QFileInfo(folder).path())
                    QVERIFY2(FileMode(folder) == 0700, qPrintable(folder));
        }
    }

    void existingFolderIsTightened() {
        const QString folder = FData->Path();
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
        // An existing folder that others can read is tightened to 0700.
        TFileUtils::ForcePrivateFolder(folder);
        QCOMPARE(FileMode(folder), 0700);
        // A missing one is made for the user alone, parents included.
        const QString nested = folder + QStringLiteral("a/b");
        // The missing folder and its missing parent are both made 0700.
        TFileUtils::ForcePrivateFolder(nested);
        QCOMPARE(FileMode(nested), 0700);
        QCOMPARE(FileMode(folder + QStringLiteral("a")), 0700);
    }

    // A shared place (the temporary folder) may hold a folder somebody else
    // made, or a link to one: it is refused and left as it is.
    void foreignFolderIsRefused_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("own, loose") << "own";
        QTest::newRow("link to an own folder") << "link";
        QTest::newRow("another user's") << "foreign";
    }
    void foreignFolderIsRefused() {
        QFETCH(QString, kind);
        const QString base = FData->Path();
        // The target starts at 0777, so a later check can tell whether its mode was touched.
        const QString target = base + QStringLiteral("target");
        const QString folder = base + QStringLiteral("Tarvolin");
        QVERIFY(QDir().mkpath(target));
        QVERIFY(::chmod(QFile::encodeName(target).constData(), 0777) == 0);
        if (kind == QLatin1String("foreign")) {
            // Only root can give a folder away, so without root the row is skipped.
            if (::geteuid() != 0)
                QSKIP("giving a folder to another user needs root");
            QVERIFY(QFile::rename(target, folder));
            QVERIFY(::chown(QFile::encodeName(folder).constData(), 65534, 65534) == 0);
        } else if (kind == QLatin1String("link")) {
            QVERIFY(QFile::link(target, folder));
        } else {
            QVERIFY(QFile::rename(target, folder));
        }
        if (kind == QLatin1String("own")) {
            // An own folder that is merely too open is tightened instead of refused.
            TFileUtils::ForceOwnPrivateFolder(folder);
            QCOMPARE(FileMode(folder), 0700);
            return;
        }
        // A link or another user's folder raises an error and keeps its 0777 mode.
        QVERIFY_THROWS_EXCEPTION(EOSError, TFileUtils::ForceOwnPrivateFolder(folder));
        QCOMPARE(FileMode(folder), 0777);
    }

    // A refusal names the folder and says why, in the user's words; a
    // folder in a place others may change is refused before it is made.
    void refusalSaysWhy_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("in a folder others may change") << "shared"
                                                       << "más felhasználók is megváltoztathatják";
        QTest::newRow("a link in its place") << "link"
                                             << "hivatkozás";
    }
    void refusalSaysWhy() {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        const QString shared = FData->Path() + QStringLiteral("shared");
        QVERIFY(QDir().mkpath(shared));
        // The parent is 0777, so others may change it.
        QVERIFY(::chmod(QFile::encodeName(shared).constData(), 0777) == 0);
        QString folder = shared + QStringLiteral("/Tarvolin");
        if (kind == QLatin1String("link")) {
            // In the link row the folder's name is a link that leads to the shared folder.
            folder = FData->Path() + QStringLiteral("Tarvolin");
            QVERIFY(QFile::link(shared, folder));
        }
        QString message;
        try {
            TFileUtils::ForceOwnPrivateFolder(folder);
        } catch (const EOSError& e) {
            // If nothing is thrown, the message stays empty and the check below fails.
            message = e.Message();
        }
        QVERIFY2(message.contains(reason) && message.contains(folder), qPrintable(message));
        // Nothing was made inside the shared folder, neither directly nor through the link.
        QVERIFY(!QFileInfo::exists(shared + QStringLiteral("/Tarvolin")));
        // The shared folder's mode was not tightened through the link either.
        QCOMPARE(FileMode(shared), 0777);
    }
};

QTEST_GUILESS_MAIN(TestPrivateFiles)
#include "tst_PrivateFiles.moc"
