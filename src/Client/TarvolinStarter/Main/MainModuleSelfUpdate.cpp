// The starter main module's self-update task.

#include "Client/TarvolinStarter/Main/MainModule.h"
#include "Client/TarvolinStarter/Packages/StarterUpdate.h"
#include "Client/TarvolinStarter/Packages/TarvolinStarterSelfUpdater.h"
#include "Common/Debug/Debugger.h"
#include "Common/Packages/PackageDeployer.h"
#include "Common/Util/SysUtilsEx.h"

#include <csignal>

void TMainModule::UpdateSelf() {
    TSelfUpdaterContext updaterContext = TSelfUpdaterContext::ForThisProcess(Folders());
    // The program turns the termination signal into an orderly end, also
    // when the main event loop has not started yet.
    updaterContext.Terminate = [] { std::raise(SIGTERM); };
    updaterContext.Dialogs = Ui().Dialogs;
    TTarvolinStarterSelfUpdater updater(std::move(updaterContext));
    TStarterUpdateContext context;
    context.Packages = PackageManager;
    context.Updater = &updater;
    context.UserIsAdmin = IsUserAdmin();
    context.ClientsRun = [] { return Debugger().IsActive(); };
    UpdateStarterFromServer(context);
}
