#include "Client/TarvolinStarter/Main/Ui/TarvolinStarterStartup.h"

#include "Client/Common/Connection/Ui/NetworkTestForm.h"
#include "Client/TarvolinStarter/Error/TicketSender.h"
#include "Client/TarvolinStarter/Main/MainModule.h"
#include "Client/TarvolinStarter/Main/Ui/MainForm.h"
#include "Common/Debug/Debugger.h"
#include "Common/Debug/Ui/DebugForm.h"
#include "Common/Debug/Ui/SysInfoForm.h"
#include "Common/Error/CustomException.h"
#include "Common/Util/Ui/FormFactory.h"
#include "Common/Util/Ui/HelpForm.h"
#include "Common/Util/Ui/ProgressTasks.h"
#include "Platform/Runtime/TerminationSignals.h"

#include <QCoreApplication>
#include <QSystemTrayIcon>

QString TTarvolinStarterStartup::Title() {
    return QCoreApplication::translate("TTarvolinStarterStartup", "Tarvolin - Indítópult");
}

QString TTarvolinStarterStartup::GetTitle() const {
    return Title();
}

QString TTarvolinStarterStartup::GetStartupCaption() const {
    return QCoreApplication::translate("TTarvolinStarterStartup",
                                       "Az Tarvolin indítópult elindul...");
}

TComponentClassRef TTarvolinStarterStartup::GetMainModuleClass() const {
    // The module has its dialogs before anything is loaded: reading the
    // sessions may already ask for the master password.
    return MakeComponentClassRef<TMainModule>(
        QStringLiteral("TMainModule"), MainModule,
        [folders = Folders(), ui = FModuleUi, application = FApplication] {
            auto module = std::make_unique<TMainModule>(folders);
            module->Ui() = ui;
            if (application != nullptr)
                application->SetMainModule(module.get());
            return module;
        });
}

TComponentClassRef TTarvolinStarterStartup::GetMainFormClass() const {
    // Created after the module (a failed module ends the start-up before).
    return MakeComponentClassRef<TMainForm>(QStringLiteral("TMainForm"), MainForm, [] {
        return std::make_unique<TMainForm>(*MainModule);
    });
}

TEnvironments* TTarvolinStarterStartup::GetEnvironments() const {
    return MainModule ? MainModule->Environments : nullptr;
}

TSessions* TTarvolinStarterStartup::GetSessions() const {
    return MainModule ? MainModule->Sessions : nullptr;
}

void TTarvolinStarterStartup::Run() {
    bool minimised = false;
    // The help window of the help action, for as long as the message loop runs.
    THelpForm::TViewer helpViewer;
    if (MainModule) {
        MainModule->Ui() = FModuleUi;
        MainModule->SetHelpViewer(&helpViewer);
    }
    // The windows the module's actions open.
    if (MainModule) {
        TStarterDisplays displays;
        displays.SystemInfo = [] { TSysInfoForm::SafeShowSystemInfo(); };
        displays.NetworkSetup = [dialogs = FModuleUi.Dialogs](const TEnvironments& environments) {
            TNetworkTestForm::ShowNetworkTestForm(environments, dialogs);
        };
        displays.DebugView = [] {
            TDebugForm form(Debugger());
            form.setWindowModality(Qt::ApplicationModal);
            ExecInFront(form);
        };
        MainModule->SetDisplays(std::move(displays));
    }
    if (MainModule && MainModule->AutoStartTarvolin()) {
        MainModule->ActionStartTarvolin->trigger();
        // Logged in: the starter lives in the notification area only.
        minimised = MainModule->Connected();
    }
    // An end decided at the start (a failed login) shows nothing more and
    // runs no message loop.
    if (!TTerminationSignals::Requested()) {
        const bool tray = QSystemTrayIcon::isSystemTrayAvailable();
        if (MainForm && tray)
            MainForm->TrayIcon()->show();
        // Without a notification area the minimised window keeps its
        // taskbar button, so that it can be reached at all; where a
        // minimised window could not be brought back (Wayland) it stays
        // shown.
        if (MainForm && (!minimised || (!tray && !TMainForm::CanMinimise())))
            MainForm->show();
        else if (MainForm && !tray)
            MainForm->showMinimized();
        TStdClientStartup::Run();
    }
    if (MainModule)
        MainModule->SetHelpViewer(nullptr);
}

void TTarvolinStarterStartup::SendTicketsBeforeExit() {
    const TTicketSender& sender = *MainModule->TicketSender();
    const int waiting = sender.WaitingTickets();
    if (waiting == 0)
        return;
    // The window appears only when the pass takes longer than a moment; its
    // bar counts the tickets sent.
    TDelayedSimpleProgressedTasks tasks(nullptr);
    tasks.SetCaption(
        QCoreApplication::translate("TTarvolinStarterStartup", "Az Tarvolin indítópult leáll..."));
    tasks.AddNew<TMethodTask>(
        QCoreApplication::translate("TTarvolinStarterStartup", "A hibajegyek elküldése."), [&] {
            MainModule->SendTicketsBeforeExit(
                [&] { tasks.TaskProgress(waiting - sender.WaitingTickets(), waiting); });
        });
    try {
        tasks.Execute();
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

void TTarvolinStarterStartup::Finalize() {
    if (MainModule) {
        // The last tickets go while the connections are still up.
        SendTicketsBeforeExit();
        MainModule->DisconnectBeforeExit();
    }
    TStdClientStartup::Finalize();
}
