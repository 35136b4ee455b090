#pragma once

// Deletes folders on a thread of its own, so that an install does not wait
// for the file system to free the old version. The folders it is given lie
// in the discard folder (TInstallerFolders::Discard): whatever a crash
// leaves there is deleted by InstallerJournal::RecoverInterruptedCommits at
// the next start, so a deletion cut short leaves no data behind and never a
// half-deleted folder under a package's name. The destructor waits for
// every deletion handed over; a deletion that fails is left to the next
// start.
//
// It also settles installs (makes their new content durable and then gives
// up the old versions) on a second thread, so that a held-up deletion does
// not hold up a settle.

#include "Common/Installer/BackgroundQueue.h"
#include "Common/Installer/InstallStep.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>

class TFolderDiscarder {
public:
    TFolderDiscarder() = default;
    ~TFolderDiscarder();
    TFolderDiscarder(const TFolderDiscarder&) = delete;
    TFolderDiscarder& operator=(const TFolderDiscarder&) = delete;

    // Deletes the folder in the background; step (if any) is told Deleting
    // before and Deleted after, on the deleting thread.
    void Discard(const QString& folder, TInstallStepHandler step = {});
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

    // ---- the discard folder
    // A new name in the discard folder.
    static QString UniquePath(const QString& discardFolder);
    // Moves a file or folder into the discard folder (under dest, or a new
    // name there); answers its new path, or empty when it cannot go there
    // (another file system): then it stays where it is. The caller makes the
    // move durable by syncing both folders (the discard folder and its
    // parent).
    static QString MoveIn(const QString& discardFolder, const QString& path,
                          QString dest = QString());
    // Deletes a file or folder of the discard folder here and now, and the
    // discard folder itself once it is empty; answers 0 or the errno value.
    // (Runs on the deleting thread too: the discard folder is known by the
    // path's name, not asked of the configuration.)
    static int DeleteNow(const QString& path);

private:
    std::mutex FFailedLock;
    QStringList FFailedSettles;
    // Declared in this order: the deletions outlive the settles that hand
    // them over.
    TBackgroundQueue FDeletions;
    TBackgroundQueue FSettles;
};
