#pragma once

// File utilities of the deployment code: folders, deletion, sizes, versions,
// checksums, the locked-file test.

#include "Common/Error/CustomException.h"
#include "Platform/Runtime/UniqueFd.h"

#include <QString>

class QIcon;
class QIODevice;
class QSaveFile;

// A file that cannot be opened exclusively.
class EFileLocked : public ECustom {
public:
    using ECustom::ECustom;
    TV_EXCEPTION_RAISE(EFileLocked)
};

// An argument that an operation cannot work with.
TV_DECLARE_EXCEPTION(EArgumentException, Exception);

class TFileUtils {
public:
    TFileUtils() = delete;

    // Creates the folder part of APath with every missing parent: a path
    // ending in "/" names the folder itself, otherwise its folder is taken.
    // Folders made here are for the user alone (0700).
    static void CreateDirectory(const QString& path);
    // Creates the folder of FileName with every missing parent (0700);
    // raises EOSError ("folder: reason") when it cannot.
    static void ForceFileFolder(const QString& fileName);

    // What the program keeps for the user (sessions, keys, settings, the
    // catalogue, tickets, staging copies) is for the user alone: folders
    // 0700, files 0600.
    // Creates the folder (with missing parents, 0700) or tightens an
    // existing one to 0700; raises EOSError when it cannot.
    static void ForcePrivateFolder(const QString& folder);
    // A folder for what nobody else may read, change or plant a link in
    // (downloads, staging copies): created 0700 with its missing parents,
    // or tightened to 0700 through a descriptor opened with O_DIRECTORY |
    // O_NOFOLLOW. The folder itself (not a link to one) must belong to this
    // user, and every folder on the way must be one that only the user or
    // the administrator can change (see OpenOwnFolder): a shared place such
    // as /tmp may hold one made by somebody else, who could change what is
    // put in it. Answers the open folder; raises EOSError naming the folder
    // and the reason in the user's words.
    static TUniqueFd ForceOwnPrivateFolder(const QString& folder);
    // ForceOwnPrivateFolder, answering the folder with a trailing "/".
    static QString OwnPrivateFolder(const QString& folder);
    // Creates a file that did not exist (O_CREAT | O_EXCL | O_NOFOLLOW: an
    // existing file or a link in its place is never opened) for reading and
    // writing; an invalid descriptor with errno set when it cannot.
    static TUniqueFd CreateNewFile(const QString& fileName, int mode);
    // Removes a file that an earlier run left behind: a plain file of this
    // user's that no process holds locked (an open measured stream holds its
    // lock); true when it went.
    static bool RemoveLeftover(const QString& fileName);
    // MD5 of the whole content of an open file, read through its
    // descriptor without moving its position; 32 lower-case hex digits.
    static QString Md5OfOpenFile(int fd);
    // Opens a save file for writing (its folder is created first) with
    // owner-only read and write, also when it replaces a file that others
    // could read; raises EOSError when it cannot.
    static void OpenPrivateSaveFile(QSaveFile& file);
    // Finishes a save file whose whole content is written: everything
    // reaches the disk and the file is renamed over its target. When any
    // part of the content did not get written (a full disk), the temporary
    // file is discarded, the target stays as it was, and EOSError names the
    // target and the reason.
    static void CommitSaveFile(QSaveFile& file);
    // Writes the whole content through a temporary file and a rename, owner
    // read and write only; on failure the old file stays as it was.
    static void SavePrivateFile(const QString& fileName, const QByteArray& content);

    // The path with the symbolic links of its existing part resolved and
    // the rest taken as written; empty when a link in it leads nowhere.
    static QString ResolveExistingPart(const QString& path);
    // Whether the path lies below the folder (never the folder itself),
    // both taken with their symbolic links resolved.
    static bool IsStrictlyInside(const QString& path, const QString& folder);
    // Whether both paths lead to the same file: the same file system entry
    // (device and inode), or, where one is missing, the same path once the
    // links of its existing part are resolved.
    static bool IsSameFile(const QString& first, const QString& second);
    static void DeleteFile(const QString& path);
    // Size of the first entry matching the name (wildcards allowed); -1 when none.
    static qint64 GetFileSize(const QString& fileName);
    static QString FileSizeToString(const QString& fileName);
    // The version our executables carry ("%u.%u.%u.%u"); empty for a file
    // without one; a file that cannot be read raises the system error.
    static QString GetFileVersion(const QString& fileName);
    // MD5 of the whole content as 32 lower-case hexadecimal digits.
    static QString GetMD5Checksum(const QString& fileName);
    // Writes ASource into a new file (one that was there is removed first;
    // the new one is created with O_EXCL | O_NOFOLLOW) through a
    // copy-progress stream that expects ASize bytes; the file gets the mode
    // through its descriptor before it is closed.
    static void CreateFileFromStream(QIODevice* source, const QString& fileName, qint64 size,
                                     int mode = 0600);
    static bool IsFileLocked(const QString& fileName, QString& errorMsg);
    // Raises EFileLocked when the file cannot be opened for reading, or
    // another process holds a lock on it.
    static void CheckFileLocked(const QString& fileName);
    static void AppendToTxtFile(const QString& fileName, const QString& line);
    // The icon of the file's type from the desktop's icon theme.
    static bool LoadAssocIconForFile(const QString& fileName, QIcon* icon);
};
