#include "Common/Installer/FileDeployer.h"

#include "Common/Error/CustomException.h"
#include "Common/Files/FileStreams.h"
#include "Common/Files/FileUtils.h"
#include "Common/Installer/InstallerFiles.h"
#include "Common/Util/Finally.h"
#include "Common/Util/StrUtilsEx.h"

#include <QBuffer>
#include <QFile>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

using InstallerFiles::Exists;

// ---- TFileDeployer

TFileDeployer::TFileDeployer(const TInstallerFolders& folders, const QString& path, TInstallOps ops)
    : TFileInstaller(folders, path, std::move(ops)) {}

std::unique_ptr<QIODevice> TFileDeployer::GetSourceStream() {
    std::unique_ptr<QIODevice> stream;
    if (OnGetSourceStream)
        OnGetSourceStream(*this, stream);
    return stream;
}

std::unique_ptr<TMeasuredFileStream> TFileDeployer::GetDestStream(const QString& fileName) {
    // The staging copy is the user's alone; its label names the item's own
    // file, not the staging name.
    auto stream = std::make_unique<TMeasuredFileStream>(fileName, fmCreateNew, 0600);
    const QString message =
        FixArticle(Format(QStringLiteral("A(z) %s másolása folyamatban."), {FileName()}));
    stream->OnWrite = [this, message](TMeasuredFileStream& s, qint64) {
        DoProgress(message, 0, s.WriteProgress().TotalBytes(), s.pos());
    };
    return stream;
}

bool TFileDeployer::StageFile() {
    CheckFileTarget(QStringLiteral("telepíteni"));
    TFileUtils::CreateDirectory(Path());
    std::unique_ptr<QIODevice> source = GetSourceStream();
    if (!source)
        return false;
    // The source's file (the download) is removed once it has been copied.
    const TFinally releaseSource([&source] {
        QString sourceFile;
        if (auto* file = qobject_cast<QFile*>(source.get()))
            sourceFile = file->fileName();
        source.reset();
        if (!sourceFile.isEmpty() && QFile::exists(sourceFile))
            QFile::remove(sourceFile);
    });
    // The staged file stays open until its mode is set: it is changed
    // through its descriptor, never by name.
    QFileDevice* staged = nullptr;
    std::unique_ptr<TMeasuredFileStream> dest;
    if (TakeSourceFile(*source)) {
        staged = qobject_cast<QFileDevice*>(source.get());
    } else {
        dest = GetDestStream(StagingPath());
        // Large blocks: the file system's per-call costs weigh little.
        constexpr qint64 block = 1024 * 1024;
        if (auto* buffer = qobject_cast<QBuffer*>(source.get())) {
            // Content already in memory is written from where it is.
            const QByteArray& data = buffer->data();
            for (qint64 done = 0; done < data.size(); done += block) {
                const qint64 n = qMin(block, data.size() - done);
                if (dest->write(data.constData() + done, n) != n)
                    throw EWriteError(
                        QStringLiteral("Stream write error: %1").arg(dest->errorString()));
            }
        } else {
            CopyStream(source.get(), dest.get(), block);
        }
        if (!dest->flush())
            throw EWriteError(QStringLiteral("Stream write error: %1").arg(dest->errorString()));
        staged = dest.get();
    }
    // The staging copy is the user's alone; programs keep working after the
    // move: an executable image or a script becomes executable.
    char head[4] = {};
    const ssize_t got = ::pread(staged->handle(), head, sizeof head, 0);
    const QByteArray start(head, got > 0 ? qsizetype(got) : 0);
    const bool program = start.startsWith("\x7f"
                                          "ELF") ||
                         start.startsWith("#!");
    if (::fchmod(staged->handle(), program ? S_IRWXU : S_IRUSR | S_IWUSR) != 0)
        RaiseLastOSError(StagingPath());
    staged->close();
    return true;
}

bool TFileDeployer::TakeSourceFile(QIODevice& source) {
    // A download is a whole file of its own in the temporary-data folder:
    // renamed, it becomes the staging file without a second copy. It stays
    // open on the way: the file checked is the file staged.
    auto* file = qobject_cast<QFileDevice*>(&source);
    if (file == nullptr || file->fileName().isEmpty() || !file->isOpen() || file->handle() < 0)
        return false;
    const QString name = file->fileName();
    if (!file->flush())
        RaiseLastOSError(name);
    const qint64 size = file->size();
    // Another file system (or a name that cannot move): it is copied from
    // the open file.
    if (Move(name, StagingPath()) != 0)
        return false;
    // The staging name now leads to the open file and to nothing else.
    struct stat opened {};
    struct stat named {};
    if (::fstat(file->handle(), &opened) != 0 ||
        ::lstat(QFile::encodeName(StagingPath()).constData(), &named) != 0 ||
        opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)
        throw EOSError(FixArticle(Format(QStringLiteral("A(z) %s fájl helyére közben egy másik "
                                                        "került, ezért nem lett telepítve."),
                                         {FileName()})),
                       EPERM);
    DoProgress(FixArticle(Format(QStringLiteral("A(z) %s másolása folyamatban."), {FileName()})), 0,
               size, size);
    return true;
}

void TFileDeployer::Install() {
    StageFile();
}

void TFileDeployer::Commit() {
    if (FPrepared)
        return;
    CheckFileTarget(QStringLiteral("telepíteni"));
    MoveFile(StagingPath(), Path());
    DeleteStagingFile();
}

QString TFileDeployer::PrepareStagedFile(const QString& beside) {
    if (!Exists(StagingPath()))
        return QString();
    CheckFileTarget(QStringLiteral("telepíteni"));
    MoveFile(StagingPath(), beside);
    FPrepared = true;
    return Path();
}

// ---- TFileRemover

TFileRemover::TFileRemover(const TInstallerFolders& folders, const QString& path, TInstallOps ops)
    : TFileInstaller(folders, path, std::move(ops)) {}

void TFileRemover::Remove() {
    CheckFileTarget(QStringLiteral("eltávolítani"));
    if (Exists(Path()))
        MoveFile(Path(), StagingPath());
}

void TFileRemover::Rollback() {
    if (Exists(StagingPath()))
        MoveFile(StagingPath(), Path());
    DeleteStagingFile();
}
