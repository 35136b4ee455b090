#include "Support/StarterDesktop.h"

#include "Client/TarvolinStarter/Main/MainModule.h"
#include "Common/Environments/Environments.h"
#include "Common/Session/Sessions.h"
#include "Support/RefEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QPoint>
#include <QRegularExpression>
#include <QTest>

#include <csignal>

namespace {

QString Run(const QString& program, const QStringList& arguments) {
    QProcess tool;
    tool.start(program, arguments);
    if (!tool.waitForFinished(10000))
        return {};
    return QString::fromUtf8(tool.readAllStandardOutput());
}

} // namespace

QString XDoTool(const QStringList& arguments) {
    return Run(QStringLiteral("xdotool"), arguments).trimmed();
}

QStringList ProcessWindows(qint64 pid, const QString& pattern) {
    QStringList arguments{QStringLiteral("search"), QStringLiteral("--all"),
                          QStringLiteral("--pid"), QString::number(pid),
                          QStringLiteral("--onlyvisible")};
    if (!pattern.isEmpty())
        arguments << QStringLiteral("--name") << pattern;
    return XDoTool(arguments).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QPoint TrayIconCentre(const QString& windowClass) {
    // xwininfo -tree lists each window as
    //   0x... "name": ("instance" "class")  WxH+x+y  +absX+absY
    const QStringList lines =
        Run(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")})
            .split(QLatin1Char('\n'));
    const QRegularExpression geometry(
        QStringLiteral("(\\d+)x(\\d+)\\+-?\\d+\\+-?\\d+\\s+\\+(-?\\d+)\\+(-?\\d+)\\s*$"));
    int panelIndent = -1;
    for (const QString& line : lines) {
        const int indent = int(line.indexOf(QRegularExpression(QStringLiteral("\\S"))));
        if (line.contains(QLatin1String("(\"panel\" \"trayer\")"))) {
            panelIndent = indent;
            continue;
        }
        if (panelIndent >= 0 && indent <= panelIndent)
            panelIndent = -1;
        if (panelIndent < 0 || !line.contains(QStringLiteral("(\"%1\"").arg(windowClass)))
            continue;
        const QRegularExpressionMatch match = geometry.match(line);
        if (match.hasMatch() && match.captured(1).toInt() > 1 && match.captured(2).toInt() > 1)
            return {match.captured(3).toInt() + match.captured(1).toInt() / 2,
                    match.captured(4).toInt() + match.captured(2).toInt() / 2};
    }
    return {};
}

QList<qint64> ChildProcesses(qint64 pid) {
    QList<qint64> children;
    const QStringList lines =
        Run(QStringLiteral("ps"), {QStringLiteral("-o"), QStringLiteral("pid="),
                                   QStringLiteral("--ppid"), QString::number(pid)})
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        bool ok = false;
        const qint64 child = line.trimmed().toLongLong(&ok);
        if (ok && child > 0)
            children << child;
    }
    return children;
}

void SeedReferenceLogin(const TRefEnv& env) {
    TMainModule module;
    TEnvironment* environment = TItem::Create<TEnvironment>(module.Environments);
    environment->SetId(QStringLiteral("Referencia"));
    environment->SetSSHAddress(env.Value(QStringLiteral("TV_SSH_HOST")));
    environment->SetSSHPort(env.Port(QStringLiteral("TV_SSH_PORT")));
    environment->SetDBAddress(env.Value(QStringLiteral("TV_DB_HOST")));
    environment->SetDBPort(env.Port(QStringLiteral("TV_DB_PORT")));
    environment->SetDBService(env.Value(QStringLiteral("TV_DB_SERVICE")));
    environment->SetSID(env.Value(QStringLiteral("TV_DB_SID")));
    environment->SetDBSchema(env.Value(QStringLiteral("TV_DB_SCHEMA")));
    environment->SetDataSnapAddress(QStringLiteral("127.0.0.1"));
    environment->SetDataSnapPort(env.Port(QStringLiteral("TV_APPSERVER_PORT")));
    environment->SetUseSSHTunnels(true);
    module.Environments->Save();
    module.Sessions->ActivateSession(QStringLiteral("Referencia"),
                                     env.Value(QStringLiteral("TV_DEMO_USER")),
                                     env.Value(QStringLiteral("TV_DEMO_PASSWORD")));
    module.Sessions->Save();
}

bool RunInOwnSessionBus(const QString& function) {
    if (!qEnvironmentVariableIsEmpty("TV_OWN_SESSION_BUS"))
        return false;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TV_OWN_SESSION_BUS"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("dbus-run-session"),
                {QStringLiteral("--"), QCoreApplication::applicationFilePath(), function});
    // The child bounds its own waits; this only catches one that hangs.
    if (!child.waitForFinished(-1)) {
        QTest::qFail("dbus-run-session did not start", __FILE__, __LINE__);
        return true;
    }
    // The child's own report goes into this test's output.
    const QByteArray output = child.readAll();
    qInfo("%s", output.constData());
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        QTest::qFail("the test failed inside its session bus", __FILE__, __LINE__);
    return true;
}

TOwnedProcess::~TOwnedProcess() {
    if (Process.state() != QProcess::NotRunning) {
        Process.kill();
        Process.waitForFinished(30000);
    }
}
