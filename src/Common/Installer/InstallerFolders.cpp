/*
 * Derives the installer's folders from the program's path helper: the discard folder sits inside
 * the downloaded-files folder, and the journals sit in "Pending/" below the per-user data folder.
 */
#include "Common/Installer/InstallerFolders.h"

#include "Common/Config/Config.h"

TInstallerFolders TInstallerFolders::Of(const TPathHelper& paths) {
    TInstallerFolders folders;
    folders.DownloadedFiles = paths.GetPath(TPathHelper::piDownloadedFiles);
    folders.Discard =
        folders.DownloadedFiles + QLatin1String(kDiscardFolderName) + QLatin1Char('/');
    folders.Journals = paths.GetPath(TPathHelper::piLocalAppData) + QStringLiteral("Pending/");
    folders.TempData = paths.GetPath(TPathHelper::piTempData);
    return folders;
}
