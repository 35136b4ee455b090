/*
 * Turns exceptions that escape Qt event delivery into calls to the main module's handler, or shows
 * them directly while no main module is set. It also builds, from dialog objects the application
 * owns, the bundle of prompts, dialogs and factories that the main module uses for its user
 * interface. The static HandleCurrentException does the same routing for code that catches
 * exceptions itself.
 */
#include "Client/Common/Main/Ui/Application.h"

#include "Client/Common/Login/Ui/LoginForm.h"
#include "Common/Debug/Ui/SysInfoForm.h"
#include "Common/Error/CustomException.h"
#include "Common/Util/Ui/ProgressTasks.h"

bool TLoginFormPrompt::Login(QString& userName, QString& password, const QList<TSession*>& sessions,
                             const QList<TEnvironment*>& environments, QString& envName) {
    return TLoginForm::Login(userName, password, sessions, environments, envName);
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

TApplication::~TApplication() = default;

TMainModuleUi TApplication::ModuleUi() {
    TMainModuleUi ui;
    ui.LoginPrompt = &FLoginPrompt;
    ui.PasswordPrompt = &FPasswordPrompt;
    ui.Dialogs = &FMessageDialogs;
    // The connect sequence shows its progress window with the finer second bar.
    ui.ConnectTasks = [](const QString& caption) {
        // Each call makes a new task list, handed back as an owning pointer to its base type.
        auto tasks = std::make_unique<TStartupTasks>();
        tasks->SetCaption(caption);
        return std::unique_ptr<TTasks>(std::move(tasks));
    };
    ui.SystemInfo = [] { TSysInfoForm::SafeShowSystemInfo(); };
    return ui;
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        // Handled here: the event counts as processed.
        HandleCurrentException();
        // Returning true keeps the failed event from being delivered anywhere else.
        return true;
    }
}

void TApplication::HandleCurrentException() {
    // The function is static, so it finds the application object itself; the cast yields null when
    // there is no application object or it is not a TApplication.
    auto* app = qobject_cast<TApplication*>(QCoreApplication::instance());
    // FMainModule is a QPointer, so a module that has been destroyed reads as null here.
    if (app != nullptr && app->FMainModule) {
        app->FMainModule->HandleCurrentException();
        return;
    }
    // Called outside a catch block there is nothing to show, and the call does nothing.
    if (std::current_exception())
        ShowCurrentException();
}
