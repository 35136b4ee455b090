/*
 * Builds a temporary tree with data, shared and temp folders, writes a Tarvolin.xml at its root
 * that names them, and loads the program folders from that file. It also offers small file
 * helpers.
 */
#include "Support/TempAppData.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <sys/stat.h>

TTempAppData::TTempAppData() {
    // If the temporary folder could not be made, nothing is created, FFolders stays default and
    // IsValid returns false.
    if (!FDir.isValid())
        return;
    QDir().mkpath(FDir.filePath(QStringLiteral("data")));
    QDir().mkpath(FDir.filePath(QStringLiteral("shared")));
    QDir().mkpath(FDir.filePath(QStringLiteral("temp")));
    // The file lies at the root of the temporary folder, which is "<Path()>../Tarvolin.xml". Each
    // path is written with its trailing "/".
    const QString config = FDir.filePath(QStringLiteral("Tarvolin.xml"));
    WriteWholeFile(config,
                   QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                  "<Tarvolin><Path><LocalAppData>%1</LocalAppData>"
                                  "<AppData>%2</AppData><Temp>%3</Temp></Path></Tarvolin>\n")
                       .arg(Path(), AppDataPath(), TempPath())
                       .toUtf8());
    // Reading the folders back from the written file gives the fixture the same overrides as the
    // programs the test starts.
    FFolders = TPathHelper::FromFile(config);
}

TTempAppData::~TTempAppData() = default;

QString TTempAppData::Path() const {
    return FDir.filePath(QStringLiteral("data")) + u'/';
}

QString TTempAppData::TempPath() const {
    return FDir.filePath(QStringLiteral("temp")) + u'/';
}

QString TTempAppData::AppDataPath() const {
    return FDir.filePath(QStringLiteral("shared")) + u'/';
}

QByteArray ReadWholeFile(const QString& fileName) {
    QFile file(fileName);
    // An empty result means either an unreadable file or an empty one.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

int FileMode(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits. For example, a regular file 0100644 gives 0644.
    return int(st.st_mode & 07777);
}

void WriteWholeFile(const QString& fileName, const QByteArray& data) {
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(fileName));
    file.write(data);
}
