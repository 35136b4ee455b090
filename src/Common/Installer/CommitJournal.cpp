#include "Common/Installer/CommitJournal.h"

#include "Common/Files/FileUtils.h"
#include "Common/Installer/FolderDiscarder.h"
#include "Common/Installer/InstallerFiles.h"
#include "Common/Installer/InstallerJournal.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QUuid>

#include <array>
#include <exception>
#include <utility>

using namespace InstallerFiles;
using InstallerJournal::NewFileOf;
using InstallerJournal::NewFolderOf;
using InstallerJournal::OldFileOf;
using InstallerJournal::OldFolderOf;

namespace {

using TKind = TCommitJournal::TKind;

constexpr std::array<std::pair<TKind, const char*>, 7> kKindNames{{
    {TKind::Swap, "swap"},
    {TKind::Remove, "remove"},
    {TKind::Removed, "removed"},
    {TKind::FilesPrepare, "files-prepare"},
    {TKind::FilesCommit, "files-commit"},
    {TKind::FilesSettle, "files-settle"},
    {TKind::FilesRollback, "files-rollback"},
}};

QByteArray KindName(TKind kind) {
    for (const auto& [each, name] : kKindNames)
        if (each == kind)
            return name;
    return {};
}

TKind KindOf(const QByteArray& name) {
    for (const auto& [each, text] : kKindNames)
        if (name == text)
            return each;
    return TKind::None;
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

TManifestEntry SumOf(const QByteArray& size, const QByteArray& crc) {
    TManifestEntry entry;
    entry.Size = size.toLongLong();
    bool ok = false;
    entry.Crc = crc.toUInt(&ok, 16);
    entry.HasCrc = ok && !crc.isEmpty();
    return entry;
}

void SyncFolders(const QSet<QString>& folders) {
    for (const QString& folder : folders)
        SyncFolder(folder);
}

// ---- a folder's own journal

// Brings the folder to a whole state after an interrupted step of its own.
void RecoverFolder(TKind kind, const QString& folder) {
    const QString newFolder = NewFolderOf(folder);
    const QString oldFolder = OldFolderOf(folder);
    const QString removed = InstallerJournal::RemovedFolderOf(folder);
    switch (kind) {
    case TKind::Swap:
        // The new folder is complete before the journal is written; while it
        // is still there, the swap has not happened: keep the old version.
        if (Exists(newFolder)) {
            if (!Exists(folder) && Exists(oldFolder))
                RenameFolder(oldFolder, folder);
            RemoveFolder(newFolder);
        } else if (!Exists(folder) && Exists(oldFolder)) {
            RenameFolder(oldFolder, folder);
        }
        RemoveFolder(oldFolder);
        break;
    case TKind::Remove:
        if (Exists(removed)) {
            if (!Exists(folder))
                RenameFolder(removed, folder);
            else
                RemoveFolder(removed);
        }
        break;
    default:
        RemoveFolder(removed);
        break;
    }
}

// ---- an install's commit

// A folder swapped in with the staged files: its new version waits beside
// it; once committed, the old one is set aside, the new one moved in and
// the old one deleted. Undone, the new version is deleted.
void MoveStagedFolder(const QString& folder, bool committed) {
    const QString newFolder = NewFolderOf(folder);
    const QString oldFolder = OldFolderOf(folder);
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

// Where the new content of a target is: still beside it, or in its place.
QString NewFileAt(const QString& file) {
    return Exists(NewFileOf(file)) ? NewFileOf(file) : file;
}

QString NewFolderAt(const QString& folder) {
    const QString beside = NewFolderOf(folder);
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

// Makes the new content durable where it is now. Once the commit has
// swapped it in (its settle), it is in the targets' places: what waits
// beside them then belongs to a later install.
void MakeNewContentDurable(const TCommitJournal& journal, bool swapped) {
    for (const QString& folder : journal.Folders)
        FlushFolder(swapped ? folder : NewFolderAt(folder));
    for (const QString& file : journal.Files)
        SyncFile(swapped ? file : NewFileAt(file));
}

// Puts the old versions back over the new ones. Every step can be repeated:
// the journal tells which targets had an old version.
void RollBack(const TCommitJournal& journal, const QString& discardFolder,
              const TInstallStepHandler& step) {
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
        TellStep(step, TInstallStep::Restored);
    }
    const auto discardNow = [&discardFolder](const QString& folder) {
        if (TFolderDiscarder::MoveIn(discardFolder, folder).isEmpty())
            RemoveFolder(folder);
    };
    for (const QString& folder : journal.Folders) {
        const QString beside = NewFolderOf(folder);
        if (Exists(beside))
            discardNow(beside);
        if (journal.KeptFolders.contains(folder)) {
            const QString keptAt = journal.KeptFolders.value(folder);
            const QString aside = OldFolderOf(folder);
            const QString old = Exists(aside)                         ? aside
                                : !keptAt.isEmpty() && Exists(keptAt) ? keptAt
                                                                      : QString();
            // No old version anywhere else: it is in its place already.
            if (!old.isEmpty()) {
                if (Exists(folder)) {
                    discardNow(folder);
                    TellStep(step, TInstallStep::NewOut);
                }
                RenameFolder(old, folder, TSync::ByCaller);
            }
        } else if (Exists(folder)) {
            discardNow(folder);
        }
        parents.insert(QFileInfo(folder).path());
        TellStep(step, TInstallStep::Restored);
    }
    const QString discard = QDir::cleanPath(discardFolder);
    if (Exists(discard)) {
        parents.insert(discard);
        parents.insert(QFileInfo(discard).path());
    }
    SyncFolders(parents);
}

// The journal in another kind, written over the file.
void Rewrite(const TCommitJournal& journal, TKind kind, const QString& file) {
    TCommitJournal rewritten = journal;
    rewritten.Kind = kind;
    rewritten.Write(file);
}

} // namespace

TCommitJournal TCommitJournal::ForFolder(TKind kind, const QString& folder) {
    TCommitJournal journal;
    journal.Kind = kind;
    journal.Folders << QDir::cleanPath(folder);
    return journal;
}

QString TCommitJournal::FolderJournalFile(const QString& journals, const QString& folder) {
    const QByteArray key =
        QCryptographicHash::hash(QDir::cleanPath(folder).toUtf8(), QCryptographicHash::Md5);
    return journals + QString::fromLatin1(key.toHex()) + QStringLiteral(".journal");
}

QString TCommitJournal::NewCommitJournalFile(const QString& journals) {
    return journals + QStringLiteral("files-") + QUuid::createUuid().toString(QUuid::Id128) +
           QStringLiteral(".journal");
}

bool TCommitJournal::IsFolderJournal() const {
    return Kind == TKind::Swap || Kind == TKind::Remove || Kind == TKind::Removed;
}

QStringList TCommitJournal::Targets() const {
    QStringList targets = Files;
    for (const QString& folder : Folders)
        targets << folder + u'/';
    return targets;
}

QByteArray TCommitJournal::Text() const {
    QByteArray text = KindName(Kind) + '\n';
    if (IsFolderJournal())
        return text + Folders.value(0).toUtf8() + '\n';
    for (const QString& target : Targets())
        text += target.toUtf8() + '\n';
    for (const QString& file : Files)
        if (FilesWithOld.contains(file))
            text += "old\t" + Encoded(file) + '\n';
    for (const QString& folder : Folders) {
        if (KeptFolders.contains(folder))
            text += "keep\t" + Encoded(folder) + '\t' + Encoded(KeptFolders.value(folder)) + '\n';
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

TCommitJournal TCommitJournal::Parse(const QByteArray& text) {
    const QList<QByteArray> lines = text.split('\n');
    TCommitJournal journal;
    journal.Kind = KindOf(lines.value(0));
    // Every target is a full path; a journal whose first target is not one
    // tells nothing.
    if (journal.Kind == TKind::None || !lines.value(1).startsWith('/'))
        return {};
    if (journal.IsFolderJournal()) {
        journal.Folders << QString::fromUtf8(lines.at(1));
        return journal;
    }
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
            journal.FileSums.insert(Decoded(parts.at(1)), SumOf(parts.at(2), parts.at(3)));
        } else if (key == "entry" && parts.size() == 5) {
            TManifestEntry entry = SumOf(parts.at(2), parts.at(3));
            entry.Path = Decoded(parts.at(4));
            journal.Manifests[Decoded(parts.at(1))].append(entry);
        }
    }
    return journal;
}

std::optional<TCommitJournal> TCommitJournal::Read(const QString& file) {
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        if (!in.exists())
            return std::nullopt;
        RaiseLastOSError(file);
    }
    return Parse(in.readAll());
}

void TCommitJournal::Write(const QString& file) const {
    // (Runs on the settling thread too: the journal's folder is known by
    // the journal's name, not asked of the configuration.)
    TFileUtils::SavePrivateFile(file, Text());
    SyncFolder(QFileInfo(file).path());
}

void TCommitJournal::MoveStaged(bool committed) const {
    QSet<QString> parents;
    for (const QString& file : Files) {
        const QString beside = NewFileOf(file);
        if (!Exists(beside))
            continue;
        if (committed)
            RenameOver(beside, file);
        else
            QFile::remove(beside);
        parents.insert(QFileInfo(file).path());
    }
    for (const QString& folder : Folders)
        MoveStagedFolder(folder, committed);
    SyncFolders(parents);
}

void TCommitJournal::RemoveOldFiles() const {
    QSet<QString> parents;
    for (const QString& file : Files) {
        const QString old = OldFileOf(file);
        if (Exists(old)) {
            TFileUtils::DeleteFile(old);
            parents.insert(QFileInfo(file).path());
        }
    }
    SyncFolders(parents);
}

void TCommitJournal::Settle(const QString& file, const TInstallStepHandler& step,
                            TFolderDiscarder& discarder) const {
    MakeNewContentDurable(*this, true);
    // From here on nothing needs the old versions: a crash leaves a commit
    // that the next start finishes.
    Rewrite(*this, TKind::FilesCommit, file);
    RemoveOldFiles();
    QFile::remove(file);
    TellStepQuietly(step, TInstallStep::Settled);
    for (const QString& folder : Folders) {
        if (!KeptFolders.contains(folder))
            continue;
        const QString keptAt = KeptFolders.value(folder);
        if (!keptAt.isEmpty() && Exists(keptAt)) {
            discarder.Discard(keptAt, step);
            continue;
        }
        try {
            RemoveFolder(OldFolderOf(folder));
        } catch (const std::exception& e) {
            // Nothing needs it any more; it stays beside the folder.
            qWarning("%s: %s", qPrintable(folder), e.what());
        }
        TellStepQuietly(step, TInstallStep::Deleted);
    }
}

bool TCommitJournal::KeepOrUndo(const QString& file, const QString& discardFolder,
                                const TInstallStepHandler& step) const {
    if (Kind == TKind::FilesSettle && NewContentIntact(*this)) {
        MakeNewContentDurable(*this, false);
        Rewrite(*this, TKind::FilesCommit, file);
        TellStep(step, TInstallStep::Finishing);
        // What is left of the moves, then the old versions go (the old
        // folders from the discard folder later, by whoever empties it).
        MoveStaged(true);
        RemoveOldFiles();
        QFile::remove(file);
        return true;
    }
    if (Kind != TKind::FilesRollback)
        Rewrite(*this, TKind::FilesRollback, file);
    TellStep(step, TInstallStep::RollingBack);
    RollBack(*this, discardFolder, step);
    QFile::remove(file);
    return false;
}

bool TCommitJournal::Recover(const QString& file, const QString& discardFolder,
                             const TInstallStepHandler& step) {
    const std::optional<TCommitJournal> read = Read(file);
    if (!read)
        return false;
    const TCommitJournal& journal = *read;
    switch (journal.Kind) {
    case TKind::None:
        // A journal that cannot be read tells nothing; drop it.
        QFile::remove(file);
        return false;
    case TKind::FilesPrepare:
    case TKind::FilesCommit:
        journal.MoveStaged(journal.Kind == TKind::FilesCommit);
        // Old versions kept beside their files are not needed: the commit
        // was undone before anything moved, or it is settled.
        journal.RemoveOldFiles();
        QFile::remove(file);
        return true;
    case TKind::FilesSettle:
    case TKind::FilesRollback:
        journal.KeepOrUndo(file, discardFolder, step);
        return true;
    case TKind::Swap:
    case TKind::Remove:
    case TKind::Removed:
        RecoverFolder(journal.Kind, journal.Folders.value(0));
        RemoveFile(file);
        return true;
    }
    return false;
}
