#pragma once

// A folder's files as a map, written to disk and read back, and a folder's
// listing: what tests lay out and compare.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

// Files below a folder: path relative to the folder -> content.
using TFileTree = QMap<QString, QByteArray>;

// Writes the files below the folder, making their folders.
void WriteTree(const QString& folder, const TFileTree& files);
// The files below the folder, hidden ones included; a link as "->target".
TFileTree ReadTree(const QString& folder);
// The same with each folder below it too, as "<folder>".
TFileTree ReadTreeWithFolders(const QString& folder);
// The names in the folder itself (hidden ones, folders and links
// included), sorted.
QStringList Entries(const QString& folder);
