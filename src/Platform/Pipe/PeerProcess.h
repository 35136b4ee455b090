#pragma once

#include <QList>
#include <sys/types.h>

// The parent of a running process, read from /proc; 0 when it cannot be
// read (the process has ended, or the record is not what it should be).
pid_t ParentProcessOf(pid_t pid);
// True when the process is one of the given ones or a descendant of one,
// following the parents up to the first process.
bool IsProcessOrDescendantOf(pid_t pid, const QList<pid_t>& ancestors);
