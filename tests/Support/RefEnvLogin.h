#pragma once

// Logging the real main module in against the reference environment: an
// environment that names its servers, and a login dialog that answers with
// its demo user.

#include "Client/Common/Main/MainDataModuleBase.h"
#include "Support/RefEnv.h"

class TEnvironment;
class TOraSession;

// Points the environment at the reference servers: the gateway, the database
// behind it and the application server, reached through the SSH tunnels.
void SetReferenceServers(TEnvironment& env, const TRefEnv& refEnv);

// Opens the database session as the demo user, straight to the reference
// database (no tunnel).
void ConnectReferenceSession(TOraSession& session, const TRefEnv& refEnv);

// A "Referencia" environment in the module's list, pointed at the reference servers.
TEnvironment* AddReferenceEnvironment(TMainDataModuleBase& module, const TRefEnv& refEnv);

// Answers every login with the reference environment's demo user for the
// "Referencia" environment.
class TRefEnvLogin : public ILoginPrompt {
public:
    explicit TRefEnvLogin(const TRefEnv& refEnv);
    bool Login(QString& userName, QString& password, const QList<TSession*>& sessions,
               const QList<TEnvironment*>& environments, QString& envName) override;

    QString User;
    QString Password;
};
