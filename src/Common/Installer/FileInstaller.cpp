/*
 * Gives each file item an absolute target path and a staging file of its own, and supplies the
 * moves, progress reports and package-location checks that file items build on. TPathInstaller
 * fixes both paths at construction and deletes the staging file on commit and on rollback alike.
 * TFileInstaller renames through its TInstallOps move operation, retries busy errors, and copies
 * then renames when the rename crosses file systems. The Check methods raise "Hibás csomag." for
 * targets outside the downloaded-files folder.
 */
#include "Common/Installer/FileInstaller.h"

#include "Common/Error/CustomException.h"
#include "Common/Files/FileUtils.h"
#include "Common/Installer/InstallerFiles.h"
#include "Common/Util/Finally.h"
#include "Common/Util/StrUtilsEx.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QUuid>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

using namespace InstallerFiles;

namespace {

// Package files live inside the downloaded-files folder and nowhere else;
// its discard folder, whose content is deleted, is no place for them.
bool IsInsideDownloadedFiles(const QString& path, const TInstallerFolders& folders) {
    // The last test also refuses a path that, after ResolveExistingPart, is the discard folder
    // itself.
    return TFileUtils::IsStrictlyInside(path, folders.DownloadedFiles) &&
           !TFileUtils::IsStrictlyInside(path, folders.Discard) &&
           TFileUtils::ResolveExistingPart(path) !=
               TFileUtils::ResolveExistingPart(folders.Discard);
}

} // namespace

// ---- TPathInstaller

TPathInstaller::TPathInstaller(const TInstallerFolders& folders, const QString& path)
    : FFolders(folders) {
    TV_ASSERT(!path.isEmpty());
    FPath = QFileInfo(path).absoluteFilePath();
    // Every item has its own staging name, also when two share a file name.
    // Staging copies wait in a folder nobody else can reach into.
    const QString unique = QUuid::createUuid().toString(QUuid::Id128).left(16);
    // For a target "/pkg/a/report.pdf" the staging file is the private temp folder plus the first
    // 16 characters of a new UUID, a dash and "report.pdf", so two targets named report.pdf get
    // different staging files.
    FStagingPath = QFileInfo(TFileUtils::OwnPrivateFolder(FFolders.TempData) + unique +
                             QLatin1Char('-') + QFileInfo(FPath).fileName())
                       .absoluteFilePath();
}

QString TPathInstaller::TargetFolder() const {
    return QFileInfo(FPath).path();
}

// Commit and Rollback both end here, so no staging file outlives its item; a staging file that was
// never written is skipped.
void TPathInstaller::DeleteStagingFile() {
    if (Exists(FStagingPath))
        TFileUtils::DeleteFile(FStagingPath);
}

void TPathInstaller::Commit() {
    DeleteStagingFile();
}

void TPathInstaller::Rollback() {
    DeleteStagingFile();
}

// ---- TFileInstaller

int TInstallOps::SystemMove(const QString& source, const QString& dest) {
    // rename replaces an existing file at dest in one step; errno is read before any other call
    // can change it.
    if (::rename(QFile::encodeName(source).constData(), QFile::encodeName(dest).constData()) == 0)
        return 0;
    return errno;
}

TFileInstaller::TFileInstaller(const TInstallerFolders& folders, const QString& path,
                               TInstallOps ops)
    : TPathInstaller(folders, path), FFileName(QFileInfo(Path()).fileName()), FOps(std::move(ops)) {
    // A caller that passes ops with an empty Move still gets the real rename.
    if (!FOps.Move)
        FOps.Move = TInstallOps::SystemMove;
}

void TFileInstaller::Step(TInstallStep step) const {
    TellStep(FOps.Step, step);
}

void TFileInstaller::DoProgress(const QString& message, qint64 min, qint64 max, qint64 position) {
    if (OnProgress)
        OnProgress(*this, message, min, max, position);
}

void TFileInstaller::DoMoveProgress(qint64 total, qint64 done) {
    DoProgress(FixArticle(Format(QStringLiteral("A(z) %s mozgatása folyamatban."), {FFileName})), 0,
               total, done);
}

void TFileInstaller::MoveFile(const QString& source, const QString& dest) {
    // Attempts 1 and 2 may sleep after a busy error and attempt 3 raises it, so a busy destination
    // costs at most three tries and two seconds of waiting.
    for (int attempt = 1;; ++attempt) {
        const int code = FOps.Move(source, dest);
        if (code == 0) {
            SyncFolder(QFileInfo(dest).path());
            return;
        }
        // Only a file is copied across file systems; a folder that gets EXDEV goes on to the
        // checks below.
        if (code == EXDEV && !QFileInfo(source).isDir()) {
            CopyAcross(source, dest);
            return;
        }
        if (IsBusyError(code) && attempt < 3) {
            QThread::msleep(1000);
            continue;
        }
        RaiseLastOSError(source, code);
    }
}

void TFileInstaller::CopyAcross(const QString& source, const QString& dest) {
    // Another file system: copy next to the destination, then rename over
    // it, so the destination is never half written. The copy is a new file
    // (what an earlier attempt left there goes first).
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        RaiseLastOSError(source);
    // The copy sits next to dest, on dest's file system, so the final rename stays within one file
    // system.
    const QString temp = dest + QStringLiteral(".tvcopy");
    const QByteArray tempName = QFile::encodeName(temp);
    ::unlink(tempName.constData());
    TUniqueFd created = TFileUtils::CreateNewFile(temp, S_IRUSR | S_IWUSR);
    if (!created.Valid())
        RaiseLastOSError(temp);
    // From here on, anything raised removes the half-written copy.
    const TUndoOnError dropCopy([&tempName] { ::unlink(tempName.constData()); });
    QFile out;
    if (!out.open(created.Get(), QIODevice::WriteOnly, QFileDevice::AutoCloseHandle))
        RaiseLastOSError(temp);
    // QFile now owns and closes the descriptor, so created must not close it as well.
    created.Release();
    const qint64 total = in.size();
    qint64 done = 0;
    QByteArray buffer(65536, Qt::Uninitialized);
    // For a 150000-byte source the reads give 65536, 65536 and 18928 bytes, reported as 65536,
    // 131072 and 150000 of 150000; the final read of 0 ends the loop without a report.
    for (;;) {
        const qint64 n = in.read(buffer.data(), buffer.size());
        if (n < 0)
            RaiseLastOSError(source);
        if (n > 0 && out.write(buffer.constData(), n) != n)
            RaiseLastOSError(temp);
        if (n == 0)
            break;
        done += n;
        DoMoveProgress(total, done);
    }
    struct stat sourceInfo {};
    // Only the owner's permission bits are copied; when fstat fails the copy keeps read and write
    // for the owner alone.
    if (::fstat(in.handle(), &sourceInfo) == 0)
        ::fchmod(out.handle(), sourceInfo.st_mode & 0700);
    // The data reach the disk before the rename publishes them under dest.
    if (!out.flush() || ::fsync(out.handle()) != 0)
        RaiseLastOSError(temp);
    out.close();
    if (::rename(tempName.constData(), QFile::encodeName(dest).constData()) != 0)
        RaiseLastOSError(dest);
    in.close();
    // The source goes only once dest holds the full copy.
    QFile::remove(source);
    SyncFolder(QFileInfo(dest).path());
}

void TFileInstaller::CheckFileTarget(const QString& what) const {
    if (IsInsideDownloadedFiles(Path(), Folders()))
        return;
    throw ECustom(QStringLiteral("Hibás csomag."),
                  FixArticle(Format(QStringLiteral("A(z) %s fájl célhelye (%s) nincs a letöltött "
                                                   "csomagok mappáján belül, nem lehet %s."),
                                    {FileName(), QDir::toNativeSeparators(Path()), what})));
}

void TFileInstaller::CheckArchiveFolder(const QString& what) const {
    const QString folder = TargetFolder();
    if (IsInsideDownloadedFiles(folder, Folders()))
        return;
    const bool isBase = TFileUtils::ResolveExistingPart(folder) ==
                        TFileUtils::ResolveExistingPart(Folders().DownloadedFiles);
    // The folder is the downloaded-files folder itself or the root, so the archive would replace a
    // folder that is not its own.
    if (isBase || QDir::cleanPath(folder) == QLatin1String("/"))
        throw ECustom(QStringLiteral("Hibás csomag."),
                      FixArticle(Format(QStringLiteral("A(z) %s tömörített fájlnak nincs saját "
                                                       "mappája, nem lehet %s."),
                                        {FileName(), what})));
    throw ECustom(QStringLiteral("Hibás csomag."),
                  FixArticle(Format(QStringLiteral("A(z) %s tömörített fájl mappája (%s) nincs a "
                                                   "letöltött csomagok mappáján belül, nem lehet "
                                                   "%s."),
                                    {FileName(), QDir::toNativeSeparators(folder), what})));
}
