#include "Platform/Pipe/PipePath.h"

#include "Platform/Runtime/OwnFolder.h"

#include <cstring>
#include <sys/socket.h>

#include <QDir>
#include <QStandardPaths>

QString PipeRuntimeFolder() {
    // The desktop session's runtime folder, when it is the user's own and
    // closed to others.
    const QString session = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!session.isEmpty() && OpenOwnFolder(session, TOwnFolderUse::Existing).Ok())
        return QDir::cleanPath(session);
    // Otherwise a folder made for the user alone in the user's cache folder:
    // never a shared place such as /tmp, where somebody else could make
    // the folder first.
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty() || !QDir::isAbsolutePath(cache))
        return {};
    const QString own = QDir::cleanPath(cache + QStringLiteral("/Tarvolin/runtime"));
    return OpenOwnFolder(own, TOwnFolderUse::Create).Ok() ? own : QString();
}

QString PipePathOf(const QString& pipeName) {
    // Without a folder of the user's own there is no path (never one at
    // the root of the file system).
    const QString folder = PipeRuntimeFolder();
    if (folder.isEmpty() || pipeName.isEmpty())
        return {};
    return folder + QLatin1Char('/') + pipeName;
}

bool MakeSocketAddress(const QString& path, sockaddr_un& address) {
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    const QByteArray native = path.toLocal8Bit();
    if (native.isEmpty() || native.size() >= static_cast<qsizetype>(sizeof address.sun_path))
        return false;
    std::memcpy(address.sun_path, native.constData(), static_cast<size_t>(native.size()));
    return true;
}
