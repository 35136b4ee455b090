/*
 * Connects tests to the reference environment: the KEY=VALUE file it writes is loaded into a map,
 * whose values locate keys, the database and the server programs. Private gateway and
 * application-server processes are started on free loopback ports and waited on until they accept
 * connections. They are ended or suspended through their process ids. Load must succeed first,
 * since every value read from an unloaded map is empty.
 */
#include "Support/RefEnv.h"

#include "RefEnvFile.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpSocket>
#include <QThread>

#include <csignal>

bool TRefEnv::Load() {
    // When the variable is unset, values read by an earlier load are kept, since only Load(dir)
    // clears them.
    const QString dir = qEnvironmentVariable("TV_REFENV_DIR");
    if (dir.isEmpty()) {
        FError = QStringLiteral("TV_REFENV_DIR is not set");
        return false;
    }
    return Load(dir);
}

bool TRefEnv::Load(const QString& dir) {
    // Cleared first so that values from an earlier load do not carry over into this one.
    FValues.clear();
    QString reason;
    if (!refenv::ReadEnvFile(refenv::EnvFileName(dir), FValues, &reason)) {
        FError = QStringLiteral("the reference environment is not running (%1)").arg(reason);
        return false;
    }
    return true;
}

QString TRefEnv::FileName() const {
    // The folder comes from the loaded values, not the process environment, so this names the file
    // of the environment that was loaded.
    return refenv::EnvFileName(Value(QStringLiteral("TV_REFENV_DIR")));
}

static QByteArray ReadKey(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    // Trimming drops surrounding whitespace such as a trailing newline; an unreadable file gives
    // an empty array.
    return f.readAll().trimmed();
}

QByteArray ReferenceKeyFile(const QString& name) {
    return ReadKey(QStringLiteral(TV_SOURCE_DIR "/refenv/keys/") + name);
}

QByteArray TRefEnv::GatewayKey() const {
    return ReadKey(Value(QStringLiteral("TV_SSH_HOST_KEY_PUB")));
}

QByteArray TRefEnv::ForeignKey() const {
    return ReadKey(Value(QStringLiteral("TV_SSH_FOREIGN_KEY_PUB")));
}

QString TRefEnv::SuperuserQuery(const QString& sql) const {
    QProcess psql;
    // -X skips the psql startup file, and -A and -t print unaligned rows without headers or
    // footers, so the first output line is the first row.
    QStringList args{QStringLiteral("-X"),
                     QStringLiteral("-A"),
                     QStringLiteral("-t"),
                     QStringLiteral("-h"),
                     Value(QStringLiteral("TV_DB_SOCKET_DIR")),
                     QStringLiteral("-p"),
                     Value(QStringLiteral("TV_DB_PORT")),
                     QStringLiteral("-U"),
                     Value(QStringLiteral("TV_DB_SUPERUSER")),
                     QStringLiteral("-d"),
                     Value(QStringLiteral("TV_DB_SERVICE")).toLower(),
                     QStringLiteral("-c"),
                     sql};
    psql.start(QStringLiteral("/usr/lib/postgresql/15/bin/psql"), args);
    // On a time-out or a failed start, the output read below is whatever had arrived, possibly
    // nothing.
    psql.waitForFinished(30000);
    return QString::fromUtf8(psql.readAllStandardOutput())
        .section(QLatin1Char('\n'), 0, 0)
        .trimmed();
}

namespace {

// A free loopback port, as the gateway's program finds one; 0 when none.
quint16 FreePort() {
    QProcess free;
    free.start(QStringLiteral(TV_BINARY_DIR "/refenv/tv_gateway"), {QStringLiteral("--free-port")});
    if (!free.waitForFinished(5000))
        return 0;
    // A time-out gives 0, and output that is not a number also converts to 0.
    return static_cast<quint16>(free.readAllStandardOutput().trimmed().toUInt());
}

// Waits while the server runs until it listens on the loopback port; a try
// takes up to 150 ms.
bool WaitListening(const QProcess& server, quint16 port, int tries) {
    // The loop stops as soon as the server is no longer running, so a server that exits fails fast
    // rather than using up every try.
    for (int i = 0; i < tries && server.state() == QProcess::Running; ++i) {
        QTcpSocket probe;
        probe.connectToHost(QStringLiteral("127.0.0.1"), port);
        if (probe.waitForConnected(100)) {
            // The probe is dropped at once, since it only had to show that the port accepts
            // connections.
            probe.abort();
            return true;
        }
        QThread::msleep(50);
    }
    return false;
}

} // namespace

TPrivateGateway::~TPrivateGateway() {
    // Kill is used rather than a polite stop, so a test's gateway never outlives the object.
    Kill();
}

bool TPrivateGateway::Start(const TRefEnv& env, const QStringList& extraArgs) {
    const QString program = QStringLiteral(TV_BINARY_DIR "/refenv/tv_gateway");
    // The port is found before anything is launched; when none is free, no process is created.
    FPort = FreePort();
    if (FPort == 0)
        return false;
    FProcess = std::make_unique<QProcess>();
    FProcess->setStandardErrorFile(QProcess::nullDevice());
    const QStringList args =
        QStringList{
            QStringLiteral("--port"),     QString::number(FPort),
            QStringLiteral("--host-key"), env.Value(QStringLiteral("TV_SSH_HOST_KEY")),
            QStringLiteral("--db-port"),  env.Value(QStringLiteral("TV_DB_PORT")),
            QStringLiteral("--db-name"),  env.Value(QStringLiteral("TV_DB_SERVICE")).toLower()} +
        extraArgs;
    FProcess->start(program, args);
    // 100 tries of up to 150 ms each allow the gateway about 15 seconds to start listening.
    return FProcess->waitForStarted(5000) && WaitListening(*FProcess, FPort, 100);
}

void TPrivateGateway::Kill() {
    // The state check makes Kill do nothing on a gateway never started or already ended, so the
    // destructor may call it in any state.
    if (FProcess && FProcess->state() != QProcess::NotRunning) {
        FProcess->kill();
        FProcess->waitForFinished(5000);
    }
}

void TPrivateGateway::Pause() {
    // An ended process has no id: kill(0) would hit the whole process group.
    if (FProcess && FProcess->processId() > 0)
        ::kill(pid_t(FProcess->processId()), SIGSTOP);
}

void TPrivateGateway::Resume() {
    if (FProcess && FProcess->processId() > 0)
        ::kill(pid_t(FProcess->processId()), SIGCONT);
}

TPrivateAppServer::~TPrivateAppServer() {
    Stop();
}

bool TPrivateAppServer::Start(const TRefEnv& env, const QString& dataFolder) {
    const QString program = QStringLiteral(TV_BINARY_DIR "/refenv/tv_appserver");
    // The port is kept across restarts, so a second Start serves on the same port as the first.
    if (FPort == 0)
        FPort = FreePort();
    FData = dataFolder;
    FProcess = std::make_unique<QProcess>();
    FProcess->setStandardErrorFile(QProcess::nullDevice());
    FProcess->setStandardOutputFile(QProcess::nullDevice());
    FProcess->start(program, {QStringLiteral("serve"), QStringLiteral("--env"), env.FileName(),
                              QStringLiteral("--port"), QString::number(FPort),
                              QStringLiteral("--data"), dataFolder});
    // 400 tries of up to 150 ms allow about 60 seconds; when no free port was found, the result is
    // false without any wait.
    return FPort != 0 && FProcess->waitForStarted(5000) && WaitListening(*FProcess, FPort, 400);
}

bool PublishPackage(const QString& serverData, const QString& name, const QString& version,
                    const QString& folder, const QString& description) {
    QProcess publish;
    publish.setStandardOutputFile(QProcess::nullDevice());
    publish.start(QStringLiteral(TV_BINARY_DIR "/refenv/tv_appserver"),
                  {QStringLiteral("publish"), QStringLiteral("--data"), serverData,
                   QStringLiteral("--name"), name, QStringLiteral("--version"), version,
                   QStringLiteral("--from"), folder, QStringLiteral("--description"), description});
    // Success needs the publisher to finish within 120 seconds, exit normally and return 0; a
    // crash or a time-out counts as failure.
    return publish.waitForFinished(120000) && publish.exitStatus() == QProcess::NormalExit &&
           publish.exitCode() == 0;
}

bool TPrivateAppServer::Publish(const QString& name, const QString& version, const QString& folder,
                                const QString& description) const {
    // Publishes into the data folder given to the last Start, which is empty before any Start.
    return PublishPackage(FData, name, version, folder, description);
}

void TPrivateAppServer::Kill() {
    // An ended process has no id: kill(0) would hit the whole process group.
    if (FProcess && FProcess->processId() > 0)
        ::kill(pid_t(FProcess->processId()), SIGKILL);
}

void TPrivateAppServer::Reap() {
    // Kill only sends the signal and does not wait, so Reap is what waits, up to 30 seconds, for
    // the process to end.
    if (FProcess)
        FProcess->waitForFinished(30000);
}

void TPrivateAppServer::Stop() {
    if (FProcess && FProcess->state() != QProcess::NotRunning) {
        // terminate sends SIGTERM first; SIGKILL follows only when the server has not ended within
        // 5 seconds.
        FProcess->terminate();
        if (!FProcess->waitForFinished(5000)) {
            FProcess->kill();
            FProcess->waitForFinished(5000);
        }
    }
}
