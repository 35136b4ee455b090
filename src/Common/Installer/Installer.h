#pragma once

// Installers put files in place and take them away as one unit of work. In a
// first phase every item prepares its change (a new file is written to a
// staging file, a file to be removed is moved aside); only when all items
// have prepared is each one committed. When anything fails every item is
// rolled back and the files already touched are as they were.
//
// Archives are unpacked next to their target folder and swapped in by
// renames (old folder aside, new folder in, old folder moved into the
// discard folder). An install's swaps, its staged files and the file naming
// them (the catalogue) are committed under one journal (CommitJournal.h);
// each removal of an unpacked folder has a journal of its own. The new
// content is made durable after the swap, in the background ("settled"):
// until then the old versions are kept (the old folders in the discard
// folder, each replaced file beside it) and the journal holds a manifest of
// the new content (size and CRC32 of every file).
// InstallerJournal::RecoverInterruptedCommits, run at the next start,
// finishes or undoes what a crash interrupted; a commit that was not
// settled is kept when its new content is intact and undone otherwise:
// every package is whole, all of it in its old or all in its new version.
//
// The items: FileDeployer.h (plain files), CompressedFileDeployer.h
// (archives); the old versions' deletion and the settles run on the
// threads of a TFolderDiscarder (FolderDiscarder.h).

#include "Common/Installer/InstallItem.h"
#include "Common/Installer/InstallStep.h"
#include "Common/Installer/InstallerFolders.h"
#include "Common/Util/BooleanLock.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <vector>

class TFolderDiscarder;

class TInstaller {
public:
    enum TDeployMode { dmNone, dmInstall, dmRemove };
    using TUpdateEvent = std::function<void(TInstaller& sender)>;
    using TItemEvent = std::function<void(TInstaller& sender, TInstallItem& item)>;

    // The old versions of swapped folders are deleted by the discarder
    // given, which may outlive the installer (a package manager keeps one
    // for all its installs); without one the installer has its own, and
    // its destructor waits for the deletions. The journals of its commits
    // are kept in the journal folder of folders.
    explicit TInstaller(TInstallerFolders folders,
                        std::shared_ptr<TFolderDiscarder> discarder = nullptr);
    virtual ~TInstaller();
    TInstaller(const TInstaller&) = delete;
    TInstaller& operator=(const TInstaller&) = delete;

    // Appends the item; the installer owns it. Not while active.
    void AddItem(std::unique_ptr<TInstallItem> item);
    void Clear();
    int Count() const { return int(FItems.size()); }
    TInstallItem* Item(int index) const { return FItems.at(std::size_t(index)).get(); }

    // Prepare every item, then commit every item; on any error roll every
    // item back and raise the first error. A call made while the installer
    // runs (from one of its events) returns at once.
    void InstallItems();
    void RemoveItems();

    bool Active() const { return FActive.Locked(); }
    TDeployMode Mode() const { return FMode; }

    TUpdateEvent OnUpdateStart;
    TUpdateEvent OnUpdateFinish;
    TUpdateEvent OnCommit;
    TUpdateEvent OnRollback;
    TItemEvent OnBeforeItemStart;
    TItemEvent OnAfterItemFinish;
    // Asked once every item is staged, for a file written in the same step
    // as the staged files (a catalogue that names them): its name and
    // content; an empty name writes none. The staged files and this file
    // reach their places together: a commit interrupted by a crash is
    // finished by InstallerJournal::RecoverInterruptedCommits, one
    // interrupted before its journal was complete is undone there.
    using TCommitFileEvent = std::function<void(QString& fileName, QByteArray& content)>;
    TCommitFileEvent OnCommitFile;
    // Told the steps of the staged-file commit (Flushed, FilePrepared,
    // FilesPrepared, FilesCommitted, FileMoved for each file and folder in
    // place, Synced, OldDiscarded once the old folders are handed to the
    // discarder); crash tests stop the process there.
    TInstallStepHandler OnStep;

protected:
    virtual void DoInstallItem(TInstallItem& item);
    virtual void DoRemoveItem(TInstallItem& item);
    virtual void DoBeforeItemStart(TInstallItem& item);
    virtual void DoAfterItemFinish(TInstallItem& item);
    virtual void DoUpdateStart();
    virtual void DoUpdateFinish();
    virtual void CommitAll();
    virtual void RollbackAll();
    virtual void InstallAll();
    virtual void RemoveAll();

private:
    // What one commit of staged files touches and how far it got.
    struct TCommitPlan;

    void Run(TDeployMode mode);
    // The commit of the staged files and folders, in four phases: plan
    // (what is committed; the folders handed over), prepare (every new
    // file beside its target, the old versions kept, the journal complete),
    // swap (everything in place, made durable) and settle (the new content
    // made durable in the background, then the old versions go). Until the
    // journal is complete a failure undoes the commit; after it the commit
    // is finished as the next start would finish it.
    void CommitStagedFiles();
    void FinishFailedSettles(const QStringList& touched);
    bool PlanCommit(TCommitPlan& plan);
    bool PrepareCommit(TCommitPlan& plan);
    void SwapCommit(const TCommitPlan& plan);
    void SettleCommit(const TCommitPlan& plan);
    void FinishCommit(const TCommitPlan& plan, const std::exception_ptr& error);

    TInstallerFolders FFolders;
    std::shared_ptr<TFolderDiscarder> FDiscarder;
    std::vector<std::unique_ptr<TInstallItem>> FItems;
    TBooleanLock FActive;
    TDeployMode FMode = dmNone;
};
