#pragma once

// What the starter's main module asks of its main window. The window lives
// in the widget library and registers itself with the module while it
// exists; the module talks to it only through this interface.

#include <QString>

class TDebuggedProcess;

class IStarterWindow {
public:
    virtual ~IStarterWindow() = default;

    // Adds a line to the window's system log.
    virtual void AddSystemLog(const QString& line) = 0;
    // A supervised client was created: a row for it, with the session's user
    // and the environment's description.
    virtual void TarvolinStarted(TDebuggedProcess* process, const QString& userName,
                                 const QString& environment) = 0;
    // The client ended: its row is marked or removed.
    virtual void ProcessExited(TDebuggedProcess* process) = 0;
    // Status text, check boxes and actions follow the module's state.
    virtual void RefreshUI() = 0;
    // Brings the window to the front (shows it when it sits in the
    // notification area).
    virtual void ShowMain() = 0;
};
