#pragma once

// Runs work on a thread of its own, in the order handed over. Each work
// names what it touches (keys) so that a caller can wait for the work on
// the same things only. Nothing a work raises escapes it (it is logged).

#include <QStringList>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class TBackgroundQueue {
public:
    TBackgroundQueue() = default;
    // Waits for every work handed over.
    ~TBackgroundQueue();
    TBackgroundQueue(const TBackgroundQueue&) = delete;
    TBackgroundQueue& operator=(const TBackgroundQueue&) = delete;

    void Post(std::function<void()> work, QStringList keys = {});
    // Returns once every work handed over so far is done.
    void Wait();
    // Returns once no work handed over so far names any of keys.
    void WaitFor(const QStringList& keys);

private:
    struct TWork {
        std::function<void()> Run;
        QStringList Keys;
    };
    void Work();
    bool Touches(const QStringList& keys) const;

    std::mutex FLock;
    std::condition_variable FChanged;
    std::deque<TWork> FQueue;
    bool FBusy = false;
    QStringList FBusyKeys;
    bool FStopping = false;
    std::thread FThread;
};
