/*
 * Points the application's environment list, its database session and its login prompt at the
 * reference environment, reading every host, port, name and credential from a TRefEnv by variable
 * name. AddReferenceEnvironment creates the "Referencia" entry and fills in its servers through
 * SetReferenceServers. TRefEnvLogin answers the login prompt with that same environment name, so
 * both places must use the same id.
 */
#include "Support/RefEnvLogin.h"

#include "Common/DB/SqlHelper.h"
#include "Common/Environments/Environments.h"
#include "Platform/Db/OraDriver.h"

void SetReferenceServers(TEnvironment& env, const TRefEnv& refEnv) {
    env.SetSSHAddress(refEnv.Value(QStringLiteral("TV_SSH_HOST")));
    env.SetSSHPort(refEnv.Port(QStringLiteral("TV_SSH_PORT")));
    env.SetDBAddress(refEnv.Value(QStringLiteral("TV_DB_HOST")));
    env.SetDBPort(refEnv.Port(QStringLiteral("TV_DB_PORT")));
    env.SetDBService(refEnv.Value(QStringLiteral("TV_DB_SERVICE")));
    env.SetSID(refEnv.Value(QStringLiteral("TV_DB_SID")));
    env.SetDBSchema(refEnv.Value(QStringLiteral("TV_DB_SCHEMA")));
    // The application server is addressed on the local host because it is reached through the SSH
    // tunnels switched on below; only its port comes from the reference settings.
    env.SetDataSnapAddress(QStringLiteral("127.0.0.1"));
    env.SetDataSnapPort(refEnv.Port(QStringLiteral("TV_APPSERVER_PORT")));
    env.SetUseSSHTunnels(true);
}

void ConnectReferenceSession(TOraSession& session, const TRefEnv& refEnv) {
    session.SetUsername(refEnv.Value(QStringLiteral("TV_DEMO_USER")));
    session.SetPassword(refEnv.Value(QStringLiteral("TV_DEMO_PASSWORD")));
    // Host, port, service and SID go into the connection string as the raw variable texts; the
    // port is not parsed here the way Port parses it in SetReferenceServers.
    session.SetServer(TSqlHelper::GetOraConnStr(
        refEnv.Value(QStringLiteral("TV_DB_HOST")), refEnv.Value(QStringLiteral("TV_DB_PORT")),
        refEnv.Value(QStringLiteral("TV_DB_SERVICE")), refEnv.Value(QStringLiteral("TV_DB_SID"))));
    session.Connect();
}

TEnvironment* AddReferenceEnvironment(TMainDataModuleBase& module, const TRefEnv& refEnv) {
    TEnvironment* env = TItem::Create<TEnvironment>(module.Environments);
    env->SetId(QStringLiteral("Referencia"));
    SetReferenceServers(*env, refEnv);
    return env;
}

TRefEnvLogin::TRefEnvLogin(const TRefEnv& refEnv)
    : User(refEnv.Value(QStringLiteral("TV_DEMO_USER"))),
      Password(refEnv.Value(QStringLiteral("TV_DEMO_PASSWORD"))) {}

bool TRefEnvLogin::Login(QString& userName, QString& password, const QList<TSession*>&,
                         const QList<TEnvironment*>&, QString& envName) {
    userName = User;
    password = Password;
    // Must equal the id AddReferenceEnvironment gives, or the login would name an environment the
    // module does not have; the session and environment lists passed in are ignored.
    envName = QStringLiteral("Referencia");
    return true;
}
