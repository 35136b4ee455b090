#pragma once

// The real starter updating itself: the next version on offer from an
// application server of the test's own, another user of the machine to run
// the starter as, and the login that ends in the restart message.

#include "Support/RefEnv.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

class TStarterRun;

// The build's starter with the next file version, published as
// "TarvolinStarter" on an application server of the test's own.
class TOfferedStarter {
public:
    // The program that is offered.
    static QString Program();
    // Starts the server with its data below the folder and publishes the
    // program there; false when either fails.
    bool Start(const TRefEnv& env, const QString& folder);
    quint16 Port() const { return FServer.Port(); }
    // The offered version, as its version note says.
    const QString& Version() const { return FVersion; }

private:
    TPrivateAppServer FServer;
    QString FVersion;
};

// Another user of the machine, nobody in its own group: not an
// administrator, and owner of nothing but the folders it is given.
class TOtherUser {
public:
    static constexpr uint Id = 65534;

    // Gives the user the folders (with all they hold) and a copy of the
    // display's key (XAUTHORITY) in keyCopy, and lets it reach the folders
    // from the enclosing one; false when a step fails.
    static bool Prepare(QProcessEnvironment& environment, const QStringList& ownFolders,
                        const QString& enclosingFolder, const QString& keyCopy);
    // setpriv's arguments that run the program as the user.
    static QStringList Arguments(const QString& program);
    // The program that runs them.
    static QString Runner() { return QStringLiteral("setpriv"); }
};

// Logs the running starter in (only the password is asked, the last login
// being remembered), answers the restart message that the update brings and
// waits until the old starter has ended; false when a step does not come.
bool LogInAndAcceptRestart(TStarterRun& starter, const QString& password);

// Waits until exactly one process runs the program and shows the login
// dialog; answers it (0 when none came).
pid_t WaitForLogin(const QString& program, int waitMs);
