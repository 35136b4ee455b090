#pragma once

// Folders that belong to the user alone. What the program keeps there
// (downloads before they are checked, staging copies, the single-instance
// lock, local sockets) must not be readable, replaceable or reachable
// through a link planted by anybody else: the folder is the user's own
// (the effective user's), only the user may enter it (0700), and every
// folder on the way to it is one that only the user or the administrator
// can change (a shared folder with the sticky bit, such as /tmp, counts
// when the entry looked up in it is the user's or the administrator's).
// Links on the way are followed when they lie in such folders; the folder
// itself is never a link.

#include "Platform/Runtime/UniqueFd.h"

#include <QString>

enum class TOwnFolderFault {
    None,
    // An empty or relative path.
    Invalid,
    // The folder, or a folder on the way, does not exist.
    Missing,
    // Not a folder, or a link in the folder's place.
    NotFolder,
    // The folder belongs to somebody else.
    Foreign,
    // Others may enter the folder (and it was not to be tightened).
    NotPrivate,
    // A folder on the way (or the link to it) can be changed by somebody
    // else, who could put another folder in its place.
    Reachable,
    // The system refused a step (Error holds the reason).
    System
};

struct TOwnFolder {
    // The folder, opened with O_DIRECTORY | O_NOFOLLOW, when Fault is None.
    TUniqueFd Fd;
    TOwnFolderFault Fault = TOwnFolderFault::None;
    // The errno value of a System fault.
    int Error = 0;
    // Where the fault was found (the folder itself or one on the way).
    QString Where;
    bool Ok() const { return Fault == TOwnFolderFault::None; }
};

enum class TOwnFolderUse {
    // The folder must exist and already be 0700 (as the runtime folder of
    // the desktop session must be).
    Existing,
    // Missing folders (parents too) are made 0700; an own folder that is
    // open to others is tightened to 0700 through its descriptor.
    Create
};

TOwnFolder OpenOwnFolder(const QString& path, TOwnFolderUse use);

// Creates a new file in the open folder with O_CREAT | O_EXCL | O_NOFOLLOW
// (never an existing file, never through a link) and the given mode;
// answers the descriptor, or an invalid one with errno set.
TUniqueFd CreateNewFileAt(int folderFd, const QString& name, int mode);
