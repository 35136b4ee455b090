#pragma once

#include "Common/Config/Config.h"
#include "Common/Repository/Repository.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// Program folders (Folders) whose per-user data folder (piLocalAppData), shared data folder
// (piAppData) and temporary-data folder (piTempData) are fresh temporary folders for the
// fixture's lifetime. The overrides are also written to a "Tarvolin.xml" beside the per-user
// data folder ("<Path()>../Tarvolin.xml"), for programs the test starts.
class TTempAppData {
public:
    TTempAppData();
    ~TTempAppData();
    TTempAppData(const TTempAppData&) = delete;
    TTempAppData& operator=(const TTempAppData&) = delete;

    bool IsValid() const { return FDir.isValid(); }
    // The program folders with the temporary overrides.
    const TPathHelper& Folders() const { return FFolders; }
    // A new repository of class R without owner, in the fixture's folders.
    template <class R> std::unique_ptr<R> Repository() const {
        auto repository = TItem::Create<R>();
        repository->SetFolders(FFolders);
        return repository;
    }
    // The per-user data folder, with a trailing "/".
    QString Path() const;
    // A file in the per-user data folder.
    QString FilePath(const QString& name) const { return Path() + name; }
    // The shared data folder, with a trailing "/".
    QString AppDataPath() const;
    // The temporary-data folder (piTempData), with a trailing "/".
    QString TempPath() const;

private:
    QTemporaryDir FDir;
    TPathHelper FFolders;
};

// A TTempAppData that also counts the files the repositories handed to Counted commit: each
// commit adds one to the counter it is given. Counted gives the repository the fixture's folders.
class TSaveCountingAppData : public TTempAppData {
public:
    explicit TSaveCountingAppData(int& saves) : FSaves(saves) {}

    template <class R> std::unique_ptr<R> Counted(std::unique_ptr<R> repository) {
        repository->SetFolders(Folders());
        repository->OnBeforeCommit = [this](const QString&) { ++FSaves; };
        return repository;
    }

private:
    int& FSaves;
};

QByteArray ReadWholeFile(const QString& fileName);
void WriteWholeFile(const QString& fileName, const QByteArray& data);
// The permission bits as stat(2) reports them; -1 when there is no such entry.
int FileMode(const QString& path);
