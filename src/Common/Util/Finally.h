#pragma once

// Runs an action when a scope ends, however it ends: the clean-up that must
// follow a piece of work whether it succeeded or raised.

#include <exception>
#include <utility>

// On a normal end a failure of the action propagates; while an error is
// already on its way the action's own failure is dropped, so that the first
// error is the one reported.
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
        }
    }
    TFinally(const TFinally&) = delete;
    TFinally& operator=(const TFinally&) = delete;

private:
    F FAction;
    int FExceptions;
};
