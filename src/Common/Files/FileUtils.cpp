/*
 * Folder, file and save helpers built on POSIX calls, with Qt used for paths and messages. Folders
 * made here are for the user alone: MakePrivatePath climbs to the first existing ancestor and
 * creates each missing level 0700 on the way back down, while ForceOwnPrivateFolder leaves
 * creation and checks to OpenOwnFolder and turns its fault into a user message. A private save is
 * three steps in a fixed order: OpenPrivateSaveFile, writing, then CommitSaveFile last. Path tests
 * resolve the links of the existing part of a path through ResolveExistingPart, and the lock test
 * and leftover removal work through a descriptor of their own.
 */
#include "Common/Files/FileUtils.h"

#include "Common/Files/FileStreams.h"
#include "Common/Util/StrUtilsEx.h"
#include "Platform/Runtime/OwnFolder.h"
#include "Platform/Runtime/UniqueFd.h"
#include "Platform/Runtime/VersionNote.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QMimeDatabase>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Creates the folder and every missing parent for the user alone; answers
// 0 or the errno value of the step that failed.
int MakePrivatePath(const QString& folder) {
    // The path is made absolute and cleaned first so the recursion ends: for /a/b/c the parents
    // tried are /a/b, /a and /, and for / path() answers / itself.
    const QString clean = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    if (QFileInfo(clean).isDir())
        return 0;
    const QString parent = QFileInfo(clean).path();
    if (parent != clean) {
        if (const int err = MakePrivatePath(parent); err != 0)
            return err;
    }
    // EEXIST counts as success only when a folder now stands there; a file of that name gives
    // ENOTDIR.
    if (::mkdir(QFile::encodeName(clean).constData(), 0700) == 0 || errno == EEXIST)
        return QFileInfo(clean).isDir() ? 0 : ENOTDIR;
    return errno;
}

} // namespace

void TFileUtils::CreateDirectory(const QString& path) {
    if (path.trimmed().isEmpty())
        throw EArgumentException(QStringLiteral("Invalid characters in file name"));
    QString dir;
    // "a/b/" names the folder "a/b"; "a/b/file.txt" gives "a/b"; a bare "file.txt" gives ".",
    // which exists, so nothing is created.
    if (path.endsWith(QLatin1Char('/')))
        dir = path.left(path.size() - 1);
    else
        dir = QFileInfo(path).path();
    if (dir.isEmpty() || QFileInfo(dir).isDir())
        return;
    // Folders that already exist keep their mode; only the levels created here get 0700.
    if (const int err = MakePrivatePath(dir); err != 0)
        RaiseLastOSError(dir, err);
}

void TFileUtils::ForceFileFolder(const QString& fileName) {
    // absolutePath resolves a relative name against the current folder; the file itself is never
    // touched.
    const QString folder = QFileInfo(fileName).absolutePath();
    if (const int err = MakePrivatePath(folder); err != 0)
        throw EOSError(
            QStringLiteral("%1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(err))), err);
}

void TFileUtils::ForcePrivateFolder(const QString& folder) {
    const QString clean = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    // Unlike CreateDirectory, an existing last folder is also tightened to 0700 by the chmod;
    // parents that already existed keep their modes.
    int err = MakePrivatePath(clean);
    if (err == 0 && ::chmod(QFile::encodeName(clean).constData(), 0700) != 0)
        err = errno;
    if (err != 0)
        throw EOSError(
            QStringLiteral("%1: %2").arg(clean, QString::fromLocal8Bit(std::strerror(err))), err);
}

namespace {

// Names the folder asked for, and where on the way to it the fault lies
// when that is another folder.
QString OwnFolderFaultText(const QString& asked, const TOwnFolder& folder) {
    // Texts go through QCoreApplication::translate under the context TFileUtils, so a translation
    // can replace them.
    const auto tr = [](const char* text) {
        return QCoreApplication::translate("TFileUtils", text);
    };
    // None gives an empty text; System names the path where the system call failed, with its errno
    // text, instead of the asked folder.
    switch (folder.Fault) {
    case TOwnFolderFault::None:
        break;
    case TOwnFolderFault::Invalid:
        return tr("\"%1\": nem teljes mappa útvonal, ezért nem használható.").arg(asked);
    case TOwnFolderFault::Missing:
        return tr("%1: a mappa nem létezik.").arg(asked);
    case TOwnFolderFault::NotFolder:
        return tr("%1: nem mappa, vagy egy hivatkozás (link) áll a mappa helyén, ezért nem "
                  "használható.")
            .arg(asked);
    case TOwnFolderFault::Foreign:
        return tr("%1: a mappa nem a bejelentkezett felhasználóé, ezért nem használható.")
            .arg(asked);
    case TOwnFolderFault::NotPrivate:
        return tr("%1: a mappába más felhasználók is beléphetnek, ezért nem használható.")
            .arg(asked);
    case TOwnFolderFault::Reachable:
        return tr("%1: a mappát (vagy a hozzá vezető utat, %2) más felhasználók is "
                  "megváltoztathatják, ezért nem használható.")
            .arg(asked, folder.Where);
    case TOwnFolderFault::System:
        return QStringLiteral("%1: %2").arg(folder.Where,
                                            QString::fromLocal8Bit(std::strerror(folder.Error)));
    }
    return {};
}

} // namespace

TUniqueFd TFileUtils::ForceOwnPrivateFolder(const QString& folder) {
    const QString clean = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    // OpenOwnFolder creates and checks the folder in one step, and its open descriptor is what the
    // caller gets back.
    TOwnFolder own = OpenOwnFolder(clean, TOwnFolderUse::Create);
    if (!own.Ok())
        throw EOSError(OwnFolderFaultText(clean, own),
                       own.Fault == TOwnFolderFault::System ? own.Error : EPERM);
    return std::move(own.Fd);
}

QString TFileUtils::OwnPrivateFolder(const QString& folder) {
    (void)ForceOwnPrivateFolder(folder);
    return folder.endsWith(u'/') ? folder : folder + u'/';
}

TUniqueFd TFileUtils::CreateNewFile(const QString& fileName, int mode) {
    // O_CREAT with O_EXCL fails with EEXIST on an existing file and on a link at the name;
    // O_CLOEXEC keeps the descriptor out of started programs, and the process umask can narrow the
    // mode further.
    return TUniqueFd(::open(QFile::encodeName(fileName).constData(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            static_cast<mode_t>(mode)));
}

bool TFileUtils::RemoveLeftover(const QString& fileName) {
    const QByteArray name = QFile::encodeName(fileName);
    // O_NOFOLLOW refuses a link at the name, and O_NONBLOCK keeps the open from waiting when a
    // FIFO stands there.
    const TUniqueFd fd(::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // opened describes the open descriptor, named the current directory entry; matching device and
    // inode show the name still leads to the file that was checked and locked, so the unlink
    // removes that file.
    struct stat opened {};
    struct stat named {};
    // Only a plain file of the user's that no process holds open for
    // writing under a lock; it goes while this holds the lock.
    if (!fd.Valid() || ::fstat(fd.Get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
        opened.st_uid != ::geteuid() || ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0 ||
        ::lstat(name.constData(), &named) != 0 || named.st_dev != opened.st_dev ||
        named.st_ino != opened.st_ino)
        return false;
    return ::unlink(name.constData()) == 0;
}

QString TFileUtils::Md5OfOpenFile(int fd) {
    QCryptographicHash hash(QCryptographicHash::Md5);
    // A 64 KiB buffer; pread at an explicit offset leaves the descriptor's position as it was, so
    // a stream using the same descriptor is not moved.
    QByteArray buffer(65536, Qt::Uninitialized);
    for (off_t offset = 0;;) {
        const ssize_t n = ::pread(fd, buffer.data(), size_t(buffer.size()), offset);
        // An interrupted read is tried again at the same offset.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw EReadError(QStringLiteral("Stream read error: %1")
                                 .arg(QString::fromLocal8Bit(std::strerror(errno))));
        // End of file ends the loop; an empty file gives the MD5 of no data.
        if (n == 0)
            break;
        hash.addData(QByteArrayView(buffer.constData(), n));
        offset += n;
    }
    // toHex writes lower-case digits, 32 of them for the 16-byte MD5.
    return QString::fromLatin1(hash.result().toHex());
}

void TFileUtils::OpenPrivateSaveFile(QSaveFile& file) {
    // The folder must exist first, as QSaveFile writes its temporary file beside the target.
    ForceFileFolder(file.fileName());
    // The rights are set on the temporary file right after opening, before any content; the error
    // text is read before cancelWriting discards the file.
    if (!file.open(QIODevice::WriteOnly) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw EOSError(QStringLiteral("%1: %2").arg(file.fileName(), reason));
    }
}

void TFileUtils::CommitSaveFile(QSaveFile& file) {
    // The save file's own commit does not see every failed write of its
    // buffer: the content is flushed and its size checked here first.
    const qint64 written = file.pos();
    QString reason;
    if (!file.flush() || file.error() != QFileDevice::NoError)
        reason = file.errorString();
    else if (::fsync(file.handle()) != 0)
        reason = QString::fromLocal8Bit(std::strerror(errno));
    else if (file.size() != written)
        reason = QString::fromLocal8Bit(std::strerror(ENOSPC));
    // commit runs only when every check passed; after a failed check the temporary file is dropped
    // without commit, so the target keeps its old content.
    if (reason.isEmpty() && !file.commit())
        reason = file.errorString();
    else if (!reason.isEmpty())
        file.cancelWriting();
    if (!reason.isEmpty())
        throw EOSError(QStringLiteral("%1: %2").arg(file.fileName(), reason));
}

void TFileUtils::SavePrivateFile(const QString& fileName, const QByteArray& content) {
    QSaveFile file(fileName);
    OpenPrivateSaveFile(file);
    // A short write counts as failure; the temporary file is dropped and the target is left
    // untouched.
    if (file.write(content) != content.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw EOSError(QStringLiteral("%1: %2").arg(fileName, reason));
    }
    CommitSaveFile(file);
}

QString TFileUtils::ResolveExistingPart(const QString& path) {
    // head is the part being tried and rest the trailing names that do not exist yet; for
    // /home/u/link/new/f with only /home/u/link existing, the link is resolved and "new/f" is
    // appended to it.
    QString head = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString rest;
    for (;;) {
        const QFileInfo info(head);
        const QString canonical = info.canonicalFilePath();
        if (!canonical.isEmpty())
            return rest.isEmpty() ? canonical : QDir::cleanPath(canonical + u'/' + rest);
        // A link that leads nowhere would be followed by a later write.
        if (info.isSymLink())
            return {};
        const QString parent = info.path();
        // At the top, where path() answers head itself, the cleaned path is returned as written.
        if (parent == head)
            return QDir::cleanPath(head + u'/' + rest);
        rest = rest.isEmpty() ? info.fileName() : info.fileName() + u'/' + rest;
        head = parent;
    }
}

bool TFileUtils::IsStrictlyInside(const QString& path, const QString& folder) {
    const QString resolvedFolder = ResolveExistingPart(folder);
    const QString resolvedPath = ResolveExistingPart(path);
    if (resolvedFolder.isEmpty() || resolvedPath.isEmpty())
        return false;
    // The slash added at the end keeps /data/ab from counting as inside /data/a, and the size test
    // leaves out the folder itself.
    const QString prefix = resolvedFolder.endsWith(u'/') ? resolvedFolder : resolvedFolder + u'/';
    return resolvedPath.size() > prefix.size() && resolvedPath.startsWith(prefix);
}

bool TFileUtils::IsSameFile(const QString& first, const QString& second) {
    struct stat a {};
    struct stat b {};
    // When both exist, device and inode decide, so hard links and different spellings of one file
    // match; otherwise the resolved paths are compared.
    if (::stat(QFile::encodeName(first).constData(), &a) == 0 &&
        ::stat(QFile::encodeName(second).constData(), &b) == 0)
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    const QString resolved = ResolveExistingPart(first);
    return !resolved.isEmpty() && resolved == ResolveExistingPart(second);
}

void TFileUtils::DeleteFile(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    // unlink removes a symbolic link itself, never what it points to.
    if (::unlink(name.constData()) == 0)
        return;
    const int err = errno;
    // A link to a folder goes as a link; a plain empty folder as a folder.
    QFileInfo info(path);
    // rmdir is tried only when unlink gave EISDIR on a real folder, and it succeeds only on an
    // empty one; otherwise the unlink error is raised.
    if (err == EISDIR && info.isDir() && !info.isSymLink() && ::rmdir(name.constData()) == 0)
        return;
    RaiseLastOSError(path, err);
}

qint64 TFileUtils::GetFileSize(const QString& fileName) {
    TV_ASSERT(!fileName.isEmpty());
    QFileInfo info(fileName);
    // A pattern is matched within its folder and the entries are sorted by name: "logs/a*.txt"
    // with a1.txt and a2.txt gives the size of a1.txt.
    if (fileName.contains(QLatin1Char('*')) || fileName.contains(QLatin1Char('?'))) {
        QDir dir = info.dir();
        const QFileInfoList list = dir.entryInfoList(
            {info.fileName()}, QDir::AllEntries | QDir::Hidden | QDir::System, QDir::Name);
        if (list.isEmpty())
            return -1;
        return list.first().size();
    }
    // -1 marks a missing file, so an empty existing file still answers 0.
    if (!info.exists())
        return -1;
    return info.size();
}

QString TFileUtils::FileSizeToString(const QString& fileName) {
    TV_ASSERT(!fileName.isEmpty());
    return SizeToText(GetFileSize(fileName), false);
}

QString TFileUtils::GetFileVersion(const QString& fileName) {
    TV_ASSERT(!fileName.isEmpty());
    const QByteArray name = QFile::encodeName(fileName);
    // The file is opened only to learn whether it can be read; an open error is raised before the
    // version note is read by name.
    const TUniqueFd fd(::open(name.constData(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0)
        RaiseLastOSError(fileName, errno);
    return ReadFileVersionNote(fileName);
}

QString TFileUtils::GetMD5Checksum(const QString& fileName) {
    // The stream holds a shared lock (deny-write) while the hash runs, and closes when it leaves
    // scope.
    const TMeasuredFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
    return Md5OfOpenFile(file.handle());
}

void TFileUtils::CreateFileFromStream(QIODevice* source, const QString& fileName, qint64 size,
                                      int mode) {
    // A new file: what was there goes first (a link goes as a link), and
    // nothing that appears in its place meanwhile is opened.
    if (::unlink(QFile::encodeName(fileName).constData()) != 0 && errno != ENOENT)
        RaiseLastOSError(fileName);
    // fmCreateNew opens with O_EXCL | O_NOFOLLOW, so a file or link made at the name after the
    // unlink makes the open fail instead of being written through.
    std::unique_ptr<TMeasuredFileStream> dest =
        CreateProgressFileStream(fsCopy, fileName, fmCreateNew);
    // The expected size lets a window stream scale its bar; a plain measured stream only stores
    // it.
    dest->InitializeWrite(size);
    CopyStream(source, dest.get(), 32768);
    // The content is flushed first, then the mode is set through the same descriptor rather than
    // by name.
    if (!dest->flush() || ::fchmod(dest->handle(), static_cast<mode_t>(mode)) != 0)
        RaiseLastOSError(fileName);
    dest->close();
}

bool TFileUtils::IsFileLocked(const QString& fileName, QString& errorMsg) {
    try {
        CheckFileLocked(fileName);
    } catch (const EFileLocked& e) {
        errorMsg = e.Message();
        return true;
    }
    return false;
}

void TFileUtils::CheckFileLocked(const QString& fileName) {
    // locked always throws, so each call ends the check; the exception carries a short text and a
    // longer one that names the reason.
    auto locked = [&fileName](const QString& reason) {
        EFileLocked error(
            Format(QStringLiteral("A %s fájlt nem lehet olvasásra megnyitni."), {fileName}),
            Format(QStringLiteral("A %s fájlt nem lehet olvasásra megnyitni, mert %s."),
                   {fileName, reason}));
        throw error;
    };
    const QByteArray name = QFile::encodeName(fileName);
    const TUniqueFd fd(::open(name.constData(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0)
        locked(QString::fromLocal8Bit(std::strerror(errno)));
    // Another process's lock of either kind (flock or a POSIX record lock)
    // keeps us from having the file to ourselves.
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            locked(QStringLiteral("egy másik folyamat zárolja"));
        locked(QString::fromLocal8Bit(std::strerror(errno)));
    }
    ::flock(fd.Get(), LOCK_UN);
    // F_GETLK takes no lock: it asks whether a write lock over the whole file (l_start and l_len
    // zero) would clash with another process's record lock, and sets l_type to F_UNLCK when none
    // would.
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    if (::fcntl(fd.Get(), F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK)
        locked(QStringLiteral("egy másik folyamat zárolja"));
}

void TFileUtils::AppendToTxtFile(const QString& fileName, const QString& line) {
    QFile file(fileName);
    // ExistingOnly turns a missing file into an error instead of creating it.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::ExistingOnly |
                   QIODevice::Text))
        throw EInOutError(QStringLiteral("I/O error: %1").arg(file.errorString()));
    // The line is written as UTF-8 with one newline added.
    const QByteArray data = (line + QLatin1Char('\n')).toUtf8();
    if (file.write(data) != data.size() || !file.flush())
        throw EInOutError(QStringLiteral("I/O error: %1").arg(file.errorString()));
}

bool TFileUtils::LoadAssocIconForFile(const QString& fileName, QIcon* icon) {
    TV_ASSERT(!fileName.isEmpty());
    TV_ASSERT(icon != nullptr);
    // Folders get no icon, and the answer is false.
    if (QFileInfo(fileName).isDir())
        return false;
    const QMimeType type = QMimeDatabase().mimeTypeForFile(fileName);
    // The specific theme icon is tried first, then the MIME type's generic one; icon is set even
    // when both are null, and the answer tells whether one was found.
    QIcon found = QIcon::fromTheme(type.iconName());
    if (found.isNull())
        found = QIcon::fromTheme(type.genericIconName());
    *icon = found;
    return !found.isNull();
}
