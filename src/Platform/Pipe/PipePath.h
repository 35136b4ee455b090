#pragma once

#include <QString>

#include <sys/un.h>

// The folder of the user's local sockets: $XDG_RUNTIME_DIR when it names an
// existing folder, else Qt's runtime location (a private folder of the user).
QString PipeRuntimeFolder();
// Where the pipe of that name lives.
QString PipePathOf(const QString& pipeName);
// The socket address of a path; false when the path is empty or too long
// for a local socket.
bool MakeSocketAddress(const QString& path, sockaddr_un& address);
