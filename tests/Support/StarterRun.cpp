#include "Support/StarterRun.h"

#include "Client/TarvolinStarter/Main/MainModule.h"
#include "Common/Config/Config.h"
#include "Common/Environments/Environments.h"
#include "Common/Session/Sessions.h"
#include "Support/RefEnv.h"
#include "Support/RefEnvLogin.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include <csignal>
#include <functional>

// ---- tools and processes

QString RunTool(const QString& program, const QStringList& arguments) {
    QProcess tool;
    tool.start(program, arguments);
    if (!tool.waitForFinished(10000)) {
        tool.kill();
        tool.waitForFinished(10000);
        return {};
    }
    return QString::fromUtf8(tool.readAllStandardOutput());
}

QStringList XDoTool(const QStringList& arguments) {
    return RunTool(QStringLiteral("xdotool"), arguments)
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QList<qint64> ChildProcesses(qint64 pid, const QString& programName) {
    QList<qint64> children;
    const QStringList lines =
        RunTool(QStringLiteral("ps"), {QStringLiteral("-o"), QStringLiteral("pid="),
                                       QStringLiteral("--ppid"), QString::number(pid)})
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        bool ok = false;
        const qint64 child = line.trimmed().toLongLong(&ok);
        if (ok && child > 0 &&
            (programName.isEmpty() ||
             QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(child)))
                     .fileName() == programName))
            children << child;
    }
    return children;
}

namespace {

// The processes whose program file (the link /proc shows for it) passes the test.
QList<pid_t> ProcessesRunning(const std::function<bool(const QString&)>& test) {
    QList<pid_t> found;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = pid_t(entry.toInt(&number));
        if (number && pid > 0 &&
            test(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid))))
            found << pid;
    }
    return found;
}

} // namespace

QList<pid_t> ProcessesBelow(const QString& folder) {
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    if (canonical.isEmpty())
        return {};
    return ProcessesRunning(
        [&](const QString& program) { return program.startsWith(canonical + QLatin1Char('/')); });
}

QList<pid_t> ProcessesOf(const QString& program) {
    const QString canonical = QFileInfo(program).canonicalFilePath();
    if (canonical.isEmpty())
        return {};
    return ProcessesRunning([&](const QString& running) { return running == canonical; });
}

QSet<QString> FileNames(const QString& folder) {
    QSet<QString> names;
    for (const QString& name : QDir(folder).entryList(QDir::Files))
        if (!name.startsWith(QLatin1Char('.')))
            names.insert(name);
    return names;
}

TOwnedProcess::~TOwnedProcess() {
    if (Process.state() != QProcess::NotRunning) {
        Process.kill();
        Process.waitForFinished(30000);
    }
}

// ---- windows on the display

QStringList VisibleWindows(qint64 pid, const QString& namePattern) {
    QStringList arguments = {QStringLiteral("search"), QStringLiteral("--onlyvisible")};
    // Every condition must hold: the process's windows of that name.
    if (pid > 0 && !namePattern.isEmpty())
        arguments << QStringLiteral("--all");
    if (pid > 0)
        arguments << QStringLiteral("--pid") << QString::number(pid);
    if (pid <= 0 || !namePattern.isEmpty())
        arguments << QStringLiteral("--name")
                  << (namePattern.isEmpty() ? QStringLiteral(".*") : namePattern);
    return XDoTool(arguments);
}

QStringList VisibleWindowNames(qint64 pid) {
    QStringList names;
    for (const QString& window : VisibleWindows(pid))
        names +=
            RunTool(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), window}).trimmed();
    return names;
}

QString WaitForWindow(qint64 pid, const QString& namePattern, int waitMs) {
    QString window;
    const bool came = QTest::qWaitFor(
        [&] {
            window = VisibleWindows(pid, namePattern).value(0);
            return !window.isEmpty();
        },
        waitMs);
    return came ? window : QString();
}

bool FocusWindow(const QString& window) {
    XDoTool({QStringLiteral("windowfocus"), window});
    return XDoTool({QStringLiteral("getwindowfocus")}) == QStringList{window};
}

void ActivateWindow(const QString& window) {
    XDoTool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
    XDoTool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
}

void TypeText(const QString& text) {
    XDoTool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text});
}

void PressKeys(const QStringList& keys) {
    XDoTool(QStringList{QStringLiteral("key")} + keys);
}

void EnterPassword(const QString& loginWindow, const QString& password) {
    ActivateWindow(loginWindow);
    TypeText(password);
    PressKeys({QStringLiteral("Return")});
}

namespace {

// How xwininfo -tree names trayer's panel.
const QLatin1String TrayerPanel("(\"panel\" \"trayer\")");

} // namespace

QPoint TrayIconCentre(const QString& windowClass) {
    // xwininfo -tree lists each window as
    //   0x... "name": ("instance" "class")  WxH+x+y  +absX+absY
    const QStringList lines =
        RunTool(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")})
            .split(QLatin1Char('\n'));
    const QRegularExpression geometry(
        QStringLiteral("(\\d+)x(\\d+)\\+-?\\d+\\+-?\\d+\\s+\\+(-?\\d+)\\+(-?\\d+)\\s*$"));
    int panelIndent = -1;
    for (const QString& line : lines) {
        const int indent = int(line.indexOf(QRegularExpression(QStringLiteral("\\S"))));
        if (line.contains(TrayerPanel)) {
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

bool TTrayer::Start(int waitMs) {
    QProcess& trayer = FTrayer.Process;
    trayer.start(QStringLiteral("trayer"),
                 {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                  QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("pixel"),
                  QStringLiteral("--width"), QStringLiteral("120"), QStringLiteral("--height"),
                  QStringLiteral("24")});
    if (!trayer.waitForStarted(waitMs))
        return false;
    const auto panelUp = [] {
        return RunTool(QStringLiteral("xwininfo"),
                       {QStringLiteral("-root"), QStringLiteral("-tree")})
            .contains(TrayerPanel);
    };
    for (QDeadlineTimer deadline(waitMs); !deadline.hasExpired();) {
        if (panelUp())
            return true;
        if (trayer.state() == QProcess::NotRunning)
            return false;
        QTest::qWait(100);
    }
    return panelUp();
}

// ---- the starter

TStarterRun::TStarterRun(const QString& dataHome, TScreen screen)
    : Environment(QProcessEnvironment::systemEnvironment()) {
    if (screen == Offscreen)
        Environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    else
        Environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    if (!dataHome.isEmpty())
        Environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
}

QString TStarterRun::Program() {
    return QStringLiteral(TV_BINARY_DIR "/bin/TarvolinStarter");
}

bool TStarterRun::Start(const QString& program, const QStringList& arguments, int waitMs) {
    FStarter.Process.setProcessEnvironment(Environment);
    FStarter.Process.start(program, arguments);
    return FStarter.Process.waitForStarted(waitMs);
}

bool TStarterRun::Terminate(int waitMs) {
    QProcess& starter = FStarter.Process;
    if (starter.state() == QProcess::NotRunning)
        return true;
    // An ended process has no id: kill(0) would hit the whole process group.
    if (const qint64 pid = starter.processId(); pid > 0)
        ::kill(pid_t(pid), SIGTERM);
    return starter.waitForFinished(waitMs) || starter.state() == QProcess::NotRunning;
}

QStringList TStarterRun::Windows(const QString& namePattern) const {
    const qint64 pid = Pid();
    return pid > 0 ? VisibleWindows(pid, namePattern) : QStringList();
}

QString TStarterRun::WaitForWindow(const QString& namePattern, int waitMs) const {
    const qint64 pid = Pid();
    return pid > 0 ? ::WaitForWindow(pid, namePattern, waitMs) : QString();
}

// ---- the starter's per-user data

namespace {

// The module writes the starter's settings file, named after the program.
class TStarterSettingsModule : public TMainModule {
protected:
    QString GetSettingsFileName() const override {
        return QDir(PathHelper().GetPath(TPathHelper::piLocalAppData))
            .filePath(QStringLiteral("TarvolinStarter.xml"));
    }

public:
    using TMainModule::SaveSettings;
};

} // namespace

TStarterData SeedStarterData(const TRefEnv& env, const TStarterSeed& seed) {
    {
        TStarterSettingsModule module;
        TEnvironment* environment = AddReferenceEnvironment(module, env);
        if (seed.AppServerPort != 0)
            environment->SetDataSnapPort(seed.AppServerPort);
        if (seed.GatewayPort != 0)
            environment->SetSSHPort(seed.GatewayPort);
        module.Environments->Save();
        if (!seed.Password.isEmpty()) {
            module.Sessions->ActivateSession(QStringLiteral("Referencia"),
                                             env.Value(QStringLiteral("TV_DEMO_USER")),
                                             seed.Password);
            module.Sessions->Save();
        }
        if (seed.ExitAfterLastProcessExit) {
            module.SetExitAfterLastProcessExit(*seed.ExitAfterLastProcessExit);
            module.SaveSettings();
        }
    }
    return {PathHelper().GetPath(TPathHelper::piClientErrorRiports),
            PathHelper().GetPath(TPathHelper::piDownloadedFiles)};
}

TStarterData PrepareStarterData(const QString& dataHome, const TRefEnv& env,
                                const TStarterSeed& seed) {
    const bool hadData = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    const QByteArray previousData = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", dataHome.toLocal8Bit());
    ReloadConfiguration();
    TStarterData data = SeedStarterData(env, seed);
    if (hadData)
        qputenv("XDG_DATA_HOME", previousData);
    else
        qunsetenv("XDG_DATA_HOME");
    ReloadConfiguration();
    return data;
}

// ---- the session bus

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
