// Breakpoints: planting, hitting and stepping over them.

#include "Platform/Debug/PtraceProcessControl.h"

#include "Platform/Debug/PtraceInternal.h"
#include "Platform/Runtime/Exception.h"

#include <cerrno>
#include <link.h>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <sys/wait.h>

using namespace DebugApi;

using namespace PtraceDetail;

void TPtraceProcessControl::HandleBreakpoint(pid_t tid, const TBreakpoint& bp,
                                             user_regs_struct& regs) {
    const uint64_t rip = bp.FAddress;
    switch (bp.FKind) {
    case bkEntry: {
        RemoveBreakpoint(tid, rip);
        regs.rip = rip;
        SetRegisters(tid, regs);
        InitRendezvous(tid);
        WatchRuntime(tid, FRealPath, FImageBase);
        const int queued = SyncModules(tid);
        if (queued == 0) {
            ContinueThread(tid, 0);
        } else {
            FPending.back().FResume.FKind = TResume::rkContinue;
            FPending.back().FResume.FTid = tid;
        }
        return;
    }
    case bkRendezvous: {
        // The list is read once the linker has finished adding or deleting.
        int queued = 0;
        if (FRDebug != 0 && RendezvousState() == r_debug::RT_CONSISTENT)
            queued = SyncModules(tid);
        const TResume resume = PastBreakpoint(tid, bp, ExecuteDisplaced(tid, bp, regs));
        if (queued == 0)
            Resume(resume, DBG_CONTINUE);
        else
            FPending.back().FResume = resume;
        return;
    }
    case bkThrow: {
        // Read before the displaced instruction moves the stack.
        TThrow thrown;
        thrown.FObject = regs.rdi;
        thrown.FType = regs.rsi;
        thrown.FCaller = ReadWord(regs.rsp);
        auto& state = FThreads[tid];
        state.FHasThrown = true;
        state.FLastThrow = thrown;
        const TDebugEvent event = LanguageExceptionEvent(tid, thrown, true);
        Push(event, PastBreakpoint(tid, bp, ExecuteDisplaced(tid, bp, regs)));
        return;
    }
    }
}

bool TPtraceProcessControl::ExecuteDisplaced(pid_t tid, const TBreakpoint& bp,
                                             user_regs_struct& regs) {
    if (!bp.FDisplaced.Emulated())
        return false;
    user_regs_struct after = regs;
    const TDisplacedStore store = ApplyDisplaced(bp.FDisplaced, bp.FAddress, after);
    if (store.Needed) {
        // Written as the thread itself would write: ptrace's own writes go
        // through page protections, this one does not. A store that cannot
        // be made (a stack that has run out, a stack pointer gone astray) is
        // the processor's to report: the instruction is stepped and faults
        // as it would have.
        uint64_t value = store.Value;
        iovec local{&value, sizeof value};
        iovec remote{reinterpret_cast<void*>(store.Address), sizeof value};
        if (::process_vm_writev(FPid, &local, 1, &remote, 1, 0) !=
            static_cast<ssize_t>(sizeof value))
            return false;
    }
    SetRegisters(tid, after);
    regs = after;
    return true;
}

TPtraceProcessControl::TResume
TPtraceProcessControl::PastBreakpoint(pid_t tid, const TBreakpoint& bp, bool executed) const {
    if (executed)
        return TResume::Continue(tid);
    TResume resume;
    resume.FKind = TResume::rkStepOver;
    resume.FTid = tid;
    resume.FBreakpoint = bp.FAddress;
    return resume;
}

void TPtraceProcessControl::StepOver(pid_t tid, uint64_t address, int signal) {
    auto bp = FBreakpoints.find(address);
    if (bp == FBreakpoints.end()) {
        ContinueThread(tid, signal);
        return;
    }
    // The thread is moved back onto the instruction before the breakpoint's
    // byte is lifted: a failure leaves the breakpoint in place.
    user_regs_struct regs = Registers(tid);
    regs.rip = address;
    SetRegisters(tid, regs);
    const uint64_t word = PeekWord(tid, address);
    PokeWord(tid, address, (word & ~uint64_t(0xff)) | bp->second.FSaved);
    int pendingSignal = signal;
    if (::ptrace(PTRACE_SINGLESTEP, tid, nullptr,
                 reinterpret_cast<void*>(static_cast<long>(signal))) == 0) {
        int status = 0;
        pid_t got;
        do {
            got = ::waitpid(tid, &status, __WALL);
        } while (got < 0 && errno == EINTR);
        if (got == tid && (WIFEXITED(status) || WIFSIGNALED(status))) {
            FDeferred.emplace_back(tid, status);
            return;
        }
        pendingSignal = 0;
        if (got == tid && WIFSTOPPED(status) && WSTOPSIG(status) != SIGTRAP)
            pendingSignal = WSTOPSIG(status);
    }
    const uint64_t now = PeekWord(tid, address);
    PokeWord(tid, address, (now & ~uint64_t(0xff)) | 0xcc);
    ContinueThread(tid, pendingSignal);
}

// ---- planting and removing

uint64_t TPtraceProcessControl::PeekWord(pid_t tid, uint64_t address) {
    errno = 0;
    const long value = ::ptrace(PTRACE_PEEKDATA, tid, reinterpret_cast<void*>(address), nullptr);
    if (errno != 0)
        RaiseLastOSError(QStringLiteral("ptrace"));
    return static_cast<uint64_t>(value);
}

void TPtraceProcessControl::PokeWord(pid_t tid, uint64_t address, uint64_t value) {
    if (::ptrace(PTRACE_POKEDATA, tid, reinterpret_cast<void*>(address),
                 reinterpret_cast<void*>(value)) != 0)
        RaiseLastOSError(QStringLiteral("ptrace"));
}

void TPtraceProcessControl::InsertBreakpoint(pid_t tid, uint64_t address, TBreakpointKind kind) {
    if (FBreakpoints.count(address) != 0)
        return;
    const uint64_t word = PeekWord(tid, address);
    TBreakpoint bp;
    bp.FAddress = address;
    bp.FSaved = static_cast<uint8_t>(word & 0xff);
    bp.FKind = kind;
    // The longest instruction carried out in place is four bytes: the word
    // holds it whole.
    bp.FDisplaced = DecodeDisplaced(
        QByteArrayView(reinterpret_cast<const char*>(&word), static_cast<qsizetype>(sizeof word)));
    PokeWord(tid, address, (word & ~uint64_t(0xff)) | 0xcc);
    FBreakpoints[address] = bp;
}

void TPtraceProcessControl::RemoveBreakpoint(pid_t tid, uint64_t address) {
    auto it = FBreakpoints.find(address);
    if (it == FBreakpoints.end())
        return;
    const uint64_t word = PeekWord(tid, address);
    PokeWord(tid, address, (word & ~uint64_t(0xff)) | it->second.FSaved);
    FBreakpoints.erase(it);
}
