#pragma once

// The names the installer uses next to its targets, its folders, and the
// recovery of the next start (the journals themselves: CommitJournal.h).

#include "Common/Installer/InstallStep.h"
#include "Common/Installer/InstallerFolders.h"

#include <QString>

namespace InstallerJournal {
// "<parent>/.<name>.tvnew", ".tvold", ".tvdel" for the folder path: its
// new version waiting to be swapped in, its old version set aside, the
// folder set aside for its removal.
QString NewFolderOf(const QString& targetFolder);
QString OldFolderOf(const QString& targetFolder);
QString RemovedFolderOf(const QString& targetFolder);
// "<file>.tvnew", "<file>.tvold": a file's new content waiting beside it,
// its old version kept beside it until the new one is durable.
QString NewFileOf(const QString& target);
QString OldFileOf(const QString& target);
// Finishes or undoes every folder swap, removal and staged-file commit
// that a crash interrupted (the journals of folders.Journals) and deletes
// what the discard folder (folders.Discard) still holds;
// answers how many were found (a discard folder left over counts as one).
// Errors are raised after every journal was tried. A commit that was not
// settled is kept when its new content matches its manifest, otherwise
// undone; step (if given) is told Finishing once a kept one is durable,
// RollingBack once an undo is decided, NewOut and Restored as the undo
// puts each old version back.
int RecoverInterruptedCommits(const TInstallerFolders& folders,
                              const TInstallStepHandler& step = {});
} // namespace InstallerJournal
