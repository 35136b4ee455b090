// The Tarvolin Starter's program file.

#include "Client/TarvolinStarter/Main/MainModule.h"
#include "Client/TarvolinStarter/Main/StarterInstance.h"
#include "Client/TarvolinStarter/Main/Ui/MainForm.h"
#include "Client/TarvolinStarter/Main/Ui/TarvolinStarterStartup.h"
#include "Client/TarvolinStarter/Packages/TarvolinStarterSelfUpdater.h"
#include "Common/Config/Config.h"
#include "Common/Debug/Debugger.h"
#include "Common/Error/CustomException.h"
#include "Common/Error/Ui/ErrorPresenter.h"
#include "Common/Files/FileUtils.h"
#include "Common/Files/Ui/GUIFileStream.h"
#include "Common/Images/Ui/ImagesModule.h"
#include "Common/Util/Ui/MessageBoxDialogs.h"
#include "Platform/Fonts/FontCatalogue.h"
#include "Platform/Pipe/SingleInstance.h"
#include "Platform/Runtime/Finally.h"
#include "Platform/Runtime/ProgramFile.h"
#include "Platform/Runtime/TerminationSignals.h"
#include "Platform/Runtime/WindowSystem.h"

#include "Client/Common/Main/Ui/Application.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>

namespace {
// When the process ends through exit() while windows still exist (the
// display connection broke), the application object is gone before the
// process-wide references would be destroyed; freeing windows then would
// crash. They are left to the end of the process instead.
void ForgetWindowsAtExit() {
    (void)MainForm.release();
    (void)ImagesModule.release();
    (void)MainModule.release();
}
} // namespace

int main(int argc, char** argv) {
    // The program's own file is noted first, before an update can replace it.
    (void)RunningProgramFile();
    // On a Wayland session with Xwayland the starter and its clients run as
    // X programs, so that the clients' windows can be captured and raised.
    // Decided before the first thread starts.
    PreferXWaylandWhereOffered();
    std::atexit(ForgetWindowsAtExit);
    // The font catalogue is read on a worker thread while the display is
    // opened and the modules are created; the first window finds it read.
    TFontCatalogueReader fontCatalogue;
    TApplication app(argc, argv);
    // The single-instance identity; also the starter's package name.
    QApplication::setApplicationName(QStringLiteral("TarvolinStarter"));
    // The desktop entry the launcher-entry progress and the task managers match.
    QGuiApplication::setDesktopFileName(QStringLiteral("TarvolinStarter"));
    // The caption of every box, also of those shown before the start-up (a
    // failed update step, the notice of a second starter).
    QApplication::setApplicationDisplayName(TTarvolinStarterStartup::Title());

    TTerminationSignals terminationSignals;
    // The error window, set once for the whole process; once the application
    // object is gone, what is left to say goes to standard error.
    static TErrorFormPresenter presenter;
    InstallExceptionPresenter(presenter);
    // The message boxes of the steps before the start-up (the main module
    // gets the application's own).
    TMessageBoxDialogs messageDialogs;

    // The configuration and the folders are read once, before anything
    // else, and handed to whoever works with them; a configuration file that
    // cannot be read stops the start.
    TPathHelper folders;
    try {
        folders = TPathHelper::FromFile();
    } catch (const std::exception& e) {
        ShowException(e);
        return 1;
    }
    // The per-user data (sessions, keys, settings) is the user's alone, also
    // when an earlier version left its folder readable to others.
    try {
        TFileUtils::ForcePrivateFolder(folders.GetPath(TPathHelper::piLocalAppData));
    } catch (const std::exception& e) {
        ShowException(e);
    }

    // File transfers show their progress windows.
    InstallGUIFileStreams();
    // The one debugger lives until the end of the process; destroying it ends
    // any program still supervised.
    Debugger();
    const TFinally debuggerGone([] { DestroyDebugger(); });

    // The hand-over steps of an update end here; a failed step is shown and
    // ends the process.
    try {
        TSelfUpdaterContext updaterContext = TSelfUpdaterContext::ForThisProcess(folders);
        updaterContext.Dialogs = &messageDialogs;
        TTarvolinStarterSelfUpdater updater(std::move(updaterContext));
        if (!updater.CanRunApplication())
            return 0;
    } catch (const std::exception& e) {
        ShowException(e);
        return 1;
    }
    // One starter per user: a second copy tells the user, brings the running
    // one to the front and ends without starting up.
    TSingleInstance instance(QApplication::applicationName());
    if (RejectSecondStarter(instance, messageDialogs))
        return 0;
    TTarvolinStarterStartup startup(folders, app.ModuleUi(), &app);
    ConnectStarterNotifications(instance, [] { return MainModule.get(); });
    startup.RunApplication();
    return 0;
}
