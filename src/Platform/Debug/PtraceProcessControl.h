#pragma once

// The process-control layer on Linux (x86-64): ptrace for the debuggee's
// stops, the dynamic linker's rendezvous for module loads and unloads, a
// breakpoint on the C++ runtime's throw for language exceptions, the
// debuggee's standard error as its debug output, libdw for stack walks.

#include "Platform/Debug/DisplacedInstruction.h"
#include "Platform/Debug/ElfSymbols.h"
#include "Platform/Debug/ProcessControl.h"
#include "Platform/Debug/PtraceOutputReader.h"
#include "Platform/Runtime/UniqueFd.h"

#include <QHash>
#include <QMap>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <sys/types.h>
#include <thread>

struct Dwfl;

class TPtraceProcessControl : public IProcessControl {
public:
    TPtraceProcessControl();
    ~TPtraceProcessControl() override;
    TPtraceProcessControl(const TPtraceProcessControl&) = delete;
    TPtraceProcessControl& operator=(const TPtraceProcessControl&) = delete;

    void CreateProcess(const QString& fileName) override;
    void WaitForDebugEvent(TDebugEvent& event) override;
    void ContinueDebugEvent(uint32_t processId, uint32_t threadId, uint32_t status) override;
    QByteArray ReadProcessMemory(uint64_t address, int size) override;
    QString ReadDebugString(const TDebugEvent& event) override;
    void TerminateProcess(uint32_t exitCode) override;
    QString SystemErrorMessage(uint32_t errorCode) override;
    TMemoryRegionInfo QueryMemory(uint64_t address) override;
    void SymInitialize() override;
    void SymRefreshModuleList() override;
    void SymCleanup() override;
    QList<uint64_t> GetStackTrace(uint32_t threadId) override;

private:
    // What to do with the stopped thread when the event is continued.
    struct TResume {
        enum Kind { rkNone, rkContinue, rkStepOver, rkContinueTwo };
        Kind FKind = rkNone;
        pid_t FTid = 0;
        pid_t FOtherTid = 0;
        int FSignalNotHandled = 0; // delivered on DBG_EXCEPTION_NOT_HANDLED
        uint64_t FBreakpoint = 0;
        // The thread just goes on; on DBG_EXCEPTION_NOT_HANDLED it gets the signal.
        static TResume Continue(pid_t tid, int signalNotHandled = 0) {
            TResume resume;
            resume.FKind = rkContinue;
            resume.FTid = tid;
            resume.FSignalNotHandled = signalNotHandled;
            return resume;
        }
    };
    struct TPending {
        TDebugEvent FEvent;
        TResume FResume;
    };
    enum TBreakpointKind { bkEntry, bkRendezvous, bkThrow };
    struct TBreakpoint {
        uint64_t FAddress = 0;
        uint8_t FSaved = 0;
        TBreakpointKind FKind = bkEntry;
        // The instruction under it, decoded when it went in.
        TDisplacedInstruction FDisplaced;
    };
    // A throw of the C++ runtime.
    struct TThrow {
        uint64_t FCaller = 0;
        uint64_t FObject = 0;
        uint64_t FType = 0;
    };
    struct TThreadState {
        bool FExitReported = false;
        // The thread's last throw: the exception that ends the program, when
        // an abort comes while it has found no catch (see AbortsWithThrow).
        bool FHasThrown = false;
        TThrow FLastThrow;
    };

    void HandleStatus(pid_t tid, int status);
    void HandleExecStop();
    // The thread stopped on the breakpoint; regs as read at the stop.
    void HandleBreakpoint(pid_t tid, const TBreakpoint& bp, user_regs_struct& regs);
    void HandleSignal(pid_t tid, int signal);
    void AddThread(pid_t tid, const TResume& resume);
    // A process forked by the debuggee is not supervised: it gets back the
    // bytes under our breakpoints and is let go.
    void ReleaseChild(pid_t child, bool sharesMemory);
    bool IsOurThread(pid_t tid) const;
    void Push(const TDebugEvent& event, const TResume& resume);
    void Push(const TDebugEvent& event);
    // A line the program wrote, as a debug text of the process.
    void PushText(const QString& line);
    TDebugEvent NewEvent(uint32_t code, pid_t tid) const;
    // The language exception event of a C++ throw (thrown object, its type, the throwing caller).
    TDebugEvent LanguageExceptionEvent(pid_t tid, const TThrow& thrown, bool firstChance) const;
    void Resume(const TResume& resume, uint32_t status);
    void ContinueThread(pid_t tid, int signal);
    void StepOver(pid_t tid, uint64_t address, int signal);
    // Carries out the instruction under the breakpoint for the thread that
    // stopped on it, which then stands after that instruction; false when the
    // instruction has to be stepped instead (StepOver on continuing).
    bool ExecuteDisplaced(pid_t tid, const TBreakpoint& bp, user_regs_struct& regs);
    // Continues a thread that stopped on the breakpoint: past the displaced
    // instruction when it was carried out, else by stepping it.
    TResume PastBreakpoint(pid_t tid, const TBreakpoint& bp, bool executed) const;
    void InsertBreakpoint(pid_t tid, uint64_t address, TBreakpointKind kind);
    void RemoveBreakpoint(pid_t tid, uint64_t address);
    uint64_t PeekWord(pid_t tid, uint64_t address);
    void PokeWord(pid_t tid, uint64_t address, uint64_t value);
    uint64_t ReadWord(uint64_t address);
    // Reads through ptrace, word by word, from a thread that is stopped.
    bool PeekMemory(uint64_t address, char* into, std::size_t size);
    void InitRendezvous(pid_t tid);
    // r_state of the dynamic linker's rendezvous.
    uint32_t RendezvousState();
    // Compares the dynamic linker's module list with the known modules and
    // queues load and unload events. Answers how many were queued.
    int SyncModules(pid_t tid);
    void WatchRuntime(pid_t tid, const QString& fileName, uint64_t base);
    // Whether the thread, stopped by its abort, is being ended by the
    // runtime for an exception that found no catch: a throw of the runtime
    // is still on its stack (__cxa_throw, wherever it is defined: the search
    // for a catch found none, or found a function that may raise none on
    // the way), or the runtime's terminate call for such a function is
    // (__cxa_call_terminate, where the runtime names it).
    bool AbortsWithThrow(pid_t tid);
    uint64_t ImageBaseOf(const QString& realPath) const;

    QString FFileName;
    QString FRealPath;
    pid_t FPid = 0;
    TUniqueFd FPidFd;
    std::mutex FKillLock;
    bool FExited = false;
    std::atomic<bool> FTerminateRequested{false};
    uint32_t FTerminateExitCode = 0;
    int FLeaderExitStatus = -1;
    uint64_t FImageBase = 0;
    uint64_t FRDebug = 0;

    std::map<pid_t, TThreadState> FThreads;
    std::set<pid_t> FReleasedChildren;
    std::deque<TPending> FPending;
    std::deque<std::pair<pid_t, int>> FDeferred;
    // The thread whose stop is being handled or delivered (0: none).
    pid_t FStoppedTid = 0;
    bool FHasCurrent = false;
    TPending FCurrent;
    std::map<uint64_t, TBreakpoint> FBreakpoints;
    std::map<uint64_t, uint64_t> FModules; // base -> address of its name pointer
    bool FRuntimeWatched = false;
    uint64_t FNextText = 1;
    QHash<uint64_t, QString> FDebugTexts;

    // The program's debug output.
    TDebugOutputReader FOutput;

    Dwfl* FDwfl = nullptr;
    bool FModulesChanged = true;
};
