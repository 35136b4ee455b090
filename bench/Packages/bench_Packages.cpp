// Timed program: the intact check of a 200 MiB package next to md5sum of the
// same files, and the unpack (install and swap) of a 200 MiB archive next to
// "7zz x" alone and to "7zz x" followed by a sync of its file system, from a
// downloaded file and from memory, each with the unpacked files made durable
// after the swap (as installs are: the old version is kept until then) and
// without. Prints the times, their ratios and what each step of the install
// took; the settle (new content made durable) and the deletion of the old
// version, which run in the background, are shown apart.
#include "Common/Config/Config.h"
#include "Common/Installer/CompressedFileDeployer.h"
#include "Common/Installer/Installer.h"
#include "Common/Packages/PackageDeployer.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <mutex>
#include <unistd.h>

namespace {

constexpr int kFiles = 20;
constexpr qint64 kFileSize = 10 * 1024 * 1024; // 20 x 10 MiB = 200 MiB

// The server's answers for one package whose files are already installed.
class TLocalService : public TPackagesService {
public:
    QStringList Names;
    QMap<QString, QString> Hashes;
    bool IsOpen() const override { return true; }
    void Load() override {}
    QString GetPackageVersion(const QString&) override { return QStringLiteral("1.0"); }
    QString GetPackageDescription(const QString&, const QString&) override { return {}; }
    QString GetFileNames(const QString&, const QString&) override {
        return Names.join(QStringLiteral("\r\n"));
    }
    QString GetFileDescription(const QString&, const QString&, const QString&) override {
        return {};
    }
    QString GetFileMD5Hash(const QString&, const QString&, const QString& f) override {
        return Hashes.value(f);
    }
    QString GetFileFolderName(const QString&, const QString&, const QString&) override {
        return QStringLiteral("Bench");
    }
    void DownLoadFile(const QString&, const QString&, const QString&, QIODevice&) override {
        std::fprintf(stderr, "unexpected download\n");
        std::exit(1);
    }
};

double Run(const QString& program, const QStringList& args, const QString& dir = QString()) {
    QProcess p;
    if (!dir.isEmpty())
        p.setWorkingDirectory(dir);
    p.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    p.waitForFinished(-1);
    if (p.exitCode() != 0) {
        std::fprintf(stderr, "%s failed\n", qPrintable(program));
        std::exit(1);
    }
    return double(t.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("Tarvolin.xml"));
    QFile cf(config);
    cf.open(QIODevice::WriteOnly);
    cf.write(QStringLiteral("<Tarvolin><Path><LocalAppData>%1/data/</LocalAppData>"
                            "<Temp>%1/temp/</Temp></Path></Tarvolin>")
                 .arg(dir.path())
                 .toUtf8());
    cf.close();
    const TPathHelper folders = TPathHelper::FromFile(config);
    const QString downloaded = folders.GetPath(TPathHelper::piDownloadedFiles);
    const QString pkgFolder = downloaded + QStringLiteral("Bench/");
    QDir().mkpath(pkgFolder);

    // The package's files: pseudo-random content (7-Zip cannot shrink it much).
    TLocalService service;
    QStringList paths;
    QByteArray block(kFileSize, Qt::Uninitialized);
    for (int i = 0; i < kFiles; ++i) {
        auto* words = reinterpret_cast<quint32*>(block.data());
        QRandomGenerator::global()->fillRange(words, block.size() / 4);
        const QString name = QStringLiteral("file%1.bin").arg(i);
        QFile f(pkgFolder + name);
        f.open(QIODevice::WriteOnly);
        f.write(block);
        service.Names << name;
        service.Hashes.insert(
            name,
            QString::fromLatin1(QCryptographicHash::hash(block, QCryptographicHash::Md5).toHex()));
        paths << pkgFolder + name;
    }
    auto manager = TItem::Create<TClientPackageManager>();
    manager->SetFolders(folders);
    manager->SetClient(&service);
    TPackage* pkg = manager->Add(QStringLiteral("Bench"), QStringLiteral("1.0"), {}, {}, {});
    for (const QString& name : service.Names)
        pkg->Add(name, {}, service.Hashes.value(name), QStringLiteral("Bench"));
    // Every measured run reads the files from the page cache.
    Run(QStringLiteral("md5sum"), paths);

    const int rounds = 5;
    double md5sum = 1e9, intact = 1e9;
    for (int r = 0; r < rounds; ++r) {
        md5sum = qMin(md5sum, Run(QStringLiteral("md5sum"), paths));
        QElapsedTimer t;
        t.start();
        manager->UpdateClientPackage(QStringLiteral("Bench")); // intact: nothing happens
        intact = qMin(intact, double(t.nsecsElapsed()) / 1e9);
    }

    // The archive of the same files.
    const QString archive = dir.filePath(QStringLiteral("Bench.7z"));
    Run(QStringLiteral("7zz"),
        QStringList{QStringLiteral("a"), QStringLiteral("-mx1"), archive} + service.Names,
        pkgFolder);
    const QByteArray archiveData = [&] {
        QFile f(archive);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    // The install of the archive, from the download's file in the temporary
    // folder (as the package sync hands it over) and from memory; the best
    // round of each with the times between the installer's steps.
    const QString temp = folders.GetPath(TPathHelper::piTempData);
    QDir().mkpath(temp);
    struct TRound {
        double Total = 1e9;
        QList<QPair<TInstallStep, double>> Steps;
    };
    auto install = [&](bool fromFile, bool durable, TRound& best) {
        QElapsedTimer t;
        TRound round;
        // The old version is deleted on the installer's own thread.
        std::mutex stepsLock;
        {
            const QString download = temp + QStringLiteral("Bench.7z.tmp");
            TInstallOps ops;
            ops.Durable = durable;
            ops.Step = [&](TInstallStep step) {
                const std::lock_guard lock(stepsLock);
                round.Steps.append({step, double(t.nsecsElapsed()) / 1e9});
            };
            TInstaller installer(TInstallerFolders::Of(folders));
            // The installer's own steps of the commit.
            installer.OnStep = [&](TInstallStep step) {
                if (step == TInstallStep::FilesCommitted || step == TInstallStep::Synced)
                    ops.Step(step);
            };
            auto item = std::make_unique<TCompressedFileDeployer>(
                TInstallerFolders::Of(folders), downloaded + QStringLiteral("Unpacked/Bench.7z"),
                ops);
            std::unique_ptr<QIODevice> source;
            if (fromFile) {
                auto file = std::make_unique<QFile>(download);
                file->open(QIODevice::ReadWrite | QIODevice::Truncate);
                file->write(archiveData);
                file->flush();
                source = std::move(file);
            } else {
                auto b = std::make_unique<QBuffer>();
                b->setData(archiveData);
                b->open(QIODevice::ReadOnly);
                source = std::move(b);
            }
            item->OnGetSourceStream = [&](TFileInstaller&, std::unique_ptr<QIODevice>& s) {
                s = std::move(source);
            };
            installer.AddItem(std::move(item));
            t.start();
            installer.InstallItems();
            round.Total = double(t.nsecsElapsed()) / 1e9;
            // The installer waits for the settle and the deletion of the old
            // version here, outside the timed part.
        }
        if (round.Total < best.Total)
            best = round;
    };
    // The rounds take turns, each after the disk has caught up with the
    // writes before it, so that no kind is slowed by another's write-back.
    // Every measured install replaces a version already there.
    {
        TRound first;
        install(true, true, first);
    }
    double sevenZip = 1e9;
    // 7-Zip followed by a sync of its file system: the least a durable
    // unpack costs on this disk.
    double sevenZipSynced = 1e9;
    TRound fromFile;
    TRound fromMemory;
    TRound fromFileVolatile;
    TRound fromMemoryVolatile;
    for (int r = 0; r < rounds; ++r) {
        const QString out = dir.filePath(QStringLiteral("x%1").arg(r));
        ::sync();
        sevenZip =
            qMin(sevenZip, Run(QStringLiteral("7zz"), {QStringLiteral("x"), QStringLiteral("-y"),
                                                       QStringLiteral("-o") + out, archive}));
        QDir(out).removeRecursively();
        ::sync();
        sevenZipSynced =
            qMin(sevenZipSynced, Run(QStringLiteral("sh"),
                                     {QStringLiteral("-c"),
                                      QStringLiteral("7zz x -y -o\"$1\" \"$2\" && sync -f \"$1\""),
                                      QStringLiteral("sh"), out, archive}));
        QDir(out).removeRecursively();
        ::sync();
        install(true, true, fromFile);
        ::sync();
        install(false, true, fromMemory);
        ::sync();
        install(true, false, fromFileVolatile);
        ::sync();
        install(false, false, fromMemoryVolatile);
    }

    // What each part of the install took: the time up to each step's mark;
    // the settle and the deletion of the old version run off the install's
    // path, on the installer's own threads.
    auto breakdown = [](const TRound& round) {
        static const QMap<TInstallStep, const char*> names = {
            {TInstallStep::Staged, "copy into staging"},
            {TInstallStep::Listed, "listing and check"},
            {TInstallStep::Extracted, "extraction"},
            {TInstallStep::Flushed, "ready to swap"},
            {TInstallStep::FilesCommitted, "journal (synced)"},
            {TInstallStep::Aside, "swap: old aside"},
            {TInstallStep::Swapped, "swap: new in"},
            {TInstallStep::Discarding, "swap: old to discard"},
            {TInstallStep::Synced, "swap: syncing"},
            {TInstallStep::Deleted, "swap: old deleted"},
        };
        double last = 0;
        double deleting = -1;
        double deleted = -1;
        double settling = -1;
        double settled = -1;
        for (const auto& [step, at] : round.Steps) {
            if (step == TInstallStep::Settling) {
                settling = at;
                continue;
            }
            if (step == TInstallStep::Settled) {
                settled = at;
                continue;
            }
            if (step == TInstallStep::Deleting) {
                deleting = at;
                continue;
            }
            if (step == TInstallStep::Deleted && deleting >= 0) {
                deleted = at;
                continue;
            }
            std::printf("    %-20s %.3f s\n", names.value(step, InstallStepName(step)), at - last);
            last = at;
        }
        std::printf("    %-20s %.3f s\n", "clean-up", round.Total - last);
        if (settled >= 0 && settling >= 0)
            std::printf("    made durable (in the background, off the path): %.3f s, done %.3f s "
                        "after the install returned\n",
                        settled - settling, settled - round.Total);
        if (deleted >= 0)
            std::printf("    old version deleted (in the background, off the path): %.3f s, "
                        "done %.3f s after the install returned\n",
                        deleted - deleting, deleted - round.Total);
    };
    std::printf("intact check of a 200 MiB package: %.3f s, md5sum of the same files: %.3f s, "
                "ratio %.2f\n",
                intact, md5sum, intact / md5sum);
    auto report = [&](const char* what, const TRound& round) {
        std::printf("unpack and swap of a 200 MiB archive (%s): %.3f s, 7zz x alone: %.3f s, "
                    "ratio %.2f\n",
                    what, round.Total, sevenZip, round.Total / sevenZip);
        breakdown(round);
    };
    std::printf("7zz x then a sync of its file system: %.3f s (ratio %.2f to 7zz x alone); "
                "durable installs against it: downloaded file %.2f, from memory %.2f\n",
                sevenZipSynced, sevenZipSynced / sevenZip, fromFile.Total / sevenZipSynced,
                fromMemory.Total / sevenZipSynced);
    report("downloaded file", fromFile);
    report("from memory", fromMemory);
    report("downloaded file, not made durable", fromFileVolatile);
    report("from memory, not made durable", fromMemoryVolatile);
    return 0;
}
