#pragma once

#include <QString>

#include <sys/un.h>

// The folder of the user's local sockets, single-instance locks and
// collections of long pipe messages: $XDG_RUNTIME_DIR when it is the
// user's own and 0700 (see OpenOwnFolder), else "Tarvolin/runtime" in the
// user's cache folder, made for the user alone; empty when neither can be
// had. Never a folder in a shared place that another user could make first.
QString PipeRuntimeFolder();
// Where the pipe of that name lives; empty without a runtime folder.
QString PipePathOf(const QString& pipeName);
// The socket address of a path; false when the path is empty or too long
// for a local socket.
bool MakeSocketAddress(const QString& path, sockaddr_un& address);
