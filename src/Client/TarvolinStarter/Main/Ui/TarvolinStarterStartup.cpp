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

TTarvolinStarterStartup::TTarvolinStarterStartup(TMainModuleUi moduleUi, TApplication* application)
    : FModuleUi(std::move(moduleUi)), FApplication(application) {}

TTarvolinStarterStartup::~TTarvolinStarterStartup() = default;

TComponentClassRef TTarvolinStarterStartup::GetMainModuleClass() {
    // The module has its dialogs before anything is loaded: reading the
    // sessions may already ask for the master password.
    return MakeComponentClassRef<TMainModule>(QStringLiteral("TMainModule"), FMainModule, [this] {
        auto module = std::make_unique<TMainModule>();
        module->Ui() = FModuleUi;
        if (FApplication != nullptr)
            FApplication->SetMainModule(module.get());
        return module;
    });
}

TComponentClassRef TTarvolinStarterStartup::GetMainFormClass() {
    // Created after the module (a failed module ends the start-up before).
    return MakeComponentClassRef<TMainForm>(QStringLiteral("TMainForm"), FMainForm, [this] {
        return std::make_unique<TMainForm>(*FMainModule);
    });
}

TEnvironments* TTarvolinStarterStartup::GetEnvironments() const {
    return FMainModule ? FMainModule->Environments : nullptr;
}

TSessions* TTarvolinStarterStartup::GetSessions() const {
    return FMainModule ? FMainModule->Sessions : nullptr;
}

void TTarvolinStarterStartup::Run() {
    bool minimised = false;
    // The help window of the help action, for as long as the message loop runs.
    THelpForm::TViewer helpViewer;
    if (FMainModule) {
        FMainModule->Ui() = FModuleUi;
        FMainModule->SetHelpViewer(&helpViewer);
    }
    // The windows the module's actions open.
    if (FMainModule) {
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
        FMainModule->SetDisplays(std::move(displays));
    }
    if (FMainModule && FMainModule->AutoStartTarvolin()) {
        FMainModule->ActionStartTarvolin->trigger();
        // Logged in: the starter lives in the notification area only.
        minimised = FMainModule->Connected();
    }
    // An end decided at the start (a failed login) shows nothing more and
    // runs no message loop.
    if (!TTerminationSignals::Requested()) {
        const bool tray = QSystemTrayIcon::isSystemTrayAvailable();
        if (FMainForm && tray)
            FMainForm->TrayIcon()->show();
        // Without a notification area the minimised window keeps its
        // taskbar button, so that it can be reached at all; where a
        // minimised window could not be brought back (Wayland) it stays
        // shown.
        if (FMainForm && (!minimised || (!tray && !TMainForm::CanMinimise())))
            FMainForm->show();
        else if (FMainForm && !tray)
            FMainForm->showMinimized();
        TStdClientStartup::Run();
    }
    if (FMainModule)
        FMainModule->SetHelpViewer(nullptr);
}

void TTarvolinStarterStartup::SendTicketsBeforeExit() {
    const int waiting = TTicketSender::WaitingTickets();
    if (waiting == 0)
        return;
    // The window appears only when the pass takes longer than a moment; its
    // bar counts the tickets sent.
    TDelayedSimpleProgressedTasks tasks(nullptr);
    tasks.SetCaption(
        QCoreApplication::translate("TTarvolinStarterStartup", "Az Tarvolin indítópult leáll..."));
    tasks.AddNew<TMethodTask>(
        QCoreApplication::translate("TTarvolinStarterStartup", "A hibajegyek elküldése."), [&] {
            FMainModule->SendTicketsBeforeExit(
                [&] { tasks.TaskProgress(waiting - TTicketSender::WaitingTickets(), waiting); });
        });
    try {
        tasks.Execute();
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

void TTarvolinStarterStartup::Finalize() {
    if (FMainModule) {
        // The last tickets go while the connections are still up.
        SendTicketsBeforeExit();
        FMainModule->DisconnectBeforeExit();
    }
    TStdClientStartup::Finalize();
}
