#pragma once

// The file a process runs.

#include <QString>
#include <sys/types.h>

// The program file of the process with its links resolved, as the kernel
// names it (/proc/<pid>/exe), but never with the kernel's " (deleted)" mark
// of a file that was replaced or removed since the process started: the
// path the process was started from. Empty when it cannot be read.
QString ProgramFileOf(pid_t pid);
// This process's program file, read at the first call (early at the start)
// and kept, so that a file replaced on disk later does not change it.
QString RunningProgramFile();
