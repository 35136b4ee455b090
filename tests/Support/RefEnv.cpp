#include "Support/RefEnv.h"

#include "RefEnvFile.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpSocket>
#include <QThread>

bool TRefEnv::Load() {
    const QString dir = qEnvironmentVariable("TV_REFENV_DIR");
    if (dir.isEmpty()) {
        FError = QStringLiteral("TV_REFENV_DIR is not set");
        return false;
    }
    return Load(dir);
}

bool TRefEnv::Load(const QString& dir) {
    FValues.clear();
    QString reason;
    if (!refenv::ReadEnvFile(refenv::EnvFileName(dir), FValues, &reason)) {
        FError = QStringLiteral("the reference environment is not running (%1)").arg(reason);
        return false;
    }
    return true;
}

static QByteArray ReadKey(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll().trimmed();
}

QByteArray TRefEnv::GatewayKey() const {
    return ReadKey(Value(QStringLiteral("TV_SSH_HOST_KEY_PUB")));
}

QByteArray TRefEnv::ForeignKey() const {
    return ReadKey(Value(QStringLiteral("TV_SSH_FOREIGN_KEY_PUB")));
}

QString TRefEnv::SuperuserQuery(const QString& sql) const {
    QProcess psql;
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
    psql.waitForFinished(30000);
    return QString::fromUtf8(psql.readAllStandardOutput())
        .section(QLatin1Char('\n'), 0, 0)
        .trimmed();
}

TPrivateGateway::~TPrivateGateway() {
    Kill();
}

bool TPrivateGateway::Start(const TRefEnv& env, const QStringList& extraArgs) {
    const QString program = QStringLiteral(TV_BINARY_DIR "/refenv/tv_gateway");
    QProcess free;
    free.start(program, {QStringLiteral("--free-port")});
    if (!free.waitForFinished(5000))
        return false;
    FPort = static_cast<quint16>(free.readAllStandardOutput().trimmed().toUInt());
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
    if (!FProcess->waitForStarted(5000))
        return false;
    for (int i = 0; i < 100; ++i) {
        QTcpSocket probe;
        probe.connectToHost(QStringLiteral("127.0.0.1"), FPort);
        if (probe.waitForConnected(100)) {
            probe.abort();
            return true;
        }
        QThread::msleep(50);
    }
    return false;
}

void TPrivateGateway::Kill() {
    if (FProcess && FProcess->state() != QProcess::NotRunning) {
        FProcess->kill();
        FProcess->waitForFinished(5000);
    }
}

TPrivateAppServer::~TPrivateAppServer() {
    Stop();
}

bool TPrivateAppServer::Start(const TRefEnv& env, const QString& dataFolder) {
    const QString program = QStringLiteral(TV_BINARY_DIR "/refenv/tv_appserver");
    QProcess free;
    free.start(QStringLiteral(TV_BINARY_DIR "/refenv/tv_gateway"), {QStringLiteral("--free-port")});
    if (!free.waitForFinished(5000))
        return false;
    FPort = static_cast<quint16>(free.readAllStandardOutput().trimmed().toUInt());
    FData = dataFolder;
    FProcess = std::make_unique<QProcess>();
    FProcess->setStandardErrorFile(QProcess::nullDevice());
    FProcess->setStandardOutputFile(QProcess::nullDevice());
    FProcess->start(program, {QStringLiteral("serve"), QStringLiteral("--env"),
                              refenv::EnvFileName(env.Value(QStringLiteral("TV_REFENV_DIR"))),
                              QStringLiteral("--port"), QString::number(FPort),
                              QStringLiteral("--data"), dataFolder});
    if (FPort == 0 || !FProcess->waitForStarted(5000))
        return false;
    for (int i = 0; i < 200 && FProcess->state() == QProcess::Running; ++i) {
        QTcpSocket probe;
        probe.connectToHost(QStringLiteral("127.0.0.1"), FPort);
        if (probe.waitForConnected(100)) {
            probe.abort();
            return true;
        }
        QThread::msleep(50);
    }
    return false;
}

bool TPrivateAppServer::Publish(const QString& name, const QString& version, const QString& folder,
                                const QString& description) const {
    QProcess publish;
    publish.setStandardOutputFile(QProcess::nullDevice());
    publish.start(QStringLiteral(TV_BINARY_DIR "/refenv/tv_appserver"),
                  {QStringLiteral("publish"), QStringLiteral("--data"), FData,
                   QStringLiteral("--name"), name, QStringLiteral("--version"), version,
                   QStringLiteral("--from"), folder, QStringLiteral("--description"), description});
    return publish.waitForFinished(30000) && publish.exitStatus() == QProcess::NormalExit &&
           publish.exitCode() == 0;
}

void TPrivateAppServer::Stop() {
    if (FProcess && FProcess->state() != QProcess::NotRunning) {
        FProcess->terminate();
        if (!FProcess->waitForFinished(5000)) {
            FProcess->kill();
            FProcess->waitForFinished(5000);
        }
    }
}
