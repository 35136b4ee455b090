#pragma once

// The items for archives: TCompressedFileDeployer unpacks an archive next
// to the folder it belongs to and hands the unpacked folder to the
// installer, which swaps it in for the whole folder; TCompressedFileRemover
// sets that folder aside and deletes it on commit. Files that are not
// archives are handled as plain files.

#include "Common/Installer/FileDeployer.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

// Installs an archive: its content replaces the whole folder that holds Path.
class TCompressedFileDeployer : public TFileDeployer {
public:
    TCompressedFileDeployer(const TInstallerFolders& folders, const QString& path,
                            TInstallOps ops = {});

    void Install() override;
    // The unpacked folder is the installer's to swap in; what is left of the
    // item's own (the archive) goes.
    void Commit() override;
    void Rollback() override;
    // An archive's folder is swapped in by the installer.
    QString PrepareStagedFile(const QString& beside) override;
    QString PrepareStagedFolder() override;
    void SwapStagedFolder(const QString& keepAt) override;
    void FinishStagedFolder(TFolderDiscarder& discarder) override;
    QList<TManifestEntry> StagedFolderManifest() const override { return FManifest; }
    QStringList TakeLeftovers() override { return std::exchange(FLeftovers, {}); }

    bool IsCompressed() const { return FCompressed; }
    // Where the archive is unpacked: next to the target folder, so that the
    // swap is made of renames on one file system.
    const QString& TempUncompressedPath() const { return FTempUncompressedPath; }

protected:
    virtual void DoUnpackProgress(qint64 position, qint64 maximum);

private:
    void DropLeftovers();

    bool FCompressed = false;
    QString FTempUncompressedPath;
    // The installer's journal swaps the folder in (or undoes it).
    bool FHandedOver = false;
    // Where the old folder went in the discard folder; empty when it
    // could not be moved there.
    QString FDiscardedPath;
    // The unpacked files, from the archive's listing.
    QList<TManifestEntry> FManifest;
    QStringList FLeftovers;
};

// Removes the folder an archive was unpacked into.
class TCompressedFileRemover : public TFileRemover {
public:
    TCompressedFileRemover(const TInstallerFolders& folders, const QString& path,
                           TInstallOps ops = {});

    void Remove() override;
    void Rollback() override;
    void Commit() override;

    bool IsCompressed() const { return FCompressed; }
    const QString& SetAsidePath() const { return FSetAsidePath; }

private:
    // The journal of the folder's removal.
    QString JournalFile() const;

    bool FCompressed = false;
    QString FSetAsidePath;
    bool FMovedAside = false;
};
