#pragma once

// What /proc tells about a process: its memory mappings and its auxiliary
// vector.

#include <QList>
#include <QString>

#include <cstdint>
#include <sys/types.h>

struct TMapping {
    uint64_t FStart = 0;
    uint64_t FEnd = 0;
    QString FPerms;
    uint64_t FOffset = 0;
    QString FPath;
};

QList<TMapping> ReadMaps(pid_t pid);
uint64_t AuxValue(pid_t pid, uint64_t type);
