#include "Platform/Db/OraClientLibrary.h"

#include "Platform/Db/OraDriver.h"

#include <QDir>
#include <QFile>

#include <string>
#include <vector>

void TLibPqSpec::Raise(const TLibraryFailure& failure) {
    if (failure.Function.empty())
        throw EOraError(12560, QStringLiteral("ORA-12560: TNS:protocol adapter error (the database "
                                              "client library cannot be loaded: %1)")
                                   .arg(QString::fromLocal8Bit(failure.Reason.c_str())));
    throw EOraError(
        12560,
        QStringLiteral("ORA-12560: TNS:protocol adapter error (%1 is missing from %2)")
            .arg(QLatin1String(failure.Function.c_str()), QFile::decodeName(failure.File.c_str())));
}

std::shared_ptr<const TLibPq> AcquireOraClientLibrary(const QString& clientHome) {
    // The client folder's own library first, in the places a client
    // installation keeps it; the system's last.
    std::vector<std::string> files;
    if (!clientHome.isEmpty()) {
        const QDir home(clientHome);
        for (const char* name : {"libpq.so.5", "lib/libpq.so.5", "libpq.so", "lib/libpq.so"})
            files.push_back(QFile::encodeName(home.filePath(QLatin1String(name))).toStdString());
    }
    files.emplace_back(TLibPqSpec::FileName);
    return TLibPq::Acquire(files);
}

void ReleaseOraClientLibrary() {
    TLibPq::Release();
}

bool OraClientLibraryLoaded() {
    return TLibPq::Current() != nullptr;
}

QString OraClientLibraryFile() {
    const std::shared_ptr<const TLibPq> library = TLibPq::Current();
    return library ? QFile::decodeName(library->File().c_str()) : QString();
}
