// The symbol engine and the stack walk (libdw, loaded on the first use).

#include "Platform/Debug/PtraceProcessControl.h"

#include "Platform/Debug/LibDw.h"
#include "Platform/Runtime/Exception.h"

#include <cstring>

// Does nothing when a session exists. Otherwise it reports the modules from the process's maps and
// attaches libdw to the process, which is taken as already ptrace-stopped. On failure the error
// text is taken before dwfl_end frees the session, and FDwfl stays null. FModulesChanged is
// cleared because the list was just reported.
void TPtraceProcessControl::SymInitialize() {
    if (FDwfl != nullptr)
        return;
    const TLibDw& lib = TLibDw::Instance();
    Dwfl* dwfl = lib.dwfl_begin(lib.ProcessCallbacks());
    if (dwfl == nullptr)
        throw EOSError(QString::fromUtf8(lib.dwfl_errmsg(-1)));
    lib.dwfl_report_begin(dwfl);
    if (lib.dwfl_linux_proc_report(dwfl, FPid) != 0 ||
        lib.dwfl_report_end(dwfl, nullptr, nullptr) != 0) {
        const QString message = QString::fromUtf8(lib.dwfl_errmsg(-1));
        lib.dwfl_end(dwfl);
        throw EOSError(message);
    }
    if (lib.dwfl_linux_proc_attach(dwfl, FPid, true) != 0) {
        const QString message = QString::fromUtf8(lib.dwfl_errmsg(-1));
        lib.dwfl_end(dwfl);
        throw EOSError(message);
    }
    FDwfl = dwfl;
    FModulesChanged = false;
}

void TPtraceProcessControl::SymRefreshModuleList() {
    TV_ASSERT(FDwfl != nullptr);
    // Reports again only after SyncModules has flagged a change. A failure throws and keeps the
    // old session.
    if (!FModulesChanged)
        return;
    const TLibDw& lib = TLibDw::Instance();
    lib.dwfl_report_begin(FDwfl);
    if (lib.dwfl_linux_proc_report(FDwfl, FPid) != 0 ||
        lib.dwfl_report_end(FDwfl, nullptr, nullptr) != 0)
        throw EOSError(QString::fromUtf8(lib.dwfl_errmsg(-1)));
    FModulesChanged = false;
}

void TPtraceProcessControl::SymCleanup() {
    if (FDwfl != nullptr) {
        TLibDw::Instance().dwfl_end(FDwfl);
        FDwfl = nullptr;
    }
}

namespace {
struct TWalk {
    const TLibDw& FLib;
    Dwfl* FDwfl;
    QList<uint64_t> FAddresses;
};

// Ends the walk at a frame without a pc, a pc outside every known module, a repeat of the previous
// address, or the 1024th frame. Addresses gathered until then are kept.
int WalkFrame(Dwfl_Frame* state, void* arg) {
    auto* walk = static_cast<TWalk*>(arg);
    const TLibDw& lib = walk->FLib;
    Dwarf_Addr pc = 0;
    bool activation = false;
    if (!lib.dwfl_frame_pc(state, &pc, &activation) || pc == 0)
        return DWARF_CB_ABORT;
    // Outside an activation frame the pc is a return address, so subtracting one moves it into the
    // call instruction: 0x401235 becomes 0x401234.
    const uint64_t address = activation ? pc : pc - 1;
    if (lib.dwfl_addrmodule(walk->FDwfl, address) == nullptr)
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
    const TLibDw& lib = TLibDw::Instance();
    TWalk walk{lib, FDwfl, {}};
    // The walk's own result is ignored: a walk that stopped early still returns the frames it
    // gathered.
    lib.dwfl_getthread_frames(FDwfl, static_cast<pid_t>(threadId), WalkFrame, &walk);
    return walk.FAddresses;
}

// A failure to set up symbols or to walk the stack counts as no throw. Each frame is named by
// dwfl_module_addrname, and a single frame named __cxa_throw or __cxa_call_terminate is enough.
bool TPtraceProcessControl::AbortsWithThrow(pid_t tid) {
    QList<uint64_t> trace;
    try {
        if (FDwfl == nullptr)
            SymInitialize();
        else
            SymRefreshModuleList();
        trace = GetStackTrace(static_cast<uint32_t>(tid));
    } catch (const std::exception& e) {
        // Without its stack there is no telling: the abort is reported as it is.
        qWarning("ptrace: the stack of thread %d cannot be read: %s", static_cast<int>(tid),
                 e.what());
        return false;
    }
    const TLibDw& lib = TLibDw::Instance();
    // The addresses of the callers lie inside their call instructions, so
    // also a call at the very end of a function names that function.
    for (uint64_t address : trace) {
        Dwfl_Module* module = lib.dwfl_addrmodule(FDwfl, address);
        const char* name = module != nullptr ? lib.dwfl_module_addrname(module, address) : nullptr;
        if (name != nullptr && (std::strcmp(name, "__cxa_throw") == 0 ||
                                std::strcmp(name, "__cxa_call_terminate") == 0))
            return true;
    }
    return false;
}
