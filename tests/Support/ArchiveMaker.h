#pragma once

// Packages and archives for the tests and the fault campaigns: a version's
// files as a map, written to a folder and read back, and packed as the
// installer receives them.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// A version's files: path relative to the package folder -> content.
using TFileTree = QMap<QString, QByteArray>;

// Writes the files below the folder, making their folders.
void WriteTree(const QString& folder, const TFileTree& files);
// The files below the folder, hidden ones included; a link as "->target".
TFileTree ReadTree(const QString& folder);

struct TTarEntry {
    QString Name;
    char Type = '0'; // '0' file, '2' symbolic link, '1' hard link, '5' folder
    QByteArray Content;
    QString LinkName;
};

// A ustar archive holding exactly the given entries (names are taken as they
// are, so absolute names and ".." parts can be written).
QByteArray MakeTar(const QList<TTarEntry>& entries);
// Runs "7zz a" in the folder on the given relative names, making the archive.
void Make7z(const QString& archive, const QString& folder, const QStringList& names);
