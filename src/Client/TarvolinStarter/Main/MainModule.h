#pragma once

// The starter's main module: its actions, settings and repositories. It is
// created first among the start-up tasks and lives until the tear-down; the
// start-up hands it to those who need it.

#include "Client/Common/Main/MainDataModuleBase.h"
#include "Client/TarvolinStarter/Error/TicketBound.h"

#include <QAction>
#include <QElapsedTimer>
#include <QList>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <sys/types.h>

class IStarterWindow;
class QIODevice;
class TDebuggedProcess;
class TDebugExInfo;
class TDebugProcessInfo;
class TEnvironments;
class TExceptionInfo;
class TPipeServer;
struct TPipePeer;

class IStarterWindow;
class TDataSnapTicketServer;
class TTicketSender;

// The windows the module opens but cannot build itself (they live in the
// widget library); the application installs them. A missing one: its
// action does nothing.
struct TStarterDisplays {
    std::function<void()> SystemInfo;
    std::function<void(const TEnvironments&)> NetworkSetup;
    std::function<void()> DebugView;
    // Opens a local folder in the desktop's file browser.
    std::function<bool(const QUrl&)> OpenFolder;
};

class TMainModule : public TMainDataModuleBase {
    Q_OBJECT
public:
    explicit TMainModule(const TPathHelper& folders, QObject* owner = nullptr);
    ~TMainModule() override;

    bool AutoStartTarvolin() const { return FAutoStartTarvolin; }
    void SetAutoStartTarvolin(bool value);
    bool ShowExitedProcesses() const { return FShowExitedProcesses; }
    void SetShowExitedProcesses(bool value);
    bool ExitAfterLastProcessExit() const { return FExitAfterLastProcessExit; }
    void SetExitAfterLastProcessExit(bool value);

    void SetDefaults() override;
    bool Connect(bool forceReLoading) override;
    void Disconnect() override;
    void LoadSettings() override;
    void SaveSettings() override;
    void AddUpdateTasks(TTasks& tasks) override;
    void AddConnectTasks(TTasks& tasks) override;

    // The main window while it exists (it registers itself); null otherwise.
    void SetStarterWindow(IStarterWindow* window) { FStarterWindow = window; }
    IStarterWindow* StarterWindow() const { return FStarterWindow; }
    void SetDisplays(TStarterDisplays displays);

    // Starts the session's client under the debugger (logged in only).
    void StartClient();
    // The client's executable of a server address and schema under the
    // downloaded-files folder; a part that could leave its folder (a
    // separator, ".", "..", a NUL) raises EArgumentException.
    static QString ClientFileName(const QString& downloadedFiles, const QString& sshAddress,
                                  const QString& schema);
    // True for the client exceptions that never become tickets.
    static bool IsIgnoredClientException(const QString& className, const QString& message);
    // A client's exception, while the client waits: a reportable one
    // becomes a ticket with a screenshot of the client taken now, unless the
    // ticket bound holds it back (counted, and told in the system log when
    // its window closes). Without a process there is no screenshot.
    void HandleClientException(TDebuggedProcess* process, TExceptionInfo& info);
    void ClientExited(TDebuggedProcess* process);
    // The bound on the tickets of a client that raises errors in a loop.
    const TTicketBound& TicketBound() const { return FTicketBound; }
    void SetTicketBound(const TTicketBound::TSettings& settings);
    // The tray menu: its items in order, a null entry for a separator.
    QList<QAction*> TrayMenuActions() const { return FTrayMenuActions; }

    void UpdateClient();
    void UpdateHelp();
    void UpdateAdminTool();

    // Writes the tickets of the clients' errors and uploads them in the
    // background while the module lives.
    TTicketSender* TicketSender() const { return FTicketSender.get(); }
    // How long the starter's end waits for the last upload pass.
    static constexpr std::chrono::milliseconds FinalUploadBound{10000};
    // The starter ends (before the tear-down disconnects): the tickets that
    // wait in the local folder get one more upload pass, for at most
    // FinalUploadBound; what it does not send waits for the next start.
    // Waiting is called every few milliseconds meanwhile (a progress
    // display). Answers false when the bound stopped the pass; the
    // application server's connection then takes no more calls, so that the
    // disconnect does not wait for a server that does not answer.
    bool SendTicketsBeforeExit(const std::function<void()>& waiting = {});
    // The starter ends (after the last upload pass): the disconnect's
    // farewell calls to the servers are a courtesy and wait for at most
    // FinalUploadBound; a server that has not answered by then is left
    // (the application server's connection takes no more calls).
    void DisconnectBeforeExit();

    // Answers a client's request on the credential pipe: "RequestCredentials"
    // with the current login while connected, "RequestMasterPassword" with
    // the master password. Only a supervised client, or a process started
    // by one, is answered; any other request or peer gets no reply.
    void CredentialPipeServerPipeMessage(TPipeServer* sender, uint32_t pipe, QIODevice& stream);
    // The reply text's bytes: "name=value" lines ended by CR LF, lines with
    // an empty value left out, as UTF-16 little-endian.
    static QByteArray PipeReply(const QList<std::pair<QString, QString>>& lines);

    QAction* ActionStartTarvolin;
    QAction* ActionNetworkSetup;
    QAction* ActionTicketInfo;
    QAction* ActionSystemInfo;
    QAction* ActionDebugView;
    QAction* ActionShowMain;
    QAction* ActionOpenLocalFolder;
    QAction* ActionStartAdmin;
    // "ExitMenu": ends the starter unless a client runs.
    QAction* ActionExit;
    // The pipe "TARVOLIN" the clients ask for the credentials; active from
    // the end of the module's creation until its destruction.
    TPipeServer* CredentialPipeServer;

    static const TPersistClass& StaticClass();
    const TPersistClass& ClassType() const override { return StaticClass(); }

signals:
    void SettingsChanged();

protected:
    // The update task "A program frissítése.": a newer starter on the server
    // is installed and the program restarts with it.
    void UpdateSelf() override;

    // The processes of the clients that are running under the debugger.
    virtual QList<pid_t> SupervisedProcessIds() const;
    // True for a peer that may receive credentials.
    bool IsSupervisedPeer(const TPipePeer& peer) const;
    // True while a supervised client runs.
    virtual bool ClientsActive() const;
    void ExitExecute();
    void StartAdminExecute();
    void OpenLocalFolderExecute();
    // Enabled when a local administration tool package exists.
    void UpdateStartAdmin();

private:
    void ChangeSetting(bool& field, bool value);
    // Tells what the ticket bound held back in the system log.
    void TellHeldBack(const QList<TTicketBound::TSummary>& summaries);
    // Tells the windows of the ticket bound that have closed, and waits for
    // the next one.
    void TicketBoundTimeout();
    void ScheduleTicketBound();

    bool FAutoStartTarvolin = true;
    bool FShowExitedProcesses = false;
    bool FExitAfterLastProcessExit = true;
    std::unique_ptr<TDataSnapTicketServer> FTicketServer;
    std::unique_ptr<TTicketSender> FTicketSender;
    IStarterWindow* FStarterWindow = nullptr;
    TStarterDisplays FDisplays;
    QList<QAction*> FTrayMenuActions;
    // The clients this module started (owned by the debugger).
    QList<TDebuggedProcess*> FClients;
    TTicketBound FTicketBound;
    QElapsedTimer FTicketClock;
    QTimer* FTicketBoundTimer;
};

// The process-wide reference the start-up creates the module into and frees
// it through; those that work with the module are handed it.
extern std::unique_ptr<TMainModule> MainModule;
