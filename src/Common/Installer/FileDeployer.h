#pragma once

// The items for plain files: TFileDeployer writes a file's new content to
// its staging file (or takes a downloaded file over by a rename) and hands
// it to the installer's journaled commit; TFileRemover moves a file aside
// and back.

#include "Common/Installer/FileInstaller.h"

#include <QIODevice>

#include <functional>
#include <memory>

class TMeasuredFileStream;

class TFileDeployer : public TFileInstaller {
public:
    using TSourceStreamEvent =
        std::function<void(TFileInstaller& sender, std::unique_ptr<QIODevice>& stream)>;

    TFileDeployer(const TInstallerFolders& folders, const QString& path, TInstallOps ops = {});

    // Writes the new content to the staging file.
    void Install() override;
    // Moves the staging file onto Path (when the installer's commit did not
    // take it).
    void Commit() override;
    QString PrepareStagedFile(const QString& beside) override;

    TSourceStreamEvent OnGetSourceStream;

protected:
    virtual std::unique_ptr<QIODevice> GetSourceStream();
    virtual std::unique_ptr<TMeasuredFileStream> GetDestStream(const QString& fileName);
    // Stages the content; answers false when there was no source.
    bool StageFile();

private:
    // Renames a source that is an open file onto the staging path; answers
    // false (the source still open for reading) when it has to be copied.
    bool TakeSourceFile(QIODevice& source);
    bool FPrepared = false;
};

class TFileRemover : public TFileInstaller {
public:
    TFileRemover(const TInstallerFolders& folders, const QString& path, TInstallOps ops = {});

    // Moves Path onto the staging file.
    void Remove() override;
    // Moves the staging file back onto Path.
    void Rollback() override;
};
