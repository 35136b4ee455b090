#pragma once

// The base of an installer's items and what they share: the file-system
// operations an item may be given (TInstallOps), and what an unpacked
// folder must hold after a crash (TManifestEntry).

#include "Common/Installer/InstallStep.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class TFolderDiscarder;

// What a file item does to the file system beyond plain file access. Each
// item holds its own copy; the defaults are the real operations.
struct TInstallOps {
    // Renames source onto dest: answers 0 or the errno value.
    using TMove = std::function<int(const QString& source, const QString& dest)>;
    // Told the item's steps (Staged ... Deleted, TInstallStep). An old
    // folder deleted in the background tells Deleting and Deleted on the
    // deleting thread; the settle of an install tells Settling and Settled
    // on the settling thread.
    using TStep = TInstallStepHandler;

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

    // The file the item installs or removes (full path); empty for an item
    // that has none. The installer journals the commit of these files.
    virtual QString TargetPath() const { return QString(); }
    // Where the item tells its steps; the settle of the folders it hands
    // over tells its steps there too.
    virtual TInstallStepHandler StepHandler() const { return {}; }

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
