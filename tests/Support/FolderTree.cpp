/*
 * Lays a map of relative paths and contents out on disk and reads a folder back into such a map,
 * so a test can compare a whole tree with one equality check. Reading walks every entry below the
 * folder, hidden and system ones included. It records a link by its target and a folder by a
 * marker instead of content.
 */
#include "Support/FolderTree.h"

#include "Support/TempAppData.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

namespace {

TFileTree Read(const QString& folder, QDir::Filters kinds) {
    TFileTree files;
    const QDir root(folder);
    // NoDotAndDotDot keeps "." and ".." out; without it every folder would also be listed under
    // those names.
    QDirIterator it(folder, kinds | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        // The link test comes first, so a link to a file or a folder is recorded as "->target",
        // never as the target's content or "<folder>".
        files.insert(root.relativeFilePath(path), info.isSymLink()
                                                      ? "->" + info.symLinkTarget().toUtf8()
                                                  : info.isDir() ? QByteArray("<folder>")
                                                                 : ReadWholeFile(path));
    }
    return files;
}

} // namespace

void WriteTree(const QString& folder, const TFileTree& files) {
    const QDir root(folder);
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QString path = root.filePath(it.key());
        // mkpath makes every missing parent first, so a key such as "a/b/c.txt" gets "a/b" made
        // before its file is written.
        QDir().mkpath(QFileInfo(path).path());
        WriteWholeFile(path, it.value());
    }
}

TFileTree ReadTree(const QString& folder) {
    return Read(folder, QDir::Files);
}

TFileTree ReadTreeWithFolders(const QString& folder) {
    return Read(folder, QDir::AllEntries);
}

QStringList Entries(const QString& folder) {
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}
