/*
 * Brings the starter up to the version named in the application server's package catalogue. It
 * loads the local and remote catalogues and compares the versions. It downloads the server's
 * executable into a private temporary file and refuses it unless its size is positive and its MD5
 * matches the catalogue's. It then passes the open stream to the self-updater in the way
 * ChooseUpdateWay picks, records the new version locally, and throws EAbort. The download's holder
 * removes the temporary file on every way out, whether by return or by throw.
 */
#include "Client/TarvolinStarter/Packages/StarterUpdate.h"

#include "Client/TarvolinStarter/Packages/TarvolinStarterSelfUpdater.h"
#include "Common/Config/Config.h"
#include "Common/Files/FileStreams.h"
#include "Common/Files/FileUtils.h"
#include "Common/Packages/PackageDeployer.h"
#include "Common/Repository/DateTime.h"
#include "Common/Util/StrUtilsEx.h"

#include <QCoreApplication>
#include <QFile>
#include <QUuid>

const QString StarterPackageName = QStringLiteral("TarvolinStarter");
const QString StarterFileName = QStringLiteral("TarvolinStarter.exe");

namespace {

// Looks texts up under the "TMainModule" translation context, so they share that module's
// translations.
QString Tr(const char* text) {
    return QCoreApplication::translate("TMainModule", text);
}

// The downloaded file goes when the update is over, whatever its outcome.
struct TDownloadFile {
    QString Path;
    // Runs on every way out of UpdateStarterFromServer, including the final EAbort; an empty Path
    // means nothing was created.
    ~TDownloadFile() {
        if (!Path.isEmpty())
            QFile::remove(Path);
    }
};

} // namespace

ECanNotInstallTarvolinStarter::ECanNotInstallTarvolinStarter()
    : ECustom(Tr("Az Indítópult frissítése nem lehetséges, amíg futnak programok."),
              Tr("Az Indítópultból elérhető újabb verzió, de annak frissítése nem lehetséges "
                 "addig, amíg futnak a háttérben Tarvolin Kliens programok.\r\nZárjon be minden "
                 "futó Tarvolin alkalmazást, és lépjen be újra.")) {}

void UpdateStarterFromServer(const TStarterUpdateContext& context) {
    TV_ASSERT(context.Packages != nullptr && context.Updater != nullptr);
    TClientPackageManager& packages = *context.Packages;
    // Without an open client the remote catalogue cannot be read, so no update is tried.
    if (!packages.IsClientOpen())
        return;
    // Both catalogues are loaded before any version or hash is read from them.
    packages.Load();
    packages.RemoteLoad();
    const QString serverVersion = packages.GetRemotePackageVersion(StarterPackageName);
    const bool installed = !packages.FindByName(StarterPackageName).isEmpty();
    const QString localVersion =
        installed ? packages.FindLatestByName(StarterPackageName)->Version() : QString();
    // Local "2.1" against server "2.3" goes on; an equal or newer local version, or a package the
    // server does not list, returns.
    if (serverVersion.isEmpty() || CompareVersions(localVersion, serverVersion) >= 0)
        return;
    // ClientsRun may be left unset; then running clients are not checked.
    if (context.ClientsRun && context.ClientsRun())
        throw ECanNotInstallTarvolinStarter();

    // The new program is run from here, by an administrator too: nobody else
    // may be able to reach into the folder.
    const QString tempFolder =
        TFileUtils::OwnPrivateFolder(packages.Folders().GetPath(TPathHelper::piTempData));
    TDownloadFile download;
    // A fresh name of 32 upper-case hex digits, so one attempt never meets the file of another.
    download.Path = tempFolder + QUuid::createUuid().toString(QUuid::Id128).toUpper();
    std::unique_ptr<TMeasuredFileStream> stream =
        CreateProgressFileStream(fsDownload, download.Path, fmCreateNew);
    packages.RemoteDownLoadFile(StarterPackageName, serverVersion, StarterFileName, *stream);
    // Flushed before the size and the hash are read, so both see the whole download.
    if (!stream->flush())
        RaiseLastOSError(download.Path);
    // Nothing runs the new program before it is known to be the one the
    // server's catalogue names: the file checked is the open download, which
    // is also what is copied.
    const qint64 size = stream->size();
    if (size <= 0)
        throw ECustom(Tr("Az Indítópult frissítése nem sikerült."),
                      Tr("A kiszolgálóról letöltött program üres."));
    const QString expected =
        packages.GetRemoteFileMD5Hash(StarterPackageName, serverVersion, StarterFileName);
    const QString got = TFileUtils::Md5OfOpenFile(stream->handle());
    // A catalogue without a hash is refused like a mismatch; the comparison ignores letter case.
    if (expected.isEmpty() || got.compare(expected, Qt::CaseInsensitive) != 0)
        throw ECustom(Tr("Az Indítópult frissítése nem sikerült."),
                      expected.isEmpty()
                          ? Tr("A kiszolgáló csomagkatalógusa nem adja meg a program "
                               "ellenőrzőösszegét, ezért a letöltött program nem ellenőrizhető, "
                               "és nem lett elindítva.")
                          : Tr("A letöltött program ellenőrzőösszege (%1) eltér a kiszolgáló "
                               "csomagkatalógusában megadottól (%2), ezért nem lett elindítva.")
                                .arg(got, expected));
    // Writing left the position at the end; the updater copies from the first byte.
    stream->seek(0);
    switch (TSelfUpdater::ChooseUpdateWay(context.Updater->Context().ExecutablePath,
                                          context.Updater->Context().InstallationFolder,
                                          context.UserIsAdmin)) {
    case TSelfUpdater::TUpdateWay::UpdateSelfElevated:
        context.Updater->UpdateSelf(stream.get(), size, true);
        break;
    case TSelfUpdater::TUpdateWay::UserFolder:
        context.Updater->UpdateToUserFolderAndStart(stream.get(), size);
        break;
    case TSelfUpdater::TUpdateWay::UpdateSelf:
        context.Updater->UpdateSelf(stream.get(), size, false);
        break;
    }
    // The stream is closed before the catalogue is written; the file itself goes when download
    // leaves scope.
    stream.reset();

    // The catalogue now names the server's version: the hand-over is not
    // tried again at the next start.
    const QString description =
        packages.GetRemotePackageDescription(StarterPackageName, serverVersion);
    TDateTime deployDate = TDateTime::Now();
    // An earlier install keeps its first deploy date; a first install takes the current time.
    if (installed) {
        TPackage* previous = packages.FindLatestByName(StarterPackageName);
        deployDate = previous->DeployDate();
        delete previous;
    }
    TPackage* package =
        packages.Add(StarterPackageName, serverVersion, description, deployDate, TDateTime::Now());
    packages.LoadRemoteFiles(*package);
    packages.Save();
    // Ends the login silently; the updater has already started the process that takes over.
    throw EAbort(QStringLiteral("Operation aborted"));
}
