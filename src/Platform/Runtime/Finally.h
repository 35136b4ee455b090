#pragma once

// Runs an action when a scope ends: TFinally however it ends (the clean-up
// that must follow a piece of work whether it succeeded or raised; an undo
// that is dismissed once the work has succeeded), TUndoOnError only when it
// ends by an error (the undo of a step that did not complete). The one way
// the program undoes on failure.

#include <QtGlobal>

#include <exception>
#include <utility>

// Writes the error being handled to the log (standard error) and drops it:
// "what" names the work that failed. Call it only inside a catch block.
inline void LogDroppedError(const char* what) noexcept {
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
// the first error is the one reported.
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
            LogDroppedError("A lezáró lépés is hibát jelzett, az első hiba marad");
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

// Undoes a piece of work when its scope is left by an error; a scope that
// ends normally keeps the work. The undo runs while the error is on its
// way: its own failure is logged and dropped, so that the first error is
// the one reported.
template <class F> class TUndoOnError {
public:
    explicit TUndoOnError(F undo)
        : FUndo(std::move(undo)), FExceptions(std::uncaught_exceptions()) {}
    ~TUndoOnError() {
        if (std::uncaught_exceptions() == FExceptions)
            return;
        try {
            FUndo();
        } catch (...) {
            LogDroppedError("A visszavonás is hibát jelzett, az első hiba marad");
        }
    }
    TUndoOnError(const TUndoOnError&) = delete;
    TUndoOnError& operator=(const TUndoOnError&) = delete;

private:
    F FUndo;
    int FExceptions;
};
