#include "Common/Installer/CompressedFileDeployer.h"

#include "Common/Error/CustomException.h"
#include "Common/Files/FileUtils.h"
#include "Common/Installer/CommitJournal.h"
#include "Common/Installer/FolderDiscarder.h"
#include "Common/Installer/InstallerFiles.h"
#include "Common/Installer/InstallerJournal.h"
#include "Common/Util/StrUtilsEx.h"
#include "Platform/Archive/SevenZip.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <cstring>

using namespace InstallerFiles;

namespace {

// The files of an unpacked folder whose size the archive's listing gives
// and the disk confirms (a later entry of the same path wins, as in the
// unpack).
QList<TManifestEntry> ManifestOf(const QString& folder, const QList<TArchiveEntry>& entries) {
    QHash<QString, const TArchiveEntry*> byPath;
    QStringList order;
    for (const TArchiveEntry& entry : entries) {
        const QString path = QDir::cleanPath(entry.Path);
        if (!byPath.contains(path))
            order << path;
        byPath.insert(path, &entry);
    }
    QList<TManifestEntry> manifest;
    for (const QString& path : std::as_const(order)) {
        const TArchiveEntry& entry = *byPath.value(path);
        if (entry.IsFolder || entry.IsSymLink || entry.IsHardLink || entry.IsSpecial)
            continue;
        const QFileInfo info(folder + u'/' + path);
        if (info.isSymLink() || !info.isFile() || info.size() != entry.Size)
            continue;
        manifest.append({path, entry.Size, entry.HasCrc, entry.Crc});
    }
    return manifest;
}

} // namespace

// ---- TCompressedFileDeployer

TCompressedFileDeployer::TCompressedFileDeployer(const TInstallerFolders& folders,
                                                 const QString& path, TInstallOps ops)
    : TFileDeployer(folders, path, std::move(ops)),
      FCompressed(TSevenZipArchive::IsCompressedFileName(path)) {}

void TCompressedFileDeployer::DoUnpackProgress(qint64 position, qint64 maximum) {
    DoProgress(
        FixArticle(Format(QStringLiteral("A(z) %s kitömörítése folyamatban."), {FileName()})), 0,
        maximum, position);
}

void TCompressedFileDeployer::Install() {
    const QString target = TargetFolder();
    if (FCompressed)
        CheckArchiveFolder(QStringLiteral("kibontani"));
    StageFile();
    if (!FCompressed)
        return;
    Step(TInstallStep::Staged);
    FHandedOver = false;
    FTempUncompressedPath = InstallerJournal::NewFolderOf(target);
    // A crash may have left an earlier unpack behind.
    RemoveFolder(FTempUncompressedPath);
    TFileUtils::CreateDirectory(FTempUncompressedPath + QLatin1Char('/'));
    try {
        // Nothing is written out while the engine works: the install's own
        // journal sync would then wait for that data (it is written out
        // after the swap, off the install's path).
        FManifest.clear();
        const QList<TArchiveEntry> entries = TSevenZipArchive(StagingPath(), FileName())
                                                 .Extract(
                                                     FTempUncompressedPath,
                                                     [this](qint64 position, qint64 maximum) {
                                                         DoUnpackProgress(position, maximum);
                                                     },
                                                     [this] { Step(TInstallStep::Listed); });
        Step(TInstallStep::Extracted);
        FManifest = ManifestOf(FTempUncompressedPath, entries);
        // The archive is not needed any more. Its deletion takes a while
        // (its blocks are freed): where it can wait in the discard folder,
        // the settle deletes it, before anything is written out.
        const QString leftover =
            Durable() ? TFolderDiscarder::MoveIn(Folders().Discard, StagingPath()) : QString();
        if (leftover.isEmpty())
            DeleteStagingFile();
        else
            FLeftovers << leftover;
    } catch (const EArchiveError& e) {
        // The archive layer's texts name the file after "A(z)" too.
        throw ECustom(
            FixArticle(Format(QStringLiteral("A(z) %s kitömörítése nem sikerült."), {FileName()})),
            FixArticle(e.Message()));
    }
}

QString TCompressedFileDeployer::PrepareStagedFile(const QString& beside) {
    return FCompressed ? QString() : TFileDeployer::PrepareStagedFile(beside);
}

QString TCompressedFileDeployer::PrepareStagedFolder() {
    if (!FCompressed || FTempUncompressedPath.isEmpty() || !Exists(FTempUncompressedPath))
        return QString();
    QString target = TargetFolder();
    CheckArchiveFolder(QStringLiteral("kibontani"));
    RemoveFolder(InstallerJournal::OldFolderOf(target));
    // Ready to be swapped in: the installer makes it durable after the swap
    // (and keeps the old version until then).
    if (Durable())
        Step(TInstallStep::Flushed);
    FHandedOver = true;
    return target;
}

void TCompressedFileDeployer::SwapStagedFolder(const QString& keepAt) {
    // The renames are made durable by the installer, together with the
    // other moves of its commit; its journal settles whichever a crash kept,
    // and what reached the discard folder is deleted at the next start.
    const QString target = TargetFolder();
    FDiscardedPath.clear();
    if (Exists(target)) {
        const QString oldFolder = InstallerJournal::OldFolderOf(target);
        RenameFolder(target, oldFolder, TSync::ByCaller);
        Step(TInstallStep::Aside);
        RenameFolder(FTempUncompressedPath, target, TSync::ByCaller);
        Step(TInstallStep::Swapped);
        FDiscardedPath = TFolderDiscarder::MoveIn(Folders().Discard, oldFolder, keepAt);
        if (!FDiscardedPath.isEmpty())
            Step(TInstallStep::Discarding);
        return;
    }
    RenameFolder(FTempUncompressedPath, target, TSync::ByCaller);
    Step(TInstallStep::Swapped);
}

void TCompressedFileDeployer::FinishStagedFolder(TFolderDiscarder& discarder) {
    if (FDiscardedPath.isEmpty()) {
        // Not in the discard folder: deleted here and now.
        RemoveFolder(InstallerJournal::OldFolderOf(TargetFolder()));
        Step(TInstallStep::Deleted);
        return;
    }
    discarder.Discard(std::exchange(FDiscardedPath, QString()), StepHandler());
}

void TCompressedFileDeployer::DropLeftovers() {
    for (const QString& leftover : std::exchange(FLeftovers, {}))
        if (const int code = TFolderDiscarder::DeleteNow(leftover))
            qWarning("%s: %s", qPrintable(leftover), std::strerror(code));
}

void TCompressedFileDeployer::Commit() {
    if (!FCompressed) {
        TFileDeployer::Commit();
        return;
    }
    // An unpack that the installer did not take is not installed.
    if (!FHandedOver && !FTempUncompressedPath.isEmpty())
        RemoveFolder(FTempUncompressedPath);
    DropLeftovers();
    DeleteStagingFile();
}

void TCompressedFileDeployer::Rollback() {
    TFileDeployer::Rollback();
    DropLeftovers();
    // A folder handed over is the installer's journal's to finish or undo.
    if (!FCompressed || FTempUncompressedPath.isEmpty() || FHandedOver)
        return;
    RemoveFolder(FTempUncompressedPath);
}

// ---- TCompressedFileRemover

TCompressedFileRemover::TCompressedFileRemover(const TInstallerFolders& folders,
                                               const QString& path, TInstallOps ops)
    : TFileRemover(folders, path, std::move(ops)),
      FCompressed(TSevenZipArchive::IsCompressedFileName(path)) {
    if (FCompressed)
        FSetAsidePath = InstallerJournal::RemovedFolderOf(TargetFolder());
}

QString TCompressedFileRemover::JournalFile() const {
    return TCommitJournal::FolderJournalFile(Folders().Journals, TargetFolder());
}

void TCompressedFileRemover::Remove() {
    if (!FCompressed) {
        TFileRemover::Remove();
        return;
    }
    const QString target = TargetFolder();
    CheckArchiveFolder(QStringLiteral("eltávolítani"));
    if (!Exists(target))
        return;
    RemoveFolder(FSetAsidePath);
    TCommitJournal::ForFolder(TCommitJournal::TKind::Remove, target).Write(JournalFile());
    RenameFolder(target, FSetAsidePath);
    FMovedAside = true;
}

void TCompressedFileRemover::Rollback() {
    TFileRemover::Rollback();
    if (!FCompressed)
        return;
    const QString target = TargetFolder();
    if (FMovedAside && Exists(FSetAsidePath) && !Exists(target))
        RenameFolder(FSetAsidePath, target);
    FMovedAside = false;
    RemoveFile(JournalFile());
}

void TCompressedFileRemover::Commit() {
    DeleteStagingFile();
    if (!FCompressed || !FMovedAside)
        return;
    const QString target = TargetFolder();
    TCommitJournal::ForFolder(TCommitJournal::TKind::Removed, target).Write(JournalFile());
    RemoveFolder(FSetAsidePath);
    RemoveFile(JournalFile());
    FMovedAside = false;
}
