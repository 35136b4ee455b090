#include "Platform/Runtime/OwnFolder.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <cerrno>
#include <climits>
#include <deque>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The kernel's own limit of links followed in one lookup.
constexpr int MaxLinks = 40;

bool ByUserOrAdministrator(const struct stat& info) {
    return info.st_uid == ::geteuid() || info.st_uid == 0;
}

bool OthersMayWrite(const struct stat& info) {
    return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// A folder in which names are looked up on the way: nobody but the user or
// the administrator can change its entries, or, in a shared folder with the
// sticky bit, nobody else can change the entries of others.
bool SafeContainer(const struct stat& info) {
    return S_ISDIR(info.st_mode) && ByUserOrAdministrator(info) &&
           (!OthersMayWrite(info) || (info.st_mode & S_ISVTX) != 0);
}

// In a shared sticky folder the entry's owner can replace it.
bool SafeEntry(const struct stat& container, const struct stat& entry) {
    return !OthersMayWrite(container) || ByUserOrAdministrator(entry);
}

std::deque<QByteArray> Components(const QByteArray& path) {
    std::deque<QByteArray> parts;
    for (const QByteArray& part : path.split('/'))
        if (!part.isEmpty() && part != ".")
            parts.push_back(part);
    return parts;
}

TOwnFolder Fail(TOwnFolderFault fault, const QByteArray& where, int error = 0) {
    TOwnFolder result;
    result.Fault = fault;
    result.Error = error;
    result.Where = QFile::decodeName(where);
    return result;
}

QByteArray Join(const QByteArray& folder, const QByteArray& name) {
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

QByteArray ParentOf(const QByteArray& folder) {
    const qsizetype slash = folder.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : folder.left(slash);
}

} // namespace

TOwnFolder OpenOwnFolder(const QString& path, TOwnFolderUse use) {
    const QByteArray native = QFile::encodeName(path);
    if (native.isEmpty() || !native.startsWith('/'))
        return Fail(TOwnFolderFault::Invalid, native);
    constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    // The lookup is done here, one name at a time from the root, as the
    // kernel would do it, so that every folder a name is looked up in is
    // checked, those that links lead through too.
    QByteArray where = "/";
    TUniqueFd folder(::open("/", folderFlags));
    if (!folder.Valid())
        return Fail(TOwnFolderFault::System, where, errno);
    std::deque<QByteArray> rest = Components(native);
    int links = 0;
    struct stat info {};
    // The root folder is nobody's private folder.
    if (rest.empty())
        return Fail(TOwnFolderFault::Invalid, where);
    while (!rest.empty()) {
        const QByteArray name = rest.front();
        rest.pop_front();
        const bool last = rest.empty();
        struct stat container {};
        if (::fstat(folder.Get(), &container) != 0)
            return Fail(TOwnFolderFault::System, where, errno);
        if (!SafeContainer(container))
            return Fail(TOwnFolderFault::Reachable, where);
        if (name == "..") {
            TUniqueFd parent(::openat(folder.Get(), "..", folderFlags));
            if (!parent.Valid())
                return Fail(TOwnFolderFault::System, where, errno);
            folder = std::move(parent);
            where = ParentOf(where);
            if (last)
                rest.push_back(".");
            continue;
        }
        if (name == ".") {
            // Left where a link or the path ends in "..": the folder reached.
            if (last && ::fstat(folder.Get(), &info) != 0)
                return Fail(TOwnFolderFault::System, where, errno);
            continue;
        }
        const QByteArray next = Join(where, name);
        if (::fstatat(folder.Get(), name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT || use != TOwnFolderUse::Create)
                return Fail(errno == ENOENT ? TOwnFolderFault::Missing : TOwnFolderFault::System,
                            next, errno);
            if (::mkdirat(folder.Get(), name.constData(), S_IRWXU) != 0 && errno != EEXIST)
                return Fail(TOwnFolderFault::System, next, errno);
            if (::fstatat(folder.Get(), name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
                return Fail(TOwnFolderFault::System, next, errno);
        }
        if (!SafeEntry(container, info))
            return Fail(last ? TOwnFolderFault::Foreign : TOwnFolderFault::Reachable, next);
        if (S_ISLNK(info.st_mode)) {
            if (last)
                return Fail(TOwnFolderFault::NotFolder, next);
            if (++links > MaxLinks)
                return Fail(TOwnFolderFault::System, next, ELOOP);
            QByteArray target(PATH_MAX, Qt::Uninitialized);
            const ssize_t size =
                ::readlinkat(folder.Get(), name.constData(), target.data(), target.size());
            if (size < 0)
                return Fail(TOwnFolderFault::System, next, errno);
            if (size >= target.size())
                return Fail(TOwnFolderFault::System, next, ENAMETOOLONG);
            target.truncate(size);
            if (target.startsWith('/')) {
                TUniqueFd root(::open("/", folderFlags));
                if (!root.Valid())
                    return Fail(TOwnFolderFault::System, "/", errno);
                folder = std::move(root);
                where = "/";
            }
            std::deque<QByteArray> spliced = Components(target);
            if (spliced.empty())
                spliced.push_back(".");
            rest.insert(rest.begin(), spliced.begin(), spliced.end());
            continue;
        }
        if (!S_ISDIR(info.st_mode))
            return Fail(TOwnFolderFault::NotFolder, next);
        TUniqueFd opened(::openat(folder.Get(), name.constData(), folderFlags));
        struct stat openedInfo {};
        if (!opened.Valid() && last && errno == EACCES && info.st_uid == ::geteuid() &&
            use == TOwnFolderUse::Create) {
            // An own folder closed even to its owner is opened once it is
            // 0700 again; it is changed through the folder that holds it,
            // which nobody else can change.
            if (::fchmodat(folder.Get(), name.constData(), S_IRWXU, 0) != 0)
                return Fail(TOwnFolderFault::System, next, errno);
            opened = TUniqueFd(::openat(folder.Get(), name.constData(), folderFlags));
        }
        if (!opened.Valid())
            return Fail(TOwnFolderFault::System, next, errno);
        if (::fstat(opened.Get(), &openedInfo) != 0)
            return Fail(TOwnFolderFault::System, next, errno);
        // Replaced between the look and the opening.
        if (openedInfo.st_dev != info.st_dev || openedInfo.st_ino != info.st_ino)
            return Fail(TOwnFolderFault::Reachable, next);
        info = openedInfo;
        folder = std::move(opened);
        where = next;
    }
    if (!S_ISDIR(info.st_mode))
        return Fail(TOwnFolderFault::NotFolder, where);
    if (info.st_uid != ::geteuid())
        return Fail(TOwnFolderFault::Foreign, where);
    if ((info.st_mode & 07777) != S_IRWXU) {
        if (use != TOwnFolderUse::Create)
            return Fail(TOwnFolderFault::NotPrivate, where);
        if (::fchmod(folder.Get(), S_IRWXU) != 0)
            return Fail(TOwnFolderFault::System, where, errno);
    }
    TOwnFolder result;
    result.Fd = std::move(folder);
    result.Where = QFile::decodeName(where);
    return result;
}

TUniqueFd CreateNewFileAt(int folderFd, const QString& name, int mode) {
    return TUniqueFd(::openat(folderFd, QFile::encodeName(name).constData(),
                              O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              static_cast<mode_t>(mode)));
}
