/*
 * Connects the user's database session and manages the process environment of the database client
 * library. The SQL helper is built on the session, and the destructor detaches it after Destroying
 * runs. DoConnect builds the connection string from the environment, letting OnGetOracleAddress
 * change address and port first; DoDisconnect swallows driver errors and shows others.
 * SetupOracleEnvironments points the session at a client folder and prepares the environment;
 * ReleaseOracleClient undoes the PATH part once the library is unloaded.
 */
#include "Client/Common/Database/OraClientModule.h"

#include "Common/Error/CustomException.h"

#include <QDir>
#include <QFile>

// FOraClient is declared before FSqlHelper, so it already exists when the helper receives its
// pointer.
TOraClientModule::TOraClientModule(QObject* owner)
    : TClientModule(owner), FOraClient(std::make_unique<TOraSession>()),
      FSqlHelper(std::make_unique<TSqlHelper>(FOraClient.get())) {}

TOraClientModule::~TOraClientModule() {
    Destroying();
    FSqlHelper->SetOraSession(nullptr);
}

bool TOraClientModule::Connected() const {
    return FOraClient->Connected();
}

void TOraClientModule::SetupOracleEnvironments(const QString& installPath) {
    FOraClient->SetClientHome(installPath);
    TSqlHelper::SetupOracleEnvironments();
    TSqlHelper::SetupOraclePath(installPath);
}

void TOraClientModule::ReleaseOracleClient() {
    ReleaseOraClientLibrary();
    const QString home = FOraClient->ClientHome();
    // Nothing changes when no client folder was set or the library is still reported loaded; the
    // folder then stays in PATH.
    if (home.isEmpty() || OraClientLibraryLoaded())
        return;
    const QChar separator = QDir::listSeparator();
    QStringList entries = qEnvironmentVariable("PATH").split(separator, Qt::SkipEmptyParts);
    // Every entry equal to the folder, ignoring case, is removed. Example: "C:\a;C:\ORA;;C:\b"
    // with home "c:\ora" becomes "C:\a;C:\b", since the split also drops the empty entry.
    entries.removeIf(
        [&](const QString& entry) { return entry.compare(home, Qt::CaseInsensitive) == 0; });
    qputenv("PATH", QFile::encodeName(entries.join(separator)));
}

void TOraClientModule::DoConnect(const QString& user, const QString& password,
                                 const TEnvironment& env) {
    // With SSH tunnels the address becomes localhost while the port stays DBPort; the event may
    // still override both.
    QString address = env.UseSSHTunnels() ? QStringLiteral("localhost") : env.DBAddress();
    uint16_t port = env.DBPort();
    if (OnGetOracleAddress)
        OnGetOracleAddress(address, port);
    FOraClient->SetUsername(user);
    FOraClient->SetPassword(password);
    FOraClient->SetServer(
        TSqlHelper::GetOraConnStr(address, QString::number(port), env.DBService(), env.SID()));
    FOraClient->Connect();
}

void TOraClientModule::DoDisconnect() {
    try {
        // EOraError is swallowed here; any other exception is shown rather than rethrown.
        FOraClient->Disconnect();
    } catch (const EOraError&) {
    } catch (...) {
        ShowCurrentException(QStringLiteral("Hiba történt"));
    }
}

TOraConnectTask::TOraConnectTask(TOraClientModule* module, const QString& userName,
                                 const QString& password, const TEnvironment* env)
    : TModuleConnectTask(module, QStringLiteral("Csatlakozás az adatbázishoz."), userName, password,
                         env) {}
