// Reading the debuggee's memory.

#include "Platform/Debug/PtraceProcessControl.h"

#include "Platform/Debug/ProcMaps.h"
#include "Platform/Runtime/Exception.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/uio.h>

uint64_t TPtraceProcessControl::ReadWord(uint64_t address) {
    const QByteArray bytes = ReadProcessMemory(address, 8);
    uint64_t value = 0;
    std::memcpy(&value, bytes.constData(), 8);
    return value;
}

QByteArray TPtraceProcessControl::ReadProcessMemory(uint64_t address, int size) {
    TV_ASSERT(size >= 0);
    QByteArray buffer(size, '\0');
    if (size == 0)
        return buffer;
    iovec local{buffer.data(), static_cast<size_t>(size)};
    iovec remote{reinterpret_cast<void*>(address), static_cast<size_t>(size)};
    const ssize_t got = ::process_vm_readv(FPid, &local, 1, &remote, 1, 0);
    if (got < 0 && errno == ESRCH)
        RaiseLastOSError(QStringLiteral("process_vm_readv"), ESRCH);
    if (got != size) {
        // Memory of a thread that ptrace keeps stopped can still be read
        // through the process's memory file.
        QFile mem(QStringLiteral("/proc/%1/mem").arg(FPid));
        if (mem.open(QIODevice::ReadOnly | QIODevice::Unbuffered) &&
            mem.seek(static_cast<qint64>(address)) && mem.read(buffer.data(), size) == size)
            return buffer;
        throw EOSError(QStringLiteral("A(z) %1 címről nem olvasható a program memóriája.")
                           .arg(address, 16, 16, QLatin1Char('0'))
                           .replace(QLatin1String("A(z)"), QLatin1String("A")),
                       EFAULT);
    }
    return buffer;
}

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
