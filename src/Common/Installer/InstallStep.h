#pragma once

// The steps of an install that an installer tells its step handler about,
// in the order they come. Crash tests stop the process at one of them; the
// benchmark times the install by them.

#include <QByteArrayView>

#include <cstddef>
#include <functional>
#include <optional>

enum class TInstallStep {
    // An archive item (TInstallOps::Step): the archive is in its staging
    // file, its listing is read and checked, it is unpacked beside its
    // folder.
    Staged,
    Listed,
    Extracted,
    // The unpacked folder is ready to be swapped in: told by the archive
    // item, then once by the installer for all its folders.
    Flushed,
    // The installer (TInstaller::OnStep): one file's new content waits
    // beside it; every one does and the old versions are kept; the journal
    // is complete (from here on the commit is finished, before that it is
    // undone); one file or folder is in its place.
    FilePrepared,
    FilesPrepared,
    FilesCommitted,
    FileMoved,
    // An archive item while its folder is swapped in: the old folder is set
    // aside, the new one is in its place, the old one is in the discard
    // folder.
    Aside,
    Swapped,
    Discarding,
    // The installer: the moves are durable; the old folders are handed to
    // the discarder.
    Synced,
    OldDiscarded,
    // The settle of an install, on the settling thread: it begins; the new
    // content is durable and the old versions go.
    Settling,
    Settled,
    // An old folder's deletion (on the deleting thread when it is done in
    // the background) begins; it is deleted.
    Deleting,
    Deleted,
    // The recovery at the next start: a commit that was not settled is
    // kept and durable; its undo is decided; a new folder is out of its old
    // version's place; an old version is back.
    Finishing,
    RollingBack,
    NewOut,
    Restored,
};
inline constexpr std::size_t kInstallStepCount = std::size_t(TInstallStep::Restored) + 1;

// Called with each step; on a background thread for the steps told there.
using TInstallStepHandler = std::function<void(TInstallStep step)>;

// The step's name ("files-committed"), for logs and for the command lines of
// processes that are to stop at a step.
const char* InstallStepName(TInstallStep step);
// The step of that name; none for a name no step has.
std::optional<TInstallStep> InstallStepByName(QByteArrayView name);

// Tells the step to the handler, if any; what the handler raises reaches the
// caller.
void TellStep(const TInstallStepHandler& handler, TInstallStep step);
// The same on a background thread, where nothing may escape: what the
// handler raises is logged and dropped.
void TellStepQuietly(const TInstallStepHandler& handler, TInstallStep step) noexcept;
