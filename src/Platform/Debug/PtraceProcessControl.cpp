/*
 * Register access through ptrace, the factory for this platform's process control, and the ending
 * of the debuggee. FKillLock guards FPid, FPidFd and FExited against CreateProcess,
 * TerminateProcess and the destructor.
 */
#include "Platform/Debug/PtraceProcessControl.h"

#include "Platform/Debug/PtraceInternal.h"
#include "Platform/Runtime/Exception.h"

#include <csignal>
#include <cstring>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace PtraceDetail;

user_regs_struct PtraceDetail::Registers(pid_t tid) {
    user_regs_struct regs{};
    if (!GetRegs(tid, regs))
        RaiseLastOSError(QStringLiteral("ptrace"));
    return regs;
}

void PtraceDetail::SetRegisters(pid_t tid, const user_regs_struct& regs) {
    if (::ptrace(PTRACE_SETREGS, tid, nullptr, &regs) != 0)
        RaiseLastOSError(QStringLiteral("ptrace"));
}

bool PtraceDetail::EventMessage(pid_t tid, unsigned long& message) {
    return ::ptrace(PTRACE_GETEVENTMSG, tid, nullptr, &message) == 0;
}

std::unique_ptr<IProcessControl> CreatePlatformProcessControl() {
    return std::make_unique<TPtraceProcessControl>();
}

TPtraceProcessControl::TPtraceProcessControl() = default;

TPtraceProcessControl::~TPtraceProcessControl() {
    // The libdw session is ended before the debuggee is killed and reaped.
    SymCleanup();
    {
        std::lock_guard<std::mutex> guard(FKillLock);
        if (FPid > 0 && !FExited) {
            ::kill(FPid, SIGKILL);
            // Reap what is ours; the rest is released when this thread ends.
            int status = 0;
            // WNOHANG stops the loop at the first child without a pending change, and __WNOTHREAD
            // limits it to children of the calling thread.
            while (::waitpid(-1, &status, __WALL | __WNOTHREAD | WNOHANG) > 0) {
            }
        }
        FExited = true;
    }
    FOutput.Stop();
}

QString TPtraceProcessControl::ReadDebugString(const TDebugEvent& event) {
    // An unknown key yields an empty string.
    return FDebugTexts.value(event.DebugStringData);
}

void TPtraceProcessControl::TerminateProcess(uint32_t exitCode) {
    std::lock_guard<std::mutex> guard(FKillLock);
    if (FPid <= 0 || FExited)
        return;
    // The exit code and the flag are stored under FKillLock before the signal is sent.
    FTerminateExitCode = exitCode;
    FTerminateRequested = true;
    // Through the process's descriptor the signal cannot hit a process that
    // has reused the id.
    if (FPidFd.Valid() && ::syscall(SYS_pidfd_send_signal, FPidFd.Get(), SIGKILL, nullptr, 0) == 0)
        return;
    ::kill(FPid, SIGKILL);
}

QString TPtraceProcessControl::SystemErrorMessage(uint32_t errorCode) {
    // The code is taken as an errno value and its text is converted from the local encoding.
    return QString::fromLocal8Bit(std::strerror(static_cast<int>(errorCode)));
}
