// Reading the debuggee's memory.

#include "Platform/Debug/PtraceProcessControl.h"

#include "Platform/Debug/ProcMaps.h"
#include "Platform/Runtime/Exception.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/ptrace.h>
#include <sys/uio.h>

// The eight bytes are copied in host byte order. An unreadable address throws from
// ReadProcessMemory and does not give 0.
uint64_t TPtraceProcessControl::ReadWord(uint64_t address) {
    const QByteArray bytes = ReadProcessMemory(address, 8);
    uint64_t value = 0;
    std::memcpy(&value, bytes.constData(), 8);
    return value;
}

// Returns exactly size bytes or throws EOSError. An empty request never touches the debuggee, and
// a range that wraps past the top of the address space is refused before any read.
QByteArray TPtraceProcessControl::ReadProcessMemory(uint64_t address, int size) {
    TV_ASSERT(size >= 0);
    QByteArray buffer(size, '\0');
    if (size == 0)
        return buffer;
    const auto unreadable = [address] {
        return EOSError(QStringLiteral("A(z) %1 címről nem olvasható a program memóriája.")
                            .arg(address, 16, 16, QLatin1Char('0'))
                            .replace(QLatin1String("A(z)"), QLatin1String("A")),
                        EFAULT);
    };
    if (address + static_cast<uint64_t>(size) < address)
        throw unreadable();
    // One call for the whole object.
    iovec local{buffer.data(), static_cast<size_t>(size)};
    iovec remote{reinterpret_cast<void*>(address), static_cast<size_t>(size)};
    const ssize_t got = ::process_vm_readv(FPid, &local, 1, &remote, 1, 0);
    // A vanished debuggee raises ESRCH at once instead of going on to the other paths.
    if (got < 0 && errno == ESRCH)
        RaiseLastOSError(QStringLiteral("process_vm_readv"), ESRCH);
    if (got == size)
        return buffer;
    // process_vm_readv is refused where ptrace is not (pages without read
    // permission, a kernel or a security policy without the call): the rest
    // is read through ptrace, and where no thread is stopped, through the
    // process's memory file.
    const std::size_t done = got > 0 ? static_cast<std::size_t>(got) : 0;
    // A partial read keeps its bytes. With 100 of 256 read, the next paths start at address + 100,
    // at buffer offset 100, for the remaining 156.
    char* rest = buffer.data() + done;
    const std::size_t restSize = static_cast<std::size_t>(size) - done;
    if (PeekMemory(address + done, rest, restSize))
        return buffer;
    // The memory file is tried last and has to deliver every remaining byte in one read.
    QFile mem(QStringLiteral("/proc/%1/mem").arg(FPid));
    if (mem.open(QIODevice::ReadOnly | QIODevice::Unbuffered) &&
        mem.seek(static_cast<qint64>(address + done)) &&
        mem.read(rest, static_cast<qint64>(restSize)) == static_cast<qint64>(restSize))
        return buffer;
    throw unreadable();
}

// PTRACE_PEEKDATA needs a stopped thread, so there is nothing to do without FStoppedTid. Aligned
// words are read and only the wanted bytes kept: address 0x1003, size 6 reads 0x1000 (skip 3, take
// 5), then 0x1008 (skip 0, take 1).
bool TPtraceProcessControl::PeekMemory(uint64_t address, char* into, std::size_t size) {
    const pid_t tid = FStoppedTid;
    if (tid <= 0)
        return false;
    constexpr uint64_t kWord = sizeof(long);
    uint64_t at = address - address % kWord;
    std::size_t copied = 0;
    while (copied < size) {
        // PEEKDATA returns the word itself, so -1 can be data; only errno, cleared first, marks a
        // failure.
        errno = 0;
        const long word = ::ptrace(PTRACE_PEEKDATA, tid, reinterpret_cast<void*>(at), nullptr);
        if (errno != 0)
            return false;
        const uint64_t from = std::max(at, address + copied);
        const std::size_t skip = static_cast<std::size_t>(from - at);
        const std::size_t take = std::min<std::size_t>(kWord - skip, size - copied);
        std::memcpy(into + copied, reinterpret_cast<const char*>(&word) + skip, take);
        copied += take;
        at += kWord;
    }
    return true;
}

// The first mapping that contains the address wins; with none, the default result comes back. Only
// absolute paths name a module.
TMemoryRegionInfo TPtraceProcessControl::QueryMemory(uint64_t address) {
    TMemoryRegionInfo result;
    const QList<TMapping> maps = ReadMaps(FPid);
    for (const TMapping& m : maps) {
        if (address < m.FStart || address >= m.FEnd)
            continue;
        result.Start = m.FStart;
        result.End = m.FEnd;
        result.Committed = !m.FPerms.startsWith(QLatin1String("---"));
        if (m.FPath.startsWith(QLatin1Char('/')))
            result.ModuleFileName = m.FPath;
        break;
    }
    return result;
}
