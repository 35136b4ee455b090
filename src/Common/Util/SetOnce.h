#pragma once

#include "Platform/Runtime/Exception.h"

#include <atomic>

// A process-wide instance that the program sets once, at start-up, and only
// reads afterwards. A second setting is a programming error: nothing swaps
// the instance while others may hold on to it.
template <class T> class TSetOnce {
public:
    void Set(T& instance) {
        T* expected = nullptr;
        const bool first = FInstance.compare_exchange_strong(expected, &instance);
        TV_ASSERT(first);
    }
    // None before it is set.
    T* Get() const { return FInstance.load(); }

private:
    std::atomic<T*> FInstance{nullptr};
};
