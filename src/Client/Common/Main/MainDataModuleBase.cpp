/*
 * Runs the client's connection lifecycle around three client modules: SSH, the DataSnap
 * application server and the Oracle database. The constructor builds the actions, repositories and
 * modules, then wires each module's after-disconnect and address callbacks back to this object.
 * ConnectWithRetry calls Connect, which gathers the login, activates the session and runs the task
 * list from AddConnectTasks. Disconnect closes the modules under the FDisconnecting lock, first
 * telling why through ShowDisconnectReason. Network errors reaching HandleException are recorded
 * in FDisconnectError and trigger that disconnect, while breaks noticed by a connection pass
 * through PassiveDisconnect to the main thread.
 */
#include "Client/Common/Main/MainDataModuleBase.h"

#include "Client/Common/DataSnap/DataSnapClientModule.h"
#include "Client/Common/Database/OraClientModule.h"
#include "Client/Common/Packages/PackagesClientService.h"
#include "Client/Common/SSH/SSHClientModule.h"
#include "Common/Config/Config.h"
#include "Common/DB/SqlHelper.h"
#include "Common/Environments/Environments.h"
#include "Common/Error/CustomException.h"
#include "Common/Packages/PackageDeployer.h"
#include "Common/Rights/Rights.h"
#include "Common/Session/Sessions.h"
#include "Common/Util/MessageDialogs.h"
#include "Common/Util/SysUtilsEx.h"
#include "Platform/Db/OraError.h"
#include "Platform/Runtime/Finally.h"
#include "Platform/Runtime/MainThread.h"
#include "Platform/Runtime/TerminationSignals.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>

namespace {

// Translates under one fixed context, so every text of the module shares a single translation
// context.
QString Tr(const char* text) {
    return QCoreApplication::translate("TMainDataModuleBase", text);
}

// Any kind of socket failure of the three connections.
bool IsSocketError(const std::exception& error) {
    return dynamic_cast<const ESshSocketError*>(&error) != nullptr ||
           dynamic_cast<const EDSSocketError*>(&error) != nullptr;
}

// An Oracle error counts only when IsOracleNetworkError recognizes its message; other database
// errors are not network failures.
bool IsOracleNetworkFailure(const std::exception& error) {
    const auto* ora = dynamic_cast<const EOraError*>(&error);
    return ora != nullptr && IsOracleNetworkError(ora->Message());
}

} // namespace

// Forwards the session list's questions to the password prompt the
// user-interface layer has given the module at the time of asking.
class TMainDataModuleBase::TUiPasswordPrompt : public IPasswordPrompt {
public:
    // Holds a reference to the module's FUi rather than a copy, so a prompt set later through Ui()
    // is the one used.
    explicit TUiPasswordPrompt(const TMainModuleUi& ui) : FUi(ui) {}
    bool AskForPassword(QString& password, const QString& caption, bool allowEmpty) override {
        // Without a password prompt the answer is false, which the session list takes as a
        // cancelled question.
        return FUi.PasswordPrompt != nullptr &&
               FUi.PasswordPrompt->AskForPassword(password, caption, allowEmpty);
    }
    bool AskForNewPassword(QString& newPassword, const QString& caption, bool allowEmpty) override {
        return FUi.PasswordPrompt != nullptr &&
               FUi.PasswordPrompt->AskForNewPassword(newPassword, caption, allowEmpty);
    }

private:
    const TMainModuleUi& FUi;
};

TMainDataModuleBase::TMainDataModuleBase(const TPathHelper& folders, QObject* owner)
    : QObject(owner), FFolders(folders), FRights(std::make_unique<TRights>()),
      FSessionsPrompt(std::make_unique<TUiPasswordPrompt>(FUi)) {
    setObjectName(QStringLiteral("MainModule"));
    // Creates a QAction owned by the module, with a translated caption, an object name and an
    // ImageIndex property; actions given no index get -1.
    auto action = [this](const char* name, const char* caption, int image = -1) {
        auto* a = new QAction(Tr(caption), this);
        a->setObjectName(QLatin1String(name));
        a->setProperty("ImageIndex", image);
        return a;
    };
    ActionHelp = action("ActionHelp", "Súgó", 10);
    ActionConnect = action("ActionConnect", "Bejelentkezés", 15);
    ActionDisconnect = action("ActionDisconnect", "Kijelentkezés", 16);
    // Nothing is connected yet; UpdateActions runs after Connect and Disconnect to adjust the
    // actions.
    ActionDisconnect->setEnabled(false);
    ActionResetEnvironments =
        action("ActionResetEnvironments", "Környezetei információk alaphelyzetbe állítása");
    ActionResetSessions = action("ActionResetSessions", "Tárolt nevek törlése");
    ActionResetPackages = action("ActionResetPackages", "Minden letöltött modul újratelepítése");
    ActionResetSelf = action("ActionResetSelf", "Saját beállítások törlése");
    connect(ActionHelp, &QAction::triggered, this, [this] { HelpExecute(); });
    connect(ActionConnect, &QAction::triggered, this, [this] { ConnectWithRetryExecute(); });
    connect(ActionDisconnect, &QAction::triggered, this, [this] { Disconnect(); });
    connect(ActionResetEnvironments, &QAction::triggered, this,
            [this] { ResetEnvironmentsExecute(); });
    connect(ActionResetSessions, &QAction::triggered, this, [this] { ResetSessionsExecute(); });
    connect(ActionResetPackages, &QAction::triggered, this, [this] { ResetPackagesExecute(); });
    connect(ActionResetSelf, &QAction::triggered, this, [this] { ResetSelfExecute(); });

    // The repositories are children of the module and work in the same folders; the session list
    // also gets the forwarding password prompt.
    Environments = TItem::Create<TEnvironments>(this);
    Environments->setObjectName(QStringLiteral("Environments"));
    Environments->SetFolders(FFolders);
    Sessions = TItem::Create<TSessions>(this);
    Sessions->setObjectName(QStringLiteral("Sessions"));
    Sessions->SetFolders(FFolders);
    Sessions->SetPrompt(FSessionsPrompt.get());
    PackageManager = TItem::Create<TClientPackageManager>(this);
    PackageManager->setObjectName(QStringLiteral("PackageManager"));
    PackageManager->SetFolders(FFolders);

    FDataSnapClientModule = new TDataSnapClientModule(this);
    FSSHClientModule = new TSSHClientModule(this);
    FOraClientModule = new TOraClientModule(this);
    // The package manager downloads through the DataSnap module's packages client; AddConnectTasks
    // accordingly puts the update tasks after the DataSnap connect task.
    SetPackagesClient(*PackageManager, FDataSnapClientModule->PackagesClient());

    // Each connection's after-disconnect event reports here; the destructor clears these callbacks
    // because they capture this.
    FSSHClientModule->SSHClient().OnAfterDisconnect = [this] {
        PassiveDisconnect(FSSHClientModule);
    };
    FDataSnapClientModule->SrvConn().OnAfterDisconnect = [this] {
        PassiveDisconnect(FDataSnapClientModule);
    };
    FOraClientModule->OraClient().OnAfterDisconnect = [this] {
        PassiveDisconnect(FOraClientModule);
    };
    // Through the tunnels the connections go to the local ends.
    FDataSnapClientModule->OnGetDataSnapAddress = [this](QString&, uint16_t& port) {
        // Only the port is replaced: with tunnels on, the host stays as the module set it and the
        // port becomes the local tunnel end.
        if (FSSHClientModule->UseSSHTunnels())
            port = FSSHClientModule->DataSnapTunnelPort();
    };
    FOraClientModule->OnGetOracleAddress = [this](QString&, uint16_t& port) {
        if (FSSHClientModule->UseSSHTunnels())
            port = FSSHClientModule->OracleTunnelPort();
    };
    // What the connections cannot close cleanly goes to this module's handler,
    // so that a failure while a disconnect runs is not shown again.
    for (TClientModule* module : std::initializer_list<TClientModule*>{
             FDataSnapClientModule, FSSHClientModule, FOraClientModule})
        module->SetCentralExceptionHandler([this] { HandleCurrentException(); });
    // Filters every application event so that eventFilter sees the key presses for the shortcuts;
    // this is skipped when no application object exists.
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(this);
}

TMainDataModuleBase::~TMainDataModuleBase() {
    try {
        Disconnect();
    } catch (...) {
        // Disconnect shows its own failures; nothing may escape a destructor.
    }
    // Cleared so that a module closing later during destruction does not call back into this
    // object.
    FSSHClientModule->SSHClient().OnAfterDisconnect = nullptr;
    FDataSnapClientModule->SrvConn().OnAfterDisconnect = nullptr;
    FOraClientModule->OraClient().OnAfterDisconnect = nullptr;
    // The session list outlives this object's members: it asks no one now.
    Sessions->SetPrompt(nullptr);
}

// Reads the settings through Load once the design is complete.
void TMainDataModuleBase::Loaded() {
    Load();
}

// The registration is built once, on the first call, in a function-local static; later calls
// return the same class.
const TPersistClass& TMainDataModuleBase::StaticClass() {
    static const TPersistClass& cls =
        TClassBuilder<TMainDataModuleBase>(QStringLiteral("TMainDataModuleBase"), nullptr)
            .Register();
    return cls;
}

bool TMainDataModuleBase::Connected() const {
    return FSSHClientModule->Connected() && FDataSnapClientModule->Connected() &&
           FOraClientModule->Connected();
}

// ---- login

bool TMainDataModuleBase::ConnectWithRetry(bool forceReLoading) {
    // Only EAuthFailed is retried; a cancelled login (false) and other exceptions leave at once.
    // With LoginAttempts 3, the first failure reports 2 remaining attempts, the second reports 1,
    // and the third throws a final EAuthFailed. HandleException then shows it and ends the
    // program.
    int attempts = 0;
    for (;;) {
        try {
            return Connect(forceReLoading);
        } catch (const EAuthFailed&) {
            ++attempts;
            if (attempts >= LoginAttempts)
                throw EAuthFailed(
                    Tr("A bejelentkezés sikertelen."),
                    Tr("A bejelentkezés háromszor sikertelen volt, az alkalmazás most kilép. "
                       "Amennyiben elfelejtette a jelszavát, lépjen kapcsolatba az "
                       "üzemeltetéssel, akik új jelszót tudnak adni Önnek."));
            ShowErrorMessage(Tr("A bejelentkezés sikertelen."), Tr("A bejelentkezés sikertelen."),
                             Tr("A bejelentkezés sikertelen, mert a felhasználó név vagy jelszó "
                                "hibás. Még %1 próbálkozása maradt, utána a program kilép.")
                                 .arg(LoginAttempts - attempts));
        }
    }
}

// Handler of ActionConnect: every failure, the third failed login included, goes to the central
// handler.
void TMainDataModuleBase::ConnectWithRetryExecute() {
    try {
        ConnectWithRetry(false);
    } catch (...) {
        HandleCurrentException();
    }
}

bool TMainDataModuleBase::GetLoginData(QString& userName, QString& password, bool,
                                       QString& envName) {
    // Prefills the dialog from the current session; the password only when the list stores
    // passwords, otherwise empty.
    if (TSession* current = Sessions->Current()) {
        envName = current->EnvName();
        userName = current->UserName();
        password = Sessions->StorePasswords() ? current->Password() : QString();
    }
    // With no login prompt the login counts as cancelled and Connect returns false.
    if (FUi.LoginPrompt == nullptr)
        return false;
    return FUi.LoginPrompt->Login(userName, password, Sessions->Sessions(),
                                  Environments->Environments(), envName);
}

bool TMainDataModuleBase::Connect(bool forceReLoading) {
    QString userName;
    QString password;
    QString envName;
    if (!GetLoginData(userName, password, forceReLoading, envName))
        return false;
    // The prompt must hand back all three values filled; an empty one fails the assertion.
    TV_ASSERT(!envName.isEmpty() && !userName.isEmpty() && !password.isEmpty());
    {
        // A login that does not complete leaves no half-made connection behind.
        TUndoOnError disconnect([this] { Disconnect(); });
        // A previous connection is closed before the new session is activated.
        Disconnect();
        Sessions->ActivateSession(envName, userName, password);
        // Saved before any connection is tried, so the chosen identity is kept even when the tasks
        // fail.
        Sessions->Save();
        const QString caption = Tr("Kapcsolatok kiépítése.");
        FStartupTasks =
            FUi.ConnectTasks ? FUi.ConnectTasks(caption) : std::make_unique<TQuietConnectTasks>();
        // Runs on every exit from the block, normal or not, so StartupTasks() is null again and
        // the progress callback no longer reaches the list.
        const TFinally release([this] {
            PackageManager->OnProgress = nullptr;
            FStartupTasks.reset();
        });
        AddConnectTasks(*FStartupTasks);
        // Package download progress goes to the current task only when it is a TStartupTask; other
        // tasks receive none.
        PackageManager->OnProgress = [this](const QString& message, qint64 min, qint64 max,
                                            qint64 position) {
            if (FStartupTasks == nullptr)
                return;
            if (auto* task = dynamic_cast<TStartupTask*>(FStartupTasks->Current()))
                task->DoProgress(message, min, max, position);
        };
        FStartupTasks->Execute();
    }
    // Reached only when the tasks completed; on failure the guard's Disconnect has updated the
    // actions.
    UpdateActions();
    // The result is the actual state of the three modules, not merely that the tasks ran.
    return Connected();
}

TEnvironment* TMainDataModuleBase::SessionEnvironment() const {
    TSession* session = Sessions->Current();
    TV_ASSERT(session != nullptr);
    // An identity that is no longer in the list raises the repository's
    // not-found error (its texts pass the article rule there).
    return Environments->FindEnvironment(session->EnvName());
}

// Startup tasks report sub-progress to an ISubProgress: the list itself when it is one, otherwise
// one shared quiet list that discards every report. The default TQuietConnectTasks is thus its own
// owner.
ISubProgress* TMainDataModuleBase::SubProgressOf(TTasks& tasks) {
    if (auto* owner = dynamic_cast<ISubProgress*>(&tasks))
        return owner;
    static TQuietConnectTasks quiet;
    return &quiet;
}

// The order matters. SSH comes first because the DataSnap and Oracle ports may point to its
// tunnels. The updates follow DataSnap, whose client they use, and precede Oracle, whose
// environment UpdateOracleClient sets up. The last three steps query the open connections.
void TMainDataModuleBase::AddConnectTasks(TTasks& tasks) {
    TSession* session = Sessions->Current();
    TV_ASSERT(session != nullptr);
    TEnvironment* env = SessionEnvironment();
    // The package list is loaded before any update task asks for a package.
    PackageManager->Load();
    const QString user = session->UserName();
    // User and password are read once, here, for all three connect tasks.
    const QString password = session->Password();
    ISubProgress* owner = SubProgressOf(tasks);
    tasks.AddNew<TSSHConnectTask>(FSSHClientModule, user, password, env);
    tasks.AddNew<TDataSnapConnectTask>(FDataSnapClientModule, user, password, env);
    AddUpdateTasks(tasks);
    tasks.AddNew<TOraConnectTask>(FOraClientModule, user, password, env);
    tasks.AddNew<TStartupTask>(owner, Tr("Kliens inicializálása."), [this] { InitializeClient(); });
    tasks.AddNew<TStartupTask>(owner, Tr("Felhasználó által látható táblák betöltése."),
                               [this] { LoadVisibleViews(); });
    tasks.AddNew<TStartupTask>(owner, Tr("Felhasználói jogosultságok betöltése."),
                               [this] { LoadRights(); });
}

void TMainDataModuleBase::AddUpdateTasks(TTasks& tasks) {
    ISubProgress* owner = SubProgressOf(tasks);
    tasks.AddNew<TStartupTask>(owner, Tr("A program frissítése."), [this] { UpdateSelf(); });
    tasks.AddNew<TStartupTask>(owner, Tr("A tömörített fájlok kezelését végző csomago frissítése."),
                               [this] { UpdateCompressionPackage(); });
    tasks.AddNew<TStartupTask>(owner, Tr("Az adatbáziskezelő kliens frissítése."),
                               [this] { UpdateOracleClient(); });
}

void TMainDataModuleBase::UpdateCompressionPackage() {
    const QString name = QStringLiteral("7Zip");
    PackageManager->UpdateClientPackage(name);
    // The compression program is looked for there first.
    PrependToPath(PackageManager->GetPackageFolder(name));
}

void TMainDataModuleBase::UpdateOracleClient() {
    const QString name = QStringLiteral("Oracle");
    PackageManager->UpdateClientPackage(name);
    // A configured Oracle path wins; the downloaded package's folder is used only when the setting
    // is empty.
    QString home = FFolders.Config().GetValue(TConfig::ctOraclePath);
    if (home.isEmpty())
        home = PackageManager->GetPackageFolder(name);
    FOraClientModule->SetupOracleEnvironments(home);
}

void TMainDataModuleBase::InitializeClient() {
    TSession* session = Sessions->Current();
    TV_ASSERT(session != nullptr);
    TEnvironment* env = SessionEnvironment();
    TSessionInfoClient* info = FDataSnapClientModule->SessionInfoClient();
    // Passes the SSH module's session id to the server's session information.
    info->InitializeClient2(FSSHClientModule->SessionId());
    // The title, as the server's client list and the support team see it.
    info->SetApplication(QGuiApplication::applicationDisplayName(), GetExecutableVersion());
    info->SetDocumentPath(session->UserName(), session->Password(), env->DBSchema());
    // Upper-cased because Oracle keeps unquoted names in upper case; VisibleViewsSql compares it
    // as the owner in all_views.
    FOraClientModule->SqlHelper().Names().Schema = env->DBSchema().toUpper();
}

QString TMainDataModuleBase::VisibleViewsSql(const QString& schema) {
    // The "select" views (..._S_x) the user's roles may read and the "update"
    // views (..._U_x) they may change. The schema stands in string literals,
    // where no parameter can go: an apostrophe in it is doubled, so that it
    // stays inside its literal.
    static const QString text = QStringLiteral(
        "select view_name  from all_views av where owner = '%1'"
        "   and (view_name like '%#_S#__' escape '#')"
        "   and exists (select 1"
        "          from dba_tab_privs"
        "         where owner = '%1'"
        "           and table_name = av.view_name"
        "           and privilege = 'SELECT'"
        "           and grantee in (select granted_role from dba_role_privs where grantee = user))"
        "union "
        "select view_name"
        "  from all_views av"
        " where owner = '%1'"
        "   and (view_name like '%#_U#__' escape '#')"
        "   and exists (select 1"
        "          from dba_tab_privs"
        "         where owner = '%1'"
        "           and table_name = av.view_name"
        "           and privilege in ('UPDATE', 'INSERT', 'DELETE')"
        "           and grantee in (select granted_role from dba_role_privs where grantee = user))"
        " order by 1");
    QString quoted = schema;
    // For example a schema O'X becomes O''X, which stays one literal.
    quoted.replace(QLatin1Char('\''), QStringLiteral("''"));
    QString sql = text;
    // A single plain replace fills all four %1 places in the text.
    sql.replace(QStringLiteral("%1"), quoted);
    return sql;
}

void TMainDataModuleBase::LoadVisibleViews() {
    TSqlNames& names = FOraClientModule->SqlHelper().Names();
    const QString sql = VisibleViewsSql(names.Schema);
    std::unique_ptr<TOraDataSet> data = FOraClientModule->SqlHelper().QueryData(sql);
    QStringList& baseNames = names.ViewBaseNames;
    QStringList& fullNames = names.ViewFullNames;
    baseNames.clear();
    fullNames.clear();
    // A sentinel no base can equal: the query's patterns need names of at least four characters,
    // so every base has at least two.
    QString previous = QStringLiteral("x");
    for (; !data->Eof(); data->Next()) {
        const QString name = data->FieldByName(QStringLiteral("VIEW_NAME")).AsString();
        // Shorter names could not yield a base; they are skipped.
        if (name.size() <= 2)
            continue;
        const QString base = name.left(name.size() - 2);
        // Rows come sorted, so equal bases are adjacent. For ORDERS_S_A followed by ORDERS_S_B,
        // both with base ORDERS_S, only ORDERS_S_A is kept.
        if (base != previous) {
            baseNames.append(base);
            fullNames.append(name);
            previous = base;
        }
    }
}

void TMainDataModuleBase::LoadRights() {
    // Cleared first, so a failing query leaves no rights from an earlier session.
    FRights->Clear();
    const QString rights = FOraClientModule->SqlHelper().QueryStr(
        QStringLiteral("select rights from ßXX.user_details_s# where username = user"));
    FRights->AssignFromString(rights);
}

// ---- disconnect

void TMainDataModuleBase::Disconnect() {
    // The lock guard makes Disconnect non-reentrant: a call made while one runs, for example from
    // a module's handler during closing, returns at once.
    TBooleanLockGuard guard(FDisconnecting);
    if (!guard.Acquired())
        return;
    // Mirrored in an atomic so that PassiveDisconnect, which may run on a library thread, can see
    // it.
    FDisconnectRunning = true;
    // Reset on every exit, so a recorded error or break is reported by at most one disconnect.
    const TFinally reset([this] {
        FPassiveDisconnected = false;
        FDisconnectError = nullptr;
        FDisconnectRunning = false;
    });
    // Shown before closing, while FDisconnectError and FPassiveDisconnected still hold the reason.
    ShowDisconnectReason();
    // Closed in the reverse of the connect order: database, application server, then the SSH
    // tunnels they may run through.
    FOraClientModule->Disconnect();
    FDataSnapClientModule->Disconnect();
    FSSHClientModule->Disconnect();
    // The compression program runs as its own process: nothing stays loaded.
    FOraClientModule->ReleaseOracleClient();
    UpdateActions();
    // Hook for subclasses, called once the actions reflect the closed state.
    AfterDisconnect();
}

void TMainDataModuleBase::ShowDisconnectReason() {
    // With no recorded error, a message appears only for a break that a connection noticed; a
    // user's own logout shows nothing.
    if (!FDisconnectError) {
        if (FPassiveDisconnected)
            ShowErrorMessage(
                Tr("Megszakadt a kapcsolat."), Tr("Megszakadt a hálózati kapcsolat a szerverrel."),
                Tr("A szerverrel megszakadt a hálózati kapcsolat. Lépjen be újra az alklmazásba."));
        return;
    }
    try {
        // Rethrown so that the stored exception can be classified by its type.
        std::rethrow_exception(FDisconnectError);
    } catch (const std::exception& e) {
        if (IsSocketError(e) || IsOracleNetworkFailure(e))
            ShowException(e, Tr("Hálózati hiba történt"),
                          Tr("A műveletet hálózati hiba miatt nem sikerült végrehajtani."),
                          Tr("A művelet végerhajtása közben hálózati hiba történt. Ellenőrizze, "
                             "hogy a hálózat aktív-e, és csatlakozik-e az internethez.\r\nA "
                             "\"%s\" hálózati hiba történt."));
        else if (dynamic_cast<const EDSConnClosedGracefully*>(&e) != nullptr)
            ShowException(e, Tr("A szerver bezárta a kapcsolatot."),
                          Tr("A kívánt műveletet nem lehetett végrehajtani, mert megszakadt a "
                             "hálózati kapcsolat."),
                          Tr("A kívánt műveletet nem lehet végrehajtani, mert a szerver "
                             "megszakította a hálózati kapcsolatot a kliensel.\r\nLépjen be újra "
                             "az alkalmazásba, és próbálja újra végrehajtani a műveletet."));
        else
            ShowException(e);
    } catch (...) {
        // A non-standard exception is only logged, not shown.
        LogDroppedError("Ismeretlen hiba a kapcsolat használata közben");
    }
}

void TMainDataModuleBase::PassiveDisconnect(QObject*) {
    // A connection closed by a running disconnect is not a break.
    if (FDisconnectRunning)
        return;
    // May run on a connection library's thread: a flag and a deferred call.
    FPassiveDisconnected = true;
    // The guarded pointer turns the posted call into nothing if the module is destroyed before the
    // main thread runs it.
    QPointer<TMainDataModuleBase> self(this);
    PostToMainThread([self] {
        if (self)
            self->DeferredPassiveDisconnect();
    });
}

void TMainDataModuleBase::DeferredPassiveDisconnect() {
    // A disconnect that ran meanwhile has already dealt with the break.
    if (IsDisconnecting() || !FPassiveDisconnected)
        return;
    try {
        Disconnect();
    } catch (...) {
        HandleCurrentException();
    }
}

// ---- the application-wide exception handler

bool TMainDataModuleBase::IsNetworkError(const std::exception& error) {
    // A server that closed the link gracefully counts too; SSH errors count only when their
    // message is recognized as a network error.
    if (IsSocketError(error) || IsOracleNetworkFailure(error) ||
        dynamic_cast<const EDSConnClosedGracefully*>(&error) != nullptr)
        return true;
    const auto* ssh = dynamic_cast<const ESshError*>(&error);
    return ssh != nullptr && IsSSHNetworkError(ssh->Message());
}

void TMainDataModuleBase::HandleException(const std::exception_ptr& error) {
    // A null pointer, with no exception behind it, is ignored.
    if (!error)
        return;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        if (IsNetworkError(e)) {
            // One disconnect for one broken link; what fails while it runs is not shown.
            if (IsDisconnecting())
                return;
            // Stored so that ShowDisconnectReason, inside Disconnect, shows this error with the
            // network texts; Disconnect clears it when done.
            FDisconnectError = error;
            // Also when the action is disabled (logged out or still
            // connecting): the recorded error must not outlive this call.
            Disconnect();
            return;
        }
        ShowException(e);
        // An authentication failure ends the program after it is shown; the third failed login of
        // ConnectWithRetry arrives here this way.
        if (dynamic_cast<const EAuthFailed*>(&e) != nullptr)
            TerminateApplication();
    } catch (...) {
        ShowErrorMessage(Tr("Hiba történt"), Tr("Ismeretlen hiba történt."),
                         Tr("Egy ismeretlen típusú hiba történt a program futása során."));
    }
}

void TMainDataModuleBase::TerminateApplication() {
    // Also before the main message loop runs (a failed login at the start).
    TTerminationSignals::RequestEnd();
}
