#include "Common/Taskbar/LauncherEntry.h"

#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>

TLauncherEntry::TLauncherEntry(const QString& desktopId) : FDesktopId(desktopId) {}

QString TLauncherEntry::DefaultDesktopId() {
    // The program names its desktop entry; a process that does not (a tool,
    // a test) speaks for the starter's.
    QString name = QGuiApplication::desktopFileName();
    if (name.isEmpty())
        name = QStringLiteral("TarvolinStarter");
    return name + QStringLiteral(".desktop");
}

bool TLauncherEntry::Update(const QVariantMap& properties) const {
    // Outside a desktop session there is no bus to start one for.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    // One object path per entry, as the launchers expect any path.
    const QByteArray hash =
        QCryptographicHash::hash(FDesktopId.toUtf8(), QCryptographicHash::Md5).toHex();
    QDBusMessage signal = QDBusMessage::createSignal(
        QStringLiteral("/com/canonical/unity/launcherentry/") + QString::fromLatin1(hash),
        QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
    signal << AppUri() << properties;
    return bus.send(signal);
}
