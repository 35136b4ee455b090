#pragma once

// The starter's main module: its actions, settings and repositories. It is
// created first among the start-up tasks and lives until the tear-down.

#include "Client/Common/Main/MainDataModuleBase.h"

#include <QAction>
#include <QList>
#include <cstdint>
#include <memory>
#include <sys/types.h>

class QIODevice;
class TPipeServer;
struct TPipePeer;

class IStarterWindow;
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

    // The main window while it exists; it registers and unregisters itself.
    void SetStarterWindow(IStarterWindow* window) { FStarterWindow = window; }
    IStarterWindow* StarterWindow() const { return FStarterWindow; }

    // Answers a client's request on the credential pipe: "RequestCredentials"
    // with the current login while connected, "RequestMasterPassword" with
    // the master password. Only a supervised client, or a process started
    // by one, is answered; any other request or peer gets no reply.
    void CredentialPipeServerPipeMessage(TPipeServer* sender, uint32_t pipe, QIODevice& stream);
    // The reply text's bytes: "name=value" lines ended by CR LF, lines with
    // an empty value left out, as UTF-16 little-endian.
    static QByteArray PipeReply(const QList<std::pair<QString, QString>>& lines);

    QAction* ActionStartTarvolin;
    QAction* ActionShowMain;
    QAction* ActionTicketInfo;
    QAction* ActionExit;
    // The pipe "TARVOLIN" the clients ask for the credentials; active from
    // the end of the module's creation until its destruction.
    TPipeServer* CredentialPipeServer;

    static const TPersistClass& StaticClass();
    const TPersistClass& ClassType() const override { return StaticClass(); }

signals:
    void SettingsChanged();

protected:
    // The processes of the clients that are running under the debugger.
    virtual QList<pid_t> SupervisedProcessIds() const;
    // True for a peer that may receive credentials.
    bool IsSupervisedPeer(const TPipePeer& peer) const;

private:
    void ChangeSetting(bool& field, bool value);

    bool FAutoStartTarvolin = true;
    bool FShowExitedProcesses = false;
    bool FExitAfterLastProcessExit = true;
    std::unique_ptr<TDataSnapTicketServer> FTicketServer;
    std::unique_ptr<TTicketSender> FTicketSender;
    IStarterWindow* FStarterWindow = nullptr;
};

extern std::unique_ptr<TMainModule> MainModule;
