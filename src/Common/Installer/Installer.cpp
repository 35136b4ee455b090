#include "Common/Installer/Installer.h"

#include "Common/Error/CustomException.h"
#include "Common/Files/FileUtils.h"
#include "Common/Installer/CommitJournal.h"
#include "Common/Installer/FolderDiscarder.h"
#include "Common/Installer/InstallerFiles.h"
#include "Common/Installer/InstallerFolders.h"
#include "Common/Installer/InstallerJournal.h"
#include "Common/Util/Finally.h"
#include "Common/Util/StrUtilsEx.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cstring>
#include <unistd.h>

using namespace InstallerFiles;
using InstallerJournal::NewFileOf;
using InstallerJournal::NewFolderOf;
using InstallerJournal::OldFileOf;

namespace {

// The settle of a commit, on the discarder's settling thread: what the
// install left to delete goes first (it is not written out), then the new
// content is made durable and the old versions go.
void SettleInBackground(const TCommitJournal& journal, const QStringList& leftovers,
                        const QString& journalFile, const TInstallStepHandler& step,
                        TFolderDiscarder& discarder) {
    TellStepQuietly(step, TInstallStep::Settling);
    for (const QString& leftover : leftovers)
        if (const int code = TFolderDiscarder::DeleteNow(leftover))
            qWarning("%s: %s", qPrintable(leftover), std::strerror(code));
    try {
        journal.Settle(journalFile, step, discarder);
    } catch (const std::exception& e) {
        // The journal stays: the next commit tries again, or else the next
        // start keeps or undoes the commit.
        qWarning("%s: %s", qPrintable(journalFile), e.what());
        discarder.SettleFailed(journalFile);
    }
}

} // namespace

struct TInstaller::TCommitPlan {
    TInstallerFolders Folders;
    // The catalogue written with the staged files (full path), if any.
    QString CommitFile;
    QByteArray CommitContent;
    // The new content is made durable after the swap, in the background.
    bool Settle = false;
    // What the commit touches: its files and their folders, the catalogue.
    QStringList Touched;
    // The files whose new content may wait beside them (the catalogue
    // last), and the folders whose new version waits beside them with the
    // items that swap them in.
    QStringList Files;
    QStringList StagedFolders;
    std::vector<TInstallItem*> FolderItems;
    QString JournalFile;
    // The commit as its journal names it: the files whose new content waits
    // beside them and the folders; once prepared with settling, what the
    // settle needs (the old versions kept, what the new content must be).
    TCommitJournal Journal;
};

TInstaller::TInstaller(TInstallerFolders folders, std::shared_ptr<TFolderDiscarder> discarder)
    : FFolders(std::move(folders)), FDiscarder(std::move(discarder)) {}

// An own discarder goes with the installer and waits for its deletions.
TInstaller::~TInstaller() = default;

void TInstaller::AddItem(std::unique_ptr<TInstallItem> item) {
    TV_ASSERT(item != nullptr);
    TV_ASSERT(!Active());
    FItems.push_back(std::move(item));
}

void TInstaller::Clear() {
    TV_ASSERT(!Active());
    FItems.clear();
}

void TInstaller::InstallItems() {
    Run(dmInstall);
}

void TInstaller::RemoveItems() {
    Run(dmRemove);
}

void TInstaller::Run(TDeployMode mode) {
    TBooleanLockGuard guard(FActive);
    if (!guard.Acquired())
        return;
    FMode = mode;
    const TFinally idle([this] { FMode = dmNone; });
    // Told whether or not the run succeeded; the first error is the one
    // that reaches the caller.
    const TFinally finish([this] { DoUpdateFinish(); });
    DoUpdateStart();
    const TUndoOnError rollBack([this] { RollbackAll(); });
    if (mode == dmInstall)
        InstallAll();
    else
        RemoveAll();
}

void TInstaller::DoInstallItem(TInstallItem& item) {
    DoBeforeItemStart(item);
    const TFinally finish([this, &item] { DoAfterItemFinish(item); });
    item.Install();
}

void TInstaller::DoRemoveItem(TInstallItem& item) {
    DoBeforeItemStart(item);
    const TFinally finish([this, &item] { DoAfterItemFinish(item); });
    item.Remove();
}

void TInstaller::DoBeforeItemStart(TInstallItem& item) {
    if (OnBeforeItemStart)
        OnBeforeItemStart(*this, item);
}

void TInstaller::DoAfterItemFinish(TInstallItem& item) {
    if (OnAfterItemFinish)
        OnAfterItemFinish(*this, item);
}

void TInstaller::DoUpdateStart() {
    if (OnUpdateStart)
        OnUpdateStart(*this);
}

void TInstaller::DoUpdateFinish() {
    if (OnUpdateFinish)
        OnUpdateFinish(*this);
}

void TInstaller::CommitAll() {
    if (OnCommit)
        OnCommit(*this);
    if (FMode == dmInstall)
        CommitStagedFiles();
    for (auto& item : FItems)
        item->Commit();
}

void TInstaller::RollbackAll() {
    // Every item is rolled back, whatever another one raises.
    if (OnRollback) {
        try {
            OnRollback(*this);
        } catch (...) {
            LogDroppedError("rollback event");
        }
    }
    for (auto& item : FItems) {
        try {
            item->Rollback();
        } catch (...) {
            LogDroppedError("rollback");
        }
    }
}

void TInstaller::InstallAll() {
    for (auto& item : FItems)
        DoInstallItem(*item);
    CommitAll();
}

void TInstaller::RemoveAll() {
    for (auto& item : FItems)
        DoRemoveItem(*item);
    CommitAll();
}

// ---- the commit of the staged files

void TInstaller::CommitStagedFiles() {
    TCommitPlan plan;
    if (!PlanCommit(plan) || !PrepareCommit(plan))
        return;
    // From here on the commit is made: what fails is finished as the next
    // start would finish it.
    TellStep(OnStep, TInstallStep::FilesCommitted);
    try {
        SwapCommit(plan);
        SettleCommit(plan);
    } catch (...) {
        FinishCommit(plan, std::current_exception());
        return;
    }
    if (!plan.Settle)
        QFile::remove(plan.JournalFile);
}

void TInstaller::FinishFailedSettles(const QStringList& touched) {
    if (!FDiscarder)
        return;
    // A settle still pending for one of the targets ends first: it still
    // keeps the old versions that this commit replaces.
    FDiscarder->WaitForSettle(touched);
    // A settle that failed in this run still keeps old versions that this
    // commit may replace: it is tried again first, and while the disk
    // refuses it no commit goes on top of it (the next start keeps or
    // undoes it).
    const QStringList failed = FDiscarder->TakeFailedSettles();
    qsizetype done = 0;
    const TUndoOnError keepFailed([&] {
        for (qsizetype i = done; i < failed.size(); ++i)
            FDiscarder->SettleFailed(failed.at(i));
    });
    for (; done < failed.size(); ++done)
        if (const auto journal = TCommitJournal::Read(failed.at(done)))
            journal->Settle(failed.at(done), {}, *FDiscarder);
}

bool TInstaller::PlanCommit(TCommitPlan& plan) {
    plan.Folders = FFolders;
    QString commitName;
    if (OnCommitFile)
        OnCommitFile(commitName, plan.CommitContent);
    if (!commitName.isEmpty())
        plan.CommitFile = QFileInfo(commitName).absoluteFilePath();
    // New content is made durable after the swap, in the background, unless
    // no item asks for durability at all.
    plan.Settle = std::any_of(FItems.cbegin(), FItems.cend(),
                              [](const auto& item) { return item->Durable(); });
    for (auto& item : FItems)
        if (const QString path = item->TargetPath(); !path.isEmpty())
            plan.Touched << path << QFileInfo(path).path();
    if (!plan.CommitFile.isEmpty())
        plan.Touched << plan.CommitFile;
    FinishFailedSettles(plan.Touched);

    // Folders whose new version waits beside them (unpacked archives) are
    // handed over by their items; until the commit is prepared they are
    // undone here.
    QStringList& folders = plan.StagedFolders;
    const TUndoOnError undoFolders([&folders] {
        for (const QString& folder : std::as_const(folders))
            RemoveFolder(NewFolderOf(folder));
    });
    for (auto& item : FItems) {
        const QString folder = QDir::cleanPath(item->PrepareStagedFolder());
        // Archives of one folder share its unpack: it is swapped once.
        if (!folder.isEmpty() && !folders.contains(folder)) {
            folders << folder;
            plan.FolderItems.push_back(item.get());
        }
    }
    if (!folders.isEmpty())
        TellStep(OnStep, TInstallStep::Flushed);
    for (auto& item : FItems) {
        const bool swapsFolder = std::find(plan.FolderItems.cbegin(), plan.FolderItems.cend(),
                                           item.get()) != plan.FolderItems.cend();
        if (const QString path = item->TargetPath(); !path.isEmpty() && !swapsFolder)
            plan.Files << path;
    }
    if (!plan.CommitFile.isEmpty())
        plan.Files << plan.CommitFile;
    if (plan.Files.isEmpty() && folders.isEmpty())
        return false;
    // A file may not take the name under which another one waits beside its
    // target or keeps its old version there.
    const QSet<QString> named(plan.Files.cbegin(), plan.Files.cend());
    for (const QString& file : std::as_const(plan.Files)) {
        const QString clash = named.contains(NewFileOf(file))   ? NewFileOf(file)
                              : named.contains(OldFileOf(file)) ? OldFileOf(file)
                                                                : QString();
        if (!clash.isEmpty())
            throw ECustom(
                QStringLiteral("Hibás csomag."),
                FixArticle(Format(QStringLiteral("A(z) %s fájl neve ütközik egy másik fájl "
                                                 "(%s) telepítés közbeni nevével, a csomag "
                                                 "nem telepíthető."),
                                  {QFileInfo(clash).fileName(), QFileInfo(file).fileName()})));
    }
    plan.JournalFile = TCommitJournal::NewCommitJournalFile(plan.Folders.Journals);
    return true;
}

bool TInstaller::PrepareCommit(TCommitPlan& plan) {
    TCommitJournal& journal = plan.Journal;
    journal.Folders = plan.StagedFolders;
    const TUndoOnError undo([&plan, &journal] {
        for (const QString& target : std::as_const(journal.Files))
            QFile::remove(NewFileOf(target));
        for (const QString& file : std::as_const(journal.FilesWithOld))
            QFile::remove(OldFileOf(file));
        for (const QString& folder : std::as_const(plan.StagedFolders))
            RemoveFolder(NewFolderOf(folder));
        QFile::remove(plan.JournalFile);
    });
    // The targets are known before anything moves: the journal names them
    // so that an interruption of the preparation is undone. Folders alone
    // need none: their new versions already wait beside them and a new
    // unpack clears what an interrupted one left.
    if (!plan.Files.isEmpty()) {
        TCommitJournal prepare;
        prepare.Kind = TCommitJournal::TKind::FilesPrepare;
        prepare.Files = plan.Files;
        prepare.Folders = plan.StagedFolders;
        prepare.Write(plan.JournalFile);
    }
    for (auto& item : FItems) {
        const QString path = item->TargetPath();
        if (path.isEmpty())
            continue;
        if (const QString target = item->PrepareStagedFile(NewFileOf(path)); !target.isEmpty()) {
            journal.Files << target;
            TellStep(OnStep, TInstallStep::FilePrepared);
        }
    }
    TManifestEntry commitSum;
    if (!plan.CommitFile.isEmpty()) {
        TFileUtils::SavePrivateFile(NewFileOf(plan.CommitFile), plan.CommitContent);
        journal.Files << plan.CommitFile;
        commitSum.Size = plan.CommitContent.size();
        commitSum.HasCrc = true;
        commitSum.Crc = Crc32Of(plan.CommitContent);
    }
    if (journal.Files.isEmpty() && journal.Folders.isEmpty()) {
        QFile::remove(plan.JournalFile);
        return false;
    }
    if (plan.Settle) {
        // What the settle needs: where the old versions are kept, what the
        // new content must be.
        if (!plan.CommitFile.isEmpty())
            journal.FileSums.insert(plan.CommitFile, commitSum);
        QSet<QString> parents;
        for (const QString& target : std::as_const(journal.Files)) {
            if (!journal.FileSums.contains(target)) {
                TManifestEntry sum;
                sum.Size = QFileInfo(NewFileOf(target)).size();
                journal.FileSums.insert(target, sum);
            }
            // The old version stays under a second name until the new one
            // is durable; the target's name never goes away.
            if (!QFileInfo(target).isFile() || QFileInfo(target).isSymLink())
                continue;
            const QString old = OldFileOf(target);
            if (Exists(old))
                TFileUtils::DeleteFile(old);
            if (::link(QFile::encodeName(target).constData(), QFile::encodeName(old).constData()) !=
                    0 &&
                !QFile::copy(target, old))
                RaiseLastOSError(old);
            journal.FilesWithOld.insert(target);
            parents.insert(QFileInfo(target).path());
        }
        for (std::size_t i = 0; i < plan.FolderItems.size(); ++i) {
            const QString& folder = journal.Folders.at(qsizetype(i));
            journal.Manifests.insert(folder, plan.FolderItems.at(i)->StagedFolderManifest());
            if (Exists(folder))
                journal.KeptFolders.insert(folder,
                                           TFolderDiscarder::UniquePath(plan.Folders.Discard));
        }
        for (const QString& parent : std::as_const(parents))
            SyncFolder(parent);
    }
    TellStep(OnStep, TInstallStep::FilesPrepared);
    journal.Kind =
        plan.Settle ? TCommitJournal::TKind::FilesSettle : TCommitJournal::TKind::FilesCommit;
    journal.Write(plan.JournalFile);
    return true;
}

void TInstaller::SwapCommit(const TCommitPlan& plan) {
    const TCommitJournal& journal = plan.Journal;
    QSet<QString> parents;
    for (const QString& target : journal.Files) {
        RenameOver(NewFileOf(target), target);
        parents.insert(QFileInfo(target).path());
        TellStep(OnStep, TInstallStep::FileMoved);
    }
    for (qsizetype i = 0; i < journal.Folders.size(); ++i) {
        const QString& folder = journal.Folders.at(i);
        plan.FolderItems.at(std::size_t(i))->SwapStagedFolder(journal.KeptFolders.value(folder));
        parents.insert(QFileInfo(folder).path());
        TellStep(OnStep, TInstallStep::FileMoved);
    }
    // The old folders went on into the discard folder: its entries and its
    // own entry in its parent are made durable together.
    const QString discard = QDir::cleanPath(plan.Folders.Discard);
    if (!journal.Folders.isEmpty() && Exists(discard)) {
        parents.insert(discard);
        parents.insert(QFileInfo(discard).path());
    }
    for (const QString& parent : std::as_const(parents))
        SyncFolder(parent);
    TellStep(OnStep, TInstallStep::Synced);
}

void TInstaller::SettleCommit(const TCommitPlan& plan) {
    if (!FDiscarder && (plan.Settle || !plan.StagedFolders.isEmpty()))
        FDiscarder = std::make_shared<TFolderDiscarder>();
    if (plan.Settle) {
        // The settle tells its steps as the folders' items do.
        TInstallStepHandler step = OnStep;
        for (TInstallItem* item : plan.FolderItems)
            if (TInstallStepHandler own = item->StepHandler())
                step = std::move(own);
        QStringList leftovers;
        for (auto& item : FItems)
            leftovers << item->TakeLeftovers();
        TFolderDiscarder* discarder = FDiscarder.get();
        FDiscarder->Settle(
            [journal = plan.Journal, leftovers, file = plan.JournalFile, step, discarder] {
                SettleInBackground(journal, leftovers, file, step, *discarder);
            },
            plan.Touched);
    } else {
        for (TInstallItem* item : plan.FolderItems)
            item->FinishStagedFolder(*FDiscarder);
    }
    if (!plan.StagedFolders.isEmpty())
        TellStep(OnStep, TInstallStep::OldDiscarded);
}

void TInstaller::FinishCommit(const TCommitPlan& plan, const std::exception_ptr& error) {
    // Nothing is undone past the journal's commit: the commit is finished
    // here as the next start would finish it, and then stands. When that
    // fails too, the journal stays for the next start and the first error
    // reaches the caller.
    bool kept = true;
    try {
        if (plan.Settle)
            // Made durable and finished here and now, or undone when its new
            // content is not intact.
            kept = plan.Journal.KeepOrUndo(plan.JournalFile, plan.Folders.Discard);
        else
            plan.Journal.MoveStaged(true);
    } catch (...) {
        LogDroppedError("finishing the commit failed, the next start finishes it");
        std::rethrow_exception(error);
    }
    if (!kept)
        std::rethrow_exception(error);
    try {
        std::rethrow_exception(error);
    } catch (...) {
        LogDroppedError("the commit was finished after an error");
    }
    if (!plan.Settle) {
        QFile::remove(plan.JournalFile);
        return;
    }
    for (auto& item : FItems)
        for (const QString& leftover : item->TakeLeftovers())
            if (const int code = TFolderDiscarder::DeleteNow(leftover))
                qWarning("%s: %s", qPrintable(leftover), std::strerror(code));
}
