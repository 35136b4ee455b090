/*
 * Installs, removes and updates package files below the downloaded-files folder and keeps the
 * package catalogue in step. TPackageManagerDeployer drives each operation on one package record.
 * TPackageDeployer checks the file paths, builds one deployer or remover per file and lets a
 * TInstaller run them, forwarding progress and install steps to the owning manager. Downloads go
 * into a private temporary file and must match the announced MD5 before the installer gets them,
 * and the catalogue is written in the same commit as the files. The remote and client classes
 * fetch file lists and content through an open client and register the persisted properties;
 * TClientPackageManager brings one package in line with the server.
 */
#include "Common/Packages/PackageDeployer.h"

#include "Common/Environments/Environments.h"
#include "Common/Error/CustomException.h"
#include "Common/Files/FileStreams.h"
#include "Common/Files/FileUtils.h"
#include "Common/Installer/InstallerJournal.h"
#include "Common/Repository/ObjXmlPersist.h"
#include "Common/Util/StrUtilsEx.h"
#include "Platform/Archive/SevenZip.h"
#include "Platform/Runtime/Finally.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUuid>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each CRLF-separated "Name=Label" line gives a display label to the property of that name in the
// given class.
void RegisterDisplayNames() {
    NamedProperties().CreateNamedPropertiesForClass(
        TClientPackageFile::StaticClass(),
        QStringLiteral("Path=Teljes útvonal\r\n"
                       "Description=Leírás\r\n"
                       "FileName=Fájl neve\r\n"
                       "MD5Hash=Ellenőrző kód\r\n"
                       "LocalFilePath=Forrás fájl helyi útvonala\r\n"
                       "FolderName=Mappa neve"));
    NamedProperties().CreateNamedPropertiesForClass(
        TClientPackage::StaticClass(), QStringLiteral("PkgName=Név\r\n"
                                                      "Version=Verzió\r\n"
                                                      "NewVersion=Új verzió\r\n"
                                                      "Description=Leírás\r\n"
                                                      "DeployDate=Telepítés dátuma\r\n"
                                                      "ServerSpecific=Szerverenként különböző\r\n"
                                                      "UpdateDate=Utolsó frissítés dátuma"));
}

// The display names are registered when the program starts.
[[maybe_unused]] const bool kDisplayNamesRegistered = (RegisterDisplayNames(), true);

// Title and message are formatted with the same arguments, each %s taking the next one, and each
// result then goes through FixArticle; the function always throws ECustom.
[[noreturn]] void RaisePackage(const QString& title, const QString& message,
                               const QVariantList& args) {
    throw ECustom(FixArticle(Format(title, args)), FixArticle(Format(message, args)));
}

// Example: "a.dll\r\n\r\nb.dat\n" gives "a.dll" and "b.dat". Carriage returns are removed and
// empty lines dropped, so a trailing newline adds nothing.
QStringList Lines(const QString& text) {
    QStringList result;
    for (QString line : text.split(QLatin1Char('\n'))) {
        line.remove(QLatin1Char('\r'));
        if (!line.isEmpty())
            result.append(line);
    }
    return result;
}

} // namespace

// ---- TPackageFileDeployer

const TPersistClass& TPackageFileDeployer::StaticClass() {
    // The function-local static registers the class once, on the first call; the base class's
    // StaticClass runs first, as an argument.
    static const TPersistClass& cls =
        TClassBuilder<TPackageFileDeployer>(QStringLiteral("TPackageFileDeployer"),
                                            &TPackageFile::StaticClass())
            .Register();
    return cls;
}

void TPackageFileDeployer::SaveFileToStream(QIODevice& dest) {
    TMeasuredFileStream source(Path(), fmOpenRead | fmShareDenyWrite);
    CopyStream(&source, &dest, 32768);
}

void TPackageFileDeployer::CreateFileFromStream(QIODevice& source) {
    TFileUtils::CreateDirectory(Path());
    TMeasuredFileStream dest(Path(), fmCreate);
    CopyStream(&source, &dest, 32768);
}

// ---- TPackageDeployer

const TPersistClass& TPackageDeployer::StaticClass() {
    static const TPersistClass& cls =
        TClassBuilder<TPackageDeployer>(QStringLiteral("TPackageDeployer"),
                                        &TPackage::StaticClass())
            .Register();
    return cls;
}

const TItemClass& TPackageDeployer::GetItemClass() const {
    return ClassOf<TPackageFileDeployer>();
}

// Progress reaches only an owning TPackageManagerDeployer whose OnProgress is set; in every other
// case it is dropped.
void TPackageDeployer::DoProgress(const QString& message, qint64 min, qint64 max, qint64 position) {
    if (auto* manager = dynamic_cast<TPackageManagerDeployer*>(ItemOwner()))
        if (manager->OnProgress)
            manager->OnProgress(message, min, max, position);
}

// Every file's path is checked against the downloaded-files folder before the emptiness test.
// Without forInstall the checks end after that test.
void TPackageDeployer::CheckFiles(bool forInstall) const {
    // Every file must land inside the downloaded-files folder before any of
    // them is touched.
    const QString downloaded = Folders().GetPath(TPathHelper::piDownloadedFiles);
    for (TPackageFile* file : Files())
        TPackageNames::CheckedPath(PkgName(), file->FileName(), file->FolderName(), downloaded);
    if (Count() == 0)
        RaisePackage(QStringLiteral("A(z) %s csomag üres."),
                     QStringLiteral("A(z) %s csomag nem tartalmaz egyetlen fájlt sem, nem lehet "
                                    "telepíteni."),
                     {PkgName()});
    if (!forInstall)
        return;
    // An archive replaces its whole folder: two archives of one folder
    // would overwrite each other.
    QSet<QString> archiveFolders;
    // Example: when "a.7z" and "b.7z" both have paths in one folder, the second raises before
    // anything is installed. Files that are not archives are skipped.
    for (TPackageFile* file : Files()) {
        if (!TSevenZipArchive::IsCompressedFileName(file->FileName()))
            continue;
        const QString folder = QFileInfo(file->Path()).path();
        if (archiveFolders.contains(folder))
            RaisePackage(QStringLiteral("A(z) %s csomag hibás."),
                         QStringLiteral("A(z) %s csomag több tömörített fájlja is ugyanabba a "
                                        "mappába kerülne."),
                         {PkgName()});
        archiveFolders.insert(folder);
    }
}

std::unique_ptr<TFileDeployer> TPackageDeployer::CreateFileDeployer(TPackageFile& file) {
    // An archive must name a folder of its own, because it replaces that whole folder; a plain
    // file gets a plain TFileDeployer. Each deployer receives a fresh TInstallerFolders built from
    // Folders() and the owner's step handler.
    if (TSevenZipArchive::IsCompressedFileName(file.Path())) {
        if (file.FolderName().isEmpty())
            RaisePackage(QStringLiteral("A(z) %s csomag hibás."),
                         QStringLiteral("A(z) %s csomag %s tömörített fájlja nem saját mappába "
                                        "kerülne, ezért nem bontható ki."),
                         {PkgName(), file.FileName()});
        return std::make_unique<TCompressedFileDeployer>(TInstallerFolders::Of(Folders()),
                                                         file.Path(), InstallOps());
    }
    return std::make_unique<TFileDeployer>(TInstallerFolders::Of(Folders()), file.Path(),
                                           InstallOps());
}

// Step is copied from the owning manager's OnInstallStep at the moment of the call; without such
// an owner it stays empty.
TInstallOps TPackageDeployer::InstallOps() const {
    TInstallOps ops;
    if (const auto* manager = dynamic_cast<const TPackageManagerDeployer*>(ItemOwner()))
        ops.Step = manager->OnInstallStep;
    return ops;
}

std::unique_ptr<TFileRemover> TPackageDeployer::CreateFileRemover(TPackageFile& file) {
    // Removal mirrors CreateFileDeployer: an archive without a folder of its own is refused
    // instead of removed.
    if (TSevenZipArchive::IsCompressedFileName(file.Path())) {
        if (file.FolderName().isEmpty())
            RaisePackage(QStringLiteral("A(z) %s csomag hibás."),
                         QStringLiteral("A(z) %s csomag %s tömörített fájlja nem saját mappában "
                                        "van, ezért nem távolítható el."),
                         {PkgName(), file.FileName()});
        return std::make_unique<TCompressedFileRemover>(TInstallerFolders::Of(Folders()),
                                                        file.Path());
    }
    return std::make_unique<TFileRemover>(TInstallerFolders::Of(Folders()), file.Path());
}

namespace {

// A download that broke off (the server or the link went away) may end
// without an error of its own: what arrived is compared with the checksum
// the server announced before anything is put in place. The open download
// itself is read, never a file that its name may lead to by now.
void CheckDownload(const TPackageFile& file, TMeasuredFileStream& received) {
    // An empty announced checksum means no check is made.
    if (file.MD5Hash().isEmpty())
        return;
    // Buffered bytes must reach the file before its handle is hashed, or the sum would miss the
    // end of the download.
    if (!received.flush())
        RaiseLastOSError(received.fileName());
    const QString got = TFileUtils::Md5OfOpenFile(received.handle());
    // The comparison ignores letter case, so the same sum in upper- or lowercase hex passes. The
    // message reports the received size and both sums.
    if (got.compare(file.MD5Hash(), Qt::CaseInsensitive) != 0)
        RaisePackage(QStringLiteral("A(z) %s fájl letöltése nem sikerült."),
                     QStringLiteral("A(z) %s fájl letöltése nem sikerült: a megérkezett %s bájt "
                                    "ellenőrzőösszege (%s) eltér a szerver által megadottól "
                                    "(%s). A csomag nem lett telepítve, a következő frissítés "
                                    "újra megpróbálja."),
                     {file.FileName(), received.size(), got, file.MD5Hash()});
}

// A new file for the download of one package file in the user's own
// temporary folder: "<name>.tmp", or, while another download of the user
// holds that name, a name of its own beside it. What an earlier run left
// under the name goes first.
std::unique_ptr<TMeasuredFileStream> CreateDownloadFile(const QString& folder,
                                                        const QString& fileName) {
    const QString usual = folder + fileName + QStringLiteral(".tmp");
    TFileUtils::RemoveLeftover(usual);
    for (int attempt = 0;; ++attempt) {
        // Attempts 1 to 3 use twelve characters of a random UUID, as in "data.bin.<12 chars>.tmp";
        // with attempt 0 this allows four names in all.
        const QString name = attempt == 0
                                 ? usual
                                 : folder + fileName + QLatin1Char('.') +
                                       QUuid::createUuid().toString(QUuid::Id128).left(12) +
                                       QStringLiteral(".tmp");
        try {
            // Mode 0600 leaves the file to its owner. A failure to create the file raises
            // EFCreateError, which the handler below either retries under a new name or raises
            // again.
            return std::make_unique<TMeasuredFileStream>(name, fmCreateNew, 0600);
        } catch (const EFCreateError&) {
            // Only a name that is taken is given up for another.
            struct stat taken {};
            // When lstat succeeds, something (a link included) sits at the name, so another name
            // is tried; any other failure, or the fourth taken name, is raised again.
            if (attempt >= 3 || ::lstat(QFile::encodeName(name).constData(), &taken) != 0)
                throw;
        }
    }
}

} // namespace

void TPackageDeployer::GetFileStream(TFileInstaller& sender, std::unique_ptr<QIODevice>& stream) {
    // sender is the TInstallItem whose Data was set to this package file in Install.
    auto* file = dynamic_cast<TPackageFile*>(static_cast<TInstallItem&>(sender).Data());
    TV_ASSERT(file != nullptr);
    const QString fileName = QFileInfo(file->Path()).fileName();
    // Downloads go to a folder nobody else can reach into; the checked
    // folder is used by name from here on, which nobody else can change.
    const QString folder = TFileUtils::OwnPrivateFolder(Folders().GetPath(TPathHelper::piTempData));
    std::unique_ptr<TMeasuredFileStream> result = CreateDownloadFile(folder, fileName);
    const QString downloadFile = result->fileName();
    // A download that fails or does not match leaves no file behind.
    TUndoOnError discard([&result, &downloadFile] {
        result.reset();
        ::unlink(QFile::encodeName(downloadFile).constData());
    });
    auto* manager = dynamic_cast<TPackageManagerDeployer*>(ItemOwner());
    if (manager != nullptr && manager->OnProgress) {
        const QString message =
            FixArticle(Format(QStringLiteral("A(z) %s fájl letöltése a szerverről"), {fileName}));
        // Each write reports the bytes transferred so far against the expected total; the message
        // is formatted once, outside the callback.
        result->OnWrite = [this, message](TMeasuredFileStream& s, qint64) {
            DoProgress(message, 0, s.WriteProgress().TotalBytes(),
                       s.WriteProgress().BytesTransfered());
        };
    }
    // For a TRemotePackageFile this is the server download. With no package or no open client
    // nothing is written, and CheckDownload then compares the sum of the empty file.
    file->SaveFileToStream(*result);
    CheckDownload(*file, *result);
    // Ownership passes to the installer only after the check, so every error thrown above still
    // triggers the discard.
    stream = std::move(result);
}

void TPackageDeployer::Install(TInstaller::TCommitFileEvent commitFile) {
    // Paths and archive folders are checked before the temporary folder or any target is touched.
    CheckFiles(true);
    // Downloads and staging copies are made in a folder of the user's own.
    (void)TFileUtils::OwnPrivateFolder(Folders().GetPath(TPathHelper::piTempData));
    // The old version is deleted while the synchronisation goes on.
    auto* manager = dynamic_cast<TPackageManagerDeployer*>(ItemOwner());
    // Only an owning manager supplies a discarder; any other owner gives none.
    TInstaller installer(TInstallerFolders::Of(Folders()),
                         manager != nullptr ? manager->Discarder() : nullptr);
    installer.OnCommitFile = std::move(commitFile);
    installer.OnStep = InstallOps().Step;
    for (TPackageFile* file : Files()) {
        std::unique_ptr<TFileDeployer> item = CreateFileDeployer(*file);
        item->SetData(file);
        // Each item gets its content through GetFileStream, which downloads and checks it, and
        // reports its progress through DoProgress.
        item->OnGetSourceStream = [this](TFileInstaller& sender, std::unique_ptr<QIODevice>& s) {
            GetFileStream(sender, s);
        };
        item->OnProgress = [this](TFileInstaller&, const QString& m, qint64 min, qint64 max,
                                  qint64 pos) { DoProgress(m, min, max, pos); };
        installer.AddItem(std::move(item));
    }
    installer.InstallItems();
}

void TPackageDeployer::Remove() {
    const QString downloaded = Folders().GetPath(TPathHelper::piDownloadedFiles);
    // Unlike Install, an empty package is not refused here; only each file's path is checked.
    for (TPackageFile* file : Files())
        TPackageNames::CheckedPath(PkgName(), file->FileName(), file->FolderName(), downloaded);
    // An install of the package still being settled ends first: the folders
    // removed here are the ones it makes durable.
    if (auto* manager = dynamic_cast<TPackageManagerDeployer*>(ItemOwner()))
        manager->Discarder()->Wait();
    TInstaller installer(TInstallerFolders::Of(Folders()));
    for (TPackageFile* file : Files()) {
        std::unique_ptr<TFileRemover> item = CreateFileRemover(*file);
        item->SetData(file);
        item->OnProgress = [this](TFileInstaller&, const QString& m, qint64 min, qint64 max,
                                  qint64 pos) { DoProgress(m, min, max, pos); };
        installer.AddItem(std::move(item));
    }
    installer.RemoveItems();
}

// ---- TPackageManagerDeployer

const TPersistClass& TPackageManagerDeployer::StaticClass() {
    static const TPersistClass& cls =
        TClassBuilder<TPackageManagerDeployer>(QStringLiteral("TPackageManagerDeployer"),
                                               &TPackageManager::StaticClass())
            .Register();
    return cls;
}

const TItemClass& TPackageManagerDeployer::GetItemClass() const {
    return ClassOf<TPackageDeployer>();
}

void TPackageManagerDeployer::DoLoad() {
    // A folder that cannot be put right is reported; the catalogue is read
    // all the same (the next synchronisation installs what is missing).
    // This manager's deletions end first; the recovery deletes whatever
    // an earlier run left in the discard folder.
    FDiscarder->Wait();
    try {
        // The returned count is not used. Only std::exception errors are caught and shown, and
        // loading goes on either way.
        InstallerJournal::RecoverInterruptedCommits(TInstallerFolders::Of(Folders()));
    } catch (const std::exception& e) {
        ShowException(e);
    }
    TPackageManager::DoLoad();
}

TPackageDeployer* TPackageManagerDeployer::FindPackage(const QString& name,
                                                       const QString& version) const {
    // Packages are keyed by name and version joined directly: "Pkg" and "1.2" look up "Pkg1.2".
    auto* package = dynamic_cast<TPackageDeployer*>(Find(name + version));
    TV_ASSERT(package != nullptr);
    return package;
}

void TPackageManagerDeployer::Install(const QString& name, const QString& version) {
    TUpdateGuard update(*this);
    TPackageDeployer* package = FindPackage(name, version);
    // The catalogue that names the new files is written with them: a crash
    // leaves the old files with the old catalogue or the new ones with the new.
    package->Install([this, package](QString& fileName, QByteArray& content) {
        const TDateTime now = TDateTime::Now();
        package->SetUpdateDate(now);
        package->SetDeployDate(now);
        fileName = GetFileName();
        QBuffer buffer(&content);
        buffer.open(QIODevice::WriteOnly);
        TObjXmlPersist().SaveToStream(*this, buffer);
    });
    Save();
}

void TPackageManagerDeployer::Remove(const QString& name, const QString& version) {
    TUpdateGuard update(*this);
    TPackageDeployer* package = FindPackage(name, version);
    package->Remove();
    // If Remove raises, the delete and the Save are skipped, so the record stays when its files
    // could not be removed.
    delete package;
    Save();
}

void TPackageManagerDeployer::Update(const QString& name, const QString& oldVersion,
                                     const QString& newVersion) {
    TUpdateGuard update(*this);
    // The old record is removed and deleted before the new one is looked up; both versions must be
    // in the catalogue, since FindPackage asserts on a miss.
    TPackageDeployer* oldPackage = FindPackage(name, oldVersion);
    oldPackage->Remove();
    delete oldPackage;
    TPackageDeployer* newPackage = FindPackage(name, newVersion);
    newPackage->Install();
    newPackage->SetUpdateDate(TDateTime::Now());
    Save();
}

// ---- TRemotePackageFile

const TPersistClass& TRemotePackageFile::StaticClass() {
    static const TPersistClass& cls =
        TClassBuilder<TRemotePackageFile>(QStringLiteral("TRemotePackageFile"),
                                          &TPackageFileDeployer::StaticClass())
            .Register();
    return cls;
}

void TRemotePackageFile::Construct(QObject* owner) {
    TPackageFileDeployer::Construct(owner);
    // Every remote package file uses the downloaded-files folder as its base folder.
    SetBaseFolder(TPathHelper::piDownloadedFiles);
}

void TRemotePackageFile::SaveFileToStream(QIODevice& dest) {
    // Without a package, or when its owner is not a TRemotePackageManager, nothing is copied and
    // dest stays as it was.
    TPackage* package = Package();
    if (package == nullptr)
        return;
    if (auto* manager = dynamic_cast<TRemotePackageManager*>(package->ItemOwner()))
        manager->RemoteDownLoadFile(package->PkgName(), package->Version(), FileName(), dest);
}

void TRemotePackageFile::CreateFileFromStream(QIODevice& source) {
    TPackage* package = Package();
    if (package == nullptr)
        return;
    if (auto* manager = dynamic_cast<TRemotePackageManager*>(package->ItemOwner()))
        manager->RemoteUploadFile(package->PkgName(), package->Version(), FileName(), source);
}

// ---- TRemotePackage

const TPersistClass& TRemotePackage::StaticClass() {
    static const TPersistClass& cls =
        TClassBuilder<TRemotePackage>(QStringLiteral("TRemotePackage"),
                                      &TPackageDeployer::StaticClass())
            .Register();
    return cls;
}

const TItemClass& TRemotePackage::GetItemClass() const {
    return ClassOf<TRemotePackageFile>();
}

// ---- TRemotePackageManager

const TPersistClass& TRemotePackageManager::StaticClass() {
    static const TPersistClass& cls =
        TClassBuilder<TRemotePackageManager>(QStringLiteral("TRemotePackageManager"),
                                             &TPackageManagerDeployer::StaticClass())
            .Register();
    return cls;
}

const TItemClass& TRemotePackageManager::GetItemClass() const {
    return ClassOf<TRemotePackage>();
}

// While the client is missing or closed, the Get and Remote methods below return empty text or do
// nothing.
bool TRemotePackageManager::IsClientOpen() const {
    return FClient != nullptr && FClient->IsOpen();
}

QString TRemotePackageManager::GetRemotePackageVersion(const QString& name) {
    return IsClientOpen() ? FClient->GetPackageVersion(name) : QString();
}

QString TRemotePackageManager::GetRemotePackageDescription(const QString& name,
                                                           const QString& version) {
    return IsClientOpen() ? FClient->GetPackageDescription(name, version) : QString();
}

QString TRemotePackageManager::GetRemoteFileMD5Hash(const QString& name, const QString& version,
                                                    const QString& fileName) {
    return IsClientOpen() ? FClient->GetFileMD5Hash(name, version, fileName) : QString();
}

void TRemotePackageManager::RemoteLoad() {
    if (IsClientOpen())
        FClient->Load();
}

// The package's file list is cleared and rebuilt in the server's order, with four server questions
// per file; with a closed client it is left untouched.
void TRemotePackageManager::LoadRemoteFiles(TPackage& package) {
    if (!IsClientOpen())
        return;
    package.Clear();
    const QString name = package.PkgName();
    const QString version = package.Version();
    for (const QString& fileName : Lines(FClient->GetFileNames(name, version))) {
        const QString description = FClient->GetFileDescription(name, version, fileName);
        const QString md5 = FClient->GetFileMD5Hash(name, version, fileName);
        const QString folder = FClient->GetFileFolderName(name, version, fileName);
        package.Add(fileName, description, md5, folder);
    }
}

void TRemotePackageManager::RemoteDownLoadFile(const QString& name, const QString& version,
                                               const QString& fileName, QIODevice& dest) {
    if (IsClientOpen())
        FClient->DownLoadFile(name, version, fileName, dest);
}

void TRemotePackageManager::RemoteUploadFile(const QString&, const QString&, const QString&,
                                             QIODevice&) {
    // Always raises ECustom; nothing is sent.
    throw ECustom(QStringLiteral("Nem támogatott művelet."),
                  QStringLiteral("A csomagok feltöltése a csomagszerkesztő feladata."));
}

// ---- client layer

const TPersistClass& TClientPackageFile::StaticClass() {
    using F = TClientPackageFile;
    const PersistMember persist;
    const StringNamedValue named;
    static const TPersistClass& cls =
        TClassBuilder<F>(QStringLiteral("TClientPackageFile"), &TRemotePackageFile::StaticClass())
            .Mark(PersistVersion{QStringLiteral("1.0")})
            .Property(QStringLiteral("MD5Hash"), &F::MD5Hash, &F::SetMD5Hash, persist, named)
            .Property(QStringLiteral("FileName"), &F::FileName, &F::SetFileName, persist, named)
            .Property(QStringLiteral("FolderName"), &F::FolderName, &F::SetFolderName, persist,
                      named)
            .Property(QStringLiteral("Description"), &F::Description, &F::SetDescription, persist,
                      named)
            .ReadOnlyProperty(QStringLiteral("Path"), &F::Path, named)
            .Register();
    return cls;
}

// The cast relies on GetItemClass making every item a TClientPackageFile.
TClientPackageFile* TClientPackageFileEnumerator::Current() const {
    return static_cast<TClientPackageFile*>(TItemEnumerator::Current());
}

const TPersistClass& TClientPackage::StaticClass() {
    using P = TClientPackage;
    const PersistMember persist;
    const StringNamedValue named;
    static const TPersistClass& cls =
        TClassBuilder<P>(QStringLiteral("TClientPackage"), &TRemotePackage::StaticClass())
            .Mark(PersistEnumerator{})
            .Mark(PersistVersion{QStringLiteral("1.0")})
            .Property(QStringLiteral("PkgName"), &P::PkgName, &P::SetPkgName, persist, named)
            .Property(QStringLiteral("Version"), &P::Version, &P::SetVersion, persist, named)
            .Property(QStringLiteral("DeployDate"), &P::DeployDate, &P::SetDeployDate, persist,
                      named)
            .Property(QStringLiteral("UpdateDate"), &P::UpdateDate, &P::SetUpdateDate, persist,
                      named)
            .Property(QStringLiteral("Description"), &P::Description, &P::SetDescription, persist,
                      named)
            .List(QStringLiteral("TClientPackageFileEnumerator"), &TClientPackageFile::StaticClass,
                  &P::GetEnumerator, &P::GetFactory)
            .Register();
    return cls;
}

const TItemClass& TClientPackage::GetItemClass() const {
    return ClassOf<TClientPackageFile>();
}

std::unique_ptr<TClientPackageFileEnumerator> TClientPackage::GetEnumerator() const {
    return std::make_unique<TClientPackageFileEnumerator>(*this);
}

TClientPackage* TClientPackageEnumerator::Current() const {
    return static_cast<TClientPackage*>(TItemEnumerator::Current());
}

const TPersistClass& TClientPackageManager::StaticClass() {
    using M = TClientPackageManager;
    static const TPersistClass& cls =
        TClassBuilder<M>(QStringLiteral("TClientPackageManager"),
                         &TRemotePackageManager::StaticClass())
            .Mark(PersistEnumerator{})
            .Mark(PersistVersion{QStringLiteral("1.0")})
            .List(QStringLiteral("TClientPackageEnumerator"), &TClientPackage::StaticClass,
                  &M::GetEnumerator, &M::GetFactory)
            .Register();
    return cls;
}

const TItemClass& TClientPackageManager::GetItemClass() const {
    return ClassOf<TClientPackage>();
}

std::unique_ptr<TClientPackageEnumerator> TClientPackageManager::GetEnumerator() const {
    return std::make_unique<TClientPackageEnumerator>(*this);
}

// Example: SSHAddress "srv", DBSchema "PROD" and pkgName "Pkg" give "srv\PROD\Pkg". A pkgName of
// "\Pkg" or "C:Pkg" replaces everything before it, an empty part leaves the other, and a NUL in
// any part raises.
QString TClientPackageManager::ServerSpecificPkgName(const QString& pkgName,
                                                     const TEnvironment& environment) {
    // The server keys these packages with backslashes, as paths of the
    // catalogue's own platform; "/" is used only where a local folder is made.
    auto join = [](const QString& first, const QString& second) {
        if (first.contains(QChar(u'\0')) || second.contains(QChar(u'\0')))
            throw EArgumentException(QStringLiteral("Invalid characters in path"));
        if (second.isEmpty())
            return first;
        // A rooted part (leading backslash or drive) replaces what precedes it.
        if (first.isEmpty() || second.startsWith(u'\\') ||
            (second.size() >= 2 && second.at(1) == u':'))
            return second;
        return first.endsWith(u'\\') ? first + second : first + u'\\' + second;
    };
    return join(join(environment.SSHAddress(), environment.DBSchema()), pkgName);
}

// The folder is that of the first file in the latest record of the name; a record without files
// raises.
QString TClientPackageManager::GetPackageFolder(const QString& pkgName) const {
    TPackage* package = FindLatestByName(pkgName);
    const QList<TPackageFile*> files = package->Files();
    if (files.isEmpty())
        RaisePackage(QStringLiteral("A(z) %s csomag üres."),
                     QStringLiteral("A(z) %s csomag nem tartalmaz egyetlen fájlt sem."), {pkgName});
    return QFileInfo(files.first()->Path()).path();
}

int TClientPackageManager::CompareWithServer(const QString& pkgName, QString& localVersion,
                                             QString& serverVersion) {
    serverVersion = GetRemotePackageVersion(pkgName);
    // localVersion stays empty when no record has the name, and CompareVersions then receives that
    // empty text.
    localVersion.clear();
    if (!FindByName(pkgName).isEmpty())
        localVersion = FindLatestByName(pkgName)->Version();
    return CompareVersions(localVersion, serverVersion);
}

bool TClientPackageManager::IsInstalledIntact(const QString& pkgName) {
    // Files whose server checksum is empty are not checked. A server file missing from the record,
    // a missing file on disk or a differing sum (compared in uppercase) makes the package not
    // intact; files the server no longer lists are not looked at.
    TPackage* package = FindLatestByName(pkgName);
    const QString version = package->Version();
    for (const QString& fileName : Lines(Client()->GetFileNames(pkgName, version))) {
        const QString hash = Client()->GetFileMD5Hash(pkgName, version, fileName).toUpper();
        if (hash.isEmpty())
            continue;
        TItem* item = nullptr;
        if (!package->Find(fileName, item))
            return false;
        auto* file = static_cast<TPackageFile*>(item);
        // An unpacked archive is not kept on disk, so it cannot be checked.
        if (TSevenZipArchive::IsCompressedFileName(file->Path()))
            continue;
        const QString path = file->Path();
        if (!QFileInfo(path).isFile() || TFileUtils::GetMD5Checksum(path).toUpper() != hash)
            return false;
    }
    return true;
}

void TClientPackageManager::CheckServerFiles(const QString& pkgName, const QString& version) {
    const QString downloaded = Folders().GetPath(TPathHelper::piDownloadedFiles);
    for (const QString& fileName : Lines(Client()->GetFileNames(pkgName, version))) {
        // A name that holds a folder is refused before the server is asked about it.
        const QString fault = TPackageNames::FileNameFault(fileName);
        const QString folder =
            fault.isEmpty() ? Client()->GetFileFolderName(pkgName, version, fileName) : QString();
        TPackageNames::CheckedPath(pkgName, fileName, folder, downloaded);
    }
}

TPackage* TClientPackageManager::AddServerPackage(const QString& pkgName,
                                                  const QString& serverVersion) {
    const QString description = GetRemotePackageDescription(pkgName, serverVersion);
    // The deploy and update dates both start as now; the description is empty when the client is
    // closed.
    TPackage* package =
        Add(pkgName, serverVersion, description, TDateTime::Now(), TDateTime::Now());
    LoadRemoteFiles(*package);
    return package;
}

void TClientPackageManager::UpdateClientPackage(const QString& pkgName) {
    if (!IsClientOpen())
        return;
    RemoteLoad();
    QString localVersion;
    QString serverVersion;
    const int comparison = CompareWithServer(pkgName, localVersion, serverVersion);
    // Nothing happens when the comparison is not negative and every checksummed file is intact;
    // otherwise the server version is installed, even when it is the same version.
    if (comparison >= 0 && IsInstalledIntact(pkgName))
        return;
    // The server's names are checked before the catalogue changes: a
    // refusal leaves the catalogue and every folder as they were.
    CheckServerFiles(pkgName, serverVersion);
    // The records of the name are dropped (their files stay: the install
    // overwrites what the new version still has), so the catalogue ends up
    // with exactly one record of the name.
    for (TPackage* package : FindByName(pkgName))
        delete package;
    // The new record is filled from the server's list, then Install finds it by name and server
    // version.
    AddServerPackage(pkgName, serverVersion);
    Install(pkgName, serverVersion);
}

void TClientPackageManager::DoReset() {
    // Each package is removed on its own: a failure goes to OnResetError, or is shown, and the
    // next package is still tried. The catalogue is cleared and saved whatever failed.
    for (TPackage* package : Packages()) {
        try {
            static_cast<TPackageDeployer*>(package)->Remove();
        } catch (const std::exception& e) {
            if (OnResetError)
                OnResetError(e);
            else
                ShowException(e);
        }
    }
    Clear();
    Save();
}
