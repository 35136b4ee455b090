// Loaded modules: the dynamic linker's rendezvous and its module list, and
// the C++ runtime whose throw and catch are watched.

#include "Platform/Debug/PtraceProcessControl.h"

#include "Platform/Debug/ElfSymbols.h"
#include "Platform/Debug/ProcMaps.h"
#include "Platform/Runtime/Exception.h"

#include <QFileInfo>
#include <QMap>

#include <cstring>
#include <elf.h>
#include <link.h>

using namespace DebugApi;

uint64_t TPtraceProcessControl::ImageBaseOf(const QString& realPath) const {
    const QList<TMapping> maps = ReadMaps(FPid);
    for (const TMapping& m : maps)
        if (m.FOffset == 0 && m.FPath == realPath)
            return m.FStart;
    for (const TMapping& m : maps)
        if (!m.FPath.isEmpty() && QFileInfo(m.FPath).fileName() == QFileInfo(realPath).fileName())
            return m.FStart;
    return maps.isEmpty() ? 0 : maps.first().FStart;
}

void TPtraceProcessControl::InitRendezvous(pid_t tid) {
    Q_UNUSED(tid);
    // The program's dynamic section holds DT_DEBUG, the address of the
    // dynamic linker's r_debug, filled in before the entry point runs.
    const uint64_t phdr = AuxValue(FPid, AT_PHDR);
    const uint64_t phnum = AuxValue(FPid, AT_PHNUM);
    if (phdr == 0 || phnum == 0)
        return;
    uint64_t bias = 0;
    uint64_t dynamic = 0;
    for (uint64_t i = 0; i < phnum; ++i) {
        const QByteArray bytes =
            ReadProcessMemory(phdr + i * sizeof(Elf64_Phdr), sizeof(Elf64_Phdr));
        Elf64_Phdr header;
        std::memcpy(&header, bytes.constData(), sizeof header);
        if (header.p_type == PT_PHDR)
            bias = phdr - header.p_vaddr;
        else if (header.p_type == PT_DYNAMIC)
            dynamic = header.p_vaddr;
    }
    if (dynamic == 0)
        return;
    dynamic += bias;
    for (int i = 0; i < 512; ++i) {
        const QByteArray bytes =
            ReadProcessMemory(dynamic + i * sizeof(Elf64_Dyn), sizeof(Elf64_Dyn));
        Elf64_Dyn entry;
        std::memcpy(&entry, bytes.constData(), sizeof entry);
        if (entry.d_tag == DT_NULL)
            break;
        if (entry.d_tag == DT_DEBUG) {
            FRDebug = entry.d_un.d_ptr;
            break;
        }
    }
    if (FRDebug == 0)
        return;
    const uint64_t brk = ReadWord(FRDebug + 16);
    if (brk != 0)
        InsertBreakpoint(tid, brk, bkRendezvous);
}

int TPtraceProcessControl::SyncModules(pid_t tid) {
    if (FRDebug == 0)
        return 0;
    std::map<uint64_t, uint64_t> current;
    QMap<uint64_t, QString> files;
    uint64_t node = ReadWord(FRDebug + 8);
    for (int guard = 0; node != 0 && guard < 4096; ++guard) {
        const uint64_t base = ReadWord(node);
        const uint64_t namePtr = ReadWord(node + 8);
        if (base != 0 && namePtr != 0) {
            QByteArray name;
            for (uint64_t at = namePtr; name.size() < 4096; at += 64) {
                QByteArray chunk;
                try {
                    chunk = ReadProcessMemory(at, 64);
                } catch (const EOSError&) {
                    chunk = ReadProcessMemory(at, 1);
                }
                const int zero = chunk.indexOf('\0');
                name += zero >= 0 ? chunk.left(zero) : chunk;
                if (zero >= 0)
                    break;
            }
            if (!name.isEmpty()) {
                current[base] = node + 8;
                files[base] = QString::fromUtf8(name);
            }
        }
        node = ReadWord(node + 24);
    }
    int queued = 0;
    for (auto it = FModules.begin(); it != FModules.end();) {
        if (current.count(it->first) == 0) {
            TDebugEvent unload = NewEvent(UNLOAD_DLL_DEBUG_EVENT, tid);
            unload.BaseOfDll = it->first;
            Push(unload);
            ++queued;
            it = FModules.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& [base, nameAddress] : current) {
        if (FModules.count(base) != 0)
            continue;
        FModules[base] = nameAddress;
        TDebugEvent load = NewEvent(LOAD_DLL_DEBUG_EVENT, tid);
        load.BaseOfDll = base;
        load.ImageName = nameAddress;
        load.Unicode = false;
        Push(load);
        ++queued;
        WatchRuntime(tid, files.value(base), base);
    }
    if (queued > 0)
        FModulesChanged = true;
    return queued;
}

void TPtraceProcessControl::WatchRuntime(pid_t tid, const QString& fileName, uint64_t base) {
    if (FRuntimeWatched || fileName.isEmpty() || !fileName.startsWith(QLatin1Char('/')))
        return;
    const uint64_t throwAt = FindElfSymbol(fileName, "__cxa_throw");
    if (throwAt == 0)
        return;
    // A position-dependent program keeps its link-time addresses.
    const uint64_t load = (fileName == FRealPath && throwAt >= base) ? 0 : base;
    InsertBreakpoint(tid, load + throwAt, bkThrow);
    const uint64_t catchAt = FindElfSymbol(fileName, "__cxa_begin_catch");
    if (catchAt != 0)
        InsertBreakpoint(tid, load + catchAt, bkBeginCatch);
    FRuntimeStart = UINT64_MAX;
    FRuntimeEnd = 0;
    for (const TMapping& m : ReadMaps(FPid)) {
        if (m.FPath != fileName && m.FPath != QFileInfo(fileName).canonicalFilePath())
            continue;
        FRuntimeStart = std::min(FRuntimeStart, m.FStart);
        FRuntimeEnd = std::max(FRuntimeEnd, m.FEnd);
    }
    FRuntimeWatched = true;
}
