// ctest-label: unit
// ctest-timeout: 300
// An installing process is killed at random moments while it unpacks and
// swaps in an archive, again and again; after the recovery of the next start
// the package folder is always whole, in its old or in its new version.
#include "Common/Config/Config.h"
#include "Common/Installer/CompressedFileDeployer.h"
#include "Common/Installer/FolderDiscarder.h"
#include "Common/Installer/InstallStep.h"
#include "Common/Installer/Installer.h"
#include "Common/Installer/InstallerJournal.h"
#include "Support/ArchiveMaker.h"
#include "Support/TempAppData.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTest>
#include <QThread>

#include <atomic>
#include <csignal>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// The files of one version: many small files and a few larger ones, so the
// unpack and the swap take long enough to be hit.
TFileTree Version(char tag, int count) {
    TFileTree files;
    for (int i = 0; i < count; ++i) {
        const QString name =
            QStringLiteral("d%1/f%2_%3.txt").arg(i % 5).arg(i).arg(QLatin1Char(tag));
        files.insert(name, QByteArray(i % 7 == 0 ? 300000 : 200, tag) + QByteArray::number(i));
    }
    return files;
}

// An installer item's source: the content, read from memory.
auto SourceOf(const QByteArray& content) {
    return [content](TFileInstaller&, std::unique_ptr<QIODevice>& s) {
        auto buffer = std::make_unique<QBuffer>();
        buffer->setData(content);
        buffer->open(QIODevice::ReadOnly);
        s = std::move(buffer);
    };
}

// The installer's folders of the fixture; of the configuration file in a child.
TInstallerFolders FoldersOf(const TTempAppData& data) {
    return TInstallerFolders::Of(data.Folders());
}
TInstallerFolders FoldersOf(const QString& config) {
    return TInstallerFolders::Of(TPathHelper::FromFile(config));
}

void Deploy(const TInstallerFolders& folders, const QString& target, const QString& archive,
            TInstallOps ops = {}) {
    TInstaller installer(folders);
    auto item = std::make_unique<TCompressedFileDeployer>(folders, target, std::move(ops));
    item->OnGetSourceStream = SourceOf(ReadWholeFile(archive));
    installer.AddItem(std::move(item));
    installer.InstallItems();
}

// The installing process: deploys the two versions in turn until killed,
// pausing a little between the steps of each swap.
int RunChild(const QString& config, const QString& target, const QString& a, const QString& b) {
    const TInstallerFolders folders = FoldersOf(config);
    TInstallOps ops;
    ops.Step = [](TInstallStep) { QThread::msleep(QRandomGenerator::global()->bounded(15)); };
    for (int i = 0;; ++i) {
        Deploy(folders, target, i % 2 == 0 ? b : a, ops);
        std::cout << "committed" << std::endl;
    }
}

// The files of one plain-file version and the catalogue naming them.
TFileTree PlainVersion(char tag) {
    TFileTree files;
    for (int i = 0; i < 6; ++i)
        files.insert(QStringLiteral("f%1.bin").arg(i), QByteArray(1000 + i, tag));
    return files;
}

// Adds the plain files of one version to the installer.
void AddPlain(const TInstallerFolders& folders, TInstaller& installer, const QString& folder,
              char tag) {
    const auto files = PlainVersion(tag);
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        auto item = std::make_unique<TFileDeployer>(folders, folder + it.key());
        item->OnGetSourceStream = SourceOf(it.value());
        installer.AddItem(std::move(item));
    }
}

void DeployPlain(const TInstallerFolders& folders, const QString& folder, const QString& catalogue,
                 char tag, const TInstallOps::TStep& step = {}) {
    TInstaller installer(folders);
    installer.OnStep = step;
    AddPlain(folders, installer, folder, tag);
    installer.OnCommitFile = [&](QString& fileName, QByteArray& content) {
        fileName = catalogue;
        content = QByteArray("catalogue ") + tag;
    };
    installer.InstallItems();
}

// Installs version B of the plain files and dies at the given occurrence
// of the step.
// A step handler that kills the process at the given occurrence of the
// step; "last" (if given) runs just before.
TInstallStepHandler KillAt(TInstallStep step, int occurrence, std::function<void()> last = {}) {
    // One count for every copy: the installer and its items are each given
    // the handler.
    auto seen = std::make_shared<std::atomic<int>>(0);
    return [step, occurrence, last = std::move(last), seen](TInstallStep told) {
        if (told != step || ++*seen != occurrence)
            return;
        if (last)
            last();
        ::raise(SIGKILL);
    };
}

int RunPlainChild(const QString& config, const QString& folder, const QString& catalogue,
                  TInstallStep step, int occurrence) {
    DeployPlain(FoldersOf(config), folder, catalogue, 'B', KillAt(step, occurrence));
    return 3; // the step never came
}

// One package of both kinds: an archive unpacked into its own folder, plain
// files in another, and the catalogue naming them; "step" is told of the
// installer's steps and of the archive's.
void AddMixed(const TInstallerFolders& folders, TInstaller& installer, const QString& archiveTarget,
              const QString& archive, const QString& folder, const QString& catalogue, char tag,
              const TInstallOps::TStep& step) {
    installer.OnStep = step;
    TInstallOps ops;
    ops.Step = step;
    auto item = std::make_unique<TCompressedFileDeployer>(folders, archiveTarget, ops);
    const QByteArray content = ReadWholeFile(archive);
    item->OnGetSourceStream = [content](TFileInstaller&, std::unique_ptr<QIODevice>& s) {
        auto buffer = std::make_unique<QBuffer>();
        buffer->setData(content);
        buffer->open(QIODevice::ReadOnly);
        s = std::move(buffer);
    };
    installer.AddItem(std::move(item));
    AddPlain(folders, installer, folder, tag);
    installer.OnCommitFile = [catalogue, tag](QString& fileName, QByteArray& text) {
        fileName = catalogue;
        text = QByteArray("catalogue ") + tag;
    };
}

void DeployMixed(const TInstallerFolders& folders, const QString& archiveTarget,
                 const QString& archive, const QString& folder, const QString& catalogue, char tag,
                 const TInstallOps::TStep& step = {}) {
    TInstaller installer(folders);
    AddMixed(folders, installer, archiveTarget, archive, folder, catalogue, tag, step);
    installer.InstallItems();
}

// Deletes every other file below the folder, as a deletion cut short
// leaves it.
void DeleteHalf(const QString& folder) {
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    for (bool remove = true; it.hasNext(); remove = !remove) {
        const QString file = it.next();
        if (remove)
            QFile::remove(file);
    }
}

int RunMixedChild(const QStringList& args, TInstallStep step, int occurrence) {
    const TInstallerFolders folders = FoldersOf(args.at(0));
    std::function<void()> last;
    // Killed in the middle of the old version's deletion.
    if (step == TInstallStep::Deleting)
        last = [&folders] { DeleteHalf(folders.Discard); };
    DeployMixed(folders, args.at(1), args.at(2), args.at(3), args.at(4), 'B',
                KillAt(step, occurrence, std::move(last)));
    return 3; // the step never came
}

// Runs the recovery of the next start and dies at the given occurrence of
// its step.
int RunRecoveryChild(const QString& config, TInstallStep step, int occurrence) {
    InstallerJournal::RecoverInterruptedCommits(FoldersOf(config), KillAt(step, occurrence));
    return 3; // the step never came
}

// A package of an archive's folder, plain files and the catalogue, installed
// in version A, and the archives of versions A and B.
struct TMixedPackage {
    QString Root;
    QString ArchiveTarget;
    QString Folder;
    QString Catalogue;
    QString Config;
    TInstallerFolders Folders;
    TFileTree Unpacked[2];
    QString Archives[2];

    explicit TMixedPackage(const TTempAppData& data)
        : Root(data.Path() + QStringLiteral("Downloaded Files/")),
          ArchiveTarget(Root + QStringLiteral("Arc/Arc.7z")), Folder(Root + QStringLiteral("Pkg/")),
          Catalogue(data.Path() + QStringLiteral("Packages.xml")),
          Config(QFileInfo(data.Path() + QStringLiteral("../Tarvolin.xml")).absoluteFilePath()),
          Folders(FoldersOf(data)), Unpacked{Version('A', 12), Version('B', 9)} {
        for (int i = 0; i < 2; ++i) {
            const QString src = data.Path() + QStringLiteral("src%1/").arg(i);
            WriteTree(src, Unpacked[i]);
            Archives[i] = data.Path() + QStringLiteral("v%1.7z").arg(i);
            Make7z(Archives[i], src, QDir(src).entryList(QDir::Dirs | QDir::NoDotAndDotDot));
        }
        Deploy('A');
    }

    void Deploy(char tag, const TInstallOps::TStep& step = {}) const {
        DeployMixed(Folders, ArchiveTarget, Archives[tag == 'A' ? 0 : 1], Folder, Catalogue, tag,
                    step);
    }

    // Installs version B in a process of its own that dies at the given
    // occurrence of the step; answers whether it died there.
    bool KillDeployAt(TInstallStep step, int occurrence) const {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--mixed-child"), Config, ArchiveTarget, Archives[1], Folder,
                     Catalogue, QString::fromLatin1(InstallStepName(step)),
                     QString::number(occurrence)});
        return child.waitForFinished(60000) && child.exitStatus() == QProcess::CrashExit;
    }

    // The whole package is in the version, nothing is left beside it.
    void Verify(char tag) const {
        QCOMPARE(ReadTree(Root + QStringLiteral("Arc")), Unpacked[tag == 'A' ? 0 : 1]);
        QCOMPARE(ReadTree(Folder), PlainVersion(tag));
        QCOMPARE(ReadWholeFile(Catalogue), QByteArray("catalogue ") + tag);
        QCOMPARE(QDir(Folders.Journals).entryList(QDir::Files), QStringList());
        QCOMPARE(QDir(Root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{QStringLiteral("Arc"), QStringLiteral("Pkg")}));
        QCOMPARE(QDir(Folder).entryList(QDir::Files | QDir::Hidden), PlainVersion(tag).keys());
        QCOMPARE(QDir(QFileInfo(Catalogue).path())
                     .entryList({QFileInfo(Catalogue).fileName() + QStringLiteral(".*")},
                                QDir::Files | QDir::Hidden),
                 QStringList());
    }
};

// What a power cut can do to data not yet written out.
void Damage(const QString& what, const TMixedPackage& package) {
    const QString arc = package.Root + QStringLiteral("Arc/");
    if (what == QLatin1String("unpacked file truncated")) {
        QFile(arc + QStringLiteral("d0/f0_B.txt")).resize(1000);
    } else if (what == QLatin1String("byte changed in an unpacked file")) {
        QByteArray content = ReadWholeFile(arc + QStringLiteral("d1/f1_B.txt"));
        content[10] = 'X';
        WriteWholeFile(arc + QStringLiteral("d1/f1_B.txt"), content);
    } else if (what == QLatin1String("unpacked file missing")) {
        QFile::remove(arc + QStringLiteral("d2/f2_B.txt"));
    } else if (what == QLatin1String("plain file emptied")) {
        QFile(package.Folder + QStringLiteral("f3.bin")).resize(0);
    } else if (what == QLatin1String("byte changed in the catalogue")) {
        WriteWholeFile(package.Catalogue, "catalogue C");
    }
}

} // namespace

class TestInstallerCrash : public QObject {
    Q_OBJECT

private slots:
    void killedCommitLeavesPackageWhole() {
        TTempAppData data;
        QVERIFY(data.IsValid());
        const QString root = data.Path() + QStringLiteral("Downloaded Files/");
        const QString target = root + QStringLiteral("Pkg/Pkg.7z");
        const auto versionA = Version('A', 60);
        const auto versionB = Version('B', 45);
        const QString srcA = data.Path() + QStringLiteral("srcA/");
        const QString srcB = data.Path() + QStringLiteral("srcB/");
        WriteTree(srcA, versionA);
        WriteTree(srcB, versionB);
        const QString archiveA = data.Path() + QStringLiteral("A.7z");
        const QString archiveB = data.Path() + QStringLiteral("B.7z");
        Make7z(archiveA, srcA, QDir(srcA).entryList(QDir::Dirs | QDir::NoDotAndDotDot));
        Make7z(archiveB, srcB, QDir(srcB).entryList(QDir::Dirs | QDir::NoDotAndDotDot));
        Deploy(FoldersOf(data), target, archiveA);
        QCOMPARE(ReadTree(root + QStringLiteral("Pkg")), versionA);

        const QString config =
            QFileInfo(data.Path() + QStringLiteral("../Tarvolin.xml")).absoluteFilePath();
        int seenA = 0;
        int seenB = 0;
        int recovered = 0;
        for (int round = 0; round < 40; ++round) {
            QProcess child;
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--child"), config, target, archiveA, archiveB});
            QVERIFY(child.waitForStarted());
            // The kill falls at a random moment of the deploy after the
            // first or the second commit, however long a deploy takes.
            const int commits = 1 + QRandomGenerator::global()->bounded(2);
            QElapsedTimer sinceStart;
            sinceStart.start();
            int committed = 0;
            while (committed < commits) {
                QVERIFY(child.waitForReadyRead(120000));
                while (child.canReadLine())
                    committed += child.readLine().startsWith("committed") ? 1 : 0;
            }
            QThread::msleep(
                QRandomGenerator::global()->bounded(quint32(sinceStart.elapsed() / commits + 1)));
            child.kill();
            QVERIFY(child.waitForFinished());
            // Let an engine that lost its parent end.
            QThread::msleep(50);
            recovered += InstallerJournal::RecoverInterruptedCommits(FoldersOf(data));
            const auto tree = ReadTree(root + QStringLiteral("Pkg"));
            if (tree == versionA)
                ++seenA;
            else if (tree == versionB)
                ++seenB;
            else
                QFAIL(qPrintable(QStringLiteral("round %1: the package is broken (%2 files)")
                                     .arg(round)
                                     .arg(tree.size())));
            for (const QString& entry :
                 QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
                QVERIFY2(entry == QLatin1String("Pkg") || entry == QLatin1String(".Pkg.tvnew"),
                         qPrintable(entry));
        }
        qInfo("old version %d times, new version %d times, %d interrupted swaps recovered", seenA,
              seenB, recovered);
        QVERIFY(seenA > 0);
        QVERIFY(seenB > 0);
    }

    // Plain files and their catalogue: a process killed at any step of the
    // commit leaves, after the next start's recovery, the old files with the
    // old catalogue or the new files with the new one, never a mixture.
    void killedPlainCommitKeepsFilesAndCatalogueTogether_data() {
        QTest::addColumn<TInstallStep>("step");
        QTest::addColumn<int>("occurrence");
        QTest::addColumn<char>("expected");
        QTest::newRow("preparing the second file") << TInstallStep::FilePrepared << 2 << 'A';
        QTest::newRow("everything prepared") << TInstallStep::FilesPrepared << 1 << 'A';
        QTest::newRow("journal committed") << TInstallStep::FilesCommitted << 1 << 'B';
        QTest::newRow("first file moved") << TInstallStep::FileMoved << 1 << 'B';
        QTest::newRow("fourth file moved") << TInstallStep::FileMoved << 4 << 'B';
    }
    void killedPlainCommitKeepsFilesAndCatalogueTogether() {
        QFETCH(TInstallStep, step);
        QFETCH(int, occurrence);
        QFETCH(char, expected);
        TTempAppData data;
        QVERIFY(data.IsValid());
        const QString folder = data.Path() + QStringLiteral("Downloaded Files/Pkg/");
        const QString catalogue = data.Path() + QStringLiteral("Packages.xml");
        DeployPlain(FoldersOf(data), folder, catalogue, 'A');
        QCOMPARE(ReadTree(folder), PlainVersion('A'));

        const QString config =
            QFileInfo(data.Path() + QStringLiteral("../Tarvolin.xml")).absoluteFilePath();
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--plain-child"), config, folder, catalogue,
                     QString::fromLatin1(InstallStepName(step)), QString::number(occurrence)});
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);

        QCOMPARE(InstallerJournal::RecoverInterruptedCommits(FoldersOf(data)), 1);
        QCOMPARE(ReadTree(folder), PlainVersion(expected));
        QCOMPARE(ReadWholeFile(catalogue), QByteArray("catalogue ") + expected);
        QVERIFY(QDir(FoldersOf(data).Journals).entryList(QDir::Files).isEmpty());
        QVERIFY(!QFile::exists(catalogue + QStringLiteral(".tvnew")));
    }

    // A package of an archive and plain files: killed at any step of its
    // commit, the archive's folder, the plain files and the catalogue are
    // all of the old version or all of the new one after the recovery.
    void killedMixedCommitKeepsArchiveFilesAndCatalogueTogether_data() {
        QTest::addColumn<TInstallStep>("step");
        QTest::addColumn<int>("occurrence");
        QTest::addColumn<char>("expected");
        QTest::newRow("unpacked") << TInstallStep::Extracted << 1 << 'A';
        QTest::newRow("unpacked folder flushed") << TInstallStep::Flushed << 2 << 'A';
        QTest::newRow("preparing the second file") << TInstallStep::FilePrepared << 2 << 'A';
        QTest::newRow("everything prepared") << TInstallStep::FilesPrepared << 1 << 'A';
        QTest::newRow("journal committed") << TInstallStep::FilesCommitted << 1 << 'B';
        QTest::newRow("first file moved") << TInstallStep::FileMoved << 1 << 'B';
        QTest::newRow("old folder set aside") << TInstallStep::Aside << 1 << 'B';
        QTest::newRow("new folder moved in") << TInstallStep::Swapped << 1 << 'B';
        QTest::newRow("old folder moved to be discarded") << TInstallStep::Discarding << 1 << 'B';
        QTest::newRow("moves made durable") << TInstallStep::Synced << 1 << 'B';
        QTest::newRow("old folder half deleted in the background")
            << TInstallStep::Deleting << 1 << 'B';
        QTest::newRow("old folder deleted") << TInstallStep::Deleted << 1 << 'B';
    }
    void killedMixedCommitKeepsArchiveFilesAndCatalogueTogether() {
        QFETCH(TInstallStep, step);
        QFETCH(int, occurrence);
        QFETCH(char, expected);
        TTempAppData data;
        QVERIFY(data.IsValid());
        const QString root = data.Path() + QStringLiteral("Downloaded Files/");
        const QString archiveTarget = root + QStringLiteral("Arc/Arc.7z");
        const QString folder = root + QStringLiteral("Pkg/");
        const QString catalogue = data.Path() + QStringLiteral("Packages.xml");
        const QMap<QString, QByteArray> unpacked[2] = {Version('A', 12), Version('B', 9)};
        QString archives[2];
        for (int i = 0; i < 2; ++i) {
            const QString src = data.Path() + QStringLiteral("src%1/").arg(i);
            WriteTree(src, unpacked[i]);
            archives[i] = data.Path() + QStringLiteral("v%1.7z").arg(i);
            Make7z(archives[i], src, QDir(src).entryList(QDir::Dirs | QDir::NoDotAndDotDot));
        }
        DeployMixed(FoldersOf(data), archiveTarget, archives[0], folder, catalogue, 'A');
        QCOMPARE(ReadTree(root + QStringLiteral("Arc")), unpacked[0]);

        const QString config =
            QFileInfo(data.Path() + QStringLiteral("../Tarvolin.xml")).absoluteFilePath();
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--mixed-child"), config, archiveTarget, archives[1], folder,
                     catalogue, QString::fromLatin1(InstallStepName(step)),
                     QString::number(occurrence)});
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        // Let an engine that lost its parent end.
        QTRY_VERIFY_WITH_TIMEOUT(
            QProcess::execute(QStringLiteral("pgrep"),
                              {QStringLiteral("-f"), root + QStringLiteral(".Arc.tvnew")}) != 0,
            60000);

        // Killed before its deletion ended, the old version waits in the
        // discard folder.
        if (step == TInstallStep::Discarding || step == TInstallStep::Synced ||
            step == TInstallStep::Deleting)
            QVERIFY(!QDir(FoldersOf(data).Discard).isEmpty());
        InstallerJournal::RecoverInterruptedCommits(FoldersOf(data));
        QCOMPARE(ReadTree(root + QStringLiteral("Arc")), unpacked[expected == 'A' ? 0 : 1]);
        QCOMPARE(ReadTree(folder), PlainVersion(expected));
        QCOMPARE(ReadWholeFile(catalogue), QByteArray("catalogue ") + expected);
        QVERIFY(QDir(FoldersOf(data).Journals).entryList(QDir::Files).isEmpty());
        QVERIFY(!QFile::exists(catalogue + QStringLiteral(".tvnew")));
        // An unpack cut short may stay beside its folder until the next one.
        for (const QString& entry :
             QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            QVERIFY2(entry == QLatin1String("Arc") || entry == QLatin1String("Pkg") ||
                         entry == QLatin1String(".Arc.tvnew"),
                     qPrintable(entry));
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), PlainVersion('A').keys());

        // The next install goes through whatever the crash left.
        DeployMixed(FoldersOf(data), archiveTarget, archives[1], folder, catalogue, 'B');
        QCOMPARE(ReadTree(root + QStringLiteral("Arc")), unpacked[1]);
        QCOMPARE(QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{QStringLiteral("Arc"), QStringLiteral("Pkg")}));
    }

    // A power cut after the swap, before the new content was made durable:
    // the next start keeps the new version only when every file of it is as
    // the archive's listing and the installer recorded it; otherwise the
    // old folder, the old plain files and the old catalogue all come back
    // (and the next install goes through).
    void unsettledCommitIsKeptOnlyWhenIntact_data() {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<char>("expected");
        QTest::newRow("nothing lost") << QString() << 'B';
        QTest::newRow("unpacked file truncated") << "unpacked file truncated" << 'A';
        QTest::newRow("byte changed in an unpacked file")
            << "byte changed in an unpacked file" << 'A';
        QTest::newRow("unpacked file missing") << "unpacked file missing" << 'A';
        QTest::newRow("plain file emptied") << "plain file emptied" << 'A';
        QTest::newRow("byte changed in the catalogue") << "byte changed in the catalogue" << 'A';
    }
    void unsettledCommitIsKeptOnlyWhenIntact() {
        QFETCH(QString, damage);
        QFETCH(char, expected);
        TTempAppData data;
        QVERIFY(data.IsValid());
        const TMixedPackage package(data);
        QVERIFY(package.KillDeployAt(TInstallStep::Settling, 1));
        // The old versions are still kept.
        QVERIFY(!QDir(FoldersOf(data).Discard).isEmpty());
        QCOMPARE(ReadWholeFile(package.Catalogue + QStringLiteral(".tvold")),
                 QByteArray("catalogue A"));
        Damage(damage, package);

        QCOMPARE(InstallerJournal::RecoverInterruptedCommits(FoldersOf(data)), 2);
        package.Verify(expected);
        QCOMPARE(InstallerJournal::RecoverInterruptedCommits(FoldersOf(data)), 0);
        package.Deploy('B');
        package.Verify('B');
    }

    // The recovery itself is killed at any of its steps: the one after it
    // still ends with the whole package in one version.
    void killedRecoveryEndsConsistent_data() {
        QTest::addColumn<bool>("damaged");
        QTest::addColumn<TInstallStep>("step");
        QTest::addColumn<int>("occurrence");
        QTest::addColumn<char>("expected");
        QTest::newRow("kept, made durable") << false << TInstallStep::Finishing << 1 << 'B';
        QTest::newRow("undo decided") << true << TInstallStep::RollingBack << 1 << 'A';
        QTest::newRow("first old file back") << true << TInstallStep::Restored << 1 << 'A';
        QTest::newRow("fifth old file back") << true << TInstallStep::Restored << 5 << 'A';
        QTest::newRow("every old file back") << true << TInstallStep::Restored << 7 << 'A';
        QTest::newRow("new folder out") << true << TInstallStep::NewOut << 1 << 'A';
    }
    void killedRecoveryEndsConsistent() {
        QFETCH(bool, damaged);
        QFETCH(TInstallStep, step);
        QFETCH(int, occurrence);
        QFETCH(char, expected);
        TTempAppData data;
        QVERIFY(data.IsValid());
        const TMixedPackage package(data);
        QVERIFY(package.KillDeployAt(TInstallStep::Settling, 1));
        if (damaged)
            Damage(QStringLiteral("unpacked file truncated"), package);

        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--recovery-child"), package.Config,
                     QString::fromLatin1(InstallStepName(step)), QString::number(occurrence)});
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        InstallerJournal::RecoverInterruptedCommits(FoldersOf(data));
        package.Verify(expected);
    }

    // A second install of a package whose first install is not settled yet
    // waits for that settle before it replaces anything (the first one's
    // old versions are still kept), and both end whole.
    void installWaitsForPendingSettle() {
        TTempAppData data;
        QVERIFY(data.IsValid());
        const TMixedPackage package(data);
        QSemaphore settling;
        QSemaphore release;
        std::mutex eventsLock;
        QStringList events;
        const auto record = [&](const QString& event) {
            const std::lock_guard lock(eventsLock);
            events << event;
        };
        std::atomic<bool> unpacked{false};
        std::exception_ptr error;
        // Whatever the test's end, no settle is held back any more, and the
        // discarder is gone before what its work uses.
        auto discarder = std::make_shared<TFolderDiscarder>();
        const auto releaseAll = qScopeGuard([&release] { release.release(1000); });
        {
            TInstaller first(package.Folders, discarder);
            AddMixed(package.Folders, first, package.ArchiveTarget, package.Archives[1],
                     package.Folder, package.Catalogue, 'B', [&](TInstallStep step) {
                         if (step == TInstallStep::Settling) {
                             settling.release();
                             release.tryAcquire(1, 60000);
                         } else if (step == TInstallStep::Settled) {
                             record(QStringLiteral("first settled"));
                         }
                     });
            first.InstallItems();
        }
        QVERIFY(settling.tryAcquire(1, 60000));
        std::thread second([&] {
            try {
                TInstaller installer(package.Folders, discarder);
                AddMixed(package.Folders, installer, package.ArchiveTarget, package.Archives[0],
                         package.Folder, package.Catalogue, 'A', [&](TInstallStep step) {
                             if (step == TInstallStep::Extracted)
                                 unpacked = true;
                             else if (step == TInstallStep::FilesCommitted)
                                 record(QStringLiteral("second committed"));
                         });
                installer.InstallItems();
            } catch (...) {
                error = std::current_exception();
            }
        });
        const auto joinSecond = qScopeGuard([&] {
            release.release(1000);
            if (second.joinable())
                second.join();
        });
        QTRY_VERIFY_WITH_TIMEOUT(unpacked.load(), 60000);
        release.release();
        second.join();
        QVERIFY(!error);
        discarder->Wait();
        QCOMPARE(events, (QStringList{QStringLiteral("first settled"),
                                      QStringLiteral("second committed")}));
        package.Verify('A');
    }
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // A child is told the step it dies at by the step's name.
    const auto stepAt = [argc, argv](int index) {
        return index < argc ? InstallStepByName(argv[index]) : std::nullopt;
    };
    if (argc == 7 && QByteArray(argv[1]) == "--plain-child" && stepAt(5))
        return RunPlainChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                             QString::fromLocal8Bit(argv[4]), *stepAt(5),
                             QByteArray(argv[6]).toInt());
    if (argc == 9 && QByteArray(argv[1]) == "--mixed-child" && stepAt(7)) {
        QStringList args;
        for (int i = 2; i < 7; ++i)
            args << QString::fromLocal8Bit(argv[i]);
        return RunMixedChild(args, *stepAt(7), QByteArray(argv[8]).toInt());
    }
    if (argc == 5 && QByteArray(argv[1]) == "--recovery-child" && stepAt(3))
        return RunRecoveryChild(QString::fromLocal8Bit(argv[2]), *stepAt(3),
                                QByteArray(argv[4]).toInt());
    if (argc == 6 && QByteArray(argv[1]) == "--child")
        return RunChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                        QString::fromLocal8Bit(argv[4]), QString::fromLocal8Bit(argv[5]));
    TestInstallerCrash test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_InstallerCrash.moc"
