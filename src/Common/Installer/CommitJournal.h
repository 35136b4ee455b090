#pragma once

// One journal file of the installer, in each of the forms it takes, and
// what the recovery of the next start (or a commit that failed half-way)
// does with it. Journals live in TInstallerFolders::Journals.
//
// A journal is text, one entry a line; its first line is its kind.
//
// A folder's own journal ("<md5 of the folder>.journal"), the kind and then
// the folder:
//   "remove"   the folder is being set aside for its removal (".tvdel")
//   "removed"  the removal is committed: the folder set aside goes
//   "swap"     an unpacked folder was being swapped in by its own item
//              (written by earlier versions; still recovered)
//
// The journal of an install's commit ("files-<uuid>.journal"), the kind and
// then the targets, one a line: files by their path, folders (whose new
// version waits beside them, InstallerJournal::NewFolderOf) with a trailing
// "/"; the new content of each file waits beside it (NewFileOf):
//   "files-prepare"   the new files are being put beside their targets:
//                     undone by the recovery
//   "files-commit"    every new file and folder waits beside its target:
//                     finished by the recovery
//   "files-settle"    the commit is swapped in (or about to be) but its new
//                     content is not durable yet; the old versions are kept:
//   "old" TAB file             the file's old version is kept beside it
//   "keep" TAB folder TAB path the folder's old version goes to path (in the
//                              discard folder; empty: it stays beside it)
//   "size" TAB file TAB size TAB crc
//   "entry" TAB folder TAB size TAB crc TAB relative path
//                     (paths percent-encoded, crc in hex or empty). Once the
//                     new content is durable the journal becomes a plain
//                     "files-commit" and the old versions go; the recovery
//                     keeps a commit whose new content is intact and undoes
//                     it otherwise.
//   "files-rollback"  a "files-settle" whose undo is decided: the recovery
//                     goes on putting the old versions back.

#include "Common/Installer/InstallItem.h"
#include "Common/Installer/InstallStep.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

class TFolderDiscarder;

class TCommitJournal {
public:
    enum class TKind {
        None,
        Swap,
        Remove,
        Removed,
        FilesPrepare,
        FilesCommit,
        FilesSettle,
        FilesRollback
    };

    TKind Kind = TKind::None;
    // The targets: files by their full path; folders cleaned, without a
    // trailing "/" (a folder's own journal names its folder here).
    QStringList Files;
    QStringList Folders;
    // "files-settle": the files whose old version is kept beside them, the
    // folders that had an old version and where it goes in the discard
    // folder, and what the new content must be.
    QSet<QString> FilesWithOld;
    QHash<QString, QString> KeptFolders;
    QHash<QString, TManifestEntry> FileSums;
    QHash<QString, QList<TManifestEntry>> Manifests;

    // The journal of a folder's own step.
    static TCommitJournal ForFolder(TKind kind, const QString& folder);
    // The files of the journals, in the journals' folder.
    static QString FolderJournalFile(const QString& journals, const QString& folder);
    static QString NewCommitJournalFile(const QString& journals);

    bool IsFolderJournal() const;
    // The journal's targets: the files, then the folders with a "/".
    QStringList Targets() const;

    QByteArray Text() const;
    static TCommitJournal Parse(const QByteArray& text);
    // The journal in the file; none when the file is gone. Raises when it
    // cannot be read.
    static std::optional<TCommitJournal> Read(const QString& file);
    // Writes the whole journal in place of the file (through a temporary
    // file, for the user alone) and makes it durable.
    void Write(const QString& file) const;

    // ---- what the commit does and undoes

    // Puts every new file and folder that still waits beside its target in
    // the target's place (committed), or deletes it (not committed); the
    // renames are made durable.
    void MoveStaged(bool committed) const;
    // The old versions of the files, kept beside them, go.
    void RemoveOldFiles() const;
    // Makes a swapped-in commit durable and gives up its old versions (the
    // old folders to the discarder); raises when the disk refuses, leaving
    // the journal in the file as it was.
    void Settle(const QString& file, const TInstallStepHandler& step,
                TFolderDiscarder& discarder) const;
    // A commit that was not settled ("files-settle", "files-rollback"): kept
    // when its new content is intact (made durable, then finished), undone
    // otherwise; the journal's file goes. Answers whether it was kept.
    // step (if given) is told Finishing once a kept one is durable,
    // RollingBack once an undo is decided, NewOut and Restored as the undo
    // puts each old version back.
    bool KeepOrUndo(const QString& file, const QString& discardFolder,
                    const TInstallStepHandler& step = {}) const;

    // Finishes or undoes what the journal in the file names, and deletes the
    // file; answers false for a journal that tells nothing (dropped) or is
    // gone.
    static bool Recover(const QString& file, const QString& discardFolder,
                        const TInstallStepHandler& step);
};
