/*
 * Reads a process's /proc maps and auxv files into plain values; an unreadable file gives an empty
 * list or 0.
 */
#include "Platform/Debug/ProcMaps.h"

#include <QFile>

#include <cstring>
#include <elf.h>

QList<TMapping> ReadMaps(pid_t pid) {
    QList<TMapping> result;
    QFile file(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return result;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray& line : lines) {
        // simplified collapses whitespace runs so fields split on single spaces: range,
        // permissions, offset, device, inode and optional path. Lines with fewer than five fields,
        // such as the empty last line, are skipped.
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() < 5)
            continue;
        const QList<QByteArray> range = parts[0].split('-');
        if (range.size() != 2)
            continue;
        TMapping m;
        m.FStart = range[0].toULongLong(nullptr, 16);
        m.FEnd = range[1].toULongLong(nullptr, 16);
        m.FPerms = QString::fromLatin1(parts[1]);
        m.FOffset = parts[2].toULongLong(nullptr, 16);
        if (parts.size() >= 6) {
            // The path is the rest of the line (it may contain spaces).
            const int at = line.indexOf(parts[5]);
            m.FPath = QString::fromUtf8(line.mid(at).trimmed());
        }
        result.append(m);
    }
    return result;
}

uint64_t AuxValue(pid_t pid, uint64_t type) {
    QFile file(QStringLiteral("/proc/%1/auxv").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray data = file.readAll();
    // auxv is a run of 16-byte pairs of 64-bit words (type, value) in native order, ended by
    // AT_NULL; a trailing partial pair is ignored, and a missing type gives 0.
    for (qsizetype at = 0; at + 16 <= data.size(); at += 16) {
        uint64_t pair[2];
        // memcpy reads the pair without depending on the alignment of the QByteArray data.
        std::memcpy(pair, data.constData() + at, sizeof pair);
        if (pair[0] == type)
            return pair[1];
        if (pair[0] == AT_NULL)
            break;
    }
    return 0;
}
