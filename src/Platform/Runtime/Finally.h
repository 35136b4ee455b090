#pragma once

// Runs an action when a scope ends, however it ends: the clean-up that must
// follow a piece of work whether it succeeded or raised, and the undoing of
// a half-done change. The one way the program undoes on failure.

#include <QtGlobal>

#include <exception>
#include <utility>

// Writes a failure that is dropped because an earlier one is on its way to
// the log (standard error); called inside the catch block.
inline void LogDroppedFailure(const char* what) noexcept {
    try {
        throw;
    } catch (const std::exception& e) {
        qWarning("%s: %s", what, e.what());
    } catch (...) {
        qWarning("%s: ismeretlen hiba", what);
    }
}

// On a normal end a failure of the action propagates; while an error is
// already on its way the action's own failure is logged and dropped, so that
// the first error is the one reported. An undo that is needed only when the
// work fails is dismissed once the work has succeeded.
template <class F> class TFinally {
public:
    explicit TFinally(F action)
        : FAction(std::move(action)), FExceptions(std::uncaught_exceptions()) {}
    ~TFinally() noexcept(false) {
        if (FDismissed)
            return;
        if (std::uncaught_exceptions() == FExceptions) {
            FAction();
            return;
        }
        try {
            FAction();
        } catch (...) {
            LogDroppedFailure("A lezáró lépés is hibát jelzett, az első hiba marad");
        }
    }
    TFinally(const TFinally&) = delete;
    TFinally& operator=(const TFinally&) = delete;

    // The action does not run.
    void Dismiss() noexcept { FDismissed = true; }

private:
    F FAction;
    int FExceptions;
    bool FDismissed = false;
};
