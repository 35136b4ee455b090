/*
 * Names the hidden siblings the installer puts beside a target, and runs the start-up recovery.
 * Folder names are built from the cleaned path, so a trailing slash does not change them; file
 * names just get a suffix. Recovery passes each journal file to TCommitJournal::Recover and keeps
 * the first failure. It empties the discard folder only when every journal was recovered, and
 * raises the kept failure last.
 */
#include "Common/Installer/InstallerJournal.h"

#include "Common/Installer/CommitJournal.h"
#include "Common/Installer/InstallerFiles.h"
#include "Common/Installer/InstallerFolders.h"
#include "Common/Util/Finally.h"
#include "Platform/Runtime/Exception.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <exception>

namespace {

// Example: "/data/Pkg/" is cleaned to "/data/Pkg", whose parent "/data" and name "Pkg" give
// "/data/.Pkg.tvnew"; without the cleaning, the trailing slash would leave the name empty.
QString Sibling(const QString& targetFolder, const char* suffix) {
    const QFileInfo info(QDir::cleanPath(targetFolder));
    return info.path() + QStringLiteral("/.") + info.fileName() + QLatin1String(suffix);
}

} // namespace

QString InstallerJournal::NewFolderOf(const QString& targetFolder) {
    return Sibling(targetFolder, ".tvnew");
}

QString InstallerJournal::OldFolderOf(const QString& targetFolder) {
    return Sibling(targetFolder, ".tvold");
}

QString InstallerJournal::RemovedFolderOf(const QString& targetFolder) {
    return Sibling(targetFolder, ".tvdel");
}

QString InstallerJournal::NewFileOf(const QString& target) {
    return target + QStringLiteral(".tvnew");
}

QString InstallerJournal::OldFileOf(const QString& target) {
    return target + QStringLiteral(".tvold");
}

int InstallerJournal::RecoverInterruptedCommits(const TInstallerFolders& folders,
                                                const TInstallStepHandler& step) {
    const QDir dir(folders.Journals);
    int count = 0;
    std::exception_ptr first;
    // A missing journal folder means there is nothing to recover; journals are taken in name
    // order.
    const QFileInfoList journals =
        dir.exists() ? dir.entryInfoList({QStringLiteral("*.journal")}, QDir::Files, QDir::Name)
                     : QFileInfoList();
    for (const QFileInfo& info : journals) {
        try {
            if (TCommitJournal::Recover(info.filePath(), folders.Discard, step))
                ++count;
        } catch (...) {
            // The first error is raised once every journal was tried; the
            // others are logged.
            if (!first)
                first = std::current_exception();
            else
                LogDroppedError(QFile::encodeName(info.filePath()).constData());
        }
    }
    // Old versions whose deletion a crash cut short: nothing in them is
    // needed any more (unless a journal that could not be recovered keeps
    // one of them there).
    const QString discard = QDir::cleanPath(folders.Discard);
    if (InstallerFiles::Exists(discard) && !first) {
        ++count;
        if (const int code = InstallerFiles::DeleteTree(discard))
            RaiseLastOSError(discard, code);
    }
    if (first)
        std::rethrow_exception(first);
    return count;
}
