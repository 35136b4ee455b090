// ctest-label: unit
// ctest-timeout: 120
#include "Common/Error/CustomException.h"
#include "Common/Installer/CompressedFileDeployer.h"
#include "Common/Installer/FolderDiscarder.h"
#include "Common/Installer/InstallStep.h"
#include "Common/Installer/Installer.h"
#include "Common/Installer/InstallerJournal.h"
#include "Common/Util/SysUtilsEx.h"
#include "Platform/Archive/SevenZip.h"
#include "Support/ArchiveMaker.h"
#include "Support/TempAppData.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSet>
#include <QTest>

#include <cerrno>

namespace {

// A source that fails on its first read.
class TFailingStream : public QIODevice {
public:
    // Opened read-only at construction, so the installer's first read reaches readData, which
    // fails at once with -1.
    TFailingStream() { open(QIODevice::ReadOnly); }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char*, qint64) override { return -1; }
};

// Returns a new read-only QBuffer positioned at 0 and holding its own copy of the data. Each call
// therefore gives a separate stream that can be read from the start.
std::unique_ptr<QIODevice> Buffer(const QByteArray& data) {
    auto buffer = std::make_unique<QBuffer>();
    buffer->setData(data);
    buffer->open(QIODevice::ReadOnly);
    return buffer;
}

// Hidden entries are included, because the installer's work names such as ".tvdiscard" or
// ".Pkg.tvold" start with a dot. Sorting by name makes comparisons with fixed lists independent of
// directory order.
QStringList FolderEntries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

} // namespace

// A fresh temporary application-data folder is built for every test function, and the installer's
// folders are derived from it.
class TestInstaller : public QObject {
    Q_OBJECT

    std::unique_ptr<TTempAppData> FData;
    // Path of the downloaded-files folder, with a trailing slash so that Target can simply append
    // relative names.
    QString FRoot;
    // File operations handed to every deployer made through Deployer and ArchiveDeployer. Tests
    // replace Move or Step to inject failures or pauses.
    TInstallOps FOps;

    QString Target(const QString& rel) const { return FRoot + rel; }
    TInstallerFolders Folders() const { return TInstallerFolders::Of(FData->Folders()); }

    // The callback captures the content by value, so each request for a source stream gets a fresh
    // buffer of the same bytes long after this call returns.
    std::unique_ptr<TFileDeployer> Deployer(const QString& path, const QByteArray& content) {
        auto item = std::make_unique<TFileDeployer>(Folders(), path, FOps);
        item->OnGetSourceStream = [content](TFileInstaller&, std::unique_ptr<QIODevice>& s) {
            s = Buffer(content);
        };
        return item;
    }
    // The archive file is read into memory when the item is made, so later changes to that file do
    // not reach the item.
    std::unique_ptr<TCompressedFileDeployer> ArchiveDeployer(const QString& path,
                                                             const QString& archiveFile) {
        auto item = std::make_unique<TCompressedFileDeployer>(Folders(), path, FOps);
        const QByteArray content = ReadWholeFile(archiveFile);
        item->OnGetSourceStream = [content](TFileInstaller&, std::unique_ptr<QIODevice>& s) {
            s = Buffer(content);
        };
        return item;
    }

private slots:
    // Each function starts with a new application-data folder and an existing, empty
    // downloaded-files folder.
    void init() {
        FData = std::make_unique<TTempAppData>();
        QVERIFY(FData->IsValid());
        FRoot = FData->Path() + QStringLiteral("Downloaded Files/");
        QDir().mkpath(FRoot);
    }
    void cleanup() {
        // FOps is reset before the folder is dropped, so hooks that capture a finished function's
        // locals by reference never reach the next function.
        FOps = {};
        FData.reset();
    }

    // Three plain files; the second fails while staging.
    void failingItemRollsBack() {
        // An older version exists, so the rollback has something to restore.
        WriteWholeFile(Target(QStringLiteral("a.txt")), "old a");
        TInstaller installer(Folders());
        installer.AddItem(Deployer(Target(QStringLiteral("a.txt")), "new a"));
        auto failing =
            std::make_unique<TFileDeployer>(Folders(), Target(QStringLiteral("sub/b.txt")));
        failing->OnGetSourceStream = [](TFileInstaller&, std::unique_ptr<QIODevice>& s) {
            s = std::make_unique<TFailingStream>();
        };
        installer.AddItem(std::move(failing));
        installer.AddItem(Deployer(Target(QStringLiteral("c.txt")), "new c"));
        QStringList events;
        // Every installer event is recorded, to check both the order and which events happen at
        // all.
        installer.OnUpdateStart = [&](TInstaller& i) {
            events << QStringLiteral("start %1").arg(int(i.Mode()));
        };
        installer.OnBeforeItemStart = [&](TInstaller&, TInstallItem& item) {
            events << QStringLiteral("before ") + static_cast<TFileInstaller&>(item).FileName();
        };
        installer.OnAfterItemFinish = [&](TInstaller&, TInstallItem& item) {
            events << QStringLiteral("after ") + static_cast<TFileInstaller&>(item).FileName();
        };
        installer.OnCommit = [&](TInstaller&) { events << QStringLiteral("commit"); };
        installer.OnRollback = [&](TInstaller&) { events << QStringLiteral("rollback"); };
        installer.OnUpdateFinish = [&](TInstaller& i) {
            events << QStringLiteral("finish %1").arg(int(i.Mode()));
        };
        QVERIFY_THROWS_EXCEPTION(Exception, installer.InstallItems());
        // The failing item still reports its finish before the rollback. The third item is never
        // started and no commit is reported. Mode 1 is the install mode seen while active.
        QCOMPARE(events, (QStringList{"start 1", "before a.txt", "after a.txt", "before b.txt",
                                      "after b.txt", "rollback", "finish 1"}));
        // After the rollback, the installer is idle again.
        QCOMPARE(installer.Mode(), TInstaller::dmNone);
        QVERIFY(!installer.Active());
        // The first file's older content is restored, and neither new file remains.
        QCOMPARE(ReadWholeFile(Target(QStringLiteral("a.txt"))), QByteArray("old a"));
        QVERIFY(!QFile::exists(Target(QStringLiteral("sub/b.txt"))));
        QVERIFY(!QFile::exists(Target(QStringLiteral("c.txt"))));
        // The folder made for the failing item's staging stays, empty of its file.
        QVERIFY(QDir(Target(QStringLiteral("sub"))).exists()); // created while staging
        // No staging file is left in the temporary folder.
        QCOMPARE(FolderEntries(FData->TempPath()), QStringList());
    }

    // A package file named as another one's new or kept old version beside
    // it would be overwritten or deleted by the commit: the package is
    // refused and nothing changes.
    void filesNamedLikeTheInstallersOwnAreRefused_data() {
        QTest::addColumn<QString>("suffix");
        QTest::newRow("new version beside") << QStringLiteral(".tvnew");
        QTest::newRow("old version beside") << QStringLiteral(".tvold");
    }
    void filesNamedLikeTheInstallersOwnAreRefused() {
        QFETCH(QString, suffix);
        const QString first = Target(QStringLiteral("a.txt"));
        // The second file's name is the first file's name plus a suffix the installer uses for its
        // own new or old copies.
        const QString second = first + suffix;
        WriteWholeFile(first, "old a");
        WriteWholeFile(second, "old second");
        TInstaller installer(Folders());
        installer.AddItem(Deployer(first, "new a"));
        installer.AddItem(Deployer(second, "new second"));
        try {
            installer.InstallItems();
            QFAIL("the package was installed");
        } catch (const ECustom& e) {
            QCOMPARE(e.Title(), QStringLiteral("Hibás csomag."));
            QVERIFY2(e.Message().contains(QStringLiteral("a.txt") + suffix),
                     qPrintable(e.Message()));
        }
        // Both files are exactly as before, and no staging copy sits beside them.
        QCOMPARE(FolderEntries(FRoot),
                 (QStringList{QStringLiteral("a.txt"), QStringLiteral("a.txt") + suffix}));
        QCOMPARE(ReadWholeFile(first), QByteArray("old a"));
        QCOMPARE(ReadWholeFile(second), QByteArray("old second"));
        // No journal is left, because the refusal comes before any commit is recorded.
        QCOMPARE(FolderEntries(Folders().Journals), QStringList());
    }

    void installAndRemovePlainFiles() {
        WriteWholeFile(Target(QStringLiteral("a.txt")), "old a");
        {
            TInstaller installer(Folders());
            installer.AddItem(Deployer(Target(QStringLiteral("a.txt")), "new a"));
            // Two items with one file name have their own staging files.
            installer.AddItem(Deployer(Target(QStringLiteral("x/a.txt")), "#!/bin/sh\nexit 0\n"));
            installer.InstallItems();
        }
        QCOMPARE(ReadWholeFile(Target(QStringLiteral("a.txt"))), QByteArray("new a"));
        QCOMPARE(ReadWholeFile(Target(QStringLiteral("x/a.txt"))),
                 QByteArray("#!/bin/sh\nexit 0\n"));
        // The file whose content starts with "#!" ends up executable, the plain one does not.
        QVERIFY(QFileInfo(Target(QStringLiteral("x/a.txt"))).isExecutable());
        QVERIFY(!QFileInfo(Target(QStringLiteral("a.txt"))).isExecutable());
        QCOMPARE(FolderEntries(FData->TempPath()), QStringList());

        // Removal that is rolled back puts the files back.
        {
            TInstaller installer(Folders());
            installer.AddItem(
                std::make_unique<TFileRemover>(Folders(), Target(QStringLiteral("a.txt"))));
            installer.AddItem(
                std::make_unique<TFileRemover>(Folders(), Target(QStringLiteral("x/a.txt"))));
            // Throwing from OnCommit forces the removal to roll back after the files have been set
            // aside.
            installer.OnCommit = [](TInstaller&) {
                throw ECustom(QStringLiteral("t"), QStringLiteral("m"));
            };
            QVERIFY_THROWS_EXCEPTION(ECustom, installer.RemoveItems());
        }
        QCOMPARE(ReadWholeFile(Target(QStringLiteral("a.txt"))), QByteArray("new a"));
        QVERIFY(QFile::exists(Target(QStringLiteral("x/a.txt"))));
        // Removal that commits; a missing file is no error.
        {
            TInstaller installer(Folders());
            installer.AddItem(
                std::make_unique<TFileRemover>(Folders(), Target(QStringLiteral("a.txt"))));
            installer.AddItem(
                std::make_unique<TFileRemover>(Folders(), Target(QStringLiteral("x/a.txt"))));
            installer.AddItem(
                std::make_unique<TFileRemover>(Folders(), Target(QStringLiteral("none.txt"))));
            installer.RemoveItems();
        }
        QVERIFY(!QFile::exists(Target(QStringLiteral("a.txt"))));
        QVERIFY(!QFile::exists(Target(QStringLiteral("x/a.txt"))));
        QCOMPARE(FolderEntries(FData->TempPath()), QStringList());
    }

    // The item has no source callback, so it has no content; an EOSError is raised and nothing is
    // written.
    void missingSourceFailsAtCommit() {
        TInstaller installer(Folders());
        installer.AddItem(
            std::make_unique<TFileDeployer>(Folders(), Target(QStringLiteral("a.txt"))));
        QVERIFY_THROWS_EXCEPTION(EOSError, installer.InstallItems());
        QVERIFY(!QFile::exists(Target(QStringLiteral("a.txt"))));
    }

    void nestedCallIsIgnored() {
        TInstaller installer(Folders());
        installer.AddItem(Deployer(Target(QStringLiteral("a.txt")), "a"));
        int starts = 0;
        // Calls into the installer made from inside its own start event are ignored: the event
        // fires once, and the file is installed once.
        installer.OnUpdateStart = [&](TInstaller& i) {
            ++starts;
            QVERIFY(i.Active());
            i.InstallItems();
            i.RemoveItems();
        };
        installer.InstallItems();
        QCOMPARE(starts, 1);
        QCOMPARE(ReadWholeFile(Target(QStringLiteral("a.txt"))), QByteArray("a"));
        // A null item is refused with an assertion failure.
        QVERIFY_THROWS_EXCEPTION(EAssertionFailed, installer.AddItem(nullptr));
    }

    void busyMoveIsRetried_data() {
        QTest::addColumn<int>("failures");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("twice") << 2 << true;
        QTest::newRow("three times") << 3 << false;
    }
    void busyMoveIsRetried() {
        QFETCH(int, failures);
        QFETCH(bool, succeeds);
        int calls = 0;
        // The first `failures` moves fail as if the file were busy, and later ones really move.
        FOps.Move = [&](const QString& s, const QString& d) {
            if (++calls <= failures)
                return EACCES;
            return TInstallOps::SystemMove(s, d);
        };
        TInstaller installer(Folders());
        installer.AddItem(Deployer(Target(QStringLiteral("a.txt")), "a"));
        QElapsedTimer timer;
        timer.start();
        if (succeeds) {
            installer.InstallItems();
            QCOMPARE(ReadWholeFile(Target(QStringLiteral("a.txt"))), QByteArray("a"));
            // With two busy failures the install still succeeds, but only after waiting between
            // attempts, about two seconds in all.
            QVERIFY(timer.elapsed() >= 1900);
        } else {
            try {
                installer.InstallItems();
                QFAIL("no error");
            } catch (const EOSError& e) {
                QCOMPARE(e.ErrorCode(), EACCES);
            }
            // Three attempts are made in all, then the busy error is passed on with its code, and
            // nothing is installed.
            QCOMPARE(calls, 3);
            QVERIFY(!QFile::exists(Target(QStringLiteral("a.txt"))));
        }
    }

    void crossFileSystemMoveCopies() {
        // Every rename reports a move across file systems, so the installer has to copy instead.
        FOps.Move = [](const QString&, const QString&) { return EXDEV; };
        TInstaller installer(Folders());
        auto item = Deployer(Target(QStringLiteral("a.bin")), QByteArray(200000, 'x'));
        QStringList messages;
        qint64 lastPosition = 0;
        item->OnProgress = [&](TFileInstaller&, const QString& m, qint64, qint64, qint64 position) {
            messages << m;
            lastPosition = position;
        };
        installer.AddItem(std::move(item));
        installer.InstallItems();
        QCOMPARE(ReadWholeFile(Target(QStringLiteral("a.bin"))), QByteArray(200000, 'x'));
        // The copy reports its progress with a message naming the file.
        QVERIFY(messages.contains(QStringLiteral("Az a.bin mozgatása folyamatban.")));
        // The last progress position equals the file's full size of 200000 bytes.
        QCOMPARE(lastPosition, qint64(200000));
        // Only the installed file is left in the folder, with no staging copy beside it.
        QCOMPARE(FolderEntries(FRoot), QStringList{QStringLiteral("a.bin")});
    }

    // A download in a file of its own becomes the staging file by a rename
    // (across file systems by a copy); either way it is gone afterwards and
    // the installed file is the user's alone.
    void downloadedFileIsTakenOver_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("executable");
        QTest::addColumn<bool>("otherFileSystem");
        QTest::newRow("file") << "a.bin" << QByteArray(300000, 'd') << false << false;
        QTest::newRow("script") << "run.sh" << QByteArray("#!/bin/sh\nexit 0\n") << true << false;
        QTest::newRow("file on another file system")
            << "a.bin" << QByteArray(300000, 'e') << false << true;
        QTest::newRow("archive") << "Pkg/Pkg.7z" << QByteArray() << false << false;
    }
    void downloadedFileIsTakenOver() {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(bool, executable);
        QFETCH(bool, otherFileSystem);
        // The archive row carries empty content, and its archive is built here from a one-file
        // folder.
        const bool archive = content.isEmpty();
        if (archive) {
            const QString src = FData->Path() + QStringLiteral("src/");
            QDir().mkpath(src);
            WriteWholeFile(src + QStringLiteral("one.txt"), "one");
            Make7z(FData->Path() + QStringLiteral("Pkg.7z"), src, {QStringLiteral("one.txt")});
            content = ReadWholeFile(FData->Path() + QStringLiteral("Pkg.7z"));
            QDir().mkpath(Target(QStringLiteral("Pkg")));
            WriteWholeFile(Target(QStringLiteral("Pkg/old.txt")), "old");
        }
        TInstallOps ops;
        if (otherFileSystem)
            ops.Move = [](const QString& source, const QString& dest) {
                if (source.endsWith(QLatin1String(".tmp")))
                    return EXDEV;
                return QFile::rename(source, dest) ? 0 : EIO;
            };
        const QString download = FData->TempPath() + QStringLiteral("download.tmp");
        auto item = std::make_unique<TCompressedFileDeployer>(Folders(), Target(name), ops);
        // The download is written into a file of its own in the temporary folder, opened with
        // group and other read permission. The check further down shows that the installed file
        // loses that permission.
        item->OnGetSourceStream = [&](TFileInstaller&, std::unique_ptr<QIODevice>& s) {
            auto file = std::make_unique<QFile>(download);
            QVERIFY(file->open(QIODevice::ReadWrite | QIODevice::Truncate,
                               QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                   QFileDevice::ReadGroup | QFileDevice::ReadOther));
            QCOMPARE(file->write(content), content.size());
            s = std::move(file);
        };
        TInstaller installer(Folders());
        installer.AddItem(std::move(item));
        installer.InstallItems();

        const QString installed = archive ? Target(QStringLiteral("Pkg/one.txt")) : Target(name);
        // An archive installs its unpacked content; a plain file installs its bytes unchanged.
        QCOMPARE(ReadWholeFile(installed), archive ? QByteArray("one") : content);
        if (archive)
            QCOMPARE(FolderEntries(Target(QStringLiteral("Pkg"))),
                     QStringList{QStringLiteral("one.txt")});
        else
            QCOMPARE(QFileInfo(installed).permissions() &
                         (QFileDevice::ReadGroup | QFileDevice::ReadOther |
                          QFileDevice::WriteGroup | QFileDevice::WriteOther),
                     QFileDevice::Permissions());
        QCOMPARE(QFileInfo(installed).isExecutable(), executable);
        // The download file itself is gone from the temporary folder, whether it was renamed or
        // copied.
        QCOMPARE(FolderEntries(FData->TempPath()), QStringList());
    }

    void archiveReplacesFolder() {
        const QString src = FData->Path() + QStringLiteral("src/");
        QDir().mkpath(src + QStringLiteral("sub"));
        WriteWholeFile(src + QStringLiteral("one.txt"), "one");
        WriteWholeFile(src + QStringLiteral("sub/two.txt"), "two");
        // A relative symbolic link in the archive's source, to check that links are unpacked as
        // links.
        QFile::link(QStringLiteral("one.txt"), src + QStringLiteral("link"));
        const QString archive = FData->Path() + QStringLiteral("Help.7z");
        Make7z(archive, src,
               {QStringLiteral("one.txt"), QStringLiteral("sub"), QStringLiteral("link")});
        // Stale content in the target folder must not survive the swap.
        QDir().mkpath(Target(QStringLiteral("Help/old")));
        WriteWholeFile(Target(QStringLiteral("Help/old/stale.txt")), "stale");
        WriteWholeFile(Target(QStringLiteral("Help/one.txt")), "older one");

        TInstaller installer(Folders());
        auto item = ArchiveDeployer(Target(QStringLiteral("Help/Help.7z")), archive);
        QVERIFY(item->IsCompressed());
        QList<qint64> positions;
        item->OnProgress = [&](TFileInstaller&, const QString& m, qint64, qint64 max,
                               qint64 position) {
            // Unpacking reports its progress as a percentage, with a maximum of 100.
            if (m == QStringLiteral("A Help.7z kitömörítése folyamatban.")) {
                QCOMPARE(max, qint64(100));
                positions << position;
            }
        };
        installer.AddItem(std::move(item));
        installer.InstallItems();
        QVERIFY(!positions.isEmpty());
        // The last reported unpacking position is 100, a complete unpack.
        QCOMPARE(positions.last(), qint64(100));
        const QMap<QString, QByteArray> expected{
            {"one.txt", "one"},
            {"sub/two.txt", "two"},
            {"link", "->" + Target(QStringLiteral("Help/one.txt")).toUtf8()}};
        QCOMPARE(ReadTree(Target(QStringLiteral("Help"))), expected);
        // The old version is deleted in the background.
        QTRY_COMPARE_WITH_TIMEOUT(FolderEntries(FRoot), QStringList{QStringLiteral("Help")}, 60000);
        QCOMPARE(FolderEntries(FData->TempPath()), QStringList());
        QCOMPARE(FolderEntries(Folders().Journals), QStringList());

        // Removal set aside and rolled back, then committed.
        {
            TInstaller remover(Folders());
            remover.AddItem(std::make_unique<TCompressedFileRemover>(
                Folders(), Target(QStringLiteral("Help/Help.7z"))));
            // During the removal's commit, the Help folder is already set aside; throwing then
            // makes the removal roll back.
            remover.OnCommit = [&](TInstaller&) {
                QVERIFY(!QFileInfo::exists(Target(QStringLiteral("Help"))));
                throw ECustom(QStringLiteral("t"), QStringLiteral("m"));
            };
            QVERIFY_THROWS_EXCEPTION(ECustom, remover.RemoveItems());
        }
        // After the rollback, the folder's content is back exactly as installed.
        QCOMPARE(ReadTree(Target(QStringLiteral("Help"))), expected);
        {
            TInstaller remover(Folders());
            remover.AddItem(std::make_unique<TCompressedFileRemover>(
                Folders(), Target(QStringLiteral("Help/Help.7z"))));
            remover.RemoveItems();
        }
        // A committed removal leaves the downloaded-files folder empty, and no journal remains.
        QCOMPARE(FolderEntries(FRoot), QStringList());
        QCOMPARE(FolderEntries(Folders().Journals), QStringList());
    }

    // Two archives of one folder in one install: the folder is swapped once
    // and holds the later archive's content; a plain file installed with
    // them lands too, and no journal or unpack is left behind.
    void archivesSharingAFolderAreSwappedOnce() {
        const QString first = FData->Path() + QStringLiteral("first.tar");
        const QString second = FData->Path() + QStringLiteral("second.tar");
        // Tar entries are written as name, tar type flag, content and link target; '0' is a
        // regular file.
        WriteWholeFile(first, MakeTar({{"a.txt", '0', "first", {}}}));
        WriteWholeFile(second, MakeTar({{"b.txt", '0', "second", {}}}));
        QDir().mkpath(Target(QStringLiteral("Pkg")));
        WriteWholeFile(Target(QStringLiteral("Pkg/old.txt")), "old");
        TInstaller installer(Folders());
        // The plain item sits between the two archives, so it must not disturb the swap of the
        // shared folder.
        installer.AddItem(ArchiveDeployer(Target(QStringLiteral("Pkg/first.tar")), first));
        installer.AddItem(Deployer(Target(QStringLiteral("plain.txt")), "plain"));
        installer.AddItem(ArchiveDeployer(Target(QStringLiteral("Pkg/second.tar")), second));
        installer.InstallItems();
        // Only the later archive's content is in the folder: neither the first archive's file nor
        // the old file remains.
        QCOMPARE(ReadTree(Target(QStringLiteral("Pkg"))),
                 (QMap<QString, QByteArray>{{"b.txt", "second"}}));
        QCOMPARE(ReadWholeFile(Target(QStringLiteral("plain.txt"))), QByteArray("plain"));
        // The old version is deleted in the background.
        QTRY_COMPARE_WITH_TIMEOUT(FolderEntries(FRoot),
                                  (QStringList{QStringLiteral("Pkg"), QStringLiteral("plain.txt")}),
                                  60000);
        QCOMPARE(FolderEntries(Folders().Journals), QStringList());
        QCOMPARE(FolderEntries(FData->TempPath()), QStringList());
    }

    void badArchiveRollsBack_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("expected"); // part of the message
        // '2' is a symbolic link, '1' a hard link, '3' a character device, '4' a block device and
        // '6' a named pipe, in the tar type flags used below. Each row expects a part of the
        // Hungarian error message.
        QTest::newRow("absolute path")
            << MakeTar({{"/tmp/evil.txt", '0', "x", {}}}) << "abszolút útvonal";
        QTest::newRow("parent part")
            << MakeTar({{"ok.txt", '0', "x", {}}, {"a/../../evil.txt", '0', "x", {}}}) << "\"..\"";
        QTest::newRow("absolute link")
            << MakeTar({{"etc", '2', {}, "/etc"}, {"etc/evil", '0', "x", {}}}) << "hivatkozás";
        QTest::newRow("link out") << MakeTar({{"a/up", '2', {}, "../../x"}}) << "kívülre";
        QTest::newRow("hard link out") << MakeTar({{"h", '1', {}, "../outside"}}) << "kívülre";
        QTest::newRow("character device")
            << MakeTar({{"ok.txt", '0', "x", {}}, {"null", '3', {}, {}}}) << "eszköz";
        QTest::newRow("block device") << MakeTar({{"disk", '4', {}, {}}}) << "eszköz";
        QTest::newRow("named pipe") << MakeTar({{"fifo", '6', {}, {}}}) << "eszköz";
        QTest::newRow("damaged") << QByteArray("7z\xBC\xAF\x27\x1C garbage garbage") << "nem";
    }
    void badArchiveRollsBack() {
        QFETCH(QByteArray, content);
        QFETCH(QString, expected);
        QDir().mkpath(Target(QStringLiteral("Pkg")));
        WriteWholeFile(Target(QStringLiteral("Pkg/keep.txt")), "keep");
        WriteWholeFile(Target(QStringLiteral("plain.txt")), "old");
        const QString archive = FData->Path() + QStringLiteral("bad.tar");
        WriteWholeFile(archive, content);
        TInstaller installer(Folders());
        installer.AddItem(Deployer(Target(QStringLiteral("plain.txt")), "new"));
        // A plain item comes first, so the rollback must undo a change that had already been
        // staged.
        installer.AddItem(ArchiveDeployer(Target(QStringLiteral("Pkg/bad.tar")), archive));
        try {
            installer.InstallItems();
            QFAIL("no error");
        } catch (const ECustom& e) {
            // The message names the archive with the right article, and the title names the
            // archive too.
            QVERIFY2(e.Message().contains(expected), qPrintable(e.Message()));
            // Named by the item's own file, with the article settled.
            QVERIFY2(e.Message().startsWith(QStringLiteral("A bad.tar tömörített fájl ")),
                     qPrintable(e.Message()));
            QCOMPARE(e.Title(), QStringLiteral("A bad.tar kitömörítése nem sikerült."));
        }
        // The plain file's older content is restored, and the package folder keeps only its old
        // file.
        QCOMPARE(ReadWholeFile(Target(QStringLiteral("plain.txt"))), QByteArray("old"));
        QCOMPARE(FolderEntries(Target(QStringLiteral("Pkg"))),
                 QStringList{QStringLiteral("keep.txt")});
        // The old version is deleted in the background.
        QTRY_COMPARE_WITH_TIMEOUT(FolderEntries(FRoot),
                                  (QStringList{QStringLiteral("Pkg"), QStringLiteral("plain.txt")}),
                                  60000);
        // No entry was unpacked at the absolute path named in the archive.
        QVERIFY(!QFile::exists(QStringLiteral("/tmp/evil.txt")));
        QCOMPARE(FolderEntries(FData->TempPath()), QStringList());
    }

    void archiveMessagesTakeTheArticle_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        // In Hungarian the article is "Az" before a vowel and "A" before a consonant. The rows
        // cover a lowercase vowel, a consonant and a capital vowel.
        QTest::newRow("vowel") << "adat.tar"
                               << "Az adat.tar tömörített fájl nem biztonságos bejegyzést";
        QTest::newRow("consonant") << "lap.tar"
                                   << "A lap.tar tömörített fájl nem biztonságos bejegyzést";
        QTest::newRow("damaged, vowel") << "Oldalak.7z"
                                        << "Az Oldalak.7z tömörített fájl nem olvasható";
    }
    void archiveMessagesTakeTheArticle() {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        const QString archive = FData->Path() + QStringLiteral("source");
        // Names ending in ".7z" get an unreadable archive; the others get a tar with an absolute
        // path, so both kinds of message are covered.
        WriteWholeFile(archive, name.endsWith(QStringLiteral(".7z"))
                                    ? QByteArray("7z\xBC\xAF\x27\x1C garbage garbage")
                                    : MakeTar({{"/tmp/evil.txt", '0', "x", {}}}));
        TInstaller installer(Folders());
        installer.AddItem(ArchiveDeployer(Target(QStringLiteral("Pkg/") + name), archive));
        try {
            installer.InstallItems();
            QFAIL("no error");
        } catch (const ECustom& e) {
            QVERIFY2(e.Message().startsWith(expected), qPrintable(e.Message()));
        }
    }

    void copyProgressNamesTheItemsFile() {
        TInstaller installer(Folders());
        // A long file name is used, to check that the progress message carries it in full.
        auto item = Deployer(Target(QStringLiteral("Tarvolin-kliens-nagyon-hosszu-nevu.bin")),
                             QByteArray(100000, 'x'));
        QStringList messages;
        item->OnProgress = [&](TFileInstaller&, const QString& m, qint64, qint64, qint64) {
            if (m.contains(QStringLiteral("másolása")))
                messages << m;
        };
        installer.AddItem(std::move(item));
        installer.InstallItems();
        QVERIFY(!messages.isEmpty());
        for (const QString& m : messages)
            QCOMPARE(m, QStringLiteral("A Tarvolin-kliens-nagyon-hosszu-nevu.bin másolása "
                                       "folyamatban."));
    }

    // Nothing is installed, removed or unpacked outside the downloaded-files
    // folder, nor in its place.
    void targetsOutsideAreRefused_data() {
        QTest::addColumn<int>("kind");       // 0 file, 1 file removal, 2 archive, 3 archive removal
        QTest::addColumn<QString>("target"); // relative to the downloaded-files folder
        QTest::addColumn<QString>("expected");
        const QString outside = QStringLiteral("nincs a letöltött csomagok mappáján belül");
        const QString noOwnFolder = QStringLiteral("nincs saját mappája");
        // "out" is a link, made below, from the downloaded-files folder to a folder outside it, so
        // targets through it lie outside even though their path looks inside.
        QTest::newRow("file above") << 0 << "../Sessions.key" << outside;
        QTest::newRow("file through a link") << 0 << "out/victim.txt" << outside;
        QTest::newRow("removal above") << 1 << "../Sessions.key" << outside;
        QTest::newRow("removal through a link") << 1 << "out/victim.txt" << outside;
        // An archive placed directly in the downloaded-files folder would have that folder itself
        // as its own folder, and is refused.
        QTest::newRow("archive into the folder itself") << 2 << "Help.tar" << noOwnFolder;
        QTest::newRow("archive above") << 2 << "../Other/Help.tar" << outside;
        QTest::newRow("archive through a link") << 2 << "out/Help.tar" << outside;
        QTest::newRow("archive removal of the folder itself") << 3 << "Help.tar" << noOwnFolder;
        QTest::newRow("archive removal above") << 3 << "../Other/Help.tar" << outside;
        // Targets in the ".tvdiscard" folder, or that would replace it, count as outside.
        QTest::newRow("file in the discard folder") << 0 << ".tvdiscard/x.txt" << outside;
        QTest::newRow("archive in the discard folder")
            << 2 << ".tvdiscard/Help/Help.tar" << outside;
        QTest::newRow("archive as the discard folder") << 2 << ".tvdiscard/Help.tar" << outside;
    }
    void targetsOutsideAreRefused() {
        QFETCH(int, kind);
        QFETCH(QString, target);
        QFETCH(QString, expected);
        const QString data = FData->Path();
        WriteWholeFile(data + QStringLiteral("Sessions.key"), "key");
        QDir().mkpath(data + QStringLiteral("Other"));
        WriteWholeFile(data + QStringLiteral("Other/keep.txt"), "keep");
        QDir().mkpath(data + QStringLiteral("outside"));
        WriteWholeFile(data + QStringLiteral("outside/victim.txt"), "victim");
        // The link "out" is what the "through a link" rows reach.
        QVERIFY(QFile::link(data + QStringLiteral("outside"), Target(QStringLiteral("out"))));
        WriteWholeFile(Target(QStringLiteral("installed.txt")), "installed");
        const QString archive = data + QStringLiteral("archive.tar");
        WriteWholeFile(archive, MakeTar({{"new.txt", '0', "new", {}}}));
        // A snapshot of the whole application-data tree, compared after the refusal to prove that
        // nothing was written, removed or left behind.
        const QMap<QString, QByteArray> before = ReadTree(data);

        TInstaller installer(Folders());
        if (kind == 0)
            installer.AddItem(Deployer(Target(target), "new"));
        else if (kind == 1)
            installer.AddItem(std::make_unique<TFileRemover>(Folders(), Target(target)));
        else if (kind == 2)
            installer.AddItem(ArchiveDeployer(Target(target), archive));
        else
            installer.AddItem(std::make_unique<TCompressedFileRemover>(Folders(), Target(target)));
        try {
            if (kind == 0 || kind == 2)
                installer.InstallItems();
            else
                installer.RemoveItems();
            QFAIL("no error");
        } catch (const ECustom& e) {
            QCOMPARE(e.Title(), QStringLiteral("Hibás csomag."));
            QVERIFY2(e.Message().contains(expected), qPrintable(e.Message()));
            // Every refusal message starts with a Hungarian article, "A" or "Az".
            QVERIFY2(e.Message().startsWith(QStringLiteral("A ")) ||
                         e.Message().startsWith(QStringLiteral("Az ")),
                     qPrintable(e.Message()));
        }
        QCOMPARE(ReadTree(data), before);
        QCOMPARE(FolderEntries(FData->TempPath()), QStringList());
    }

    void missingEngineRollsBack() {
        // PATH points at the empty temporary folder, so the unpacking program cannot be found.
        // PATH is put back on both branches before any check can end the function.
        const QString path = GetEnvironmentVariable(QStringLiteral("PATH"));
        SetEnvironmentVariable(QStringLiteral("PATH"), FData->TempPath());
        const QString archive = FData->Path() + QStringLiteral("a.tar");
        WriteWholeFile(archive, MakeTar({{"a.txt", '0', "a", {}}}));
        TInstaller installer(Folders());
        installer.AddItem(ArchiveDeployer(Target(QStringLiteral("Pkg/a.tar")), archive));
        try {
            installer.InstallItems();
            SetEnvironmentVariable(QStringLiteral("PATH"), path);
            QFAIL("no error");
        } catch (const ECustom& e) {
            SetEnvironmentVariable(QStringLiteral("PATH"), path);
            // The message names the missing program, 7zz.
            QVERIFY2(e.Message().contains(QStringLiteral("7zz")), qPrintable(e.Message()));
        }
        // Nothing of the archive was unpacked.
        QVERIFY(!QFileInfo::exists(Target(QStringLiteral("Pkg/a.txt"))));
    }

    // The old versions of a folder are deleted in the background by a
    // discarder that outlives the installers: a second install of the
    // folder while the first one's old version is still being deleted does
    // not collide with it; links in an old version are not followed, its
    // read-only folders go too, and once the deletions end only the newest
    // version is left. An installer with a discarder of its own leaves
    // nothing behind once it is gone.
    void oldVersionsAreDeletedInTheBackground() {
        // The outside folder, reached by a link from the old version, must survive its deletion,
        // since links are not followed.
        const QString outside = FData->Path() + QStringLiteral("outside/");
        QDir().mkpath(outside);
        WriteWholeFile(outside + QStringLiteral("keep.txt"), "keep");
        QDir().mkpath(Target(QStringLiteral("Pkg/ro")));
        WriteWholeFile(Target(QStringLiteral("Pkg/old.txt")), "old");
        WriteWholeFile(Target(QStringLiteral("Pkg/ro/f.txt")), "ro");
        QVERIFY(QFile::link(outside, Target(QStringLiteral("Pkg/out"))));
        // Owner read and execute only, so the folder's own file cannot be removed until the folder
        // is made writable again.
        QVERIFY(QFile::setPermissions(Target(QStringLiteral("Pkg/ro")),
                                      QFile::ReadOwner | QFile::ExeOwner));

        // deleting is released each time a background deletion starts; each held deletion waits
        // for one permit from release.
        QSemaphore deleting;
        QSemaphore release;
        auto discarder = std::make_shared<TFolderDiscarder>();
        // Whatever the test's end, no deletion is held back any more (and
        // the discarder is gone before the semaphores it uses).
        const auto releaseAll = qScopeGuard([&release] { release.release(1000); });
        // Each deletion signals its start, then waits up to 60 seconds for a permit, so a failed
        // check cannot leave it blocked for ever.
        FOps.Step = [&](TInstallStep step) {
            if (step == TInstallStep::Deleting) {
                deleting.release();
                release.tryAcquire(1, 60000);
            }
        };
        // Each version is a tar holding one file named after the version, installed to Pkg/a.tar.
        const auto install = [this](TInstaller& installer, const QByteArray& version) {
            const QString archive = FData->Path() + QString::fromLatin1(version) + ".tar";
            WriteWholeFile(archive,
                           MakeTar({{QString::fromLatin1(version + ".txt"), '0', version, {}}}));
            installer.AddItem(ArchiveDeployer(Target(QStringLiteral("Pkg/a.tar")), archive));
            installer.InstallItems();
        };
        // Both installers share one discarder and are destroyed at the end of each iteration while
        // the first deletion is still held, so the discarder outlives them.
        for (const QByteArray& version : {QByteArray("second"), QByteArray("third")}) {
            TInstaller installer(Folders(), discarder);
            install(installer, version);
            QCOMPARE(ReadTree(Target(QStringLiteral("Pkg"))),
                     (QMap<QString, QByteArray>{{QString::fromLatin1(version + ".txt"), version}}));
        }
        // The first deletion is held, the second waits for it: both old
        // versions are in the discard folder.
        QVERIFY(deleting.tryAcquire(1, 60000));
        // The new versions are settled meanwhile (a held deletion does not
        // hold that up), and what the installs left to delete besides the
        // old versions is gone with that.
        QTRY_COMPARE_WITH_TIMEOUT(FolderEntries(Folders().Journals), QStringList(), 60000);
        // Both old versions are waiting in the discard folder.
        QCOMPARE(FolderEntries(Folders().Discard).size(), 2);

        // Two permits let both held deletions go on.
        release.release(2);
        // Blocks until every deletion of the discarder has ended.
        discarder->Wait();
        QCOMPARE(FolderEntries(FRoot), QStringList{QStringLiteral("Pkg")});
        // The file reached through the link in the old version is untouched.
        QCOMPARE(ReadWholeFile(outside + QStringLiteral("keep.txt")), QByteArray("keep"));
        QCOMPARE(ReadTree(Target(QStringLiteral("Pkg"))),
                 (QMap<QString, QByteArray>{{"third.txt", "third"}}));

        // The hooks are cleared, so the next deletion is not held.
        FOps = {};
        {
            // Without a discarder passed in, the installer uses one of its own; once the installer
            // is gone, the old version is already deleted.
            TInstaller installer(Folders());
            install(installer, "fourth");
        }
        QCOMPARE(FolderEntries(FRoot), QStringList{QStringLiteral("Pkg")});
        QCOMPARE(ReadTree(Target(QStringLiteral("Pkg"))),
                 (QMap<QString, QByteArray>{{"fourth.txt", "fourth"}}));
    }

    // A settle the disk refused leaves its journal, which still keeps the
    // old versions; the next install of the package keeps or undoes that
    // commit before it replaces what the journal keeps, so nothing of it is
    // left for the next start to turn back.
    void failedSettleIsFinishedByTheNextInstall() {
        // One discarder is shared by all three installs and waited on after each, so each check
        // sees finished deletions.
        auto discarder = std::make_shared<TFolderDiscarder>();
        const QString catalogue = Target(QStringLiteral("catalogue.txt"));
        const QString package = Target(QStringLiteral("Pkg"));
        const QString away = Target(QStringLiteral("Pkg-away"));
        const auto install = [&](const QByteArray& version) {
            const QString archive = FData->Path() + QString::fromLatin1(version) + ".tar";
            WriteWholeFile(archive,
                           MakeTar({{QString::fromLatin1(version + ".txt"), '0', version, {}}}));
            TInstaller installer(Folders(), discarder);
            // Each install also writes the catalogue file with its version as part of its commit,
            // to show which commit took effect.
            installer.OnCommitFile = [&catalogue, version](QString& name, QByteArray& content) {
                name = catalogue;
                content = version;
            };
            installer.AddItem(ArchiveDeployer(Target(QStringLiteral("Pkg/a.tar")), archive));
            installer.InstallItems();
        };
        install("first");
        discarder->Wait();
        // The folder is not there when the second install's settle makes it
        // durable: the settle fails.
        FOps.Step = [&](TInstallStep step) {
            // Moving the folder away at the settle step makes the settle fail.
            if (step == TInstallStep::Settling)
                QDir().rename(package, away);
        };
        install("second");
        discarder->Wait();
        FOps = {};
        // The failed settle left exactly one journal.
        QCOMPARE(FolderEntries(Folders().Journals).size(), 1);
        // The folder is put back before the next install.
        QVERIFY(QDir().rename(away, package));

        // The third install first keeps or undoes the commit in the leftover journal, then
        // performs its own.
        install("third");
        discarder->Wait();
        QCOMPARE(FolderEntries(Folders().Journals), QStringList());
        QCOMPARE(ReadWholeFile(catalogue), QByteArray("third"));
        QCOMPARE(ReadTree(package), (QMap<QString, QByteArray>{{"third.txt", "third"}}));
        // Recovery run afterwards changes nothing, because no journal is left for it.
        InstallerJournal::RecoverInterruptedCommits(Folders());
        QCOMPARE(ReadWholeFile(catalogue), QByteArray("third"));
        QCOMPARE(ReadTree(package), (QMap<QString, QByteArray>{{"third.txt", "third"}}));
        QCOMPARE(FolderEntries(FRoot),
                 (QStringList{QStringLiteral("Pkg"), QStringLiteral("catalogue.txt")}));
    }

    // What a crash left in the discard folder, half deleted, is deleted at
    // the next start; the package beside it stays as it is.
    void leftOverDiscardFolderIsDeletedAtStart() {
        QDir().mkpath(Target(QStringLiteral("Pkg")));
        WriteWholeFile(Target(QStringLiteral("Pkg/new.txt")), "new");
        // A leftover folder in the discard area, as if a deletion had been cut off.
        const QString left = Folders().Discard + QStringLiteral("0123/");
        QDir().mkpath(left + QStringLiteral("d"));
        WriteWholeFile(left + QStringLiteral("d/a.txt"), "a");
        WriteWholeFile(left + QStringLiteral("b.txt"), "b");
        // Half deleted: one file of d is already gone.
        QVERIFY(QFile::remove(left + QStringLiteral("d/a.txt")));
        // Owner read only and no execute, so d cannot be entered until its permission is restored.
        QVERIFY(QFile::setPermissions(left + QStringLiteral("d"), QFile::ReadOwner));
        // Recovery reports one item handled, and the package beside it keeps its content.
        QCOMPARE(InstallerJournal::RecoverInterruptedCommits(Folders()), 1);
        QCOMPARE(FolderEntries(FRoot), QStringList{QStringLiteral("Pkg")});
        QCOMPARE(ReadTree(Target(QStringLiteral("Pkg"))),
                 (QMap<QString, QByteArray>{{"new.txt", "new"}}));
        // A second run finds nothing left to recover.
        QCOMPARE(InstallerJournal::RecoverInterruptedCommits(Folders()), 0);
    }

    // Folder steps an interrupted run left with their own journals: a
    // folder being swapped in by its archive item (as earlier versions did),
    // a folder set aside for its removal and a removal committed. The next
    // start finishes or undoes each from the journal file as it was
    // written; a journal of a kind it does not know is dropped untouched.
    void interruptedFolderStepIsRecovered_data() {
        QTest::addColumn<QByteArray>("kind");
        // What each folder holds ("old", "new"); empty: not there.
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("aside");   // ".Pkg.tvold"
        QTest::addColumn<QString>("beside");  // ".Pkg.tvnew"
        QTest::addColumn<QString>("removed"); // ".Pkg.tvdel"
        QTest::addColumn<int>("recovered");
        QTest::addColumn<QString>("expected");
        // Rows that reach the new version only partly are undone to "old"; rows where the new
        // version is in place are finished as "new". A removal not yet committed is undone, a
        // committed one is finished, and an unknown kind changes nothing and counts zero.
        QTest::newRow("swap: journal written") << QByteArray("swap") << "old"
                                               << ""
                                               << "new"
                                               << "" << 1 << "old";
        QTest::newRow("swap: old set aside") << QByteArray("swap") << ""
                                             << "old"
                                             << "new"
                                             << "" << 1 << "old";
        QTest::newRow("swap: new moved in") << QByteArray("swap") << "new"
                                            << "old"
                                            << ""
                                            << "" << 1 << "new";
        QTest::newRow("swap: old deleted") << QByteArray("swap") << "new"
                                           << ""
                                           << ""
                                           << "" << 1 << "new";
        QTest::newRow("removal: journal written") << QByteArray("remove") << "old"
                                                  << ""
                                                  << ""
                                                  << "" << 1 << "old";
        QTest::newRow("removal: folder set aside") << QByteArray("remove") << ""
                                                   << ""
                                                   << ""
                                                   << "old" << 1 << "old";
        QTest::newRow("removal committed") << QByteArray("removed") << ""
                                           << ""
                                           << ""
                                           << "old" << 1 << "";
        QTest::newRow("unknown kind") << QByteArray("moved") << "old"
                                      << ""
                                      << ""
                                      << "" << 0 << "old";
    }
    void interruptedFolderStepIsRecovered() {
        QFETCH(QByteArray, kind);
        QFETCH(QString, folder);
        QFETCH(QString, aside);
        QFETCH(QString, beside);
        QFETCH(QString, removed);
        QFETCH(int, recovered);
        QFETCH(QString, expected);
        const QString target = Target(QStringLiteral("Pkg"));
        const auto version = [](const QString& tag) {
            return QMap<QString, QByteArray>{{tag + QStringLiteral(".txt"), tag.toUtf8()}};
        };
        const QList<std::pair<QString, QString>> layout{
            {target, folder},
            {Target(QStringLiteral(".Pkg.tvold")), aside},
            {Target(QStringLiteral(".Pkg.tvnew")), beside},
            {Target(QStringLiteral(".Pkg.tvdel")), removed}};
        // Only folders with a tag are created; an empty tag means that folder is absent.
        for (const auto& [path, tag] : layout)
            if (!tag.isEmpty())
                WriteTree(path + u'/', version(tag));
        // The journal as it was written: named by the folder's MD5, its kind
        // and its folder one a line.
        const QString journals = Folders().Journals;
        QVERIFY(QDir().mkpath(journals));
        // The journal's name is the hex MD5 of the target path's UTF-8 bytes: 32 hex characters.
        const QByteArray name =
            QCryptographicHash::hash(target.toUtf8(), QCryptographicHash::Md5).toHex();
        // The journal's content is the kind and then the target path, each on a line of its own.
        WriteWholeFile(journals + QString::fromLatin1(name) + QStringLiteral(".journal"),
                       kind + '\n' + target.toUtf8() + '\n');

        QCOMPARE(InstallerJournal::RecoverInterruptedCommits(Folders()), recovered);
        if (expected.isEmpty()) {
            QCOMPARE(FolderEntries(FRoot), QStringList());
        } else {
            QCOMPARE(ReadTree(target), version(expected));
            QCOMPARE(FolderEntries(FRoot), QStringList{QStringLiteral("Pkg")});
        }
        // Every journal is gone afterwards, including the one of unknown kind.
        QCOMPARE(FolderEntries(journals), QStringList());
        // A second recovery finds nothing left to do.
        QCOMPARE(InstallerJournal::RecoverInterruptedCommits(Folders()), 0);
    }

    // Crash tests and the fault campaigns name the step a child process dies
    // at on its command line: every step's name leads back to it, names are
    // told apart exactly.
    void stepNamesLeadBackToTheirSteps() {
        QSet<QByteArray> names;
        // Goes through every step from 0 to kInstallStepCount - 1: each name is new, and it maps
        // back to its step.
        for (std::size_t i = 0; i < kInstallStepCount; ++i) {
            const auto step = TInstallStep(i);
            const QByteArray name = InstallStepName(step);
            QVERIFY2(!names.contains(name), name.constData());
            names.insert(name);
            QCOMPARE(InstallStepByName(name), std::optional<TInstallStep>(step));
        }
        // One name is fixed, because outside callers spell it out.
        QCOMPARE(InstallStepName(TInstallStep::FilesCommitted), "files-committed");
        // Lookup is exact: an empty name, an unknown one, a wrong case or a trailing space find no
        // step.
        for (const char* other : {"", "journal", "Settled", "settled ", "?"})
            QCOMPARE(InstallStepByName(other), std::optional<TInstallStep>());
    }
};

// Runs the test functions without a GUI application, since none of them draws.
QTEST_GUILESS_MAIN(TestInstaller)
#include "tst_Installer.moc"
