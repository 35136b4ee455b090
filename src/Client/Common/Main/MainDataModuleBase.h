#pragma once

// The non-visual heart of a client program: the repositories, the three
// server connections, the user's rights and the whole connection lifecycle
// (login with three attempts, the connect task list, orderly disconnects with
// a message that tells why, the application-wide exception handler) in
// MainDataModuleBase.cpp; the help, the shortcuts, the reset actions and the
// module's own settings file in MainDataModuleActions.cpp. Whoever routes
// exceptions to the module is given it (TApplication::SetMainModule).

#include "Common/Config/Config.h"
#include "Common/Repository/PersistMeta.h"
#include "Common/Util/BooleanLock.h"
#include "Common/Util/Tasks.h"

#include <QAction>
#include <QList>
#include <QObject>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>

class QKeyEvent;
class TClientPackageManager;
class TDataSnapClientModule;
class TEnvironment;
class TEnvironments;
class IHelpViewer;
class IPasswordPrompt;
class TOraClientModule;
class TRights;
class TSSHClientModule;
class TSession;
class TSessions;
class IMessageDialogs;

// Asks the user for the login: the login dialog in the program, a script in
// tests. OK: the variables receive the entry and the answer is true.
class ILoginPrompt {
public:
    virtual ~ILoginPrompt() = default;
    virtual bool Login(QString& userName, QString& password, const QList<TSession*>& sessions,
                       const QList<TEnvironment*>& environments, QString& envName) = 0;
};

// A task list whose tasks report sub-progress nowhere (no progress window).
class TQuietConnectTasks : public TTasks, public ISubProgress {
public:
    void ResetSubProgress() override {}
    void DoSubProgress(const QString&, qint64, qint64, qint64) override {}
};

// What the module asks of the user-interface layer. Without a login prompt
// every login is cancelled; without a password prompt every question of the
// session list (the master password) is cancelled; without a task-list
// factory the connect task list is a quiet one; without a system-information
// display the shortcut only swallows its key; without dialogs every question
// (the reset actions' confirmations) is answered No.
struct TMainModuleUi {
    ILoginPrompt* LoginPrompt = nullptr;
    // The reset actions ask through it before they delete anything.
    IMessageDialogs* Dialogs = nullptr;
    // The session list asks through it.
    IPasswordPrompt* PasswordPrompt = nullptr;
    // Creates the connect task list with its caption.
    std::function<std::unique_ptr<TTasks>(const QString& caption)> ConnectTasks;
    // Opens the system-information window.
    std::function<void()> SystemInfo;
};

class TMainDataModuleBase : public QObject, public TPersistent {
    Q_OBJECT

public:
    // Number of login attempts before the program gives up.
    static constexpr int LoginAttempts = 3;

    // The module and its lists work in the given program folders.
    explicit TMainDataModuleBase(const TPathHelper& folders, QObject* owner = nullptr);
    // Runs a full disconnect first.
    ~TMainDataModuleBase() override;

    // The viewer ActionHelp shows the help with (none: the action does nothing).
    void SetHelpViewer(IHelpViewer* viewer) { FHelpViewer = viewer; }
    // The folder of the installed help package of the session's environment;
    // empty when there is none.
    virtual QString HelpFolder() const;
    void HelpExecute();

    // The design is complete: reads the settings. Subclass constructors call
    // it as their last step.
    virtual void Loaded();

    QAction* ActionHelp;
    QAction* ActionConnect;
    QAction* ActionDisconnect;
    QAction* ActionResetEnvironments;
    QAction* ActionResetSessions;
    QAction* ActionResetPackages;
    QAction* ActionResetSelf;

    // The repositories (components of the module).
    TEnvironments* Environments;
    TSessions* Sessions;
    TClientPackageManager* PackageManager;

    TDataSnapClientModule* DataSnapModule() const { return FDataSnapClientModule; }
    TSSHClientModule* SSHModule() const { return FSSHClientModule; }
    TOraClientModule* OraModule() const { return FOraClientModule; }
    TRights& Rights() const { return *FRights; }
    const TPathHelper& Folders() const { return FFolders; }
    bool IsDisconnecting() const { return FDisconnecting.Locked(); }
    // The connect task list while Connect runs, else null.
    TTasks* StartupTasks() const { return FStartupTasks.get(); }

    // True when the SSH, application-server and database modules all are.
    virtual bool Connected() const;
    virtual void ShowDisconnectReason();
    virtual void AfterDisconnect() {}
    // After-disconnect handler of the three connections; may run on a
    // library thread: only sets the flag and defers the disconnect to the
    // main thread.
    virtual void PassiveDisconnect(QObject* sender);
    virtual QString GetSettingsFileName() const;
    virtual void UpdateCompressionPackage();
    virtual void UpdateOracleClient();
    virtual void UpdateSelf() {}
    virtual void InitializeClient();
    virtual void AddUpdateTasks(TTasks& tasks);
    virtual void AddConnectTasks(TTasks& tasks);
    virtual bool GetLoginData(QString& userName, QString& password, bool forceReLoading,
                              QString& envName);
    virtual void SaveSettings();
    virtual void LoadSettings();
    virtual void ResetSettings();
    virtual void SetDefaults() {}
    virtual bool Connect(bool forceReLoading);
    virtual void Disconnect();

    void LoadVisibleViews();
    // The query of the views the user may use in the schema (the schema
    // written as the content of the text's string literals).
    static QString VisibleViewsSql(const QString& schema);
    void LoadRights();

    void Load();
    void Save();
    void Reset() { ResetSettings(); }
    bool ConnectWithRetry(bool forceReLoading);

    // The application-wide handler of an exception that reached the event
    // loop unhandled.
    void HandleException(const std::exception_ptr& error);
    // HandleException for the exception being handled (inside a catch block).
    void HandleCurrentException() { HandleException(std::current_exception()); }
    // True for the failures that mean the server link is gone.
    static bool IsNetworkError(const std::exception& error);

    // The login dialog, the connect progress window and the system-information
    // window this module shows; none by default.
    TMainModuleUi& Ui() { return FUi; }
    // The application-wide shortcuts (exactly these modifiers): Ctrl+Alt+I
    // opens the system-information window, F1 runs ActionHelp; true when the
    // key was handled.
    bool ShortCut(const QKeyEvent& event);

    static const TPersistClass& StaticClass();
    const TPersistClass& ClassType() const override { return StaticClass(); }

protected:
    // Sees every key press of the application first (the shortcuts).
    bool eventFilter(QObject* watched, QEvent* event) override;
    IHelpViewer* FHelpViewer = nullptr;
    // Ends the application (after a third failed login reached the handler).
    virtual void TerminateApplication();
    // The reset actions: a question, then the reset on Yes.
    void ResetEnvironmentsExecute();
    void ResetSessionsExecute();
    void ResetPackagesExecute();
    void ResetSelfExecute();
    // A question with Yes and No through the user-interface layer's dialogs:
    // true for Yes.
    bool AskUser(const QString& title, const QString& text) const;
    void UpdateActions();
    TEnvironment* SessionEnvironment() const;
    ISubProgress* SubProgressOf(TTasks& tasks);

    TMainModuleUi FUi;
    TBooleanLock FLoading;
    TBooleanLock FDisconnecting;
    TDataSnapClientModule* FDataSnapClientModule;
    TSSHClientModule* FSSHClientModule;
    TOraClientModule* FOraClientModule;
    std::unique_ptr<TTasks> FStartupTasks;
    std::exception_ptr FDisconnectError;
    std::atomic<bool> FPassiveDisconnected{false};
    // FDisconnecting as the connection libraries' threads may read it.
    std::atomic<bool> FDisconnectRunning{false};
    const TPathHelper FFolders;
    std::unique_ptr<TRights> FRights;
    bool FShowingSystemInfo = false;

private:
    class TUiPasswordPrompt;
    // The session list's prompt: the user-interface layer's of the moment.
    std::unique_ptr<TUiPasswordPrompt> FSessionsPrompt;
    void DeferredPassiveDisconnect();
    void ConnectWithRetryExecute();
};
