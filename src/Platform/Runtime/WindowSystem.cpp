/*
 * Picks xcb where a session offers both Wayland and X and no platform is named, and writes that
 * choice into the environment.
 */
#include "Platform/Runtime/WindowSystem.h"

#include <QtGlobal>

QByteArray PreferredQtPlatform(const QByteArray& qpaPlatform, const QByteArray& waylandDisplay,
                               const QByteArray& display) {
    // A QT_QPA_PLATFORM of only spaces counts as unset.
    if (!qpaPlatform.trimmed().isEmpty() || waylandDisplay.isEmpty() || display.isEmpty())
        return {};
    return QByteArrayLiteral("xcb");
}

void PreferXWaylandWhereOffered() {
    const QByteArray platform = PreferredQtPlatform(qgetenv("QT_QPA_PLATFORM"),
                                                    qgetenv("WAYLAND_DISPLAY"), qgetenv("DISPLAY"));
    if (!platform.isEmpty())
        qputenv("QT_QPA_PLATFORM", platform);
}
