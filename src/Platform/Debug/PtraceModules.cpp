// Loaded modules: the dynamic linker's rendezvous and its module list, and
// the C++ runtime whose throw and catch are watched.

#include "Platform/Debug/PtraceProcessControl.h"

#include "Platform/Debug/ElfSymbols.h"
#include "Platform/Debug/ProcMaps.h"
#include "Platform/Runtime/Exception.h"

#include <QFileInfo>
#include <QMap>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <elf.h>
#include <link.h>
#include <type_traits>

using namespace DebugApi;

namespace {

// The dynamic linker's structures are read whole, and their fields are taken
// from where <link.h> places them.
uint64_t FieldAt(const QByteArray& bytes, std::size_t offset, std::size_t size) {
    TV_ASSERT(size <= sizeof(uint64_t) && offset + size <= static_cast<std::size_t>(bytes.size()));
    uint64_t value = 0;
    std::memcpy(&value, bytes.constData() + offset, size);
    return value;
}

// The width of a field of the linker's structures (pointers among them).
template <class TField> constexpr std::size_t FieldSize() {
    if constexpr (std::is_pointer_v<TField>)
        return sizeof(std::uintptr_t);
    else
        return sizeof(TField);
}

#define TV_LINK_FIELD(bytes, type, field)                                                          \
    FieldAt(bytes, offsetof(type, field), FieldSize<decltype(type::field)>())

// The longest module path that is read.
constexpr int kMaxModuleName = 4096;
// The most modules that one walk of the list visits (the list is the
// debuggee's and may be damaged into a loop).
constexpr int kMaxModules = 4096;
// Bounds of the program's own tables as they are read from its memory.
constexpr uint64_t kMaxProgramHeaders = 256;
constexpr uint64_t kMaxDynamicEntries = 512;

} // namespace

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
    if (phnum > kMaxProgramHeaders)
        return;
    // The program headers and then the dynamic section, each in one read.
    const QByteArray headers =
        ReadProcessMemory(phdr, static_cast<int>(phnum * sizeof(Elf64_Phdr)));
    uint64_t bias = 0;
    uint64_t dynamic = 0;
    uint64_t dynamicSize = 0;
    for (uint64_t i = 0; i < phnum; ++i) {
        Elf64_Phdr header;
        std::memcpy(&header, headers.constData() + i * sizeof(Elf64_Phdr), sizeof header);
        if (header.p_type == PT_PHDR) {
            bias = phdr - header.p_vaddr;
        } else if (header.p_type == PT_DYNAMIC) {
            dynamic = header.p_vaddr;
            dynamicSize = header.p_memsz;
        }
    }
    if (dynamic == 0)
        return;
    dynamic += bias;
    const uint64_t count = std::min<uint64_t>(dynamicSize / sizeof(Elf64_Dyn), kMaxDynamicEntries);
    const QByteArray entries =
        ReadProcessMemory(dynamic, static_cast<int>(count * sizeof(Elf64_Dyn)));
    for (uint64_t i = 0; i < count; ++i) {
        Elf64_Dyn entry;
        std::memcpy(&entry, entries.constData() + i * sizeof(Elf64_Dyn), sizeof entry);
        if (entry.d_tag == DT_NULL)
            break;
        if (entry.d_tag == DT_DEBUG) {
            FRDebug = entry.d_un.d_ptr;
            break;
        }
    }
    if (FRDebug == 0)
        return;
    const QByteArray rendezvous = ReadProcessMemory(FRDebug, sizeof(r_debug));
    const uint64_t brk = TV_LINK_FIELD(rendezvous, r_debug, r_brk);
    if (brk != 0)
        InsertBreakpoint(tid, brk, bkRendezvous);
}

int TPtraceProcessControl::SyncModules(pid_t tid) {
    if (FRDebug == 0)
        return 0;
    std::map<uint64_t, uint64_t> current;
    QMap<uint64_t, QString> files;
    const QByteArray rendezvous = ReadProcessMemory(FRDebug, sizeof(r_debug));
    uint64_t node = TV_LINK_FIELD(rendezvous, r_debug, r_map);
    for (int guard = 0; node != 0 && guard < kMaxModules; ++guard) {
        const QByteArray entry = ReadProcessMemory(node, sizeof(link_map));
        const uint64_t base = TV_LINK_FIELD(entry, link_map, l_addr);
        const uint64_t namePtr = TV_LINK_FIELD(entry, link_map, l_name);
        if (base != 0 && namePtr != 0) {
            const QByteArray name = ReadDebuggeeText(*this, namePtr, kMaxModuleName);
            if (!name.isEmpty()) {
                current[base] = node + offsetof(link_map, l_name);
                files[base] = QString::fromUtf8(name);
            }
        }
        node = TV_LINK_FIELD(entry, link_map, l_next);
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
    // Only the throw stops the program. Whether a throw found its catch
    // matters only when the program aborts: its stack says it then.
    InsertBreakpoint(tid, load + throwAt, bkThrow);
    FRuntimeWatched = true;
}

uint32_t TPtraceProcessControl::RendezvousState() {
    TV_ASSERT(FRDebug != 0);
    const QByteArray rendezvous = ReadProcessMemory(FRDebug, sizeof(r_debug));
    return static_cast<uint32_t>(TV_LINK_FIELD(rendezvous, r_debug, r_state));
}
