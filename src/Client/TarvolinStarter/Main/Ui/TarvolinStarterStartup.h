#pragma once

#include "Client/Common/Main/MainDataModuleBase.h"
#include "Client/Common/Main/Ui/Application.h"
#include "Client/Common/Main/Ui/StdClientStartup.h"

#include <memory>

class TMainForm;
class TMainModule;

// The starter's start-up: its title and caption, main module and main
// window (it holds both from their creation to the tear-down), auto-start
// of a client, the tray icon; at the end the last upload of the waiting
// tickets, then disconnect.
class TTarvolinStarterStartup : public TStdClientStartup {
public:
    // The main module gets the given dialogs and windows; the application
    // object, when given, routes the exceptions of event handlers to it.
    explicit TTarvolinStarterStartup(TMainModuleUi moduleUi = {},
                                     TApplication* application = nullptr);
    ~TTarvolinStarterStartup() override;
    TTarvolinStarterStartup(const TTarvolinStarterStartup&) = delete;
    TTarvolinStarterStartup& operator=(const TTarvolinStarterStartup&) = delete;

    // The application's title, "Tarvolin - Indítópult": the caption of its
    // windows and message boxes, also of those shown before the start-up.
    static QString Title();

    // The main module and the main window while they exist; null before
    // their creation and after the tear-down.
    TMainModule* MainModule() const { return FMainModule.get(); }
    TMainForm* MainForm() const { return FMainForm.get(); }

protected:
    void Run() override;
    void Finalize() override;
    QString GetTitle() const override;
    QString GetStartupCaption() const override;
    TComponentClassRef GetMainModuleClass() override;
    TComponentClassRef GetMainFormClass() override;
    TEnvironments* GetEnvironments() const override;
    TSessions* GetSessions() const override;

    // The last upload pass of the waiting tickets, with a progress window
    // when it takes longer than a moment.
    void SendTicketsBeforeExit();

private:
    TMainModuleUi FModuleUi;
    TApplication* FApplication;
    // The window goes before the module it shows.
    std::unique_ptr<TMainModule> FMainModule;
    std::unique_ptr<TMainForm> FMainForm;
};
