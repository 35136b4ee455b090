/*
 * Test helpers that drive the starter on an X display through external tools (xdotool, xwininfo,
 * ps, trayer, dbus-run-session), each run by RunTool with a 10-second bound, and that write the
 * per-user data the starter reads when it starts. PrepareStarterData points XDG_DATA_HOME at the
 * given data home and reloads the configuration, so the module writes its files there, then
 * switches back. SeedReferenceLogin instead writes into whatever per-user folder is current.
 * RunInOwnSessionBus reruns a test function in a child process so that it gets a private session
 * bus.
 */
#include "Support/StarterDesktop.h"
#include "Support/RefEnvLogin.h"

#include "Client/TarvolinStarter/Main/MainModule.h"
#include "Common/Config/Config.h"
#include "Common/Environments/Environments.h"
#include "Common/Session/Sessions.h"
#include "Support/RefEnv.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QPoint>
#include <QRegularExpression>
#include <QTest>

QString RunTool(const QString& program, const QStringList& arguments) {
    QProcess tool;
    tool.start(program, arguments);
    // A tool still running after 10 s is killed and reaped, and whatever it had printed is thrown
    // away: the answer is then empty.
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

QStringList VisibleWindows(qint64 pid, const QString& namePattern) {
    QStringList arguments = {QStringLiteral("search"), QStringLiteral("--onlyvisible")};
    // Every condition must hold: the process's windows of that name.
    if (pid > 0 && !namePattern.isEmpty())
        arguments << QStringLiteral("--all");
    if (pid > 0)
        arguments << QStringLiteral("--pid") << QString::number(pid);
    // Without a pid, xdotool search needs some condition, so ".*" matches every name; with a pid
    // and no pattern the pid alone selects. Example: pid 1234 without a pattern gives "search
    // --onlyvisible --pid 1234"; pid 0 with "Login" gives "search --onlyvisible --name Login".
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

bool FocusWindow(const QString& window) {
    XDoTool({QStringLiteral("windowfocus"), window});
    // The focus request may not take effect, so the focus is read back; true only when the single
    // reported window is exactly this id, in the form the caller passed.
    return XDoTool({QStringLiteral("getwindowfocus")}) == QStringList{window};
}

QSet<QString> FileNames(const QString& folder) {
    QSet<QString> names;
    // Only plain files count, and any name beginning with a dot is dropped.
    for (const QString& name : QDir(folder).entryList(QDir::Files))
        if (!name.startsWith(QLatin1Char('.')))
            names.insert(name);
    return names;
}

TOwnedProcess::~TOwnedProcess() {
    // A process that never started or has already ended is left alone; a running one is killed and
    // reaped for up to 30 s.
    if (Process.state() != QProcess::NotRunning) {
        Process.kill();
        Process.waitForFinished(30000);
    }
}

bool StartTrayer(TOwnedProcess& trayer, int waitMs) {
    trayer.Process.start(QStringLiteral("trayer"),
                         {QStringLiteral("--edge"), QStringLiteral("top"),
                          QStringLiteral("--align"), QStringLiteral("right"),
                          QStringLiteral("--widthtype"), QStringLiteral("pixel"),
                          QStringLiteral("--width"), QStringLiteral("120"),
                          QStringLiteral("--height"), QStringLiteral("24")});
    // If trayer does not even start within the wait, there is no panel to look for.
    if (!trayer.Process.waitForStarted(waitMs))
        return false;
    const auto panelUp = [] {
        return RunTool(QStringLiteral("xwininfo"),
                       {QStringLiteral("-root"), QStringLiteral("-tree")})
            .contains(QLatin1String("(\"panel\" \"trayer\")"));
    };
    // Polls every 100 ms for trayer's panel in the root window tree; if trayer exits first the
    // wait ends at once, and after the deadline one last look decides.
    for (QDeadlineTimer deadline(waitMs); !deadline.hasExpired();) {
        if (panelUp())
            return true;
        if (trayer.Process.state() == QProcess::NotRunning)
            return false;
        QTest::qWait(100);
    }
    return panelUp();
}

namespace {

// The module writes the starter's settings file, named after the program.
class TStarterSettingsModule : public TMainModule {
protected:
    // Overridden so the settings go to the starter's own file in the local application data folder
    // rather than to the module's default file name.
    QString GetSettingsFileName() const override {
        return QDir(PathHelper().GetPath(TPathHelper::piLocalAppData))
            .filePath(QStringLiteral("TarvolinStarter.xml"));
    }

public:
    using TMainModule::SaveSettings;
};

} // namespace

TStarterData PrepareStarterData(const QString& dataHome, const TRefEnv& env,
                                const QString& password, bool exitAfterLastProcessExit) {
    const QByteArray previousData = qgetenv("XDG_DATA_HOME");
    // ReloadConfiguration makes the folder lookup follow the new XDG_DATA_HOME; the writes in the
    // block below and the folders returned after it both depend on that.
    qputenv("XDG_DATA_HOME", dataHome.toLocal8Bit());
    ReloadConfiguration();
    {
        // The module lives only inside this block, so it is gone before the folders are read and
        // the variable is switched back.
        TStarterSettingsModule module;
        AddReferenceEnvironment(module, env);
        module.Environments->Save();
        // With an empty password no session is activated, so no last login is remembered.
        if (!password.isEmpty()) {
            module.Sessions->ActivateSession(QStringLiteral("Referencia"),
                                             env.Value(QStringLiteral("TV_DEMO_USER")), password);
            module.Sessions->Save();
        }
        module.SetExitAfterLastProcessExit(exitAfterLastProcessExit);
        module.SaveSettings();
    }
    // Read while the data home is still in effect, so these are the starter's folders under it.
    TStarterData data{PathHelper().GetPath(TPathHelper::piClientErrorRiports),
                      PathHelper().GetPath(TPathHelper::piDownloadedFiles)};
    qputenv("XDG_DATA_HOME", previousData);
    ReloadConfiguration();
    return data;
}

QPoint TrayIconCentre(const QString& windowClass) {
    // xwininfo -tree lists each window as
    //   0x... "name": ("instance" "class")  WxH+x+y  +absX+absY
    const QStringList lines =
        RunTool(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")})
            .split(QLatin1Char('\n'));
    // Captures width, height and the absolute x and y from the end of a tree line; the relative
    // position between them is matched but not kept. Example: "24x24+0+0  +1184+0" gives the
    // centre (1196, 12).
    const QRegularExpression geometry(
        QStringLiteral("(\\d+)x(\\d+)\\+-?\\d+\\+-?\\d+\\s+\\+(-?\\d+)\\+(-?\\d+)\\s*$"));
    int panelIndent = -1;
    for (const QString& line : lines) {
        // Indentation stands for nesting depth: lines indented more than the panel's line lie
        // inside the panel, and the first line at or above its depth ends it; a blank line (indent
        // -1) ends it too.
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
        // Windows one pixel wide or high are skipped, so the first embedded window of the name
        // with a real size wins; when there is none the answer is a null point.
        if (match.hasMatch() && match.captured(1).toInt() > 1 && match.captured(2).toInt() > 1)
            return {match.captured(3).toInt() + match.captured(1).toInt() / 2,
                    match.captured(4).toInt() + match.captured(2).toInt() / 2};
    }
    return {};
}

QList<qint64> ChildProcesses(qint64 pid) {
    QList<qint64> children;
    const QStringList lines =
        RunTool(QStringLiteral("ps"), {QStringLiteral("-o"), QStringLiteral("pid="),
                                       QStringLiteral("--ppid"), QString::number(pid)})
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        bool ok = false;
        // ps prints one padded pid per line; lines that do not parse, or give 0 or less, are
        // dropped.
        const qint64 child = line.trimmed().toLongLong(&ok);
        if (ok && child > 0)
            children << child;
    }
    return children;
}

void SeedReferenceLogin(const TRefEnv& env) {
    // Uses the module's default folders, so it writes to the per-user data folder of the current
    // environment, unlike PrepareStarterData.
    TMainModule module;
    AddReferenceEnvironment(module, env);
    module.Environments->Save();
    module.Sessions->ActivateSession(QStringLiteral("Referencia"),
                                     env.Value(QStringLiteral("TV_DEMO_USER")),
                                     env.Value(QStringLiteral("TV_DEMO_PASSWORD")));
    module.Sessions->Save();
}

bool RunInOwnSessionBus(const QString& function) {
    // The variable marks the child: inside it the test body runs as usual.
    if (!qEnvironmentVariableIsEmpty("TV_OWN_SESSION_BUS"))
        return false;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TV_OWN_SESSION_BUS"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Reruns this test executable for the named function alone, inside a fresh bus that
    // dbus-run-session ends when the child exits.
    child.start(QStringLiteral("dbus-run-session"),
                {QStringLiteral("--"), QCoreApplication::applicationFilePath(), function});
    // The child bounds its own waits; this only catches one that hangs.
    if (!child.waitForFinished(-1)) {
        // Also reached when dbus-run-session cannot be started at all, because waitForFinished
        // then returns false.
        QTest::qFail("dbus-run-session did not start", __FILE__, __LINE__);
        return true;
    }
    // The child's own report goes into this test's output.
    const QByteArray output = child.readAll();
    qInfo("%s", output.constData());
    // A crash or a non-zero exit fails this test; true is returned either way, so the caller skips
    // its own body.
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        QTest::qFail("the test failed inside its session bus", __FILE__, __LINE__);
    return true;
}
