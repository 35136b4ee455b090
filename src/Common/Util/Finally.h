#pragma once

// Runs an action when a scope ends: TFinally however it ends (the clean-up
// that must follow a piece of work whether it succeeded or raised),
// TUndoOnError only when it ends by an error (the undo of a step that did
// not complete).

#include <QtGlobal>

#include <exception>
#include <utility>

// Logs the error being handled (call it only inside a catch block) and
// drops it: "what" names the work that failed.
inline void LogDroppedError(const char* what) noexcept {
    try {
        throw;
    } catch (const std::exception& e) {
        qWarning("%s: %s", what, e.what());
    } catch (...) {
        qWarning("%s: an unknown error", what);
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
        if (std::uncaught_exceptions() == FExceptions) {
            FAction();
            return;
        }
        try {
            FAction();
        } catch (...) {
            LogDroppedError("clean-up after an error failed");
        }
    }
    TFinally(const TFinally&) = delete;
    TFinally& operator=(const TFinally&) = delete;

private:
    F FAction;
    int FExceptions;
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
            LogDroppedError("undo after an error failed");
        }
    }
    TUndoOnError(const TUndoOnError&) = delete;
    TUndoOnError& operator=(const TUndoOnError&) = delete;

private:
    F FUndo;
    int FExceptions;
};
