/*
 * Runs the external 7-Zip engine to list, check and unpack archives. Formats maps file-name
 * extensions to engine format names for FindFormat and IsCompressedFileName. Run executes one
 * engine command and returns its output; List parses the technical listing into TArchiveEntry
 * records, and ReadLinkTargets fills in symbolic-link targets the listing left empty. CheckEntries
 * applies the count, size, path and link rules. Extract starts unpacking first, then lists and
 * checks the archive while the engine runs, relaying percentage progress and stopping the engine
 * when anything throws.
 */
#include "Platform/Archive/SevenZip.h"

#include "Platform/Runtime/Finally.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>

#include <csignal>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace {

// Name is what FindFormat returns; Extensions are compared case-insensitively with the text after
// the file name's last dot.
struct TFormat {
    const char* Name;
    QStringList Extensions;
};

// The unpack formats and their name patterns ("*.ext"), in the engine's order.
const QList<TFormat>& Formats() {
    // Built once on first use. FindFormat returns the first format whose list holds the extension,
    // so order decides any overlap.
    static const QList<TFormat> formats = {
        {"PE", {"exe", "dll", "sys", "bpl"}},
        {"zip", {"zip", "jar", "xpi"}},
        {"bzip2", {"bz2", "bzip2", "tbz2", "tbz"}},
        {"rar", {"rar", "r00"}},
        {"arj", {"arj"}},
        {"Z", {"z", "taz"}},
        {"lzh", {"lzh", "lha"}},
        {"7z", {"7z"}},
        {"cab", {"cab"}},
        {"nsis", {"nsis"}},
        {"lzma", {"lzma"}},
        {"lzma86", {"lzma86"}},
        {"iso", {"iso"}},
        {"xar", {"xar"}},
        {"hfs", {"hfs"}},
        {"dmg", {"dmg"}},
        {"Compound", {"msi", "msp", "doc", "xls", "ppt"}},
        {"wim", {"wim", "swm"}},
        {"chm", {"chm", "chi", "chq", "chw", "hxs", "hxi", "hxr", "hxq", "hxw", "lit"}},
        {"Split", {"001"}},
        {"rpm", {"rpm"}},
        {"deb", {"deb"}},
        {"cpio", {"cpio"}},
        {"tar", {"tar"}},
        {"gzip", {"gz", "gzip", "tgz", "tpz"}},
        {"xz", {"xz", "txz"}},
        {"ntfs", {"ntfs", "img"}},
        {"fat", {"fat"}},
        {"mbr", {"mbr"}},
        {"vhd", {"vhd"}},
        {"flv", {"flv"}},
        {"swf", {"swf"}},
    };
    return formats;
}

// Keeps the last six non-empty trimmed lines, joined by spaces, so an error message carries the
// engine's final diagnostics; with eight such lines, lines three to eight remain.
QString Tail(const QByteArray& text) {
    QStringList lines;
    for (const QByteArray& line : text.split('\n')) {
        const QString l = QString::fromUtf8(line).trimmed();
        if (!l.isEmpty())
            lines.append(l);
    }
    while (lines.size() > 6)
        lines.removeFirst();
    return lines.join(QLatin1Char(' '));
}

// Forces a UTF-8 locale so the engine's output matches the fromUtf8 decoding used in List, Tail
// and the progress parser.
QProcessEnvironment EngineEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    return env;
}

// The engine ends with the process that started it, so that a killed
// installer does not leave it writing into a folder. No file it writes may
// grow beyond maxFileSize (when given): past it, the engine is stopped.
void PrepareEngine(QProcess& process, qint64 maxFileSize = -1) {
    process.setProcessEnvironment(EngineEnvironment());
    // The modifier runs in the child before the engine starts: PR_SET_PDEATHSIG has the kernel
    // send SIGKILL when the parent dies, and RLIMIT_FSIZE with equal soft and hard limits makes
    // writes past maxFileSize fail; the default of -1 sets no limit.
    process.setChildProcessModifier([maxFileSize] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (maxFileSize >= 0) {
            const rlimit limit{rlim_t(maxFileSize), rlim_t(maxFileSize)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
    });
}

// A value may hold several space-separated parts; any part of exactly ten characters starting with
// 'l' marks a link, so in "A lrwxrwxrwx" the second part matches.
bool IsLinkMode(const QString& mode) {
    // "A lrwxrwxrwx" (7z, zip) or "lrwxrwxrwx" (tar).
    for (const QString& part : mode.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        if (part.size() == 10 && part.startsWith(QLatin1Char('l')))
            return true;
    return false;
}

// "crw-r--r--" and the like: character or block device, named pipe, socket.
bool IsSpecialMode(const QString& mode) {
    // A ten-character part whose first character is c, b, p or s and whose second is 'r' or '-'
    // matches, as in "srwxr-xr-x" for a socket.
    for (const QString& part : mode.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        if (part.size() == 10 && QStringLiteral("cbps").contains(part.at(0)) &&
            (part.at(1) == QLatin1Char('r') || part.at(1) == QLatin1Char('-')))
            return true;
    return false;
}

// Only a whole ".." component counts, so "a..b/c" passes and "a/../b" fails; callers turn
// backslashes into slashes first.
bool HasParentPart(const QString& path) {
    for (const QString& part : path.split(QLatin1Char('/')))
        if (part == QLatin1String(".."))
            return true;
    return false;
}

// Never returns, so callers can use it like a throw inside their checks.
[[noreturn]] void RaiseUnsafe(const QString& archive, const QString& entry, const QString& why) {
    throw EArchiveError(QStringLiteral("A(z) %1 tömörített fájl nem biztonságos bejegyzést "
                                       "tartalmaz: \"%2\" (%3). A fájl nem lett kibontva.")
                            .arg(archive, entry, why));
}

} // namespace

QString TSevenZipArchive::EngineName() {
    return QStringLiteral("7zz");
}

// Searches the PATH on every call and throws when the engine is absent, before any process is
// started.
QString TSevenZipArchive::FindEngine() {
    QString path = QStandardPaths::findExecutable(EngineName());
    if (path.isEmpty())
        throw EArchiveError(QStringLiteral("A 7-Zip tömörítő program (%1) nem található a "
                                           "keresési útvonalon.")
                                .arg(EngineName()));
    return path;
}

// Only the file's own name is used, so dots in folder names are ignored: "dir.v2/data.tar.gz"
// gives "gz", hence "gzip"; a name without a dot gives an empty result.
QString TSevenZipArchive::FindFormat(const QString& fileName) {
    const QString name = QFileInfo(fileName).fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return {};
    const QString ext = name.mid(dot + 1);
    for (const TFormat& format : Formats())
        for (const QString& e : format.Extensions)
            if (ext.compare(e, Qt::CaseInsensitive) == 0)
                return QLatin1String(format.Name);
    return {};
}

// PE is excluded, so executables and libraries do not count as compressed files although the
// engine can open them.
bool TSevenZipArchive::IsCompressedFileName(const QString& fileName) {
    const QString format = FindFormat(fileName);
    return !format.isEmpty() && format != QLatin1String("PE");
}

TSevenZipArchive::TSevenZipArchive(const QString& archiveFile, const QString& displayName)
    : FArchiveFile(archiveFile), FDisplayName(displayName) {}

QString TSevenZipArchive::DisplayName() const {
    return FDisplayName.isEmpty() ? QFileInfo(FArchiveFile).fileName() : FDisplayName;
}

// Waits without a timeout and buffers the whole output; a crash or non-zero exit throws with the
// tail of standard error followed by standard output.
QByteArray TSevenZipArchive::Run(const QStringList& arguments) const {
    const QString engine = FindEngine();
    QProcess process;
    PrepareEngine(process);
    process.start(engine, arguments);
    if (!process.waitForStarted(-1))
        throw EArchiveError(QStringLiteral("A 7-Zip tömörítő program (%1) nem indítható: %2.")
                                .arg(engine, process.errorString()));
    process.waitForFinished(-1);
    QByteArray out = process.readAllStandardOutput();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw EArchiveError(
            QStringLiteral("A(z) %1 tömörített fájl nem olvasható: %2")
                .arg(DisplayName(), Tail(process.readAllStandardError() + '\n' + out)));
    return out;
}

// "-slt" prints one block of "Key = Value" lines per entry after a dashed separator; "--" ends the
// switches, so an archive name starting with '-' is still read as a name.
QList<TArchiveEntry> TSevenZipArchive::List() const {
    const QByteArray out =
        Run({QStringLiteral("l"), QStringLiteral("-slt"), QStringLiteral("--"), FArchiveFile});
    QList<TArchiveEntry> entries;
    bool inEntries = false;
    TArchiveEntry current;
    bool have = false;
    // Appends the entry being built only once a Path was seen, then resets it; called on blank
    // lines, on each new Path and at the end, so a block without a Path is dropped and the last
    // block is kept without a trailing blank line.
    auto flush = [&] {
        if (have)
            entries.append(current);
        current = TArchiveEntry();
        have = false;
    };
    for (const QByteArray& raw : out.split('\n')) {
        const QString line = QString::fromUtf8(raw).remove(QLatin1Char('\r'));
        // Everything before the first dashed line is skipped.
        if (!inEntries) {
            if (line.startsWith(QLatin1String("----------")))
                inEntries = true;
            continue;
        }
        if (line.isEmpty()) {
            flush();
            continue;
        }
        // "Size = 12" gives key "Size" and value "12"; one leading space is removed, so "Symbolic
        // Link =" leaves an empty value.
        const int eq = line.indexOf(QLatin1String(" ="));
        if (eq < 0)
            continue;
        const QString key = line.left(eq);
        QString value = line.mid(eq + 2);
        if (value.startsWith(QLatin1Char(' ')))
            value.remove(0, 1);
        if (key == QLatin1String("Path")) {
            flush();
            current.Path = value;
            have = true;
        } else if (key == QLatin1String("Folder")) {
            current.IsFolder = value == QLatin1String("+");
        } else if (key == QLatin1String("Size")) {
            current.Size = value.toLongLong();
        } else if (key == QLatin1String("CRC")) {
            // A CRC counts only if it parses as hexadecimal and has exactly eight digits;
            // otherwise HasCrc is false and Crc is 0.
            bool ok = false;
            const uint crc = value.toUInt(&ok, 16);
            current.HasCrc = ok && value.size() == 8;
            current.Crc = current.HasCrc ? quint32(crc) : 0;
        } else if (key == QLatin1String("Attributes") || key == QLatin1String("Mode")) {
            // Marks a folder from a leading D in the attributes or d in a mode such as
            // "drwxr-xr-x".
            if (value.startsWith(QLatin1Char('D')) || value.startsWith(QLatin1Char('d')))
                current.IsFolder = true;
            if (IsLinkMode(value))
                current.IsSymLink = true;
            if (IsSpecialMode(value))
                current.IsSpecial = true;
        } else if (key == QLatin1String("Symbolic Link")) {
            if (!value.isEmpty()) {
                current.IsSymLink = true;
                current.LinkTarget = value;
            }
        } else if (key == QLatin1String("Hard Link")) {
            if (!value.isEmpty()) {
                current.IsHardLink = true;
                current.LinkTarget = value;
            }
        }
    }
    flush();
    ReadLinkTargets(entries);
    return entries;
}

// For each symbolic link without a target, extracts the entry to standard output with one engine
// run, taking the stored data as its target; an empty result is refused, because CheckEntries
// could not verify where the link points.
void TSevenZipArchive::ReadLinkTargets(QList<TArchiveEntry>& entries) const {
    for (TArchiveEntry& entry : entries) {
        if (!entry.IsSymLink || !entry.LinkTarget.isEmpty())
            continue;
        entry.LinkTarget = QString::fromUtf8(
            Run({QStringLiteral("e"), QStringLiteral("-so"), QStringLiteral("-spd"),
                 QStringLiteral("-bd"), QStringLiteral("--"), FArchiveFile, entry.Path}));
        if (entry.LinkTarget.isEmpty())
            RaiseUnsafe(DisplayName(), entry.Path,
                        QStringLiteral("a hivatkozás célja nem olvasható"));
    }
}

// Gives archive size times MaxUnpackRatio, at least MinUnpackAllowance; testing against
// MaxUnpackedSize / MaxUnpackRatio first keeps the product under the cap and free of overflow, and
// an unknown negative size gets the whole cap.
qint64 TSevenZipArchive::UnpackAllowance(qint64 archiveSize) {
    if (archiveSize >= 0 && archiveSize < MaxUnpackedSize / MaxUnpackRatio)
        return qMax(MinUnpackAllowance, archiveSize * MaxUnpackRatio);
    return MaxUnpackedSize;
}

void TSevenZipArchive::CheckEntries(const QList<TArchiveEntry>& entries, qint64 archiveSize) {
    // The archive's name is not known here; the caller's error names it.
    const QString archive = QStringLiteral("kibontandó");
    // The entry count is checked before anything is summed or walked.
    if (entries.size() > MaxEntries)
        throw EArchiveError(QStringLiteral("A(z) %1 tömörített fájl túl sok bejegyzést tartalmaz "
                                           "(%2, legfeljebb %3). A fájl nem lett kibontva.")
                                .arg(archive)
                                .arg(entries.size())
                                .arg(MaxEntries));
    const qint64 allowance = UnpackAllowance(archiveSize);
    qint64 total = 0;
    // Testing Size against allowance - total instead of adding to total cannot overflow; negative
    // sizes are refused outright.
    for (const TArchiveEntry& entry : entries) {
        if (entry.Size < 0 || entry.Size > allowance - total)
            throw EArchiveError(QStringLiteral("A(z) %1 tömörített fájl kibontva túl nagy lenne "
                                               "(legfeljebb %2 bájt lehet). A fájl nem lett "
                                               "kibontva.")
                                    .arg(archive)
                                    .arg(allowance));
        total += entry.Size;
    }
    for (const TArchiveEntry& entry : entries) {
        const QString path = entry.Path;
        if (path.isEmpty())
            RaiseUnsafe(archive, path, QStringLiteral("üres név"));
        // Refuses a leading slash or backslash and a drive prefix such as "C:x".
        if (path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char('\\')) ||
            (path.size() > 1 && path.at(1) == QLatin1Char(':')))
            RaiseUnsafe(archive, path, QStringLiteral("abszolút útvonal"));
        if (HasParentPart(QString(path).replace(QLatin1Char('\\'), QLatin1Char('/'))))
            RaiseUnsafe(archive, path, QStringLiteral("\"..\" az útvonalban"));
        if (entry.IsSpecial)
            RaiseUnsafe(archive, path, QStringLiteral("eszköz- vagy különleges fájl"));
        // Links are resolved against an imagined root: for entry "a/b", target "../c" cleans to
        // "/root/c" and passes, while "../../x" cleans to "/x" and is refused; the "/root/" prefix
        // test also refuses "/rootx".
        if (entry.IsSymLink || entry.IsHardLink) {
            const QString target = entry.LinkTarget;
            if (target.startsWith(QLatin1Char('/')))
                RaiseUnsafe(archive, path, QStringLiteral("abszolút hivatkozás"));
            // A symbolic link is resolved from its own folder, a hard link from the root.
            const QString base = entry.IsSymLink ? QFileInfo(QStringLiteral("/root/") + path).path()
                                                 : QStringLiteral("/root");
            const QString resolved = QDir::cleanPath(base + QLatin1Char('/') + target);
            if (resolved != QLatin1String("/root") && !resolved.startsWith(QLatin1String("/root/")))
                RaiseUnsafe(archive, path, QStringLiteral("a célmappán kívülre mutató hivatkozás"));
        }
    }
}

QList<TArchiveEntry> TSevenZipArchive::Extract(const QString& destFolder, const TProgress& progress,
                                               const std::function<void()>& checked) const {
    // The engine starts at once and the listing is checked while it runs:
    // it writes nothing outside destFolder (it drops absolute and ".."
    // parts, refuses links that lead out and writes through none, and makes
    // devices plain files), no file beyond the allowance, and an archive
    // that the check refuses stops it; the caller then discards destFolder.
    const QString engine = FindEngine();
    // The archive's size fixes the allowance, which also serves as the engine's per-file size
    // limit.
    const qint64 archiveSize = QFileInfo(FArchiveFile).size();
    QProcess process;
    PrepareEngine(process, UnpackAllowance(archiveSize));
    // -bsp1 sends progress to standard output and -bso0 silences the normal messages, so only
    // progress arrives there; -spd takes the archive name literally instead of as a wildcard.
    process.start(engine, {QStringLiteral("x"), QStringLiteral("-y"), QStringLiteral("-bsp1"),
                           QStringLiteral("-bso0"), QStringLiteral("-spd"),
                           QStringLiteral("-o") + destFolder, QStringLiteral("--"), FArchiveFile});
    if (!process.waitForStarted(-1))
        throw EArchiveError(QStringLiteral("A 7-Zip tömörítő program (%1) nem indítható: %2.")
                                .arg(engine, process.errorString()));
    // An engine still running when the extraction is left is stopped.
    const TFinally stopEngine([&process] {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(-1);
        }
    });
    // The listing runs as a second engine process while extraction proceeds; a throw from List or
    // CheckEntries leaves through stopEngine, which kills the extraction.
    QList<TArchiveEntry> entries = List();
    try {
        CheckEntries(entries, archiveSize);
    } catch (const EArchiveError& e) {
        // Puts the archive's display name in place of the placeholder word CheckEntries uses.
        throw EArchiveError(
            QString(e.Message()).replace(QStringLiteral("kibontandó"), DisplayName()));
    }
    // Called only after every check has passed, before waiting for the engine to finish.
    if (checked)
        checked();
    static const QRegularExpression percent(QStringLiteral("(\\d+)%"));
    qint64 last = -1;
    QByteArray pending;
    // Reports each percentage up to 100 that differs from the last one, then keeps only the text
    // after the last backspace or newline, so "4" followed by "2%" in the next chunk reads as 42%;
    // an unterminated "42%" found again later is suppressed by the last-value test.
    auto consume = [&](const QByteArray& chunk) {
        pending += chunk;
        // Progress lines are rewritten in place with backspaces.
        const QString text = QString::fromUtf8(pending);
        auto it = percent.globalMatch(text);
        while (it.hasNext()) {
            const qint64 value = it.next().captured(1).toLongLong();
            if (value != last && value <= 100) {
                last = value;
                if (progress)
                    progress(value, 100);
            }
        }
        const int cut = qMax(pending.lastIndexOf('\b'), pending.lastIndexOf('\n'));
        if (cut >= 0)
            pending = pending.mid(cut + 1);
    };
    // Polls every 100 ms so progress arrives while the engine runs, then drains what is left.
    while (!process.waitForFinished(100))
        consume(process.readAllStandardOutput());
    consume(process.readAllStandardOutput());
    // Only standard error is quoted here, because standard output carries nothing but progress.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw EArchiveError(QStringLiteral("A(z) %1 tömörített fájl nem bontható ki: %2")
                                .arg(DisplayName(), Tail(process.readAllStandardError())));
    // Ends the display at 100 even if the engine's final percentage was never printed or was
    // missed.
    if (progress && last != 100)
        progress(100, 100);
    return entries;
}
