// The event loop: waits for the debuggee's stops, turns them into debug
// events and resumes the stopped thread when an event is continued.

#include "Platform/Debug/PtraceProcessControl.h"

#include "Platform/Debug/PtraceInternal.h"
#include "Platform/Runtime/Exception.h"

#include <QFile>
#include <QtGlobal>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <utility>

using namespace DebugApi;

using namespace PtraceDetail;

namespace {

// Waits for the first stop (or end) of a new thread or child, whatever
// signal interrupts the wait.
pid_t WaitForChild(pid_t child, int& status) {
    // __WALL lets the wait collect clone threads as well as ordinary children. Any failure other
    // than EINTR comes back as a negative result, which callers tell apart by comparing it with
    // child.
    pid_t got;
    do {
        got = ::waitpid(child, &status, __WALL);
    } while (got < 0 && errno == EINTR);
    return got;
}

// Signals that are part of a program's normal life: they reach the program
// without a report.
bool IsQuietSignal(int signal) {
    // SIGSTOP is listed here, and HandleSignal then continues the thread with no signal, so the
    // stop is swallowed rather than passed on. Every real-time signal falls into the default
    // branch, because SIGRTMIN is compared at run time.
    switch (signal) {
    case SIGCHLD:
    case SIGWINCH:
    case SIGURG:
    case SIGCONT:
    case SIGSTOP:
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
    case SIGALRM:
    case SIGVTALRM:
    case SIGPROF:
    case SIGIO:
    case SIGUSR1:
    case SIGUSR2:
    case SIGPIPE:
        return true;
    default:
        return signal >= SIGRTMIN;
    }
}

// Maps the si_code of a SIGFPE to an exception code. FPE_FLTSUB (subscript out of range) becomes
// the array-bounds code, and any code not listed, FPE_FLTINV among them, becomes invalid
// operation.
uint32_t FpeCode(int siCode) {
    switch (siCode) {
    case FPE_INTDIV:
        return EXCEPTION_INT_DIVIDE_BY_ZERO;
    case FPE_INTOVF:
        return EXCEPTION_INT_OVERFLOW;
    case FPE_FLTDIV:
        return EXCEPTION_FLT_DIVIDE_BY_ZERO;
    case FPE_FLTOVF:
        return EXCEPTION_FLT_OVERFLOW;
    case FPE_FLTUND:
        return EXCEPTION_FLT_UNDERFLOW;
    case FPE_FLTRES:
        return EXCEPTION_FLT_INEXACT_RESULT;
    case FPE_FLTSUB:
        return EXCEPTION_ARRAY_BOUNDS_EXCEEDED;
    default:
        return EXCEPTION_FLT_INVALID_OPERATION;
    }
}

} // namespace

// ProcessId is always FPid and ThreadId is the given tid. Every payload member keeps the defaults
// set in TDebugEvent.
TDebugEvent TPtraceProcessControl::NewEvent(uint32_t code, pid_t tid) const {
    TDebugEvent event;
    event.DebugEventCode = code;
    event.ProcessId = static_cast<uint32_t>(FPid);
    event.ThreadId = static_cast<uint32_t>(tid);
    return event;
}

// Fills the record in the language-exception layout: the caller's return address is both the
// exception address and parameter 0. firstChance is false only for the report that follows an
// abort.
TDebugEvent TPtraceProcessControl::LanguageExceptionEvent(pid_t tid, const TThrow& thrown,
                                                          bool firstChance) const {
    TDebugEvent event = NewEvent(EXCEPTION_DEBUG_EVENT, tid);
    event.Exception.ExceptionCode = LANGUAGE_EXCEPTION;
    event.Exception.ExceptionAddress = thrown.FCaller;
    event.Exception.NumberParameters = 3;
    event.Exception.ExceptionInformation[0] = thrown.FCaller;
    event.Exception.ExceptionInformation[1] = thrown.FObject;
    event.Exception.ExceptionInformation[2] = thrown.FType;
    event.FirstChance = firstChance;
    return event;
}

// Events are queued first in, first out. The resume travels with its event and is carried out only
// when that event is continued.
void TPtraceProcessControl::Push(const TDebugEvent& event, const TResume& resume) {
    FPending.push_back(TPending{event, resume});
}

// Used for text lines, thread and process ends and failure reports, where the thread is already
// gone or already running.
void TPtraceProcessControl::Push(const TDebugEvent& event) {
    Push(event, TResume());
}

// Sources are tried in a fixed order: queued events first, then program output lines, then the
// exited check, then statuses collected earlier, and only then a blocking waitpid. The process
// must have been created, and the previous event must have been continued.
void TPtraceProcessControl::WaitForDebugEvent(TDebugEvent& event) {
    TV_ASSERT(FPid > 0);
    TV_ASSERT(!FHasCurrent);
    for (;;) {
        if (!FPending.empty()) {
            // The event stays current until ContinueDebugEvent. FStoppedTid names its thread so
            // that memory reads made meanwhile go through that stopped thread.
            FCurrent = FPending.front();
            FPending.pop_front();
            FHasCurrent = true;
            FStoppedTid = static_cast<pid_t>(FCurrent.FEvent.ThreadId);
            event = FCurrent.FEvent;
            return;
        }
        QString line;
        if (!FExited && FOutput.TakeLine(line)) {
            PushText(line);
            continue;
        }
        // Reached only once the queue is empty and the program has ended, so every wait after the
        // exit-process event fails with ECHILD.
        if (FExited)
            throw EOSError(QStringLiteral("A program már befejeződött."), ECHILD);
        // These are statuses that StepOver or the clone handling collected while waiting for
        // something else. Handling them before a fresh waitpid keeps them from being lost.
        if (!FDeferred.empty()) {
            const auto [tid, status] = FDeferred.front();
            FDeferred.pop_front();
            HandleStatus(tid, status);
            continue;
        }
        FOutput.SetWaiting(true);
        int status = 0;
        // -1 with __WALL takes any traced child or thread. __WNOTHREAD limits the wait to children
        // of this thread, the one that called CreateProcess.
        const pid_t tid = ::waitpid(-1, &status, __WALL | __WNOTHREAD);
        // errno is saved before SetWaiting runs, so the failure that gets reported is the one from
        // waitpid.
        const int saved = errno;
        FOutput.SetWaiting(false);
        if (tid < 0) {
            if (saved == EINTR)
                continue;
            RaiseLastOSError(QStringLiteral("waitpid"), saved);
        }
        try {
            HandleStatus(tid, status);
        } catch (const EOSError& e) {
            // The stop could not be handled: the thread goes on, and unless
            // it simply died meanwhile the failure is reported as a system
            // debugging error.
            ::ptrace(PTRACE_CONT, tid, nullptr, nullptr);
            // ESRCH means the thread is already gone. Once termination has been requested,
            // failures are expected and produce no RIP event.
            if (e.ErrorCode() != ESRCH && !FTerminateRequested) {
                TDebugEvent rip = NewEvent(RIP_EVENT, tid);
                rip.RipError = static_cast<uint32_t>(e.ErrorCode());
                Push(rip);
            }
        }
    }
}

// DebugStringData holds a running counter used as the key into FDebugTexts, not a debuggee
// address. ContinueDebugEvent drops the entry again. The length counts the terminating zero, so a
// 5-character line gives 6.
void TPtraceProcessControl::PushText(const QString& line) {
    TDebugEvent text = NewEvent(OUTPUT_DEBUG_STRING_EVENT, FPid);
    text.DebugStringData = FNextText++;
    text.DebugStringLength = static_cast<uint32_t>(line.size() + 1);
    text.Unicode = true;
    FDebugTexts.insert(text.DebugStringData, line);
    Push(text);
}

// Handles one wait status, checked in this order: ends, unknown threads, clone, fork, vfork and
// exit notifications, then breakpoint traps, and finally signals. The guard below restores
// FStoppedTid on every return and on exceptions.
void TPtraceProcessControl::HandleStatus(pid_t tid, int status) {
    // While its stop is handled the thread can serve ptrace's memory reads.
    struct TStopped {
        pid_t& FTid;
        pid_t FPrevious;
        ~TStopped() { FTid = FPrevious; }
    } stopped{FStoppedTid, std::exchange(FStoppedTid, tid)};
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
        // A killed thread gets 128 plus the signal number; SIGKILL (9), for example, gives 137.
        int exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (tid == FPid) {
            // For the process's own end, a requested termination's code wins. Otherwise, when both
            // the status recorded at the leader's exit notification and the final status are
            // normal exits, the recorded exit status is used.
            if (FTerminateRequested)
                exitCode = static_cast<int>(FTerminateExitCode);
            else if (WIFEXITED(status) && FLeaderExitStatus >= 0 && WIFEXITED(FLeaderExitStatus))
                exitCode = WEXITSTATUS(FLeaderExitStatus);
            // The last lines the program wrote come before its end.
            FOutput.WaitForEnd(300);
            QString line;
            while (FOutput.TakeLine(line)) {
                PushText(line);
            }
            // Each thread whose end was not yet reported gets an exit-thread event with the
            // process's code, queued before the exit-process event. The leader is skipped, since
            // the exit-process event covers it.
            for (auto it = FThreads.begin(); it != FThreads.end(); ++it) {
                if (it->first == FPid || it->second.FExitReported)
                    continue;
                TDebugEvent exitThread = NewEvent(EXIT_THREAD_DEBUG_EVENT, it->first);
                exitThread.ExitCode = static_cast<uint32_t>(exitCode);
                Push(exitThread);
            }
            FThreads.clear();
            TDebugEvent exitProcess = NewEvent(EXIT_PROCESS_DEBUG_EVENT, FPid);
            exitProcess.ExitCode = static_cast<uint32_t>(exitCode);
            Push(exitProcess);
            {
                // The lock is taken because TerminateProcess may run on another thread and reads
                // this flag.
                std::lock_guard<std::mutex> guard(FKillLock);
                FExited = true;
            }
            return;
        }
        // A thread whose exit notification already produced its event is only forgotten here. A
        // tid that is not known is ignored.
        auto it = FThreads.find(tid);
        if (it != FThreads.end()) {
            if (!it->second.FExitReported) {
                TDebugEvent exitThread = NewEvent(EXIT_THREAD_DEBUG_EVENT, tid);
                exitThread.ExitCode = static_cast<uint32_t>(exitCode);
                Push(exitThread);
            }
            FThreads.erase(it);
        }
        return;
    }
    // Any other status leaves no stopped thread, so there is nothing to report or resume.
    if (!WIFSTOPPED(status))
        return;
    const int signal = WSTOPSIG(status);
    // For ptrace notification stops, the bits above 16 hold the event number; for plain signal
    // stops they are zero.
    const int ptraceEvent = status >> 16;

    if (FThreads.find(tid) == FThreads.end()) {
        if (!IsOurThread(tid)) {
            // A forked child whose stop came before its parent's fork event.
            ReleaseChild(tid, false);
            return;
        }
        // A new thread whose stop came before its creator's clone event.
        AddThread(tid, TResume::Continue(tid));
        return;
    }
    if (signal == SIGTRAP && ptraceEvent == PTRACE_EVENT_CLONE) {
        // Without the new thread's id its own first stop announces it.
        unsigned long newTid = 0;
        if (!EventMessage(tid, newTid))
            newTid = 0;
        const pid_t child = static_cast<pid_t>(newTid);
        // If the new thread's own stop arrived first, it is already in FThreads and only the
        // creator goes on.
        if (child > 0 && FThreads.find(child) == FThreads.end()) {
            int childStatus = 0;
            // The new thread is waited for here so that its creation event can resume both threads
            // (rkContinueTwo). The creator stays stopped until that event is continued.
            const pid_t got = WaitForChild(child, childStatus);
            if (got == child && WIFSTOPPED(childStatus)) {
                TResume resume;
                resume.FKind = TResume::rkContinueTwo;
                resume.FTid = tid;
                resume.FOtherTid = child;
                AddThread(child, resume);
                return;
            }
            // The new thread ended before it ever stopped; its status goes to the loop as a
            // deferred end.
            if (got == child)
                FDeferred.emplace_back(child, childStatus);
        }
        ContinueThread(tid, 0);
        return;
    }
    if (signal == SIGTRAP &&
        (ptraceEvent == PTRACE_EVENT_FORK || ptraceEvent == PTRACE_EVENT_VFORK)) {
        // Without the child's id its own first stop announces it.
        unsigned long childPid = 0;
        if (!EventMessage(tid, childPid))
            childPid = 0;
        const pid_t child = static_cast<pid_t>(childPid);
        // A zero result means the child's stop did not come first and release it at the
        // unknown-thread check. The erase after ReleaseChild undoes the insert that ReleaseChild
        // makes.
        if (child > 0 && FReleasedChildren.erase(child) == 0) {
            int childStatus = 0;
            const pid_t got = WaitForChild(child, childStatus);
            if (got == child && WIFSTOPPED(childStatus)) {
                // A vfork child shares its parent's memory, so lifting the breakpoints in it would
                // lift them in the debuggee too.
                ReleaseChild(child, ptraceEvent == PTRACE_EVENT_VFORK);
                FReleasedChildren.erase(child);
            }
        }
        ContinueThread(tid, 0);
        return;
    }
    if (signal == SIGTRAP && ptraceEvent == PTRACE_EVENT_EXIT) {
        unsigned long exitStatus = 0;
        if (!EventMessage(tid, exitStatus)) {
            // The exit code comes with the thread's end instead.
            ContinueThread(tid, 0);
            return;
        }
        const int st = static_cast<int>(exitStatus);
        // The leader's status is only kept for its final end. Other threads are reported now and
        // marked, so their later end adds no second event.
        if (tid == FPid) {
            FLeaderExitStatus = st;
            ContinueThread(tid, 0);
            return;
        }
        auto& state = FThreads[tid];
        state.FExitReported = true;
        TDebugEvent exitThread = NewEvent(EXIT_THREAD_DEBUG_EVENT, tid);
        exitThread.ExitCode = static_cast<uint32_t>(
            WIFEXITED(st) ? WEXITSTATUS(st) : (WIFSIGNALED(st) ? 128 + WTERMSIG(st) : 0));
        Push(exitThread, TResume::Continue(tid));
        return;
    }
    if (ptraceEvent != 0) {
        // exec and the other notifications: nothing to report
        ContinueThread(tid, 0);
        return;
    }
    if (signal == SIGTRAP) {
        user_regs_struct regs{};
        if (GetRegs(tid, regs)) {
            // The int3 is one byte long, so after the trap rip points just past it. A breakpoint
            // at 0x401000, for example, traps with rip at 0x401001.
            auto bp = FBreakpoints.find(regs.rip - 1);
            // Only the trap of the breakpoint instruction itself: a SIGTRAP
            // sent by someone while the thread stands there is a signal.
            siginfo_t info{};
            if (bp != FBreakpoints.end() && ::ptrace(PTRACE_GETSIGINFO, tid, nullptr, &info) == 0 &&
                info.si_code == SI_KERNEL) {
                // A copy is passed because HandleBreakpoint may erase the map entry (the entry
                // breakpoint does), which would leave a reference dangling.
                const TBreakpoint copy = bp->second;
                HandleBreakpoint(tid, copy, regs);
                return;
            }
        }
    }
    // Every other stop ends up here, including a SIGTRAP whose registers could not be read.
    HandleSignal(tid, signal);
}

// The thread group id is read from /proc. When the file cannot be opened or has no Tgid line, the
// tid is counted as ours.
bool TPtraceProcessControl::IsOurThread(pid_t tid) const {
    QFile status(QStringLiteral("/proc/%1/status").arg(tid));
    if (!status.open(QIODevice::ReadOnly))
        return true;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("Tgid:"))
            return line.mid(5).trimmed().toInt() == FPid;
    return true;
}

// A forked child receives copies of the parent's pages, int3 bytes included. Each planted address
// has its saved byte written back before the child is detached. ESRCH stops the loop because the
// child is gone.
void TPtraceProcessControl::ReleaseChild(pid_t child, bool sharesMemory) {
    bool restored = true;
    if (!sharesMemory) {
        for (const auto& [address, bp] : FBreakpoints) {
            errno = 0;
            const long word =
                ::ptrace(PTRACE_PEEKDATA, child, reinterpret_cast<void*>(address), nullptr);
            if (errno == ESRCH)
                break;
            const uint64_t original = (static_cast<uint64_t>(word) & ~uint64_t(0xff)) | bp.FSaved;
            if (errno != 0 || ::ptrace(PTRACE_POKEDATA, child, reinterpret_cast<void*>(address),
                                       reinterpret_cast<void*>(original)) != 0)
                restored = false;
        }
    }
    // A child left with one of our breakpoints would die of its trap once on
    // its own; it is ended at once instead, and the failure is logged.
    if (!restored) {
        qWarning("ptrace: breakpoints of child %d cannot be removed: %s", static_cast<int>(child),
                 std::strerror(errno));
        ::kill(child, SIGKILL);
    }
    if (::ptrace(PTRACE_DETACH, child, nullptr, nullptr) != 0 && errno != ESRCH)
        qWarning("ptrace: child %d cannot be let go: %s", static_cast<int>(child),
                 std::strerror(errno));
    // Recorded so that the parent's fork notification, if it arrives later, does not wait for this
    // child again.
    FReleasedChildren.insert(child);
}

// The thread is registered before its registers are read, so a later end of an unreadable thread
// is recognised.
void TPtraceProcessControl::AddThread(pid_t tid, const TResume& resume) {
    FThreads[tid] = TThreadState();
    user_regs_struct regs{};
    if (!GetRegs(tid, regs)) {
        // Gone before its first stop could be read: it is not reported, nor
        // is its end, and the threads waiting for it go on.
        qWarning("ptrace: the registers of thread %d cannot be read: %s", static_cast<int>(tid),
                 std::strerror(errno));
        FThreads[tid].FExitReported = true;
        Resume(resume, DBG_CONTINUE);
        return;
    }
    TDebugEvent created = NewEvent(CREATE_THREAD_DEBUG_EVENT, tid);
    created.ThreadHandle = static_cast<uint64_t>(tid);
    // When fs_base is zero, the stack pointer stands in as the thread-local base.
    created.ThreadLocalBase = regs.fs_base != 0 ? regs.fs_base : regs.rsp;
    created.StartAddress = regs.rip;
    Push(created, resume);
}

void TPtraceProcessControl::HandleSignal(pid_t tid, int signal) {
    siginfo_t info{};
    const bool haveInfo = ::ptrace(PTRACE_GETSIGINFO, tid, nullptr, &info) == 0;
    // PTRACE_GETSIGINFO fails with EINVAL only for a group-stop.
    if (!haveInfo && errno == EINVAL) {
        // group-stop: the program is not frozen by a stop signal here
        ContinueThread(tid, 0);
        return;
    }
    auto& state = FThreads[tid];
    // The flag is cleared first so that a later abort is not tied to an old throw.
    if (signal == SIGABRT && state.FHasThrown) {
        state.FHasThrown = false;
        if (AbortsWithThrow(tid)) {
            // The runtime aborts because nothing caught the exception: report
            // it again, as the second chance.
            const TDebugEvent event = LanguageExceptionEvent(tid, state.FLastThrow, false);
            Push(event, TResume::Continue(tid, signal));
            return;
        }
    }
    if (IsQuietSignal(signal)) {
        ContinueThread(tid, signal == SIGSTOP ? 0 : signal);
        return;
    }
    const user_regs_struct regs = Registers(tid);
    TDebugEvent event = NewEvent(EXCEPTION_DEBUG_EVENT, tid);
    event.Exception.ExceptionAddress = regs.rip;
    switch (signal) {
    case SIGSEGV: {
        const uint64_t fault = reinterpret_cast<uint64_t>(info.si_addr);
        event.Exception.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
        // A fault next to the stack pointer in unmapped or guard memory is
        // the stack running out.
        const uint64_t distance = fault > regs.rsp ? fault - regs.rsp : regs.rsp - fault;
        // A fault within 64 KiB of the stack pointer in uncommitted memory counts as stack
        // exhaustion. For example, rsp 0x7ffd0000 and a fault at 0x7ffcfff8 give a distance of 8,
        // so the region is queried.
        if (distance < 65536) {
            const TMemoryRegionInfo region = QueryMemory(fault);
            if (!region.Committed)
                event.Exception.ExceptionCode = EXCEPTION_STACK_OVERFLOW;
        }
        event.Exception.NumberParameters = 2;
        // The access kind is always given as 0 (read).
        event.Exception.ExceptionInformation[0] = 0;
        event.Exception.ExceptionInformation[1] = fault;
        break;
    }
    case SIGFPE:
        event.Exception.ExceptionCode = FpeCode(info.si_code);
        break;
    case SIGILL:
        event.Exception.ExceptionCode = EXCEPTION_PRIV_INSTRUCTION;
        break;
    case SIGINT:
        event.Exception.ExceptionCode = CONTROL_C_EXIT;
        break;
    case SIGTRAP:
        event.Exception.ExceptionCode = EXCEPTION_BREAKPOINT;
        break;
    default:
        // Other signals use their own number as the code; SIGTERM, for example, gives 15.
        event.Exception.ExceptionCode = static_cast<uint32_t>(signal);
        break;
    }
    // Resume passes the recorded signal only when the event is continued with
    // DBG_EXCEPTION_NOT_HANDLED. DBG_CONTINUE resumes the thread with none.
    Push(event, TResume::Continue(tid, signal));
}

// ---- continuing

void TPtraceProcessControl::ContinueDebugEvent(uint32_t processId, uint32_t threadId,
                                               uint32_t status) {
    // Only the event last delivered may be continued, and only with one of the two statuses.
    TV_ASSERT(FHasCurrent);
    TV_ASSERT(processId == FCurrent.FEvent.ProcessId && threadId == FCurrent.FEvent.ThreadId);
    TV_ASSERT(status == DBG_CONTINUE || status == DBG_EXCEPTION_NOT_HANDLED);
    FHasCurrent = false;
    FStoppedTid = 0;
    if (FCurrent.FEvent.DebugEventCode == OUTPUT_DEBUG_STRING_EVENT)
        FDebugTexts.remove(FCurrent.FEvent.DebugStringData);
    try {
        Resume(FCurrent.FResume, status);
    } catch (const EOSError& e) {
        // A thread that died while stopped: its exit is collected later.
        if (e.ErrorCode() != ESRCH)
            throw;
    }
}

void TPtraceProcessControl::Resume(const TResume& resume, uint32_t status) {
    // Only DBG_EXCEPTION_NOT_HANDLED delivers the signal that was stored with the resume.
    const int signal = status == DBG_EXCEPTION_NOT_HANDLED ? resume.FSignalNotHandled : 0;
    switch (resume.FKind) {
    case TResume::rkNone:
        break;
    case TResume::rkContinue:
        ContinueThread(resume.FTid, signal);
        break;
    // The new thread starts before its creator.
    case TResume::rkContinueTwo:
        ContinueThread(resume.FOtherTid, 0);
        ContinueThread(resume.FTid, 0);
        break;
    case TResume::rkStepOver:
        StepOver(resume.FTid, resume.FBreakpoint, 0);
        break;
    }
}

// ESRCH is ignored: the thread is already gone, and a later wait collects its end.
void TPtraceProcessControl::ContinueThread(pid_t tid, int signal) {
    if (::ptrace(PTRACE_CONT, tid, nullptr, reinterpret_cast<void*>(static_cast<long>(signal))) !=
            0 &&
        errno != ESRCH)
        RaiseLastOSError(QStringLiteral("ptrace"));
}
