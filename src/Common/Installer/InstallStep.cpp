/*
 * Maps each install step to its fixed name and back, and passes a step to a handler either letting
 * the handler's errors through or logging and dropping them.
 */
#include "Common/Installer/InstallStep.h"

#include <QtGlobal>

#include <array>
#include <exception>
#include <utility>

namespace {

// Every step with its name, in the order of the enumeration.
constexpr std::array<std::pair<TInstallStep, const char*>, kInstallStepCount> kStepNames{{
    {TInstallStep::Staged, "staged"},
    {TInstallStep::Listed, "listed"},
    {TInstallStep::Extracted, "extracted"},
    {TInstallStep::Flushed, "flushed"},
    {TInstallStep::FilePrepared, "file-prepared"},
    {TInstallStep::FilesPrepared, "files-prepared"},
    {TInstallStep::FilesCommitted, "files-committed"},
    {TInstallStep::FileMoved, "file-moved"},
    {TInstallStep::Aside, "aside"},
    {TInstallStep::Swapped, "swapped"},
    {TInstallStep::Discarding, "discarding"},
    {TInstallStep::Synced, "synced"},
    {TInstallStep::OldDiscarded, "old-discarded"},
    {TInstallStep::Settling, "settling"},
    {TInstallStep::Settled, "settled"},
    {TInstallStep::Deleting, "deleting"},
    {TInstallStep::Deleted, "deleted"},
    {TInstallStep::Finishing, "finishing"},
    {TInstallStep::RollingBack, "rolling-back"},
    {TInstallStep::NewOut, "new-out"},
    {TInstallStep::Restored, "restored"},
}};

// Holds only when entry i is step i, which lets InstallStepName index the table directly; an entry
// missing from the list leaves a zero-initialized pair at the end whose step 0 fails this check.
constexpr bool InEnumerationOrder() {
    for (std::size_t i = 0; i < kStepNames.size(); ++i)
        if (std::size_t(kStepNames[i].first) != i)
            return false;
    return true;
}
static_assert(InEnumerationOrder(), "every step once, in the order of the enumeration");

} // namespace

const char* InstallStepName(TInstallStep step) {
    const auto index = std::size_t(step);
    // A value outside the enumeration, such as one cast from a bad integer, gets "?" instead of a
    // read past the table.
    return index < kStepNames.size() ? kStepNames[index].second : "?";
}

std::optional<TInstallStep> InstallStepByName(QByteArrayView name) {
    // A linear search with an exact, case-sensitive byte comparison, so "Files-Committed" finds no
    // step.
    for (const auto& [step, text] : kStepNames)
        if (name == QByteArrayView(text))
            return step;
    return std::nullopt;
}

void TellStep(const TInstallStepHandler& handler, TInstallStep step) {
    if (handler)
        handler(step);
}

void TellStepQuietly(const TInstallStepHandler& handler, TInstallStep step) noexcept {
    // Since the function is noexcept, an exception escaping it would end the process; here it is
    // logged with the step's name instead.
    try {
        TellStep(handler, step);
    } catch (const std::exception& e) {
        qWarning("step %s: %s", InstallStepName(step), e.what());
    } catch (...) {
        qWarning("step %s: an unknown error", InstallStepName(step));
    }
}
