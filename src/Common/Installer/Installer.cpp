#include "Common/Installer/Installer.h"

#include "Common/Config/Config.h"
#include "Common/Error/CustomException.h"
#include "Common/Files/FileStreams.h"
#include "Common/Files/FileUtils.h"
#include "Common/Util/Finally.h"
#include "Common/Util/StrUtilsEx.h"
#include "Platform/Archive/SevenZip.h"
#include "Platform/Runtime/UniqueFd.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QSet>
#include <QThread>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool IsBusyError(int code) {
    return code == EACCES || code == EPERM || code == EBUSY || code == ETXTBSY;
}

bool Exists(const QString& path) {
    return QFileInfo(path).exists() || QFileInfo(path).isSymLink();
}

// Makes the renames in a folder durable.
void SyncFolder(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// The regular files and the folders below folder (links are not followed).
template <typename TVisit> void ForEachBelow(const QString& folder, TVisit visit) {
    QDirIterator it(folder,
                    QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isSymLink() || (!info.isFile() && !info.isDir()))
            continue;
        visit(info.filePath(), info.isDir());
    }
}

TUniqueFd OpenForSync(const QString& path, bool isDir) {
    return TUniqueFd(::open(QFile::encodeName(path).constData(),
                            O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (isDir ? O_DIRECTORY : 0)));
}

void RemoveFolder(const QString& folder) {
    if (!Exists(folder))
        return;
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

// Folders move by renames within their parent folder; a busy one is tried
// three times one second apart, as files are. The rename is made durable
// unless the caller syncs the parent folder itself after several renames.
enum class TSync { Now, ByCaller };
void RenameFolder(const QString& source, const QString& dest, TSync sync = TSync::Now) {
    for (int attempt = 1;; ++attempt) {
        if (::rename(QFile::encodeName(source).constData(), QFile::encodeName(dest).constData()) ==
            0)
            break;
        const int code = errno;
        if (!IsBusyError(code) || attempt >= 3)
            RaiseLastOSError(source, code);
        QThread::msleep(1000);
    }
    if (sync == TSync::Now)
        SyncFolder(QFileInfo(dest).path());
}

QString Sibling(const QString& targetFolder, const char* suffix) {
    const QFileInfo info(QDir::cleanPath(targetFolder));
    return info.path() + QStringLiteral("/.") + info.fileName() + QLatin1String(suffix);
}

// ---- the discard folder

constexpr char kDiscardFolderName[] = ".tvdiscard";

struct TCloseDir {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Deletes the entry "name" of the open folder "parent" with everything
// below it, links not followed. What is already gone is no error: a
// recovery and a background deletion may meet in the discard folder.
// Answers 0 or the errno value.
int DeleteTreeAt(int parent, const char* name) {
    if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT)
        return 0;
    if (errno != EISDIR && errno != EPERM)
        return errno;
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    TUniqueFd fd(::openat(parent, name, flags));
    if (!fd.Valid() && errno == EACCES && ::fchmodat(parent, name, S_IRWXU, 0) == 0)
        fd = TUniqueFd(::openat(parent, name, flags));
    if (!fd.Valid())
        return errno == ENOENT ? 0 : errno;
    // A folder the archive made read-only is still ours to empty.
    struct stat info {};
    if (::fstat(fd.Get(), &info) == 0 && (info.st_mode & S_IRWXU) != S_IRWXU)
        ::fchmod(fd.Get(), (info.st_mode & 07777) | S_IRWXU);
    const std::unique_ptr<DIR, TCloseDir> dir(::fdopendir(fd.Get()));
    if (!dir)
        return errno;
    fd.Release(); // the stream owns it now
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0)
                return errno;
            break;
        }
        if (qstrcmp(entry->d_name, ".") == 0 || qstrcmp(entry->d_name, "..") == 0)
            continue;
        if (const int code = DeleteTreeAt(::dirfd(dir.get()), entry->d_name))
            return code;
    }
    if (::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT)
        return 0;
    return errno;
}

// Deletes a folder of the discard folder, and the discard folder itself
// once it is empty; answers 0 or the errno value.
int DeleteDiscarded(const QString& folder) {
    const QFileInfo info(folder);
    int code = 0;
    {
        const TUniqueFd parent(
            ::open(QFile::encodeName(info.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!parent.Valid())
            return errno == ENOENT ? 0 : errno;
        code = DeleteTreeAt(parent.Get(), QFile::encodeName(info.fileName()).constData());
    }
    // Another deletion may still be at work in it: then it stays. (Runs on
    // the deleting thread: the folder is known by its name, not asked of
    // the configuration.)
    if (code == 0 && QFileInfo(info.path()).fileName() == QLatin1String(kDiscardFolderName))
        ::rmdir(QFile::encodeName(info.path()).constData());
    return code;
}

// Moves a folder into the discard folder under a name of its own; answers
// its new path, or empty when it cannot go there (another file system):
// then it stays where it is. The caller makes the move durable by syncing
// both folders (DiscardFolder and its parent).
QString UniqueDiscardPath() {
    return InstallerJournal::DiscardFolder() + QUuid::createUuid().toString(QUuid::Id128);
}

QString MoveIntoDiscardFolder(const QString& folder, QString dest = QString()) {
    const QString discard = InstallerJournal::DiscardFolder();
    if (dest.isEmpty())
        dest = UniqueDiscardPath();
    const QByteArray source = QFile::encodeName(folder);
    // A deletion that just ended may take the empty discard folder away
    // between its creation and the move: then it is made again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (::mkdir(QFile::encodeName(discard).constData(), S_IRWXU) != 0 && errno != EEXIST)
            return QString();
        if (::rename(source.constData(), QFile::encodeName(dest).constData()) == 0)
            return dest;
        if (errno != ENOENT || !Exists(folder))
            return QString();
    }
    return QString();
}

// The files of an unpacked folder whose size the archive's listing gives
// and the disk confirms (a later entry of the same path wins, as in the
// unpack).
QList<TManifestEntry> ManifestOf(const QString& folder, const QList<TArchiveEntry>& entries) {
    QHash<QString, const TArchiveEntry*> byPath;
    QStringList order;
    for (const TArchiveEntry& entry : entries) {
        const QString path = QDir::cleanPath(entry.Path);
        if (!byPath.contains(path))
            order << path;
        byPath.insert(path, &entry);
    }
    QList<TManifestEntry> manifest;
    for (const QString& path : std::as_const(order)) {
        const TArchiveEntry& entry = *byPath.value(path);
        if (entry.IsFolder || entry.IsSymLink || entry.IsHardLink || entry.IsSpecial)
            continue;
        const QFileInfo info(folder + u'/' + path);
        if (info.isSymLink() || !info.isFile() || info.size() != entry.Size)
            continue;
        manifest.append({path, entry.Size, entry.HasCrc, entry.Crc});
    }
    return manifest;
}

// ---- where package files may go

// Package files live inside the downloaded-files folder and nowhere else;
// its discard folder, whose content is deleted, is no place for them.
bool IsInsideDownloadedFiles(const QString& path) {
    const QString discard = InstallerJournal::DiscardFolder();
    return TFileUtils::IsStrictlyInside(path,
                                        PathHelper().GetPath(TPathHelper::piDownloadedFiles)) &&
           !TFileUtils::IsStrictlyInside(path, discard) &&
           TFileUtils::ResolveExistingPart(path) != TFileUtils::ResolveExistingPart(discard);
}

// "what" completes "nem lehet ...": telepíteni, eltávolítani, kibontani.
void CheckFileTarget(const QString& path, const QString& fileName, const QString& what) {
    if (IsInsideDownloadedFiles(path))
        return;
    throw ECustom(QStringLiteral("Hibás csomag."),
                  FixArticle(Format(QStringLiteral("A(z) %s fájl célhelye (%s) nincs a letöltött "
                                                   "csomagok mappáján belül, nem lehet %s."),
                                    {fileName, QDir::toNativeSeparators(path), what})));
}

// An archive replaces its whole folder, which must be a folder of its own
// inside the downloaded-files folder.
void CheckArchiveFolder(const QString& folder, const QString& fileName, const QString& what) {
    if (IsInsideDownloadedFiles(folder))
        return;
    const bool isBase =
        TFileUtils::ResolveExistingPart(folder) ==
        TFileUtils::ResolveExistingPart(PathHelper().GetPath(TPathHelper::piDownloadedFiles));
    if (isBase || QDir::cleanPath(folder) == QLatin1String("/"))
        throw ECustom(QStringLiteral("Hibás csomag."),
                      FixArticle(Format(QStringLiteral("A(z) %s tömörített fájlnak nincs saját "
                                                       "mappája, nem lehet %s."),
                                        {fileName, what})));
    throw ECustom(QStringLiteral("Hibás csomag."),
                  FixArticle(Format(QStringLiteral("A(z) %s tömörített fájl mappája (%s) nincs a "
                                                   "letöltött csomagok mappáján belül, nem lehet "
                                                   "%s."),
                                    {fileName, QDir::toNativeSeparators(folder), what})));
}

// ---- journal of folder swaps and removals

enum class TJournalKind { Swap, RemovePrepared, RemoveCommitted };

QString JournalFile(const QString& targetFolder) {
    const QByteArray key =
        QCryptographicHash::hash(QDir::cleanPath(targetFolder).toUtf8(), QCryptographicHash::Md5);
    return InstallerJournal::JournalFolder() + QString::fromLatin1(key.toHex()) +
           QStringLiteral(".journal");
}

void WriteJournal(const QString& targetFolder, TJournalKind kind) {
    TFileUtils::CreateDirectory(InstallerJournal::JournalFolder());
    QSaveFile file(JournalFile(targetFolder));
    TFileUtils::OpenPrivateSaveFile(file);
    const char* kindText = kind == TJournalKind::Swap             ? "swap"
                           : kind == TJournalKind::RemovePrepared ? "remove"
                                                                  : "removed";
    const QByteArray text =
        QByteArray(kindText) + '\n' + QDir::cleanPath(targetFolder).toUtf8() + '\n';
    if (file.write(text) != text.size())
        RaiseLastOSError(file.fileName());
    TFileUtils::CommitSaveFile(file);
    SyncFolder(InstallerJournal::JournalFolder());
}

void RemoveJournal(const QString& targetFolder) {
    const QString name = JournalFile(targetFolder);
    if (QFile::exists(name) && !QFile::remove(name))
        RaiseLastOSError(name);
}

// Brings one target folder to a whole state after an interrupted step.
void RecoverTarget(const QString& targetFolder, TJournalKind kind) {
    const QString newFolder = InstallerJournal::NewFolderOf(targetFolder);
    const QString oldFolder = InstallerJournal::OldFolderOf(targetFolder);
    const QString removed = InstallerJournal::RemovedFolderOf(targetFolder);
    switch (kind) {
    case TJournalKind::Swap:
        // The new folder is complete before the journal is written; while it
        // is still there, the swap has not happened: keep the old version.
        if (Exists(newFolder)) {
            if (!Exists(targetFolder) && Exists(oldFolder))
                RenameFolder(oldFolder, targetFolder);
            RemoveFolder(newFolder);
        } else if (!Exists(targetFolder) && Exists(oldFolder)) {
            RenameFolder(oldFolder, targetFolder);
        }
        RemoveFolder(oldFolder);
        break;
    case TJournalKind::RemovePrepared:
        if (Exists(removed)) {
            if (!Exists(targetFolder))
                RenameFolder(removed, targetFolder);
            else
                RemoveFolder(removed);
        }
        break;
    case TJournalKind::RemoveCommitted:
        RemoveFolder(removed);
        break;
    }
    RemoveJournal(targetFolder);
}

// ---- journal of staged-file commits
//
// "files-prepare" and then "files-commit", each followed by the targets, one
// a line; the new content of each waits beside it under NewFileOf. The
// journal is rewritten as "files-commit" once every new file is in place
// beside its target: from then on the commit is finished, before that it is
// undone.

QString NewFileOf(const QString& target) {
    return target + QStringLiteral(".tvnew");
}

void WriteFilesJournal(const QString& journal, const char* kind, const QStringList& targets) {
    QSaveFile file(journal);
    TFileUtils::OpenPrivateSaveFile(file);
    QByteArray text = QByteArray(kind) + '\n';
    for (const QString& target : targets)
        text += target.toUtf8() + '\n';
    if (file.write(text) != text.size())
        RaiseLastOSError(journal);
    TFileUtils::CommitSaveFile(file);
    SyncFolder(InstallerJournal::JournalFolder());
}

void RenameOver(const QString& source, const QString& target) {
    if (::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) != 0)
        RaiseLastOSError(target);
}

// A folder swapped in with the staged files: its new version waits beside
// it; once committed, the old one is set aside, the new one moved in and
// the old one deleted. Undone, the new version is deleted.
void RecoverStagedFolder(const QString& folder, bool committed) {
    const QString newFolder = InstallerJournal::NewFolderOf(folder);
    const QString oldFolder = InstallerJournal::OldFolderOf(folder);
    if (committed && Exists(newFolder)) {
        if (Exists(folder)) {
            // Not set aside yet: an old copy there is left from before.
            RemoveFolder(oldFolder);
            RenameFolder(folder, oldFolder, TSync::ByCaller);
        }
        RenameFolder(newFolder, folder, TSync::ByCaller);
    } else if (!committed) {
        RemoveFolder(newFolder);
    }
    if (!Exists(folder) && Exists(oldFolder))
        RenameFolder(oldFolder, folder, TSync::ByCaller);
    SyncFolder(QFileInfo(folder).path());
    RemoveFolder(oldFolder);
}

void RecoverStagedFiles(const QList<QByteArray>& lines, bool committed) {
    QSet<QString> folders;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString target = QString::fromUtf8(lines.at(i));
        if (!target.startsWith(u'/'))
            continue;
        if (target.endsWith(u'/')) {
            RecoverStagedFolder(QDir::cleanPath(target), committed);
            continue;
        }
        const QString beside = NewFileOf(target);
        if (!Exists(beside))
            continue;
        if (committed)
            RenameOver(beside, target);
        else
            QFile::remove(beside);
        folders.insert(QFileInfo(target).path());
    }
    for (const QString& folder : folders)
        SyncFolder(folder);
}

// Tells a step to the caller's handler, if any.
void Tell(const TInstallOps::TStep& step, const char* name) {
    if (step)
        step(name);
}

// The same on a background thread, where nothing may escape.
void TellQuietly(const TInstallOps::TStep& step, const char* name) {
    try {
        Tell(step, name);
    } catch (...) {
    }
}

// ---- settling a commit
//
// A commit whose new content is not durable yet is journaled as
// "files-settle": the targets (as in "files-commit"), then where the old
// versions are kept and what the new content must be:
//   "old" TAB file             the file's old version is kept beside it
//   "keep" TAB folder TAB path the folder's old version goes to path (in the
//                              discard folder; empty: it stays beside it)
//   "size" TAB file TAB size TAB crc
//   "entry" TAB folder TAB size TAB crc TAB relative path
// (paths percent-encoded, crc in hex or empty). Once the new content is
// durable the journal becomes a plain "files-commit" and the old versions
// go. A recovery that finds the new content damaged rewrites it as
// "files-rollback" before it puts the old versions back, so that a crash
// in the middle of that goes on with the roll-back.

QString OldFileOf(const QString& target) {
    return target + QStringLiteral(".tvold");
}

// The CRC32 of zip and 7-Zip (reflected, polynomial 0xEDB88320).
struct TCrc32Table {
    quint32 Entries[256] = {};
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

// The CRC32 of what crc was taken of, followed by the size bytes at data
// (crc 0 for nothing before).
quint32 Crc32(quint32 crc, const char* data, qint64 size) {
    quint32 c = ~crc;
    const auto* p = reinterpret_cast<const uchar*>(data);
    for (qint64 i = 0; i < size; ++i)
        c = kCrc32Table.Entries[(c ^ p[i]) & 0xFFu] ^ (c >> 8);
    return ~c;
}

// Whether the file is a regular file of that size and, when crc is given,
// of that CRC32.
bool FileMatches(const QString& path, qint64 size, bool hasCrc, quint32 crc) {
    const QFileInfo info(path);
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
    return total == size && c == crc;
}

quint32 Crc32Of(const QByteArray& data) {
    return Crc32(0, data.constData(), data.size());
}

QByteArray Encoded(const QString& text) {
    return QUrl::toPercentEncoding(text);
}

QString Decoded(const QByteArray& text) {
    return QString::fromUtf8(QByteArray::fromPercentEncoding(text));
}

QByteArray CrcText(bool hasCrc, quint32 crc) {
    return hasCrc ? QByteArray::number(crc, 16).rightJustified(8, '0') : QByteArray();
}

struct TCommitJournal {
    QByteArray Kind;
    QStringList Files;
    // Cleaned, without a trailing "/".
    QStringList Folders;
    QSet<QString> FilesWithOld;
    // Folders that had an old version: where it goes in the discard folder.
    QHash<QString, QString> KeptFolders;
    QHash<QString, TManifestEntry> FileSums;
    QHash<QString, QList<TManifestEntry>> Manifests;

    // The journal's targets: the files, then the folders with a "/".
    QStringList Targets() const {
        QStringList targets = Files;
        for (const QString& folder : Folders)
            targets << folder + u'/';
        return targets;
    }

    QByteArray Text(const QByteArray& kind) const {
        QByteArray text = kind + '\n';
        for (const QString& target : Targets())
            text += target.toUtf8() + '\n';
        for (const QString& file : Files)
            if (FilesWithOld.contains(file))
                text += "old\t" + Encoded(file) + '\n';
        for (const QString& folder : Folders) {
            if (KeptFolders.contains(folder))
                text +=
                    "keep\t" + Encoded(folder) + '\t' + Encoded(KeptFolders.value(folder)) + '\n';
        }
        for (const QString& file : Files) {
            const auto it = FileSums.constFind(file);
            if (it != FileSums.cend())
                text += "size\t" + Encoded(file) + '\t' + QByteArray::number(it->Size) + '\t' +
                        CrcText(it->HasCrc, it->Crc) + '\n';
        }
        for (const QString& folder : Folders) {
            const QByteArray name = Encoded(folder);
            for (const TManifestEntry& entry : Manifests.value(folder))
                text += "entry\t" + name + '\t' + QByteArray::number(entry.Size) + '\t' +
                        CrcText(entry.HasCrc, entry.Crc) + '\t' + Encoded(entry.Path) + '\n';
        }
        return text;
    }

    static TCommitJournal Parse(const QList<QByteArray>& lines) {
        TCommitJournal journal;
        journal.Kind = lines.value(0);
        const auto sumOf = [](const QByteArray& size, const QByteArray& crc) {
            TManifestEntry entry;
            entry.Size = size.toLongLong();
            bool ok = false;
            entry.Crc = crc.toUInt(&ok, 16);
            entry.HasCrc = ok && !crc.isEmpty();
            return entry;
        };
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray& line = lines.at(i);
            if (line.startsWith('/')) {
                const QString target = QString::fromUtf8(line);
                if (target.endsWith(u'/'))
                    journal.Folders << QDir::cleanPath(target);
                else
                    journal.Files << target;
                continue;
            }
            const QList<QByteArray> parts = line.split('\t');
            const QByteArray& key = parts.value(0);
            if (key == "old" && parts.size() == 2) {
                journal.FilesWithOld.insert(Decoded(parts.at(1)));
            } else if (key == "keep" && parts.size() == 3) {
                journal.KeptFolders.insert(Decoded(parts.at(1)), Decoded(parts.at(2)));
            } else if (key == "size" && parts.size() == 4) {
                journal.FileSums.insert(Decoded(parts.at(1)), sumOf(parts.at(2), parts.at(3)));
            } else if (key == "entry" && parts.size() == 5) {
                TManifestEntry entry = sumOf(parts.at(2), parts.at(3));
                entry.Path = Decoded(parts.at(4));
                journal.Manifests[Decoded(parts.at(1))].append(entry);
            }
        }
        return journal;
    }
};

// (Runs on the settling thread too: the journal's folder is known by the
// journal's name, not asked of the configuration.)
void WriteJournalText(const QString& journal, const QByteArray& text) {
    QSaveFile file(journal);
    TFileUtils::OpenPrivateSaveFile(file);
    if (file.write(text) != text.size())
        RaiseLastOSError(journal);
    TFileUtils::CommitSaveFile(file);
    SyncFolder(QFileInfo(journal).path());
}

// Where the new content of a target is: still beside it, or in its place.
QString NewFileAt(const QString& file) {
    return Exists(NewFileOf(file)) ? NewFileOf(file) : file;
}

QString NewFolderAt(const QString& folder) {
    const QString beside = InstallerJournal::NewFolderOf(folder);
    return Exists(beside) ? beside : folder;
}

bool NewContentIntact(const TCommitJournal& journal) {
    for (const QString& folder : journal.Folders) {
        const QString at = NewFolderAt(folder);
        if (QFileInfo(at).isSymLink() || !QFileInfo(at).isDir())
            return false;
        for (const TManifestEntry& entry : journal.Manifests.value(folder))
            if (!FileMatches(at + u'/' + entry.Path, entry.Size, entry.HasCrc, entry.Crc))
                return false;
    }
    for (auto it = journal.FileSums.cbegin(); it != journal.FileSums.cend(); ++it)
        if (!FileMatches(NewFileAt(it.key()), it->Size, it->HasCrc, it->Crc))
            return false;
    return true;
}

void SyncFile(const QString& path) {
    const TUniqueFd fd = OpenForSync(path, false);
    if (fd.Valid() && ::fsync(fd.Get()) != 0)
        RaiseLastOSError(path);
}

// Makes the new content durable where it is now. Once the commit has
// swapped it in (its settle), it is in the targets' places: what waits
// beside them then belongs to a later install.
void MakeNewContentDurable(const TCommitJournal& journal, bool swapped) {
    for (const QString& folder : journal.Folders)
        InstallerJournal::FlushFolder(swapped ? folder : NewFolderAt(folder));
    for (const QString& file : journal.Files)
        SyncFile(swapped ? file : NewFileAt(file));
}

// The old versions of files, kept beside them, go.
void RemoveOldFiles(const QStringList& files) {
    QSet<QString> parents;
    for (const QString& file : files) {
        const QString old = OldFileOf(file);
        if (Exists(old)) {
            TFileUtils::DeleteFile(old);
            parents.insert(QFileInfo(file).path());
        }
    }
    for (const QString& parent : parents)
        SyncFolder(parent);
}

// Puts the old versions back over the new ones. Every step can be repeated:
// the journal tells which targets had an old version.
void RollBackSettle(const TCommitJournal& journal, const TInstallOps::TStep& step) {
    QSet<QString> parents;
    for (const QString& file : journal.Files) {
        if (Exists(NewFileOf(file)))
            TFileUtils::DeleteFile(NewFileOf(file));
        if (journal.FilesWithOld.contains(file)) {
            if (Exists(OldFileOf(file)))
                RenameOver(OldFileOf(file), file);
        } else if (Exists(file)) {
            TFileUtils::DeleteFile(file);
        }
        parents.insert(QFileInfo(file).path());
        Tell(step, "restored");
    }
    const auto discardNow = [](const QString& folder) {
        if (MoveIntoDiscardFolder(folder).isEmpty())
            RemoveFolder(folder);
    };
    for (const QString& folder : journal.Folders) {
        const QString beside = InstallerJournal::NewFolderOf(folder);
        if (Exists(beside))
            discardNow(beside);
        if (journal.KeptFolders.contains(folder)) {
            const QString keptAt = journal.KeptFolders.value(folder);
            const QString aside = InstallerJournal::OldFolderOf(folder);
            const QString old = Exists(aside)                         ? aside
                                : !keptAt.isEmpty() && Exists(keptAt) ? keptAt
                                                                      : QString();
            // No old version anywhere else: it is in its place already.
            if (!old.isEmpty()) {
                if (Exists(folder)) {
                    discardNow(folder);
                    Tell(step, "new-out");
                }
                RenameFolder(old, folder, TSync::ByCaller);
            }
        } else if (Exists(folder)) {
            discardNow(folder);
        }
        parents.insert(QFileInfo(folder).path());
        Tell(step, "restored");
    }
    const QString discard = QDir::cleanPath(InstallerJournal::DiscardFolder());
    if (Exists(discard)) {
        parents.insert(discard);
        parents.insert(QFileInfo(discard).path());
    }
    for (const QString& parent : parents)
        SyncFolder(parent);
}

// Finishes a commit whose new content is durable: what is left of the
// moves, then the old versions go (the old folders from the discard folder
// later, by whoever empties it).
void FinishSettled(const TCommitJournal& journal) {
    QList<QByteArray> lines{QByteArray("files-commit")};
    for (const QString& target : journal.Targets())
        lines << target.toUtf8();
    RecoverStagedFiles(lines, true);
    RemoveOldFiles(journal.Files);
}

// A commit that was not settled: kept when its new content is intact
// (made durable, then finished), undone otherwise; answers whether it was
// kept.
bool RecoverUnsettled(const QString& journalFile, const TCommitJournal& journal,
                      const TInstallOps::TStep& step = {}) {
    if (journal.Kind == "files-settle" && NewContentIntact(journal)) {
        MakeNewContentDurable(journal, false);
        WriteJournalText(journalFile, journal.Text("files-commit"));
        Tell(step, "finishing");
        FinishSettled(journal);
        QFile::remove(journalFile);
        return true;
    }
    if (journal.Kind != "files-rollback")
        WriteJournalText(journalFile, journal.Text("files-rollback"));
    Tell(step, "rolling-back");
    RollBackSettle(journal, step);
    QFile::remove(journalFile);
    return false;
}

// Makes a swapped-in commit durable and gives up its old versions (the
// old folders to the discarder); raises when the disk refuses, leaving the
// journal as it was.
void SettleSwapped(const TCommitJournal& journal, const QString& journalFile,
                   const TInstallOps::TStep& step, TFolderDiscarder& discarder) {
    MakeNewContentDurable(journal, true);
    // From here on nothing needs the old versions: a crash leaves a commit
    // that the next start finishes.
    WriteJournalText(journalFile, journal.Text("files-commit"));
    RemoveOldFiles(journal.Files);
    QFile::remove(journalFile);
    TellQuietly(step, "settled");
    for (const QString& folder : journal.Folders) {
        if (!journal.KeptFolders.contains(folder))
            continue;
        const QString keptAt = journal.KeptFolders.value(folder);
        if (!keptAt.isEmpty() && Exists(keptAt)) {
            discarder.Discard(keptAt, step);
            continue;
        }
        try {
            RemoveFolder(InstallerJournal::OldFolderOf(folder));
        } catch (const std::exception& e) {
            qWarning("%s: %s", qPrintable(folder), e.what());
        }
        TellQuietly(step, "deleted");
    }
}

// The settle of a commit, on the discarder's settling thread.
void Settle(const TCommitJournal& journal, const QStringList& leftovers, const QString& journalFile,
            const TInstallOps::TStep& step, TFolderDiscarder& discarder) {
    TellQuietly(step, "settling");
    // What is deleted now is not written out.
    for (const QString& leftover : leftovers)
        if (const int code = DeleteDiscarded(leftover))
            qWarning("%s: %s", qPrintable(leftover), std::strerror(code));
    try {
        SettleSwapped(journal, journalFile, step, discarder);
    } catch (const std::exception& e) {
        // The journal stays: the next commit tries again, or else the next
        // start keeps or undoes the commit.
        qWarning("%s: %s", qPrintable(journalFile), e.what());
        discarder.SettleFailed(journalFile);
    }
}

// A journal's lines; none when it is gone.
std::optional<QList<QByteArray>> ReadJournal(const QString& journalFile) {
    QFile file(journalFile);
    if (!file.open(QIODevice::ReadOnly)) {
        if (!file.exists())
            return std::nullopt;
        RaiseLastOSError(journalFile);
    }
    return file.readAll().split('\n');
}

// Finishes or undoes what one journal names; answers false for a journal
// that tells nothing (dropped).
bool RecoverJournal(const QString& journalFile, const TInstallOps::TStep& step) {
    const std::optional<QList<QByteArray>> read = ReadJournal(journalFile);
    if (!read)
        return false;
    const QList<QByteArray>& lines = *read;
    const QString target = lines.size() > 1 ? QString::fromUtf8(lines.at(1)) : QString();
    const QByteArray kind = lines.value(0);
    if (target.isEmpty() || !target.startsWith(u'/')) {
        // A journal that cannot be read tells nothing; drop it.
        QFile::remove(journalFile);
        return false;
    }
    if (kind == "files-prepare" || kind == "files-commit") {
        RecoverStagedFiles(lines, kind == "files-commit");
        // Old versions kept beside their files are not needed: the commit
        // was undone before anything moved, or it is settled.
        RemoveOldFiles(TCommitJournal::Parse(lines).Files);
        QFile::remove(journalFile);
        return true;
    }
    if (kind == "files-settle" || kind == "files-rollback") {
        RecoverUnsettled(journalFile, TCommitJournal::Parse(lines), step);
        return true;
    }
    RecoverTarget(target, kind == "swap"     ? TJournalKind::Swap
                          : kind == "remove" ? TJournalKind::RemovePrepared
                                             : TJournalKind::RemoveCommitted);
    return true;
}

} // namespace

// ---- InstallerJournal

QString InstallerJournal::NewFolderOf(const QString& targetFolder) {
    return Sibling(targetFolder, ".tvnew");
}

QString InstallerJournal::OldFolderOf(const QString& targetFolder) {
    return Sibling(targetFolder, ".tvold");
}

QString InstallerJournal::RemovedFolderOf(const QString& targetFolder) {
    return Sibling(targetFolder, ".tvdel");
}

QString InstallerJournal::JournalFolder() {
    return PathHelper().GetPath(TPathHelper::piLocalAppData) + QStringLiteral("Pending/");
}

QString InstallerJournal::DiscardFolder() {
    return PathHelper().GetPath(TPathHelper::piDownloadedFiles) +
           QLatin1String(kDiscardFolderName) + QLatin1Char('/');
}

void InstallerJournal::StartWriteBack(const QString& folder) {
    ForEachBelow(folder, [](const QString& path, bool isDir) {
        if (isDir)
            return;
        const TUniqueFd fd = OpenForSync(path, false);
        if (fd.Valid())
            ::sync_file_range(fd.Get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    });
}

void InstallerJournal::FlushFolder(const QString& folder, const std::function<void()>& written) {
    // The files are written out together and waited for; then one sync of
    // their file system makes them and the folders durable with a single
    // commit of its journal and a single flush of the disk's cache (a sync
    // of each file would pay both for every file). What else waits to be
    // written on that file system goes with it.
    StartWriteBack(folder);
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
    if (!fd.Valid() || ::syncfs(fd.Get()) != 0)
        RaiseLastOSError(folder);
}

int InstallerJournal::RecoverInterruptedCommits(const TInstallOps::TStep& step) {
    const QDir dir(JournalFolder());
    int count = 0;
    std::exception_ptr first;
    const QFileInfoList journals =
        dir.exists() ? dir.entryInfoList({QStringLiteral("*.journal")}, QDir::Files, QDir::Name)
                     : QFileInfoList();
    for (const QFileInfo& info : journals) {
        try {
            if (RecoverJournal(info.filePath(), step))
                ++count;
        } catch (...) {
            if (!first)
                first = std::current_exception();
        }
    }
    // Old versions whose deletion a crash cut short: nothing in them is
    // needed any more (unless a journal that could not be recovered keeps
    // one of them there).
    const QString discard = QDir::cleanPath(DiscardFolder());
    if (Exists(discard) && !first) {
        ++count;
        const QFileInfo info(discard);
        const TUniqueFd parent(
            ::open(QFile::encodeName(info.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const int code =
            parent.Valid()
                ? DeleteTreeAt(parent.Get(), QFile::encodeName(info.fileName()).constData())
                : errno;
        if (code != 0 && !first) {
            try {
                RaiseLastOSError(discard, code);
            } catch (...) {
                first = std::current_exception();
            }
        }
    }
    if (first)
        std::rethrow_exception(first);
    return count;
}

// ---- TBackgroundQueue

TBackgroundQueue::~TBackgroundQueue() {
    {
        std::unique_lock lock(FLock);
        FChanged.wait(lock, [this] { return FQueue.empty() && !FBusy; });
        FStopping = true;
    }
    FChanged.notify_all();
    if (FThread.joinable())
        FThread.join();
}

void TBackgroundQueue::Post(std::function<void()> work, QStringList keys) {
    {
        const std::lock_guard lock(FLock);
        FQueue.push_back({std::move(work), std::move(keys)});
        if (!FThread.joinable())
            FThread = std::thread([this] { Work(); });
    }
    FChanged.notify_all();
}

void TBackgroundQueue::Wait() {
    std::unique_lock lock(FLock);
    FChanged.wait(lock, [this] { return FQueue.empty() && !FBusy; });
}

bool TBackgroundQueue::Touches(const QStringList& keys) const {
    const auto named = [&keys](const QStringList& those) {
        return std::any_of(those.cbegin(), those.cend(),
                           [&keys](const QString& key) { return keys.contains(key); });
    };
    if (FBusy && named(FBusyKeys))
        return true;
    return std::any_of(FQueue.cbegin(), FQueue.cend(),
                       [&named](const TWork& work) { return named(work.Keys); });
}

void TBackgroundQueue::WaitFor(const QStringList& keys) {
    std::unique_lock lock(FLock);
    FChanged.wait(lock, [this, &keys] { return !Touches(keys); });
}

void TBackgroundQueue::Work() {
    std::unique_lock lock(FLock);
    for (;;) {
        FChanged.wait(lock, [this] { return FStopping || !FQueue.empty(); });
        if (FQueue.empty())
            return;
        TWork work = std::move(FQueue.front());
        FQueue.pop_front();
        FBusy = true;
        FBusyKeys = work.Keys;
        lock.unlock();
        try {
            work.Run();
        } catch (const std::exception& e) {
            qWarning("%s", e.what());
        } catch (...) {
        }
        work = {};
        lock.lock();
        FBusy = false;
        FBusyKeys.clear();
        FChanged.notify_all();
    }
}

// ---- TFolderDiscarder

TFolderDiscarder::~TFolderDiscarder() {
    // The settles may still hand deletions over.
    FSettles.Wait();
    FDeletions.Wait();
}

void TFolderDiscarder::Discard(const QString& folder, TInstallOps::TStep step) {
    FDeletions.Post([folder, step = std::move(step)] {
        // Nothing may escape the thread: a deletion that fails is left in
        // the discard folder, where the next start deletes it.
        TellQuietly(step, "deleting");
        if (const int code = DeleteDiscarded(folder))
            qWarning("%s: %s", qPrintable(folder), std::strerror(code));
        TellQuietly(step, "deleted");
    });
}

void TFolderDiscarder::Settle(std::function<void()> work, const QStringList& targets) {
    FSettles.Post(std::move(work), targets);
}

void TFolderDiscarder::Wait() {
    FSettles.Wait();
    FDeletions.Wait();
}

void TFolderDiscarder::WaitForSettle(const QStringList& targets) {
    FSettles.WaitFor(targets);
}

void TFolderDiscarder::SettleFailed(const QString& journal) {
    const std::lock_guard lock(FFailedLock);
    if (!FFailedSettles.contains(journal))
        FFailedSettles << journal;
}

QStringList TFolderDiscarder::TakeFailedSettles() {
    const std::lock_guard lock(FFailedLock);
    return std::exchange(FFailedSettles, QStringList());
}

// ---- TInstaller

TInstaller::TInstaller(std::shared_ptr<TFolderDiscarder> discarder)
    : FDiscarder(std::move(discarder)) {}

// An own discarder goes with the installer and waits for its deletions.
TInstaller::~TInstaller() = default;

void TInstaller::AddItem(std::unique_ptr<TInstallItem> item) {
    TV_ASSERT(item != nullptr);
    TV_ASSERT(!Active());
    FItems.push_back(std::move(item));
}

void TInstaller::Clear() {
    TV_ASSERT(!Active());
    FItems.clear();
}

void TInstaller::InstallItems() {
    Run(dmInstall);
}

void TInstaller::RemoveItems() {
    Run(dmRemove);
}

void TInstaller::Run(TDeployMode mode) {
    TBooleanLockGuard guard(FActive);
    if (!guard.Acquired())
        return;
    std::exception_ptr error;
    try {
        FMode = mode;
        DoUpdateStart();
        try {
            if (mode == dmInstall)
                InstallAll();
            else
                RemoveAll();
        } catch (...) {
            error = std::current_exception();
            RollbackAll();
        }
    } catch (...) {
        if (!error)
            error = std::current_exception();
    }
    try {
        DoUpdateFinish();
    } catch (...) {
        if (!error)
            error = std::current_exception();
    }
    FMode = dmNone;
    if (error)
        std::rethrow_exception(error);
}

void TInstaller::DoInstallItem(TInstallItem& item) {
    DoBeforeItemStart(item);
    const TFinally finish([this, &item] { DoAfterItemFinish(item); });
    item.Install();
}

void TInstaller::DoRemoveItem(TInstallItem& item) {
    DoBeforeItemStart(item);
    const TFinally finish([this, &item] { DoAfterItemFinish(item); });
    item.Remove();
}

void TInstaller::DoBeforeItemStart(TInstallItem& item) {
    if (OnBeforeItemStart)
        OnBeforeItemStart(*this, item);
}

void TInstaller::DoAfterItemFinish(TInstallItem& item) {
    if (OnAfterItemFinish)
        OnAfterItemFinish(*this, item);
}

void TInstaller::DoUpdateStart() {
    if (OnUpdateStart)
        OnUpdateStart(*this);
}

void TInstaller::DoUpdateFinish() {
    if (OnUpdateFinish)
        OnUpdateFinish(*this);
}

void TInstaller::CommitAll() {
    if (OnCommit)
        OnCommit(*this);
    if (FMode == dmInstall)
        CommitStagedFiles();
    for (auto& item : FItems)
        item->Commit();
}

void TInstaller::CommitStagedFiles() {
    QString commitName;
    QByteArray commitContent;
    if (OnCommitFile)
        OnCommitFile(commitName, commitContent);
    // New content is made durable after the swap, in the background, unless
    // no item asks for durability at all.
    const bool settle = std::any_of(FItems.cbegin(), FItems.cend(),
                                    [](const auto& item) { return item->Durable(); });
    // What the commit touches: its files and their folders, the catalogue.
    QStringList touched;
    for (auto& item : FItems)
        if (auto* file = dynamic_cast<TPathInstaller*>(item.get()))
            touched << file->Path() << file->TargetFolder();
    if (!commitName.isEmpty())
        touched << QFileInfo(commitName).absoluteFilePath();
    // A settle still pending for one of the targets ends first: it still
    // keeps the old versions that this commit replaces.
    if (FDiscarder) {
        FDiscarder->WaitForSettle(touched);
        // A settle that failed in this run still keeps old versions that
        // this commit may replace: it is tried again first, and while the
        // disk refuses it no commit goes on top of it (the next start keeps
        // or undoes it).
        const QStringList failed = FDiscarder->TakeFailedSettles();
        for (qsizetype i = 0; i < failed.size(); ++i) {
            try {
                if (const auto lines = ReadJournal(failed.at(i)))
                    SettleSwapped(TCommitJournal::Parse(*lines), failed.at(i), {}, *FDiscarder);
            } catch (...) {
                for (qsizetype j = i; j < failed.size(); ++j)
                    FDiscarder->SettleFailed(failed.at(j));
                throw;
            }
        }
    }
    // Folders whose new version waits beside them (unpacked archives) are
    // named with a trailing "/" in the journal, files by their path.
    QStringList folders;
    std::vector<TInstallItem*> folderItems;
    const auto undoFolders = [&] {
        for (const QString& folder : folders)
            RemoveFolder(InstallerJournal::NewFolderOf(QDir::cleanPath(folder)));
    };
    try {
        for (auto& item : FItems) {
            const QString folder = item->PrepareStagedFolder();
            // Archives of one folder share its unpack: it is swapped once.
            if (!folder.isEmpty() && !folders.contains(QDir::cleanPath(folder) + u'/')) {
                folders << QDir::cleanPath(folder) + u'/';
                folderItems.push_back(item.get());
            }
        }
    } catch (...) {
        undoFolders();
        throw;
    }
    if (OnStep && !folders.isEmpty())
        OnStep("flushed");
    QStringList files;
    for (auto& item : FItems)
        if (auto* file = dynamic_cast<TPathInstaller*>(item.get()))
            if (std::find(folderItems.begin(), folderItems.end(), item.get()) == folderItems.end())
                files << file->Path();
    if (!commitName.isEmpty())
        files << QFileInfo(commitName).absoluteFilePath();
    if (files.isEmpty() && folders.isEmpty())
        return;
    // A file may not take the name under which another one waits beside its
    // target or keeps its old version there.
    const QSet<QString> named(files.cbegin(), files.cend());
    for (const QString& file : std::as_const(files)) {
        const QString clash = named.contains(NewFileOf(file))   ? NewFileOf(file)
                              : named.contains(OldFileOf(file)) ? OldFileOf(file)
                                                                : QString();
        if (clash.isEmpty())
            continue;
        undoFolders();
        throw ECustom(
            QStringLiteral("Hibás csomag."),
            FixArticle(Format(QStringLiteral("A(z) %s fájl neve ütközik egy másik fájl "
                                             "(%s) telepítés közbeni nevével, a csomag "
                                             "nem telepíthető."),
                              {QFileInfo(clash).fileName(), QFileInfo(file).fileName()})));
    }
    const QString journalFolder = InstallerJournal::JournalFolder();
    const QString journal = journalFolder + QStringLiteral("files-") +
                            QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".journal");
    QStringList prepared;
    // What the settle needs: where the old versions are kept, what the new
    // content must be.
    TCommitJournal settled;
    settled.Kind = "files-settle";
    const auto dropKeptFiles = [&settled] {
        for (const QString& file : std::as_const(settled.FilesWithOld))
            QFile::remove(OldFileOf(file));
    };
    try {
        TFileUtils::CreateDirectory(journalFolder);
        // The targets are known before anything moves: the journal names
        // them so that an interruption of the preparation is undone. Folders
        // alone need none: their new versions already wait beside them and
        // a new unpack clears what an interrupted one left.
        if (!files.isEmpty())
            WriteFilesJournal(journal, "files-prepare", files + folders);
        for (auto& item : FItems) {
            auto* file = dynamic_cast<TPathInstaller*>(item.get());
            if (file == nullptr)
                continue;
            const QString target = item->PrepareStagedFile(NewFileOf(file->Path()));
            if (!target.isEmpty()) {
                prepared << target;
                Tell(OnStep, "file-prepared");
            }
        }
        if (!commitName.isEmpty()) {
            const QString target = QFileInfo(commitName).absoluteFilePath();
            TFileUtils::CreateDirectory(QFileInfo(target).path());
            QSaveFile file(NewFileOf(target));
            TFileUtils::OpenPrivateSaveFile(file);
            if (file.write(commitContent) != commitContent.size())
                RaiseLastOSError(target);
            TFileUtils::CommitSaveFile(file);
            prepared << target;
            TManifestEntry sum;
            sum.Size = commitContent.size();
            sum.HasCrc = true;
            sum.Crc = Crc32Of(commitContent);
            settled.FileSums.insert(target, sum);
        }
        if (prepared.isEmpty() && folders.isEmpty()) {
            QFile::remove(journal);
            return;
        }
        if (settle) {
            for (const QString& target : std::as_const(prepared)) {
                settled.Files << target;
                if (!settled.FileSums.contains(target)) {
                    TManifestEntry sum;
                    sum.Size = QFileInfo(NewFileOf(target)).size();
                    settled.FileSums.insert(target, sum);
                }
                // The old version stays under a second name until the new
                // one is durable; the target's name never goes away.
                if (!QFileInfo(target).isFile() || QFileInfo(target).isSymLink())
                    continue;
                const QString old = OldFileOf(target);
                if (Exists(old))
                    TFileUtils::DeleteFile(old);
                if (::link(QFile::encodeName(target).constData(),
                           QFile::encodeName(old).constData()) != 0 &&
                    !QFile::copy(target, old))
                    RaiseLastOSError(old);
                settled.FilesWithOld.insert(target);
            }
            for (std::size_t i = 0; i < folderItems.size(); ++i) {
                const QString folder = QDir::cleanPath(folders.at(qsizetype(i)));
                settled.Folders << folder;
                settled.Manifests.insert(folder, folderItems.at(i)->StagedFolderManifest());
                if (Exists(folder))
                    settled.KeptFolders.insert(folder, UniqueDiscardPath());
            }
            QSet<QString> parents;
            for (const QString& file : std::as_const(settled.FilesWithOld))
                parents.insert(QFileInfo(file).path());
            for (const QString& parent : std::as_const(parents))
                SyncFolder(parent);
        }
        Tell(OnStep, "files-prepared");
        if (settle)
            WriteJournalText(journal, settled.Text("files-settle"));
        else
            WriteFilesJournal(journal, "files-commit", prepared + folders);
    } catch (...) {
        for (const QString& target : prepared)
            QFile::remove(NewFileOf(target));
        dropKeptFiles();
        undoFolders();
        QFile::remove(journal);
        throw;
    }
    // From here on the commit is made: what fails is finished as the next
    // start would finish it.
    Tell(OnStep, "files-committed");
    try {
        QSet<QString> parents;
        for (const QString& target : prepared) {
            RenameOver(NewFileOf(target), target);
            parents.insert(QFileInfo(target).path());
            Tell(OnStep, "file-moved");
        }
        for (qsizetype i = 0; i < folders.size(); ++i) {
            const QString folder = QDir::cleanPath(folders.at(i));
            folderItems.at(std::size_t(i))->SwapStagedFolder(settled.KeptFolders.value(folder));
            parents.insert(QFileInfo(folder).path());
            Tell(OnStep, "file-moved");
        }
        // The old folders went on into the discard folder: its entries
        // and its own entry in its parent are made durable together.
        if (!folders.isEmpty() && Exists(InstallerJournal::DiscardFolder())) {
            const QString discard = QDir::cleanPath(InstallerJournal::DiscardFolder());
            parents.insert(discard);
            parents.insert(QFileInfo(discard).path());
        }
        for (const QString& parent : parents)
            SyncFolder(parent);
        Tell(OnStep, "synced");
        if (!FDiscarder && (settle || !folders.isEmpty()))
            FDiscarder = std::make_shared<TFolderDiscarder>();
        if (settle) {
            // The settle tells its steps as the folders' items do.
            TInstallOps::TStep step = OnStep;
            for (TInstallItem* item : folderItems)
                if (auto* file = dynamic_cast<TFileInstaller*>(item); file && file->StepHandler())
                    step = file->StepHandler();
            QStringList leftovers;
            for (auto& item : FItems)
                leftovers << item->TakeLeftovers();
            TFolderDiscarder* discarder = FDiscarder.get();
            FDiscarder->Settle(
                [settled, leftovers, journal, step, discarder] {
                    Settle(settled, leftovers, journal, step, *discarder);
                },
                touched);
        } else {
            for (TInstallItem* item : folderItems)
                item->FinishStagedFolder(*FDiscarder);
        }
        if (OnStep && !folders.isEmpty())
            OnStep("old-discarded");
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        try {
            if (settle) {
                // Made durable and finished here and now.
                if (!RecoverUnsettled(journal, settled))
                    std::rethrow_exception(error);
                for (auto& item : FItems)
                    for (const QString& leftover : item->TakeLeftovers())
                        DeleteDiscarded(leftover);
                return;
            }
            QList<QByteArray> lines{QByteArray("files-commit")};
            for (const QString& target : prepared + folders)
                lines << target.toUtf8();
            RecoverStagedFiles(lines, true);
        } catch (...) {
            // The journal stays for the next start.
            std::rethrow_exception(error);
        }
    }
    if (!settle)
        QFile::remove(journal);
}

void TInstaller::RollbackAll() {
    if (OnRollback) {
        try {
            OnRollback(*this);
        } catch (...) {
        }
    }
    for (auto& item : FItems) {
        try {
            item->Rollback();
        } catch (...) {
        }
    }
}

void TInstaller::InstallAll() {
    for (auto& item : FItems)
        DoInstallItem(*item);
    CommitAll();
}

void TInstaller::RemoveAll() {
    for (auto& item : FItems)
        DoRemoveItem(*item);
    CommitAll();
}

// ---- TPathInstaller

TPathInstaller::TPathInstaller(const QString& path) {
    TV_ASSERT(!path.isEmpty());
    FPath = QFileInfo(path).absoluteFilePath();
    // Every item has its own staging name, also when two share a file name.
    // Staging copies wait in a folder nobody else can reach into.
    const QString unique = QUuid::createUuid().toString(QUuid::Id128).left(16);
    FStagingPath =
        QFileInfo(TFileUtils::OwnPrivateFolder(PathHelper().GetPath(TPathHelper::piTempData)) +
                  unique + QLatin1Char('-') + QFileInfo(FPath).fileName())
            .absoluteFilePath();
}

QString TPathInstaller::TargetFolder() const {
    return QFileInfo(FPath).path();
}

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
    if (::rename(QFile::encodeName(source).constData(), QFile::encodeName(dest).constData()) == 0)
        return 0;
    return errno;
}

TFileInstaller::TFileInstaller(const QString& path, TInstallOps ops)
    : TPathInstaller(path), FFileName(QFileInfo(Path()).fileName()), FOps(std::move(ops)) {
    if (!FOps.Move)
        FOps.Move = TInstallOps::SystemMove;
}

void TFileInstaller::Step(const char* name) const {
    Tell(FOps.Step, name);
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
    for (int attempt = 1;; ++attempt) {
        const int code = FOps.Move(source, dest);
        if (code == 0) {
            SyncFolder(QFileInfo(dest).path());
            return;
        }
        if (code == EXDEV && !QFileInfo(source).isDir()) {
            // Another file system: copy next to the destination, then rename
            // over it, so the destination is never half written. The copy is
            // a new file (what an earlier attempt left there goes first).
            QFile in(source);
            if (!in.open(QIODevice::ReadOnly))
                RaiseLastOSError(source);
            const QString temp = dest + QStringLiteral(".tvcopy");
            const QByteArray tempName = QFile::encodeName(temp);
            ::unlink(tempName.constData());
            TUniqueFd created = TFileUtils::CreateNewFile(temp, S_IRUSR | S_IWUSR);
            if (!created.Valid())
                RaiseLastOSError(temp);
            QFile out;
            if (!out.open(created.Get(), QIODevice::WriteOnly, QFileDevice::AutoCloseHandle))
                RaiseLastOSError(temp);
            created.Release();
            const qint64 total = in.size();
            qint64 done = 0;
            QByteArray buffer(65536, Qt::Uninitialized);
            for (;;) {
                const qint64 n = in.read(buffer.data(), buffer.size());
                if (n < 0 || (n > 0 && out.write(buffer.constData(), n) != n)) {
                    out.close();
                    ::unlink(tempName.constData());
                    RaiseLastOSError(n < 0 ? source : temp);
                }
                if (n == 0)
                    break;
                done += n;
                DoMoveProgress(total, done);
            }
            struct stat sourceInfo {};
            if (::fstat(in.handle(), &sourceInfo) == 0)
                ::fchmod(out.handle(), sourceInfo.st_mode & 0700);
            out.flush();
            ::fsync(out.handle());
            out.close();
            if (::rename(tempName.constData(), QFile::encodeName(dest).constData()) != 0) {
                const int err = errno;
                ::unlink(tempName.constData());
                RaiseLastOSError(dest, err);
            }
            in.close();
            QFile::remove(source);
            SyncFolder(QFileInfo(dest).path());
            return;
        }
        if (IsBusyError(code) && attempt < 3) {
            QThread::msleep(1000);
            continue;
        }
        RaiseLastOSError(source, code);
    }
}

// ---- TFileDeployer

TFileDeployer::TFileDeployer(const QString& path, TInstallOps ops)
    : TFileInstaller(path, std::move(ops)) {}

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
    CheckFileTarget(Path(), FileName(), QStringLiteral("telepíteni"));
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
    CheckFileTarget(Path(), FileName(), QStringLiteral("telepíteni"));
    MoveFile(StagingPath(), Path());
    DeleteStagingFile();
}

QString TFileDeployer::PrepareStagedFile(const QString& beside) {
    if (!Exists(StagingPath()))
        return QString();
    CheckFileTarget(Path(), FileName(), QStringLiteral("telepíteni"));
    MoveFile(StagingPath(), beside);
    FPrepared = true;
    return Path();
}

// ---- TFileRemover

TFileRemover::TFileRemover(const QString& path, TInstallOps ops)
    : TFileInstaller(path, std::move(ops)) {}

void TFileRemover::Remove() {
    CheckFileTarget(Path(), FileName(), QStringLiteral("eltávolítani"));
    if (Exists(Path()))
        MoveFile(Path(), StagingPath());
}

void TFileRemover::Rollback() {
    if (Exists(StagingPath()))
        MoveFile(StagingPath(), Path());
    DeleteStagingFile();
}

// ---- TCompressedFileDeployer

TCompressedFileDeployer::TCompressedFileDeployer(const QString& path, TInstallOps ops)
    : TFileDeployer(path, std::move(ops)),
      FCompressed(TSevenZipArchive::IsCompressedFileName(path)) {}

void TCompressedFileDeployer::DoUnpackProgress(qint64 position, qint64 maximum) {
    DoProgress(
        FixArticle(Format(QStringLiteral("A(z) %s kitömörítése folyamatban."), {FileName()})), 0,
        maximum, position);
}

void TCompressedFileDeployer::Install() {
    const QString target = TargetFolder();
    if (FCompressed)
        CheckArchiveFolder(target, FileName(), QStringLiteral("kibontani"));
    StageFile();
    if (!FCompressed)
        return;
    Step("staged");
    FHandedOver = false;
    FTempUncompressedPath = InstallerJournal::NewFolderOf(target);
    // A crash may have left an earlier unpack behind.
    RemoveFolder(FTempUncompressedPath);
    TFileUtils::CreateDirectory(FTempUncompressedPath + QLatin1Char('/'));
    try {
        // Nothing is written out while the engine works: the install's own
        // journal sync would then wait for that data (it is written out
        // after the swap, off the install's path).
        FManifest.clear();
        const QList<TArchiveEntry> entries = TSevenZipArchive(StagingPath(), FileName())
                                                 .Extract(
                                                     FTempUncompressedPath,
                                                     [this](qint64 position, qint64 maximum) {
                                                         DoUnpackProgress(position, maximum);
                                                     },
                                                     [this] { Step("listed"); });
        Step("extracted");
        FManifest = ManifestOf(FTempUncompressedPath, entries);
        // The archive is not needed any more. Its deletion takes a while
        // (its blocks are freed): where it can wait in the discard folder,
        // the settle deletes it, before anything is written out.
        const QString leftover = Durable() ? MoveIntoDiscardFolder(StagingPath()) : QString();
        if (leftover.isEmpty())
            DeleteStagingFile();
        else
            FLeftovers << leftover;
    } catch (const EArchiveError& e) {
        // The archive layer's texts name the file after "A(z)" too.
        throw ECustom(
            FixArticle(Format(QStringLiteral("A(z) %s kitömörítése nem sikerült."), {FileName()})),
            FixArticle(e.Message()));
    }
}

QString TCompressedFileDeployer::PrepareStagedFile(const QString& beside) {
    return FCompressed ? QString() : TFileDeployer::PrepareStagedFile(beside);
}

QString TCompressedFileDeployer::PrepareStagedFolder() {
    if (!FCompressed || FTempUncompressedPath.isEmpty() || !Exists(FTempUncompressedPath))
        return QString();
    QString target = TargetFolder();
    CheckArchiveFolder(target, FileName(), QStringLiteral("kibontani"));
    RemoveFolder(InstallerJournal::OldFolderOf(target));
    // Ready to be swapped in: the installer makes it durable after the swap
    // (and keeps the old version until then).
    if (Durable())
        Step("flushed");
    FHandedOver = true;
    return target;
}

void TCompressedFileDeployer::SwapStagedFolder(const QString& keepAt) {
    // The renames are made durable by the installer, together with the
    // other moves of its commit; its journal settles whichever a crash kept,
    // and what reached the discard folder is deleted at the next start.
    const QString target = TargetFolder();
    FDiscardedPath.clear();
    if (Exists(target)) {
        const QString oldFolder = InstallerJournal::OldFolderOf(target);
        RenameFolder(target, oldFolder, TSync::ByCaller);
        Step("aside");
        RenameFolder(FTempUncompressedPath, target, TSync::ByCaller);
        Step("swapped");
        FDiscardedPath = MoveIntoDiscardFolder(oldFolder, keepAt);
        if (!FDiscardedPath.isEmpty())
            Step("discarding");
        return;
    }
    RenameFolder(FTempUncompressedPath, target, TSync::ByCaller);
    Step("swapped");
}

void TCompressedFileDeployer::FinishStagedFolder(TFolderDiscarder& discarder) {
    if (FDiscardedPath.isEmpty()) {
        // Not in the discard folder: deleted here and now.
        RemoveFolder(InstallerJournal::OldFolderOf(TargetFolder()));
        Step("deleted");
        return;
    }
    discarder.Discard(std::exchange(FDiscardedPath, QString()), StepHandler());
}

void TCompressedFileDeployer::Commit() {
    if (!FCompressed) {
        TFileDeployer::Commit();
        return;
    }
    if (FHandedOver) {
        DeleteStagingFile();
        return;
    }
    // Swapped in by the item itself: nothing settles it later.
    for (const QString& leftover : std::exchange(FLeftovers, {}))
        DeleteDiscarded(leftover);
    const QString target = TargetFolder();
    const QString oldFolder = InstallerJournal::OldFolderOf(target);
    if (Exists(FTempUncompressedPath)) {
        CheckArchiveFolder(target, FileName(), QStringLiteral("kibontani"));
        // Swap by renames; the journal lets the next start finish or undo it.
        RemoveFolder(oldFolder);
        WriteJournal(target, TJournalKind::Swap);
        Step("journal");
        if (Durable())
            InstallerJournal::FlushFolder(FTempUncompressedPath);
        // Both renames are made durable together: the journal settles
        // whichever of them a crash kept.
        if (Exists(target)) {
            RenameFolder(target, oldFolder, TSync::ByCaller);
            Step("aside");
        }
        RenameFolder(FTempUncompressedPath, target, TSync::ByCaller);
        Step("swapped");
        SyncFolder(QFileInfo(target).path());
        Step("synced");
        RemoveFolder(oldFolder);
        Step("deleted");
        RemoveJournal(target);
    }
    DeleteStagingFile();
}

void TCompressedFileDeployer::Rollback() {
    TFileDeployer::Rollback();
    for (const QString& leftover : std::exchange(FLeftovers, {}))
        DeleteDiscarded(leftover);
    // A folder handed over is the installer's journal's to finish or undo.
    if (!FCompressed || FTempUncompressedPath.isEmpty() || FHandedOver)
        return;
    const QString target = TargetFolder();
    // A swap that failed half-way is finished or undone like after a crash.
    if (QFile::exists(JournalFile(target)))
        RecoverTarget(target, TJournalKind::Swap);
    RemoveFolder(FTempUncompressedPath);
}

// ---- TCompressedFileRemover

TCompressedFileRemover::TCompressedFileRemover(const QString& path, TInstallOps ops)
    : TFileRemover(path, std::move(ops)),
      FCompressed(TSevenZipArchive::IsCompressedFileName(path)) {
    if (FCompressed)
        FSetAsidePath = InstallerJournal::RemovedFolderOf(TargetFolder());
}

void TCompressedFileRemover::Remove() {
    if (!FCompressed) {
        TFileRemover::Remove();
        return;
    }
    const QString target = TargetFolder();
    CheckArchiveFolder(target, FileName(), QStringLiteral("eltávolítani"));
    if (!Exists(target))
        return;
    RemoveFolder(FSetAsidePath);
    WriteJournal(target, TJournalKind::RemovePrepared);
    RenameFolder(target, FSetAsidePath);
    FMovedAside = true;
}

void TCompressedFileRemover::Rollback() {
    TFileRemover::Rollback();
    if (!FCompressed)
        return;
    const QString target = TargetFolder();
    if (FMovedAside && Exists(FSetAsidePath) && !Exists(target))
        RenameFolder(FSetAsidePath, target);
    FMovedAside = false;
    if (QFile::exists(JournalFile(target)))
        RemoveJournal(target);
}

void TCompressedFileRemover::Commit() {
    DeleteStagingFile();
    if (!FCompressed || !FMovedAside)
        return;
    const QString target = TargetFolder();
    WriteJournal(target, TJournalKind::RemoveCommitted);
    RemoveFolder(FSetAsidePath);
    RemoveJournal(target);
    FMovedAside = false;
}
