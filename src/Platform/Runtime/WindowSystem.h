#pragma once

// The window system the starter and the programs it starts draw on. Other
// programs' windows can be captured and raised only on X, so where a Wayland
// session also offers X (Xwayland), the starter and its clients run there.

#include <QByteArray>

// The Qt platform to ask for in a session with these variables: "xcb" where
// both WAYLAND_DISPLAY and DISPLAY are set and QT_QPA_PLATFORM names no
// platform; empty where Qt's own choice stands.
QByteArray PreferredQtPlatform(const QByteArray& qpaPlatform, const QByteArray& waylandDisplay,
                               const QByteArray& display);

// Puts that choice into this process's environment (QT_QPA_PLATFORM), which
// the programs it starts inherit. Call before the application object and
// before any thread exists: the environment is not safe to change while
// other threads may read it.
void PreferXWaylandWhereOffered();
