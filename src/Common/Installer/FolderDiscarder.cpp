#include "Common/Installer/FolderDiscarder.h"

#include "Common/Installer/InstallerFiles.h"
#include "Common/Installer/InstallerFolders.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

using namespace InstallerFiles;

TFolderDiscarder::~TFolderDiscarder() {
    // The settles may still hand deletions over.
    FSettles.Wait();
    FDeletions.Wait();
}

void TFolderDiscarder::Discard(const QString& folder, TInstallStepHandler step) {
    FDeletions.Post([folder, step = std::move(step)] {
        // Nothing may escape the thread: a deletion that fails is left in
        // the discard folder, where the next start deletes it.
        TellStepQuietly(step, TInstallStep::Deleting);
        if (const int code = DeleteNow(folder))
            qWarning("%s: %s", qPrintable(folder), std::strerror(code));
        TellStepQuietly(step, TInstallStep::Deleted);
    });
}

void TFolderDiscarder::Settle(std::function<void()> work, const QStringList& targets) {
    FSettles.Post(std::move(work), targets);
}

void TFolderDiscarder::Wait() {
    FSettles.Wait();
    FDeletions.Wait();
}

void TFolderDiscarder::WaitForSettle(const QStringList& targets) {
    FSettles.WaitFor(targets);
}

void TFolderDiscarder::SettleFailed(const QString& journal) {
    const std::lock_guard lock(FFailedLock);
    if (!FFailedSettles.contains(journal))
        FFailedSettles << journal;
}

QStringList TFolderDiscarder::TakeFailedSettles() {
    const std::lock_guard lock(FFailedLock);
    return std::exchange(FFailedSettles, QStringList());
}

QString TFolderDiscarder::UniquePath(const QString& discardFolder) {
    return discardFolder + QUuid::createUuid().toString(QUuid::Id128);
}

QString TFolderDiscarder::MoveIn(const QString& discardFolder, const QString& path, QString dest) {
    if (dest.isEmpty())
        dest = UniquePath(discardFolder);
    const QByteArray source = QFile::encodeName(path);
    // A deletion that just ended may take the empty discard folder away
    // between its creation and the move: then it is made again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (::mkdir(QFile::encodeName(discardFolder).constData(), S_IRWXU) != 0 && errno != EEXIST)
            return QString();
        if (::rename(source.constData(), QFile::encodeName(dest).constData()) == 0)
            return dest;
        if (errno != ENOENT || !Exists(path))
            return QString();
    }
    return QString();
}

int TFolderDiscarder::DeleteNow(const QString& path) {
    const int code = DeleteTree(path);
    // Another deletion may still be at work in it: then it stays.
    const QString parent = QFileInfo(path).path();
    if (code == 0 && QFileInfo(parent).fileName() == QLatin1String(kDiscardFolderName))
        ::rmdir(QFile::encodeName(parent).constData());
    return code;
}
