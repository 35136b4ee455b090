#include "Client/TarvolinStarter/Packages/TarvolinStarterSelfUpdater.h"

#include "Common/Config/Config.h"
#include "Common/Files/FileUtils.h"
#include "Common/Util/VersionOrder.h"
#include "Platform/Process/HandOver.h"
#include "Platform/Runtime/Exception.h"
#include "Platform/Runtime/Finally.h"
#include "Platform/Runtime/VersionNote.h"

#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <unistd.h>

namespace {

const QString ConfigFileName = QStringLiteral("Tarvolin.xml");

// A file or folder of this user that nobody else may change.
bool OwnAndPrivate(const QFileInfo& info) {
    return !info.isSymLink() && info.ownerId() == ::geteuid() &&
           !(info.permissions() & (QFileDevice::WriteGroup | QFileDevice::WriteOther));
}

} // namespace

bool TTarvolinStarterSelfUpdater::CanRunApplication() {
    if (!TSelfUpdater::CanRunApplication())
        return false;
    // A starter that hands over to the user's copy names itself: the copy
    // runs once it has ended, so it does not meet it as a second starter.
    const TSelfUpdateCommandLine commandLine(Context().Arguments);
    if (!commandLine.Value(QStringLiteral("PID")).isEmpty()) {
        const pid_t previous = commandLine.ProcessId();
        if (previous > 0 && previous != Context().ProcessId)
            WaitForProcess(previous);
    }
    // A user who cannot write into the installation folder runs an own copy
    // of newer versions; the installed copy hands over to it.
    // Compared by what the paths lead to: the copy reached through a linked
    // data folder is this program all the same, and does not start itself.
    const QString userCopy = PlaceIn(Context().UserCopyFolder);
    if (QFileInfo::exists(userCopy) &&
        !TFileUtils::IsSameFile(userCopy, Context().ExecutablePath)) {
        PassMachineConfiguration();
        StartProcess(userCopy, QString(), false);
        return false;
    }
    return !RetryHandOver();
}

bool TTarvolinStarterSelfUpdater::RetryHandOver() {
    const QString leftOver = PlaceIn(Context().TempFolder);
    const QFileInfo file(leftOver);
    if (!file.isFile() || !OwnAndPrivate(file) || !OwnAndPrivate(QFileInfo(file.absolutePath())))
        return false;
    const QString own = ReadFileVersionNote(Context().ExecutablePath);
    const QString newer = ReadFileVersionNote(leftOver);
    if (own.isEmpty() || newer.isEmpty())
        return false;
    try {
        if (CompareVersions(own, newer) >= 0) {
            // What a cleanup process left behind.
            Context().System->DeleteFile(leftOver);
            return false;
        }
        // Writing into the installation folder needs administrator rights,
        // which a start does not ask for.
        if (ChooseUpdateWay(Context().ExecutablePath, Context().InstallationFolder, true) ==
                TUpdateWay::UpdateSelfElevated &&
            !Context().System->IsElevated())
            return false;
        // Under another name, so a hand-over that fails again is not tried
        // at every start.
        const QString retry = leftOver + QStringLiteral(".retry");
        Context().System->DeleteFile(retry);
        if (!QFile::rename(leftOver, retry))
            return false;
        StartProcess(retry, BuildCommandLine(UpdateSwitch, Context().ExecutablePath), false);
        return true;
    } catch (const std::exception&) {
        // The program as it is still runs.
        return false;
    }
}

void TTarvolinStarterSelfUpdater::UpdateToUserFolderAndStart(QIODevice* source, qint64 fileSize) {
    TV_ASSERT(source != nullptr && fileSize > 0);
    const QString place = PlaceIn(Context().UserCopyFolder);
    TFileUtils::CreateDirectory(Context().UserCopyFolder);
    // Every later start of the installed copy runs this file: it appears
    // only complete, and a failed download leaves an earlier copy as it was.
    const QString partial = place + QStringLiteral(".part");
    {
        TUndoOnError removePartial([&partial] { QFile::remove(partial); });
        TFileUtils::CreateFileFromStream(source, partial, fileSize, 0700);
        TV_ASSERT(QFileInfo(partial).size() == fileSize);
        if (std::rename(QFile::encodeName(partial).constData(),
                        QFile::encodeName(place).constData()) != 0)
            RaiseLastOSError(QStringLiteral("A(z) %1 fájl nem hozható létre").arg(place));
    }
    PassMachineConfiguration();
    RestartWith(place, QStringLiteral("-PID=%1").arg(Context().ProcessId), false);
}

void TTarvolinStarterSelfUpdater::PassMachineConfiguration() {
    const QString own =
        QFileInfo(Context().ExecutablePath).absolutePath() + QLatin1Char('/') + ConfigFileName;
    const QString copy = IncludeTrailingPathDelimiter(Context().UserCopyFolder) + ConfigFileName;
    if (TFileUtils::IsSameFile(own, copy))
        return;
    try {
        QFile file(own);
        if (!file.exists()) {
            if (QFileInfo(copy).isFile())
                TFileUtils::DeleteFile(copy);
            return;
        }
        if (!file.open(QIODevice::ReadOnly))
            return;
        const QByteArray content = file.readAll();
        QFile current(copy);
        if (current.open(QIODevice::ReadOnly) && current.readAll() == content)
            return;
        TFileUtils::SavePrivateFile(copy, content);
    } catch (const std::exception&) {
        // The copy then runs with the folders it finds by itself.
    }
}
