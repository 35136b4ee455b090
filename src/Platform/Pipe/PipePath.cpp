#include "Platform/Pipe/PipePath.h"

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
