// The symbol engine and the stack walk (libdw).

#include "Platform/Debug/PtraceProcessControl.h"

#include "Platform/Runtime/Exception.h"

#include <elfutils/libdwfl.h>

void TPtraceProcessControl::SymInitialize() {
    if (FDwfl != nullptr)
        return;
    static char* debugInfoPath = nullptr;
    static const Dwfl_Callbacks callbacks = {dwfl_linux_proc_find_elf, dwfl_standard_find_debuginfo,
                                             nullptr, &debugInfoPath};
    Dwfl* dwfl = dwfl_begin(&callbacks);
    if (dwfl == nullptr)
        throw EOSError(QString::fromUtf8(dwfl_errmsg(-1)));
    dwfl_report_begin(dwfl);
    if (dwfl_linux_proc_report(dwfl, FPid) != 0 || dwfl_report_end(dwfl, nullptr, nullptr) != 0) {
        const QString message = QString::fromUtf8(dwfl_errmsg(-1));
        dwfl_end(dwfl);
        throw EOSError(message);
    }
    if (dwfl_linux_proc_attach(dwfl, FPid, true) != 0) {
        const QString message = QString::fromUtf8(dwfl_errmsg(-1));
        dwfl_end(dwfl);
        throw EOSError(message);
    }
    FDwfl = dwfl;
    FModulesChanged = false;
}

void TPtraceProcessControl::SymRefreshModuleList() {
    TV_ASSERT(FDwfl != nullptr);
    if (!FModulesChanged)
        return;
    dwfl_report_begin(FDwfl);
    if (dwfl_linux_proc_report(FDwfl, FPid) != 0 || dwfl_report_end(FDwfl, nullptr, nullptr) != 0)
        throw EOSError(QString::fromUtf8(dwfl_errmsg(-1)));
    FModulesChanged = false;
}

void TPtraceProcessControl::SymCleanup() {
    if (FDwfl != nullptr) {
        dwfl_end(FDwfl);
        FDwfl = nullptr;
    }
}

namespace {
struct TWalk {
    Dwfl* FDwfl;
    QList<uint64_t> FAddresses;
};

int WalkFrame(Dwfl_Frame* state, void* arg) {
    auto* walk = static_cast<TWalk*>(arg);
    Dwarf_Addr pc = 0;
    bool activation = false;
    if (!dwfl_frame_pc(state, &pc, &activation) || pc == 0)
        return DWARF_CB_ABORT;
    const uint64_t address = activation ? pc : pc - 1;
    if (dwfl_addrmodule(walk->FDwfl, address) == nullptr)
        return DWARF_CB_ABORT;
    // A frame that repeats its predecessor is a corrupt stack.
    if (!walk->FAddresses.isEmpty() && walk->FAddresses.size() > 1 &&
        walk->FAddresses.last() == address)
        return DWARF_CB_ABORT;
    walk->FAddresses.append(address);
    return walk->FAddresses.size() >= 1024 ? DWARF_CB_ABORT : DWARF_CB_OK;
}
} // namespace

QList<uint64_t> TPtraceProcessControl::GetStackTrace(uint32_t threadId) {
    if (FDwfl == nullptr)
        SymInitialize();
    TWalk walk{FDwfl, {}};
    dwfl_getthread_frames(FDwfl, static_cast<pid_t>(threadId), WalkFrame, &walk);
    return walk.FAddresses;
}
