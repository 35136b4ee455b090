/*
 * Implements the installer's file-system primitives on POSIX calls, with Qt used for paths and
 * folder walks; every path is turned into bytes by QFile::encodeName before a system call. Trees
 * are deleted through open folder descriptors and unlinkat, so links are removed and never
 * followed. Durability comes from fsync of one file or folder, or, for a whole folder, from
 * starting and then waiting for each file's write-back and ending with one syncfs. CRC32 uses a
 * table built at compile time and is checked against a file read in one-mebibyte blocks. Most
 * failures raise through RaiseLastOSError, while DeleteTree and DeleteTreeAt answer an errno value
 * instead.
 */
#include "Common/Installer/InstallerFiles.h"

#include "Common/Error/CustomException.h"
#include "Common/Files/FileUtils.h"
#include "Common/Util/StrUtilsEx.h"
#include "Platform/Runtime/UniqueFd.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The regular files and the folders below folder (links are not followed).
template <typename TVisit> void ForEachBelow(const QString& folder, TVisit visit) {
    // Hidden and system entries are included so that nothing in an unpacked tree is missed;
    // without FollowSymlinks the iterator does not descend into linked folders.
    QDirIterator it(folder,
                    QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        // Links, sockets, devices and the like are skipped, so visit sees only regular files and
        // real folders.
        if (info.isSymLink() || (!info.isFile() && !info.isDir()))
            continue;
        visit(info.filePath(), info.isDir());
    }
}

// O_NOFOLLOW makes the open fail on a link, so a link's target is never synced; callers read an
// invalid descriptor as "skip", except FlushFolder for its own folder.
TUniqueFd OpenForSync(const QString& path, bool isDir) {
    return TUniqueFd(::open(QFile::encodeName(path).constData(),
                            O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (isDir ? O_DIRECTORY : 0)));
}

struct TCloseDir {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// The CRC32 of zip and 7-Zip (reflected, polynomial 0xEDB88320).
struct TCrc32Table {
    quint32 Entries[256] = {};
    // Built at compile time: each entry is its byte shifted through eight rounds of the reflected
    // polynomial. For example, 128 is shifted down to 1 in seven rounds, and the eighth round
    // gives 0xEDB88320; entry 0 stays 0.
    constexpr TCrc32Table() {
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            Entries[i] = c;
        }
    }
};
constexpr TCrc32Table kCrc32Table;

} // namespace

bool InstallerFiles::IsBusyError(int code) {
    // EACCES and EPERM count as busy too, so RenameFolder retries a permission error before it
    // raises.
    return code == EACCES || code == EPERM || code == EBUSY || code == ETXTBSY;
}

bool InstallerFiles::Exists(const QString& path) {
    // exists() follows links, so a link that leads nowhere reads as absent; isSymLink catches it.
    return QFileInfo(path).exists() || QFileInfo(path).isSymLink();
}

void InstallerFiles::SyncFolder(const QString& folder) {
    const TUniqueFd fd(
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.Valid()) {
        if (errno == ENOENT || errno == ENOTDIR)
            return;
        RaiseLastOSError(folder);
    }
    // EINVAL is the file system refusing to sync folders, which is treated as nothing to do.
    if (::fsync(fd.Get()) != 0 && errno != EINVAL)
        RaiseLastOSError(folder);
}

void InstallerFiles::SyncFile(const QString& path) {
    const TUniqueFd fd = OpenForSync(path, false);
    // A missing file or a link gives an invalid descriptor and is skipped silently.
    if (fd.Valid() && ::fsync(fd.Get()) != 0)
        RaiseLastOSError(path);
}

void InstallerFiles::RemoveFolder(const QString& folder) {
    if (!Exists(folder))
        return;
    // A link to a folder is deleted as a file, so removeRecursively never walks into its target.
    if (QFileInfo(folder).isSymLink() || !QFileInfo(folder).isDir()) {
        TFileUtils::DeleteFile(folder);
        return;
    }
    if (!QDir(folder).removeRecursively())
        throw ECustom(FixArticle(Format(QStringLiteral("A(z) %s mappa nem törölhető."),
                                        {QDir::toNativeSeparators(folder)})),
                      FixArticle(Format(QStringLiteral("A(z) %s mappa nem törölhető, lehet, hogy "
                                                       "egy program használja a fájljait."),
                                        {QDir::toNativeSeparators(folder)})));
}

void InstallerFiles::RenameFolder(const QString& source, const QString& dest, TSync sync) {
    // At most three attempts: two one-second waits, then the third busy failure raises.
    for (int attempt = 1;; ++attempt) {
        if (::rename(QFile::encodeName(source).constData(), QFile::encodeName(dest).constData()) ==
            0)
            break;
        // errno is saved before msleep or the test can overwrite it.
        const int code = errno;
        if (!IsBusyError(code) || attempt >= 3)
            RaiseLastOSError(source, code);
        QThread::msleep(1000);
    }
    if (sync == TSync::Now)
        SyncFolder(QFileInfo(dest).path());
}

void InstallerFiles::RenameOver(const QString& source, const QString& target) {
    if (::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) != 0)
        RaiseLastOSError(target);
}

void InstallerFiles::RemoveFile(const QString& path) {
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
        RaiseLastOSError(path);
}

int InstallerFiles::DeleteTreeAt(int parent, const char* name) {
    if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT)
        return 0;
    // unlinkat on a folder fails with EISDIR or, on some systems, EPERM; only those lead on to
    // emptying it.
    if (errno != EISDIR && errno != EPERM)
        return errno;
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    TUniqueFd fd(::openat(parent, name, flags));
    // A folder without read permission fails with EACCES; its owner is given rwx and the open is
    // tried once more.
    if (!fd.Valid() && errno == EACCES && ::fchmodat(parent, name, S_IRWXU, 0) == 0)
        fd = TUniqueFd(::openat(parent, name, flags));
    if (!fd.Valid())
        return errno == ENOENT ? 0 : errno;
    // A folder the archive made read-only is still ours to empty.
    struct stat info {};
    // Owner rwx is added, keeping the other mode bits, so entries can be listed and unlinked.
    if (::fstat(fd.Get(), &info) == 0 && (info.st_mode & S_IRWXU) != S_IRWXU)
        ::fchmod(fd.Get(), (info.st_mode & 07777) | S_IRWXU);
    const std::unique_ptr<DIR, TCloseDir> dir(::fdopendir(fd.Get()));
    if (!dir)
        return errno;
    // After fdopendir the stream closes the descriptor, so releasing it avoids a double close.
    fd.Release(); // the stream owns it now
    for (;;) {
        // Cleared because readdir returns null both at the end and on an error.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0)
                return errno;
            break;
        }
        if (qstrcmp(entry->d_name, ".") == 0 || qstrcmp(entry->d_name, "..") == 0)
            continue;
        // The first failing entry stops the walk and its code is returned; the entries not yet
        // reached stay. One descriptor stays open per level of depth.
        if (const int code = DeleteTreeAt(::dirfd(dir.get()), entry->d_name))
            return code;
    }
    if (::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT)
        return 0;
    return errno;
}

int InstallerFiles::DeleteTree(const QString& path) {
    const QFileInfo info(path);
    // A missing parent means nothing to delete, so the answer is 0.
    const TUniqueFd parent(
        ::open(QFile::encodeName(info.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.Valid())
        return errno == ENOENT ? 0 : errno;
    return DeleteTreeAt(parent.Get(), QFile::encodeName(info.fileName()).constData());
}

void InstallerFiles::StartWriteBack(const QString& folder) {
    ForEachBelow(folder, [](const QString& path, bool isDir) {
        if (isDir)
            return;
        const TUniqueFd fd = OpenForSync(path, false);
        if (fd.Valid())
            ::sync_file_range(fd.Get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    });
}

void InstallerFiles::FlushFolder(const QString& folder, const std::function<void()>& written) {
    // The files are written out together and waited for; then one sync of
    // their file system makes them and the folders durable with a single
    // commit of its journal and a single flush of the disk's cache (a sync
    // of each file would pay both for every file). What else waits to be
    // written on that file system goes with it.
    StartWriteBack(folder);
    // The second pass waits on each file; because every write was started first, they overlap.
    ForEachBelow(folder, [](const QString& path, bool isDir) {
        if (isDir)
            return;
        const TUniqueFd fd = OpenForSync(path, false);
        if (fd.Valid())
            ::sync_file_range(fd.Get(), 0, 0,
                              SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                  SYNC_FILE_RANGE_WAIT_AFTER);
    });
    if (written)
        written();
    const TUniqueFd fd = OpenForSync(folder, true);
    // syncfs through the folder's descriptor syncs its whole file system, folder entries included.
    if (!fd.Valid() || ::syncfs(fd.Get()) != 0)
        RaiseLastOSError(folder);
}

quint32 InstallerFiles::Crc32(quint32 crc, const char* data, qint64 size) {
    // The inversion on entry and exit lets calls be chained: Crc32 of b, started from Crc32 of a,
    // equals the CRC of a followed by b, as FileMatches uses; nothing from crc 0 gives 0.
    quint32 c = ~crc;
    const auto* p = reinterpret_cast<const uchar*>(data);
    for (qint64 i = 0; i < size; ++i)
        c = kCrc32Table.Entries[(c ^ p[i]) & 0xFFu] ^ (c >> 8);
    return ~c;
}

quint32 InstallerFiles::Crc32Of(const QByteArray& data) {
    return Crc32(0, data.constData(), data.size());
}

bool InstallerFiles::FileMatches(const QString& path, qint64 size, bool hasCrc, quint32 crc) {
    const QFileInfo info(path);
    // The size is checked first, so a wrong size never costs a read.
    if (info.isSymLink() || !info.isFile() || info.size() != size)
        return false;
    if (!hasCrc)
        return true;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    quint32 c = 0;
    QByteArray buffer(1024 * 1024, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const qint64 n = file.read(buffer.data(), buffer.size());
        if (n < 0)
            return false;
        if (n == 0)
            break;
        total += n;
        c = Crc32(c, buffer.constData(), n);
    }
    // total is compared too, since the file may have changed after its size was read.
    return total == size && c == crc;
}
