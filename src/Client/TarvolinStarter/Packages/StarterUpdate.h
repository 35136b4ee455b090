#pragma once

// The starter's check for a newer version of itself on the application
// server, run among the update tasks of every login.

#include "Common/Error/CustomException.h"

#include <functional>

class TClientPackageManager;
class TTarvolinStarterSelfUpdater;

// A newer starter cannot be installed while clients run.
class ECanNotInstallTarvolinStarter : public ECustom {
public:
    ECanNotInstallTarvolinStarter();
    TV_EXCEPTION_RAISE(ECanNotInstallTarvolinStarter)
};

struct TStarterUpdateContext {
    TClientPackageManager* Packages = nullptr;
    TTarvolinStarterSelfUpdater* Updater = nullptr;
    bool UserIsAdmin = false;
    // True while a supervised client runs.
    std::function<bool()> ClientsRun;
};

// The starter's package name in the catalogue and its file on the server.
extern const QString StarterPackageName;
extern const QString StarterFileName;

// Nothing without an open server catalogue or when the catalogue's version
// is not older than the server's. Otherwise downloads the server's starter,
// hands over to it through the updater, records the new version in the
// catalogue and ends with a silent abort (EAbort): the login stops and the
// program ends. A failure before the hand-over leaves the catalogue and the
// disk as they were.
void UpdateStarterFromServer(const TStarterUpdateContext& context);
