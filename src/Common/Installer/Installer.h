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
// them (the catalogue) are committed under one journal; each removal of an
// unpacked folder has a journal of its own. The new content is made durable
// after the swap, in the background ("settled"): until then the old
// versions are kept (the old folders in the discard folder, each replaced
// file beside it) and the journal holds a manifest of the new content (size
// and CRC32 of every file). RecoverInterruptedCommits, run at the next
// start, finishes or undoes what a crash interrupted; a commit that was not
// settled is kept when its new content is intact and undone otherwise:
// every package is whole, all of it in its old or all in its new version.

#include "Common/Util/BooleanLock.h"

#include <QIODevice>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

class TFolderDiscarder;
class TInstaller;
class TMeasuredFileStream;

// What a file item does to the file system beyond plain file access. Each
// item holds its own copy; the defaults are the real operations.
struct TInstallOps {
    // Renames source onto dest: answers 0 or the errno value.
    using TMove = std::function<int(const QString& source, const QString& dest)>;
    // Called between the steps of a folder swap with the step's name
    // ("journal", "aside", "swapped", "discarding", "deleted"). An old
    // folder deleted in the background tells "deleting" and "deleted" on
    // the deleting thread; the settle of an install tells "settling" and
    // "settled" on the settling thread.
    using TStep = std::function<void(const char* step)>;

    static int SystemMove(const QString& source, const QString& dest);

    TMove Move = SystemMove;
    TStep Step;
    // New content is made durable after the swap, in the background, and
    // the old version is kept until then, so that a power cut finds the
    // package whole. Off only where that does not matter (measurements of
    // what it costs): then the old version goes at once.
    bool Durable = true;
};

// A file of an unpacked folder as it must be found after a crash.
struct TManifestEntry {
    // Relative to the folder, "/" between the parts.
    QString Path;
    qint64 Size = 0;
    bool HasCrc = false;
    quint32 Crc = 0;
};

class TInstallItem {
public:
    virtual ~TInstallItem() = default;
    TInstallItem(const TInstallItem&) = delete;
    TInstallItem& operator=(const TInstallItem&) = delete;

    virtual void Install() = 0;
    virtual void Remove() = 0;
    virtual void Commit() = 0;
    virtual void Rollback() = 0;
    // An item whose whole new content waits in one staged file moves it to
    // "beside" (a name next to its target) and answers its target; the
    // installer then puts every such file in place in one journaled step,
    // and the item's Commit has nothing left to do. Others answer empty.
    virtual QString PrepareStagedFile(const QString& beside) {
        (void)beside;
        return QString();
    }
    // An item whose whole new content waits in a folder beside its target
    // folder (InstallerJournal::NewFolderOf) answers that target folder; the
    // installer then swaps it in within the same journaled step as the
    // staged files: SwapStagedFolder moves the old folder aside, the new one
    // in and the old one on into the discard folder (keepAt, when not empty,
    // names the place there; the renames are made durable by the
    // installer), and the item's Commit has nothing left to do. Others
    // answer empty. The installer's settle deletes the old folder once the
    // new one is durable; where nothing is made durable (TInstallOps::Durable
    // off), FinishStagedFolder hands it to the discarder at once (or deletes
    // it where it could not be moved there).
    virtual QString PrepareStagedFolder() { return QString(); }
    virtual void SwapStagedFolder(const QString& keepAt) { (void)keepAt; }
    virtual void FinishStagedFolder(TFolderDiscarder& discarder) { (void)discarder; }
    // What the folder answered by PrepareStagedFolder holds: every file
    // whose size (and CRC32, where known) is known to be right.
    virtual QList<TManifestEntry> StagedFolderManifest() const { return {}; }
    // Whether the item's new content is made durable before the old is
    // given up (TInstallOps::Durable).
    virtual bool Durable() const { return true; }
    // Files of the item's own that it no longer needs and that wait in the
    // discard folder (an unpacked archive); the caller deletes them now.
    virtual QStringList TakeLeftovers() { return {}; }

    // Any object the caller ties to the item; not owned.
    QObject* Data() const { return FData; }
    void SetData(QObject* value) { FData = value; }

protected:
    TInstallItem() = default;

private:
    QPointer<QObject> FData;
};

// Runs work on a thread of its own, in the order handed over. Each work
// names what it touches (keys) so that a caller can wait for the work on
// the same things only. Nothing a work raises escapes it.
class TBackgroundQueue {
public:
    TBackgroundQueue() = default;
    ~TBackgroundQueue();
    TBackgroundQueue(const TBackgroundQueue&) = delete;
    TBackgroundQueue& operator=(const TBackgroundQueue&) = delete;

    void Post(std::function<void()> work, QStringList keys = {});
    // Returns once every work handed over so far is done.
    void Wait();
    // Returns once no work handed over so far names any of keys.
    void WaitFor(const QStringList& keys);

private:
    struct TWork {
        std::function<void()> Run;
        QStringList Keys;
    };
    void Work();
    bool Touches(const QStringList& keys) const;

    std::mutex FLock;
    std::condition_variable FChanged;
    std::deque<TWork> FQueue;
    bool FBusy = false;
    QStringList FBusyKeys;
    bool FStopping = false;
    std::thread FThread;
};

// Deletes folders on a thread of its own, so that an install does not wait
// for the file system to free the old version. The folders it is given lie
// in the discard folder (InstallerJournal::DiscardFolder): whatever a crash
// leaves there is deleted by RecoverInterruptedCommits at the next start,
// so a deletion cut short leaves no data behind and never a half-deleted
// folder under a package's name. The destructor waits for every deletion
// handed over; a deletion that fails is left to the next start.
//
// It also settles installs (makes their new content durable and then gives
// up the old versions) on a second thread, so that a held-up deletion does
// not hold up a settle.
class TFolderDiscarder {
public:
    TFolderDiscarder() = default;
    ~TFolderDiscarder();
    TFolderDiscarder(const TFolderDiscarder&) = delete;
    TFolderDiscarder& operator=(const TFolderDiscarder&) = delete;

    // Deletes the folder in the background; step (if any) is told
    // "deleting" before and "deleted" after, on the deleting thread.
    void Discard(const QString& folder, TInstallOps::TStep step = {});
    // Runs the settle of an install in the background; targets are the
    // files and folders it touches.
    void Settle(std::function<void()> work, const QStringList& targets);
    // Returns once every settle and every deletion handed over so far (and
    // those the settles hand over) is done (or failed).
    void Wait();
    // Returns once no settle handed over so far touches any of targets.
    void WaitForSettle(const QStringList& targets);
    // A settle that failed (the disk refused to make the new content
    // durable) leaves its journal, which still keeps the old versions: the
    // next commit finishes or undoes it before it replaces any of them.
    void SettleFailed(const QString& journal);
    QStringList TakeFailedSettles();

private:
    std::mutex FFailedLock;
    QStringList FFailedSettles;
    // Declared in this order: the deletions outlive the settles that hand
    // them over.
    TBackgroundQueue FDeletions;
    TBackgroundQueue FSettles;
};

class TInstaller {
public:
    enum TDeployMode { dmNone, dmInstall, dmRemove };
    using TUpdateEvent = std::function<void(TInstaller& sender)>;
    using TItemEvent = std::function<void(TInstaller& sender, TInstallItem& item)>;

    // The old versions of swapped folders are deleted by the discarder
    // given, which may outlive the installer (a package manager keeps one
    // for all its installs); without one the installer has its own, and
    // its destructor waits for the deletions.
    explicit TInstaller(std::shared_ptr<TFolderDiscarder> discarder = nullptr);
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
    // Called between the steps of the staged-file commit with the step's
    // name ("flushed", "file-prepared", "files-prepared", "files-committed",
    // "file-moved" for each file and folder in place, "synced",
    // "old-discarded" once the old folders are handed to the discarder);
    // crash tests stop the process there.
    TInstallOps::TStep OnStep;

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
    void Run(TDeployMode mode);
    void CommitStagedFiles();

    std::shared_ptr<TFolderDiscarder> FDiscarder;
    std::vector<std::unique_ptr<TInstallItem>> FItems;
    TBooleanLock FActive;
    TDeployMode FMode = dmNone;
};

// An item for one target path with its own staging file in the
// temporary-data folder.
class TPathInstaller : public TInstallItem {
public:
    explicit TPathInstaller(const QString& path);

    void Install() override {}
    void Remove() override {}
    // Both delete the staging file when it exists.
    void Commit() override;
    void Rollback() override;

    const QString& Path() const { return FPath; }
    // The folder that holds Path, without a trailing "/".
    QString TargetFolder() const;
    const QString& StagingPath() const { return FStagingPath; }

protected:
    void DeleteStagingFile();

private:
    QString FPath;
    QString FStagingPath;
};

class TFileInstaller : public TPathInstaller {
public:
    using TProgressEvent = std::function<void(TFileInstaller& sender, const QString& message,
                                              qint64 min, qint64 max, qint64 position)>;

    explicit TFileInstaller(const QString& path, TInstallOps ops = {});

    const QString& FileName() const { return FFileName; }
    TProgressEvent OnProgress;

    // Moves a file or folder, replacing an existing file at the destination;
    // across file systems a file is copied (with progress) and the source
    // deleted. A busy destination ("access denied") is tried three times one
    // second apart; then, as any other failure, the system error is raised.
    void MoveFile(const QString& source, const QString& dest);

    bool Durable() const override { return FOps.Durable; }
    const TInstallOps::TStep& StepHandler() const { return FOps.Step; }

protected:
    virtual void DoProgress(const QString& message, qint64 min, qint64 max, qint64 position);
    virtual void DoMoveProgress(qint64 total, qint64 done);
    void Step(const char* name) const;
    // Renames with the item's move operation: 0 or the errno value.
    int Move(const QString& source, const QString& dest) const { return FOps.Move(source, dest); }

private:
    QString FFileName;
    TInstallOps FOps;
};

class TFileDeployer : public TFileInstaller {
public:
    using TSourceStreamEvent =
        std::function<void(TFileInstaller& sender, std::unique_ptr<QIODevice>& stream)>;

    explicit TFileDeployer(const QString& path, TInstallOps ops = {});

    // Writes the new content to the staging file.
    void Install() override;
    // Moves the staging file onto Path.
    void Commit() override;
    QString PrepareStagedFile(const QString& beside) override;

    TSourceStreamEvent OnGetSourceStream;

protected:
    virtual std::unique_ptr<QIODevice> GetSourceStream();
    virtual std::unique_ptr<TMeasuredFileStream> GetDestStream(const QString& fileName);
    // Stages the content; answers false when there was no source.
    bool StageFile();

private:
    // Renames a source that is an open file onto the staging path; answers
    // false (the source still open for reading) when it has to be copied.
    bool TakeSourceFile(QIODevice& source);
    bool FPrepared = false;
};

class TFileRemover : public TFileInstaller {
public:
    explicit TFileRemover(const QString& path, TInstallOps ops = {});

    // Moves Path onto the staging file.
    void Remove() override;
    // Moves the staging file back onto Path.
    void Rollback() override;
};

// Installs an archive: its content replaces the whole folder that holds Path.
class TCompressedFileDeployer : public TFileDeployer {
public:
    explicit TCompressedFileDeployer(const QString& path, TInstallOps ops = {});

    void Install() override;
    void Commit() override;
    void Rollback() override;
    // An archive's folder is swapped in by the installer.
    QString PrepareStagedFile(const QString& beside) override;
    QString PrepareStagedFolder() override;
    void SwapStagedFolder(const QString& keepAt) override;
    void FinishStagedFolder(TFolderDiscarder& discarder) override;
    QList<TManifestEntry> StagedFolderManifest() const override { return FManifest; }
    QStringList TakeLeftovers() override { return std::exchange(FLeftovers, {}); }

    bool IsCompressed() const { return FCompressed; }
    // Where the archive is unpacked: next to the target folder, so that the
    // swap is made of renames on one file system.
    const QString& TempUncompressedPath() const { return FTempUncompressedPath; }

protected:
    virtual void DoUnpackProgress(qint64 position, qint64 maximum);

private:
    bool FCompressed = false;
    QString FTempUncompressedPath;
    // The installer's journal swaps the folder in (or undoes it).
    bool FHandedOver = false;
    // Where the old folder went in the discard folder; empty when it
    // could not be moved there.
    QString FDiscardedPath;
    // The unpacked files, from the archive's listing.
    QList<TManifestEntry> FManifest;
    QStringList FLeftovers;
};

// Removes the folder an archive was unpacked into.
class TCompressedFileRemover : public TFileRemover {
public:
    explicit TCompressedFileRemover(const QString& path, TInstallOps ops = {});

    void Remove() override;
    void Rollback() override;
    void Commit() override;

    bool IsCompressed() const { return FCompressed; }
    const QString& SetAsidePath() const { return FSetAsidePath; }

private:
    bool FCompressed = false;
    QString FSetAsidePath;
    bool FMovedAside = false;
};

// The names used next to a target folder, and the journal of folder swaps.
namespace InstallerJournal {
// "<parent>/.<name>.tvnew", ".tvold", ".tvdel" for the folder path.
QString NewFolderOf(const QString& targetFolder);
QString OldFolderOf(const QString& targetFolder);
QString RemovedFolderOf(const QString& targetFolder);
// The folder holding the journal files (below the per-user data folder).
QString JournalFolder();
// "<downloaded files>/.tvdiscard/": old folders wait there for their
// deletion; nothing in it is needed.
QString DiscardFolder();
// Makes the content of a folder durable: every file's data and every
// folder's entries reach the disk (write-back of all files is started
// first, then waited for). StartWriteBack only starts it. "written" (if
// given) is called once the files' data is written, before the file system
// is synced.
void FlushFolder(const QString& folder, const std::function<void()>& written = {});
void StartWriteBack(const QString& folder);
// Finishes or undoes every folder swap, removal and staged-file commit
// that a crash interrupted and deletes what the discard folder still holds;
// answers how many were found (a discard folder left over counts as one).
// Errors are raised after every journal was tried. A commit that was not
// settled is kept when its new content matches its manifest, otherwise
// undone; step (if given) is told "finishing" once a kept one is durable,
// "rolling-back" once an undo is decided, "new-out" and "restored" as the
// undo puts each old version back.
int RecoverInterruptedCommits(const TInstallOps::TStep& step = {});
} // namespace InstallerJournal
