#pragma once

// Pieces shared by the parts of the ptrace layer.

#include <sys/ptrace.h>
#include <sys/types.h>
#include <sys/user.h>

namespace PtraceDetail {

// The signal that wakes the loop from its wait when debug output arrives.
int WakeSignal();
void InstallWakeHandler();

inline bool GetRegs(pid_t tid, user_regs_struct& regs) {
    return ptrace(PTRACE_GETREGS, tid, nullptr, &regs) == 0;
}

} // namespace PtraceDetail
