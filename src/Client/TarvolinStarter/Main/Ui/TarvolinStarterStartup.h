#pragma once

#include "Client/Common/Main/MainDataModuleBase.h"
#include "Client/Common/Main/Ui/Application.h"
#include "Client/Common/Main/Ui/StdClientStartup.h"

// The starter's start-up: its title and caption, main module and main
// window (created into their process-wide references and handed the module),
// auto-start of a client, the tray icon; at the end the last upload of the
// waiting tickets, then disconnect.
class TTarvolinStarterStartup : public TStdClientStartup {
public:
    // The main module works in the given program folders and gets the given
    // dialogs and windows; the application object, when given, routes the
    // exceptions of event handlers to it.
    explicit TTarvolinStarterStartup(TPathHelper folders, TMainModuleUi moduleUi = {},
                                     TApplication* application = nullptr)
        : TStdClientStartup(std::move(folders)), FModuleUi(std::move(moduleUi)),
          FApplication(application) {}

    // The application's title, "Tarvolin - Indítópult": the caption of its
    // windows and message boxes, also of those shown before the start-up.
    static QString Title();

protected:
    void Run() override;
    void Finalize() override;
    QString GetTitle() const override;
    QString GetStartupCaption() const override;
    TComponentClassRef GetMainModuleClass() const override;
    TComponentClassRef GetMainFormClass() const override;
    TEnvironments* GetEnvironments() const override;
    TSessions* GetSessions() const override;

    // The last upload pass of the waiting tickets, with a progress window
    // when it takes longer than a moment.
    void SendTicketsBeforeExit();

private:
    TMainModuleUi FModuleUi;
    TApplication* FApplication;
};
