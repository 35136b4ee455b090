#pragma once

// The bases of the items that install or remove one file: TPathInstaller
// (a target path and its own staging file in the temporary-data folder) and
// TFileInstaller (progress, moves with retry and across file systems, the
// checks that a target lies inside the downloaded-files folder).

#include "Common/Installer/InstallItem.h"
#include "Common/Installer/InstallerFolders.h"

#include <QString>

#include <functional>

// An item for one target path with its own staging file in the
// temporary-data folder.
class TPathInstaller : public TInstallItem {
public:
    // The staging file lies in the temporary-data folder of folders.
    TPathInstaller(const TInstallerFolders& folders, const QString& path);

    void Install() override {}
    void Remove() override {}
    // Both delete the staging file when it exists.
    void Commit() override;
    void Rollback() override;
    QString TargetPath() const override { return FPath; }

    const QString& Path() const { return FPath; }
    // The folder that holds Path, without a trailing "/".
    QString TargetFolder() const;
    const QString& StagingPath() const { return FStagingPath; }

protected:
    void DeleteStagingFile();
    const TInstallerFolders& Folders() const { return FFolders; }

private:
    TInstallerFolders FFolders;
    QString FPath;
    QString FStagingPath;
};

class TFileInstaller : public TPathInstaller {
public:
    using TProgressEvent = std::function<void(TFileInstaller& sender, const QString& message,
                                              qint64 min, qint64 max, qint64 position)>;

    TFileInstaller(const TInstallerFolders& folders, const QString& path, TInstallOps ops = {});

    const QString& FileName() const { return FFileName; }
    TProgressEvent OnProgress;

    // Moves a file or folder, replacing an existing file at the destination;
    // across file systems a file is copied (with progress) and the source
    // deleted. A busy destination ("access denied") is tried three times one
    // second apart; then, as any other failure, the system error is raised.
    void MoveFile(const QString& source, const QString& dest);

    bool Durable() const override { return FOps.Durable; }
    TInstallStepHandler StepHandler() const override { return FOps.Step; }

protected:
    virtual void DoProgress(const QString& message, qint64 min, qint64 max, qint64 position);
    virtual void DoMoveProgress(qint64 total, qint64 done);
    void Step(TInstallStep step) const;
    // Renames with the item's move operation: 0 or the errno value.
    int Move(const QString& source, const QString& dest) const { return FOps.Move(source, dest); }

    // Package files live inside the downloaded-files folder and nowhere
    // else; "what" completes "nem lehet ..." (telepíteni, eltávolítani).
    // Raises "Hibás csomag." otherwise.
    void CheckFileTarget(const QString& what) const;
    // An archive replaces its whole folder, which must be a folder of its
    // own inside the downloaded-files folder.
    void CheckArchiveFolder(const QString& what) const;

private:
    // Copies source next to dest and renames the copy over it (another
    // file system).
    void CopyAcross(const QString& source, const QString& dest);

    QString FFileName;
    TInstallOps FOps;
};
