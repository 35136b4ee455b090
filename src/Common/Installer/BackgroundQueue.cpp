/*
 * Queues work for one worker thread, which is started on the first Post and afterwards takes items
 * in order. While it runs an item it holds no lock and marks it busy with its keys. Every change
 * wakes all waiters on FChanged, which Wait, WaitFor and the destructor check under FLock.
 */
#include "Common/Installer/BackgroundQueue.h"

#include <QtGlobal>

#include <algorithm>
#include <exception>

TBackgroundQueue::~TBackgroundQueue() {
    {
        std::unique_lock lock(FLock);
        // FStopping is set only once the queue is empty and nothing is busy, so no posted work is
        // dropped, and Work then returns at its next wait.
        FChanged.wait(lock, [this] { return FQueue.empty() && !FBusy; });
        FStopping = true;
    }
    FChanged.notify_all();
    if (FThread.joinable())
        FThread.join();
}

void TBackgroundQueue::Post(std::function<void()> work, QStringList keys) {
    {
        const std::lock_guard lock(FLock);
        FQueue.push_back({std::move(work), std::move(keys)});
        if (!FThread.joinable())
            FThread = std::thread([this] { Work(); });
    }
    FChanged.notify_all();
}

void TBackgroundQueue::Wait() {
    std::unique_lock lock(FLock);
    FChanged.wait(lock, [this] { return FQueue.empty() && !FBusy; });
}

bool TBackgroundQueue::Touches(const QStringList& keys) const {
    const auto named = [&keys](const QStringList& those) {
        return std::any_of(those.cbegin(), those.cend(),
                           [&keys](const QString& key) { return keys.contains(key); });
    };
    // The caller holds FLock. The running item's keys count as well as those still queued.
    if (FBusy && named(FBusyKeys))
        return true;
    return std::any_of(FQueue.cbegin(), FQueue.cend(),
                       [&named](const TWork& work) { return named(work.Keys); });
}

void TBackgroundQueue::WaitFor(const QStringList& keys) {
    std::unique_lock lock(FLock);
    FChanged.wait(lock, [this, &keys] { return !Touches(keys); });
}

void TBackgroundQueue::Work() {
    std::unique_lock lock(FLock);
    for (;;) {
        FChanged.wait(lock, [this] { return FStopping || !FQueue.empty(); });
        if (FQueue.empty())
            return;
        TWork work = std::move(FQueue.front());
        FQueue.pop_front();
        FBusy = true;
        FBusyKeys = work.Keys;
        // Unlocked while the item runs, so Post and the waiters are not blocked by it.
        lock.unlock();
        try {
            work.Run();
        } catch (const std::exception& e) {
            qWarning("%s", e.what());
        } catch (...) {
            qWarning("background work: an unknown error");
        }
        // The callable and its captures are destroyed before FBusy is cleared, so a waiter woken
        // after that no longer shares anything with the finished work.
        work = {};
        lock.lock();
        FBusy = false;
        FBusyKeys.clear();
        FChanged.notify_all();
    }
}
