#pragma once

#include <QString>

// The folder of the user's local sockets: $XDG_RUNTIME_DIR when it names an
// existing folder, else Qt's runtime location (a private folder of the user).
QString PipeRuntimeFolder();
// Where the pipe of that name lives.
QString PipePathOf(const QString& pipeName);
