#pragma once

#include <QMap>
#include <QProcess>
#include <QString>

#include <memory>

// The reference environment that CTest starts for the integration tests: the
// KEY=VALUE lines of "refenv.env" in the folder named by TV_REFENV_DIR.
class TRefEnv {
public:
    // Reads the file; answers false (with the reason in Error()) when the
    // environment is not running.
    bool Load();
    // The same for the environment that runs in the folder.
    bool Load(const QString& dir);
    QString Value(const QString& key) const { return FValues.value(key); }
    quint16 Port(const QString& key) const { return static_cast<quint16>(Value(key).toUInt()); }
    const QString& Error() const { return FError; }
    // The file the values came from (for a server of the test's own).
    QString FileName() const;
    // The one-line public key of the gateway ("ssh-rsa AAAA...").
    QByteArray GatewayKey() const;
    QByteArray ForeignKey() const;
    // Runs an SQL text as the database superuser (through the local socket);
    // answers the first column of the first row.
    QString SuperuserQuery(const QString& sql) const;

private:
    QMap<QString, QString> FValues;
    QString FError;
};

// One of the public keys the reference environment keeps in refenv/keys
// ("gateway_host_key.pub"), as its one trimmed line; empty when unreadable.
// Needs no running environment.
QByteArray ReferenceKeyFile(const QString& name);

// Publishes the files below the folder as the package's version into the
// catalogue of the application server whose data folder is given.
bool PublishPackage(const QString& serverData, const QString& name, const QString& version,
                    const QString& folder, const QString& description = QString());

// A gateway of the test's own in front of the reference database, on a free
// port, so that a test may kill it.
class TPrivateGateway {
public:
    ~TPrivateGateway();
    // Starts it and waits until it listens.
    bool Start(const TRefEnv& env, const QStringList& extraArgs = {});
    quint16 Port() const { return FPort; }
    // Ends it at once, as a crash or a lost link would.
    void Kill();
    // Stops it where it is, as a machine that hangs: its connections stay
    // open and nothing on them is answered; Resume lets it go on.
    void Pause();
    void Resume();

private:
    std::unique_ptr<QProcess> FProcess;
    quint16 FPort = 0;
};

// An application server of the test's own on a free port, over the reference
// database, with an empty package catalogue in a folder of its own: what a
// test publishes there reaches no other test.
class TPrivateAppServer {
public:
    ~TPrivateAppServer();
    // Starts it on the data folder and waits until it listens: on a free
    // port, and on the same one again when it is started once more.
    bool Start(const TRefEnv& env, const QString& dataFolder);
    // Publishes the files below the folder as the package's version.
    bool Publish(const QString& name, const QString& version, const QString& folder,
                 const QString& description = QString()) const;
    quint16 Port() const { return FPort; }
    void Stop();
    // Ends it at once, as a crash would; may be called from any thread.
    // Reap waits until it has ended.
    void Kill();
    void Reap();

private:
    std::unique_ptr<QProcess> FProcess;
    QString FData;
    quint16 FPort = 0;
};
