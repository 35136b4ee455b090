#include "Platform/Pipe/PipePath.h"

#include <cstring>
#include <sys/socket.h>

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString PipeRuntimeFolder() {
    const QString xdg = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!xdg.isEmpty() && QFileInfo(xdg).isDir())
        return QDir::cleanPath(xdg);
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

QString PipePathOf(const QString& pipeName) {
    return PipeRuntimeFolder() + QLatin1Char('/') + pipeName;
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
