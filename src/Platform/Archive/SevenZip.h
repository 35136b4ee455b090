#pragma once

// Archives through the 7-Zip program "7zz": which file names count as
// archives, listing the entries, checking them before anything leaves the
// extraction folder, and extracting them with the engine's progress. The program is looked up
// on the process's PATH at every use, so a folder put first on PATH (the
// downloaded 7-Zip package) wins over the system's copy.

#include "Platform/Runtime/Exception.h"

#include <QList>
#include <QString>

#include <functional>

// The engine is missing, the archive is damaged or holds unsafe entries.
TV_DECLARE_EXCEPTION(EArchiveError, Exception);

struct TArchiveEntry {
    QString Path;
    bool IsFolder = false;
    bool IsSymLink = false;
    bool IsHardLink = false;
    // A device, named pipe or socket: never written to the disk.
    bool IsSpecial = false;
    // Where a link points (for a hard link: the entry it shares its content with).
    QString LinkTarget;
    qint64 Size = 0;
    // The CRC32 of a file's content, where the archive keeps one.
    bool HasCrc = false;
    quint32 Crc = 0;
};

class TSevenZipArchive {
public:
    // The program's name.
    static QString EngineName();
    // Full path of the program: the first "7zz" on PATH; raises EArchiveError when none.
    static QString FindEngine();

    // The unpack format whose name patterns match the file name first
    // (letter case ignored), empty when none. Executable images ("PE":
    // *.exe, *.dll, *.sys, *.bpl) come first and are no archives.
    static QString FindFormat(const QString& fileName);
    // A file that the installers unpack: a format matches and it is not "PE".
    static bool IsCompressedFileName(const QString& fileName);

    // The messages name the archive by displayName (by the file's own name
    // when it is empty); they write "A(z)" before the name, which the caller
    // settles with the article rule of its language.
    explicit TSevenZipArchive(const QString& archiveFile, const QString& displayName = {});
    QString DisplayName() const;

    // Every entry; a damaged archive or a missing engine raises EArchiveError.
    QList<TArchiveEntry> List() const;
    // Limits against archives that unpack to far more than they are: more
    // entries than MaxEntries, or more bytes than MaxUnpackRatio times the
    // archive's size once past MinUnpackAllowance (MaxUnpackedSize at most).
    static constexpr qsizetype MaxEntries = 100000;
    static constexpr qint64 MaxUnpackRatio = 1000;
    static constexpr qint64 MinUnpackAllowance = 256LL * 1024 * 1024;
    static constexpr qint64 MaxUnpackedSize = 16LL * 1024 * 1024 * 1024;
    // Raises EArchiveError for an entry with an absolute path or a ".."
    // part, for a link that points out of the extraction folder, for a
    // device, pipe or socket, and for a listing beyond the limits above
    // (archiveSize: the archive file's size, negative when not known).
    static void CheckEntries(const QList<TArchiveEntry>& entries, qint64 archiveSize = -1);
    // The most an archive of that size may unpack to (negative: not known).
    static qint64 UnpackAllowance(qint64 archiveSize);
    // Extracts all entries below destFolder, which must be a new, empty
    // folder of the caller's alone, reporting the engine's percentages; the
    // entries are listed and checked meanwhile (checked, when given, is
    // called once they passed). When the check or the engine fails, the
    // engine is stopped and destFolder holds a part of the archive, never
    // anything outside it: the caller discards it. Answers the entries
    // listed.
    using TProgress = std::function<void(qint64 position, qint64 maximum)>;
    QList<TArchiveEntry> Extract(const QString& destFolder, const TProgress& progress,
                                 const std::function<void()>& checked = {}) const;

private:
    // Fills in the targets of links that the listing does not name (7z and
    // zip keep them as the entry's content).
    void ReadLinkTargets(QList<TArchiveEntry>& entries) const;
    QByteArray Run(const QStringList& arguments) const;

    QString FArchiveFile;
    QString FDisplayName;
};
