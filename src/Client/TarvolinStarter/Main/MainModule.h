#pragma once

// The starter's main module: its actions, settings and repositories. It is
// created first among the start-up tasks and lives until the tear-down.

#include "Client/Common/Main/MainDataModuleBase.h"

#include <QAction>
#include <memory>

class TDataSnapTicketServer;
class TTicketSender;

class TMainModule : public TMainDataModuleBase {
    Q_OBJECT
public:
    explicit TMainModule(QObject* owner = nullptr);
    ~TMainModule() override;

    bool AutoStartTarvolin() const { return FAutoStartTarvolin; }
    void SetAutoStartTarvolin(bool value);
    bool ShowExitedProcesses() const { return FShowExitedProcesses; }
    void SetShowExitedProcesses(bool value);
    bool ExitAfterLastProcessExit() const { return FExitAfterLastProcessExit; }
    void SetExitAfterLastProcessExit(bool value);

    void SetDefaults() override;

    // Writes the tickets of the clients' errors and uploads them in the
    // background while the module lives.
    TTicketSender* TicketSender() const { return FTicketSender.get(); }

    QAction* ActionStartTarvolin;
    QAction* ActionShowMain;
    QAction* ActionTicketInfo;
    QAction* ActionExit;

    static const TPersistClass& StaticClass();
    const TPersistClass& ClassType() const override { return StaticClass(); }

signals:
    void SettingsChanged();

private:
    void ChangeSetting(bool& field, bool value);

    bool FAutoStartTarvolin = true;
    bool FShowExitedProcesses = false;
    bool FExitAfterLastProcessExit = true;
    std::unique_ptr<TDataSnapTicketServer> FTicketServer;
    std::unique_ptr<TTicketSender> FTicketSender;
};

extern std::unique_ptr<TMainModule> MainModule;
