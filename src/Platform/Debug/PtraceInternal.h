#pragma once

// Pieces shared by the parts of the ptrace layer.

#include <sys/ptrace.h>
#include <sys/types.h>
#include <sys/user.h>

namespace PtraceDetail {

inline bool GetRegs(pid_t tid, user_regs_struct& regs) {
    return ptrace(PTRACE_GETREGS, tid, nullptr, &regs) == 0;
}

// The registers of a stopped thread; a failure raises the system error (a
// thread that has died meanwhile gives ESRCH).
user_regs_struct Registers(pid_t tid);
void SetRegisters(pid_t tid, const user_regs_struct& regs);
// The message of the thread's last ptrace event; false when it cannot be had.
bool EventMessage(pid_t tid, unsigned long& message);

} // namespace PtraceDetail
