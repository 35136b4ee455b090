#pragma once

// The file-system operations the installer is built of: existence that
// counts links, renames of folders (retried while busy) and files, deletion
// of trees without following links, making files and folders durable, and
// the CRC32 checks of what a crash may have damaged. Every failure raises
// the system's error (EOSError) unless a function says otherwise.

#include <QByteArray>
#include <QString>

#include <functional>

namespace InstallerFiles {

// The errors of a file another program holds ("access denied", busy).
bool IsBusyError(int code);

// Whether anything is at the path, a link that leads nowhere too.
bool Exists(const QString& path);

// Makes the entries of a folder (renames, new and removed names) durable.
// A folder that is not there has nothing to make durable; a file system
// that cannot sync folders (EINVAL) neither.
void SyncFolder(const QString& folder);
// Makes a file's content durable; a file that is not there is skipped.
void SyncFile(const QString& path);

// Deletes a folder with everything in it (a file or link in its place is
// deleted as a file); nothing there is no error. Raises ECustom in the
// user's words when it cannot.
void RemoveFolder(const QString& folder);

// Whether RenameFolder makes the rename durable itself, or the caller syncs
// the folders after several renames.
enum class TSync { Now, ByCaller };
// Renames a folder within its parent; a busy one is tried three times one
// second apart, as files are.
void RenameFolder(const QString& source, const QString& dest, TSync sync = TSync::Now);
// Renames a file over the target.
void RenameOver(const QString& source, const QString& target);
// Deletes a file; nothing there is no error.
void RemoveFile(const QString& path);

// Deletes the entry "name" of the open folder "parent" with everything
// below it, links not followed; folders made read-only are emptied all the
// same. What is already gone is no error (a recovery and a background
// deletion may meet). Answers 0 or the errno value.
int DeleteTreeAt(int parent, const char* name);
// The same for a path: 0 or the errno value.
int DeleteTree(const QString& path);

// Makes the content of a folder durable: every file's data and every
// folder's entries reach the disk (write-back of all files is started
// first, then waited for). "written" (if given) is called once the files'
// data is written, before the file system is synced.
void FlushFolder(const QString& folder, const std::function<void()>& written = {});
// Only starts the write-back of the folder's files.
void StartWriteBack(const QString& folder);

// The CRC32 of zip and 7-Zip of what crc was taken of, followed by the
// size bytes at data (crc 0 for nothing before).
quint32 Crc32(quint32 crc, const char* data, qint64 size);
quint32 Crc32Of(const QByteArray& data);
// Whether the file is a regular file of that size and, when hasCrc, of
// that CRC32.
bool FileMatches(const QString& path, qint64 size, bool hasCrc, quint32 crc);

} // namespace InstallerFiles
