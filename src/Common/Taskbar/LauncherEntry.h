#pragma once

// The progress indicator of the program's entry in the desktop's launcher
// (the taskbar button's progress), sent as the com.canonical.Unity.LauncherEntry
// "Update" signal on the session bus. Where no bus or no launcher listens,
// nothing happens.

#include <QString>
#include <QVariantMap>

class TLauncherEntry {
public:
    // The desktop entry the signals name ("application://NAME.desktop"); by
    // default the program's desktop file name.
    explicit TLauncherEntry(const QString& desktopId = DefaultDesktopId());
    static QString DefaultDesktopId();
    QString AppUri() const { return QStringLiteral("application://") + FDesktopId; }

    // Sends one update with the given properties ("progress", "progress-visible",
    // "urgent", "count", "count-visible"). Answers whether it was sent.
    bool Update(const QVariantMap& properties) const;

private:
    QString FDesktopId;
};
