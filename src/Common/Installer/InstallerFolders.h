#pragma once

// The folders the installer works in. Every folder it uses is derived here,
// from the program's folders, and nowhere else; what runs on a background
// thread gets the folders it needs handed over, or knows them by the names
// of the paths it was given.

#include <QString>

class TPathHelper;

struct TInstallerFolders {
    // Package files are installed below it, and nowhere else ("Downloaded
    // Files", with a trailing "/").
    QString DownloadedFiles;
    // Old folders wait there for their deletion; nothing in it is needed
    // ("<downloaded files>/.tvdiscard/").
    QString Discard;
    // The journals of the commits ("Pending/" below the per-user data
    // folder).
    QString Journals;
    // The staging copies and downloads wait there (the temporary-data
    // folder, with a trailing "/").
    QString TempData;

    // The installer's folders among the program's folders.
    static TInstallerFolders Of(const TPathHelper& paths);
};

// The name of the discard folder inside the downloaded-files folder.
inline constexpr char kDiscardFolderName[] = ".tvdiscard";
