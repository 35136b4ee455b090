#pragma once

// The debuggee's standard error as its debug output: a thread reads the pipe,
// splits the output into lines and wakes the debug loop (with a signal that
// interrupts its wait for the debuggee) while lines wait for it.

#include "Platform/Runtime/UniqueFd.h"

#include <QString>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <thread>

class TDebugOutputReader {
public:
    TDebugOutputReader();
    ~TDebugOutputReader();
    TDebugOutputReader(const TDebugOutputReader&) = delete;
    TDebugOutputReader& operator=(const TDebugOutputReader&) = delete;

    // Starts reading the pipe's read end.
    void Start(TUniqueFd fd);
    // Ends the thread and closes the pipe; lines not taken stay.
    void Stop();
    // The next line, when one is there.
    bool TakeLine(QString& line);
    // Waits at most waitMs for the end of the output.
    void WaitForEnd(int waitMs);
    // The calling thread enters (true) or leaves (false) its wait for the
    // debuggee: while it waits, lines that arrive wake it.
    void SetWaiting(bool waiting);

    // Lines read ahead of the loop at most; the rest waits in the pipe.
    static constexpr std::size_t MaxQueuedLines = 1024;

private:
    void Body();
    // Wakes the waiting thread; FLock is held.
    void WakeWaiter();

    std::thread FThread;
    TUniqueFd FFd;
    TUniqueFd FStopRead;
    TUniqueFd FStopWrite;
    std::mutex FLock;
    std::condition_variable FChanged;
    std::deque<QString> FLines;
    bool FEof = true;
    bool FInWait = false;
    pthread_t FWaiter{};
};
