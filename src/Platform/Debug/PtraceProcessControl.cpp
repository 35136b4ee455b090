#include "Platform/Debug/PtraceProcessControl.h"

#include "Platform/Debug/PtraceInternal.h"
#include "Platform/Runtime/Exception.h"

#include <csignal>
#include <cstring>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace PtraceDetail;

std::unique_ptr<IProcessControl> CreatePlatformProcessControl() {
    return std::make_unique<TPtraceProcessControl>();
}

TPtraceProcessControl::TPtraceProcessControl() {
    InstallWakeHandler();
}

TPtraceProcessControl::~TPtraceProcessControl() {
    SymCleanup();
    {
        std::lock_guard<std::mutex> guard(FKillLock);
        if (FPid > 0 && !FExited) {
            ::kill(FPid, SIGKILL);
            // Reap what is ours; the rest is released when this thread ends.
            int status = 0;
            while (::waitpid(-1, &status, __WALL | __WNOTHREAD | WNOHANG) > 0) {
            }
        }
        FExited = true;
    }
    StopReader();
    if (FPidFd >= 0)
        ::close(FPidFd);
}

QString TPtraceProcessControl::ReadDebugString(const TDebugEvent& event) {
    return FDebugTexts.value(event.DebugStringData);
}

void TPtraceProcessControl::TerminateProcess(uint32_t exitCode) {
    std::lock_guard<std::mutex> guard(FKillLock);
    if (FPid <= 0 || FExited)
        return;
    FTerminateExitCode = exitCode;
    FTerminateRequested = true;
    if (FPidFd >= 0)
        ::syscall(SYS_pidfd_send_signal, FPidFd, SIGKILL, nullptr, 0);
    else
        ::kill(FPid, SIGKILL);
}

QString TPtraceProcessControl::SystemErrorMessage(uint32_t errorCode) {
    return QString::fromLocal8Bit(std::strerror(static_cast<int>(errorCode)));
}
