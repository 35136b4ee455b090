/*
 * Answers questions about the running program and its surroundings: its file, its version, the
 * user's rights, the environment variables and a mail link for the desktop. GetModuleFileName
 * feeds GetExecutableVersion, which feeds the display text. SetEnvironmentVariable passes an empty
 * value on to ClearEnvironmentVariable, and PrependToPath reads and writes PATH through these
 * helpers.
 */
#include "Common/Util/SysUtilsEx.h"

#include "Platform/Runtime/ProgramFile.h"
#include "Platform/Runtime/VersionNote.h"
#include "Platform/System/SystemFacts.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QStringList>
#include <QUrl>

QString GetModuleFileName() {
    // The file the program was started from, also once it was replaced.
    QString file = RunningProgramFile();
    // Qt's path is only the fallback, and applicationFilePath needs an application object, so
    // without one the empty result is returned as it is.
    if (!file.isEmpty() || QCoreApplication::instance() == nullptr)
        return file;
    return QCoreApplication::applicationFilePath();
}

QString GetExecutableVersion() {
    return ReadFileVersionNote(GetModuleFileName());
}

QString GetExecutableVersionText() {
    return QCoreApplication::translate("SysUtilsEx", "Verzió: %1").arg(GetExecutableVersion());
}

bool IsUserAdmin() {
    return IsAdministrator(CreateSystemFacts()->User());
}

bool EnvironmentVariableExists(const QString& name) {
    // Names go through the local 8-bit encoding, because the environment holds bytes.
    return qEnvironmentVariableIsSet(name.toLocal8Bit().constData());
}

QString GetEnvironmentVariable(const QString& name) {
    return qEnvironmentVariable(name.toLocal8Bit().constData());
}

void SetEnvironmentVariable(const QString& name, const QString& value) {
    if (value.isEmpty())
        ClearEnvironmentVariable(name);
    else
        qputenv(name.toLocal8Bit().constData(), value.toLocal8Bit());
}

void ClearEnvironmentVariable(const QString& name) {
    qunsetenv(name.toLocal8Bit().constData());
}

void PrependToPath(const QString& folder) {
    // Example: PATH "/usr/bin::/bin" with folder "/opt/x" splits into /usr/bin and /bin and
    // becomes "/opt/x:/usr/bin:/bin"; a folder already present keeps its place.
    QStringList entries =
        GetEnvironmentVariable(QStringLiteral("PATH")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (!entries.contains(folder))
        entries.prepend(folder);
    // An empty folder argument is prepended because contains finds no empty entry, and it is
    // dropped here; when nothing remains, the empty join clears PATH.
    entries.removeAll(QString());
    SetEnvironmentVariable(QStringLiteral("PATH"), entries.join(QLatin1Char(':')));
}

QString BuildMailToUrl(const QString& address, const QString& subject, const QString& body) {
    // Only "@" stays literal in the address; "&", "?" and the other reserved characters in subject
    // or body are percent-encoded, so they cannot end a parameter.
    return QStringLiteral("mailto:%1?subject=%2&body=%3")
        .arg(QString::fromUtf8(QUrl::toPercentEncoding(address, "@")),
             QString::fromUtf8(QUrl::toPercentEncoding(subject)),
             QString::fromUtf8(QUrl::toPercentEncoding(body)));
}

bool ComposeMail(const QString& address, const QString& subject, const QString& body) {
    return QDesktopServices::openUrl(QUrl(BuildMailToUrl(address, subject, body)));
}
