/*
 * Runs the real starter and the desktop it lives in for tests, reading the display, the bus and
 * /proc through external tools and ending the processes it owns when their owners go.
 * TDesktopSession builds a private display, session bus and desktop (Xvfb with openbox and trayer,
 * xfwm4 with xfce4-panel, or weston with Xwayland) and, once started, points this process's
 * display and bus variables at it until destroyed. TDesktopStarter starts such a session, seeds
 * the per-user data, launches the starter, types the login and waits for a client window and the
 * tray icon. The tray is read from trayer's window tree or, under xfce, over the
 * StatusNotifierItem bus interface.
 */
#include "Support/StarterRun.h"

#include "Client/TarvolinStarter/Main/MainModule.h"
#include "Client/TarvolinStarter/Main/StarterGrid.h"
#include "Common/Config/Config.h"
#include "Common/Environments/Environments.h"
#include "Common/Session/Sessions.h"
#include "Platform/Debug/X11Windows.h"
#include "Support/RefEnv.h"
#include "Support/RefEnvLogin.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include <csignal>
#include <functional>
#include <sys/prctl.h>
#include <unistd.h>

// ---- tools and processes

QString RunTool(const QString& program, const QStringList& arguments) {
    QProcess tool;
    tool.start(program, arguments);
    // A tool still running after 10 s is killed and reaped, and its partial output is thrown away,
    // so the answer is then empty.
    if (!tool.waitForFinished(10000)) {
        tool.kill();
        tool.waitForFinished(10000);
        return {};
    }
    return QString::fromUtf8(tool.readAllStandardOutput());
}

bool RunSucceeds(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    // True only for a normal exit with code 0 within 30 s; a crash, a non-zero code or running out
    // of time all count as failure.
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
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
        // With a program name, a child counts only if the file its /proc exe link points to has
        // that name, which leaves out helpers such as archive engines; a child that ended
        // meanwhile has no link and drops out. An empty name keeps every child.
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
    // Each numeric entry of /proc is a process; other entries fail toInt and are skipped. A
    // process whose exe link cannot be read hands the test an empty path.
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
    // Both sides are canonical paths, so symbolic links in the folder's path do not hide its
    // processes, and a folder that does not exist gives none. The added slash keeps a folder
    // /opt/app from matching programs under /opt/app2.
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    if (canonical.isEmpty())
        return {};
    return ProcessesRunning(
        [&](const QString& program) { return program.startsWith(canonical + QLatin1Char('/')); });
}

QList<pid_t> ProcessesOf(const QString& program) {
    // An exact match on the canonical program path; a program file that does not exist gives an
    // empty list.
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

// A process that never started or has already ended is left alone; a running one is killed and
// reaped for up to 30 s.
TOwnedProcess::~TOwnedProcess() {
    if (Process.state() != QProcess::NotRunning) {
        Process.kill();
        Process.waitForFinished(30000);
    }
}

bool TOwnedProcessGroup::Start(const QString& program, const QStringList& arguments,
                               const QProcessEnvironment& environment) {
    // The modifier runs in the child between fork and exec: setpgid(0, 0) makes the child lead a
    // new group whose id is its own pid, so End can signal every descendant that stays in that
    // group at once.
    Process.setProcessEnvironment(environment);
    // Should the test itself die, the group's first process goes with it.
    Process.setChildProcessModifier([] {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    });
    Process.start(program, arguments);
    if (!Process.waitForStarted(30000))
        return false;
    // The group id equals the first process's pid, as set by setpgid in the child.
    FGroup = pid_t(Process.processId());
    return true;
}

// Without a started group (FGroup 0) there is nothing to end, so End is a no-op after a failed
// Start or a second call.
void TOwnedProcessGroup::End() {
    if (FGroup <= 0)
        return;
    // The group outlives its first process while any member lives; a group's
    // id is not handed out again before then.
    const pid_t group = FGroup;
    // Cleared before signalling, so a second End, from the caller or a destructor, does nothing.
    FGroup = 0;
    ::kill(-group, SIGTERM);
    // Signal 0 only tests for existence: the call fails once no process of the group is left.
    const auto groupGone = [group] { return ::kill(-group, 0) != 0; };
    // Reaps the first process, then gives the rest of the group up to 5 s to end on SIGTERM before
    // any that remain are killed.
    Process.waitForFinished(5000);
    for (QDeadlineTimer deadline(5000); !deadline.hasExpired() && !groupGone();)
        QTest::qWait(50);
    if (!groupGone())
        ::kill(-group, SIGKILL);
    // Reaps the first process if it only ended after SIGKILL.
    Process.waitForFinished(5000);
}

// ---- windows on the display

QStringList VisibleWindows(qint64 pid, const QString& namePattern) {
    QStringList arguments = {QStringLiteral("search"), QStringLiteral("--onlyvisible")};
    // Every condition must hold: the process's windows of that name.
    if (pid > 0 && !namePattern.isEmpty())
        arguments << QStringLiteral("--all");
    if (pid > 0)
        arguments << QStringLiteral("--pid") << QString::number(pid);
    // Without a pid, xdotool search needs some condition, so ".*" matches every name; with a pid
    // and no pattern the pid alone selects, and with both, --all above requires both.
    if (pid <= 0 || !namePattern.isEmpty())
        arguments << QStringLiteral("--name")
                  << (namePattern.isEmpty() ? QStringLiteral(".*") : namePattern);
    return XDoTool(arguments);
}

QStringList VisibleWindowNames(qint64 pid) {
    QStringList names;
    // The names come in the order xdotool lists the windows, one per window, including empty ones.
    for (const QString& window : VisibleWindows(pid))
        names += WindowName(window);
    return names;
}

// The process's visible top windows larger than an icon, each followed by the viewable windows
// nested inside it, in the decimal form xdotool uses.
QStringList ScreenWindows(qint64 pid) {
    // A notification-area icon is at most this large.
    constexpr int IconSize = 64;
    // xwininfo -tree lists the windows inside, one a line: "   0x... "name": ...".
    static const QRegularExpression inner(QStringLiteral("^\\s+(0x[0-9a-fA-F]+) "),
                                          QRegularExpression::MultilineOption);
    QStringList windows;
    for (const QString& window : VisibleWindows(pid)) {
        const QRect shape = WindowGeometry(window);
        // A top window already collected (for instance as another's nested window) is skipped, as
        // is one no larger than 64 by 64, which is taken for a notification-area icon.
        if (windows.contains(window) || (shape.width() <= IconSize && shape.height() <= IconSize))
            continue;
        windows << window;
        const QString tree = RunTool(QStringLiteral("xwininfo"),
                                     {QStringLiteral("-tree"), QStringLiteral("-id"), window});
        for (auto it = inner.globalMatch(tree); it.hasNext();) {
            // xwininfo names windows in hex, turned here into decimal; for example 0x1a00003
            // becomes 27262979. Only windows whose map state reads IsViewable are kept.
            const QString id = QString::number(it.next().captured(1).toULongLong(nullptr, 16));
            if (RunTool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id})
                    .contains(QLatin1String("Map State: IsViewable")))
                windows << id;
        }
    }
    return windows;
}

QString WindowName(const QString& window) {
    // Trimmed of the newline xdotool prints; empty when the window has no name or the tool fails.
    return RunTool(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), window}).trimmed();
}

// Polls while the event loop keeps running and returns the first matching window; an empty string
// when none appears within waitMs.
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
    // Reads the focus back: true only when the single focused window reported is exactly this id.
    return XDoTool({QStringLiteral("getwindowfocus")}) == QStringList{window};
}

void ActivateWindow(const QString& window) {
    // --sync makes xdotool wait until the window is active and then until it has the focus, so the
    // keys typed next go to it.
    XDoTool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
    XDoTool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
}

void TypeText(const QString& text) {
    // Types with 20 ms between keys.
    XDoTool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text});
}

void PressKeys(const QStringList& keys) {
    // Each entry is passed to xdotool key in order; options such as --delay may lead the list.
    XDoTool(QStringList{QStringLiteral("key")} + keys);
}

// For a dialog that asks only for the password: activates it, types and confirms, without checking
// that the focus arrived.
void EnterPassword(const QString& loginWindow, const QString& password) {
    ActivateWindow(loginWindow);
    TypeText(password);
    PressKeys({QStringLiteral("Return")});
}

bool TypeLogin(const QString& loginWindow, const QString& user, const QString& password,
               int waitMs) {
    // Typing starts only once the focus is confirmed on the login window, so no key lands
    // elsewhere; false when it never comes within waitMs.
    if (!QTest::qWaitFor([&] { return FocusWindow(loginWindow); }, waitMs))
        return false;
    // The keys follow the dialog's field order as this code expects it: user, Tab to the next
    // field, password, Return.
    TypeText(user);
    PressKeys({QStringLiteral("Tab")});
    TypeText(password);
    PressKeys({QStringLiteral("Return")});
    return true;
}

namespace {

// How xwininfo -tree names trayer's panel.
const QLatin1String TrayerPanel("(\"panel\" \"trayer\")");

// An icon embedded in trayer's panel.
struct TTrayerIcon {
    QString Window; // decimal, as xdotool names windows
    QString Line;   // its line in xwininfo's tree
    // The middle of the icon in absolute screen coordinates.
    QPoint Centre;
};

// The icons in trayer's panel that are larger than a pixel.
QList<TTrayerIcon> TrayerIcons() {
    // xwininfo -tree lists each window as
    //   0x... "name": ("instance" "class")  WxH+x+y  +absX+absY
    const QStringList lines =
        RunTool(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")})
            .split(QLatin1Char('\n'));
    // Captures width, height and the absolute x and y from the end of a tree line; the relative
    // position between them is matched but not kept.
    const QRegularExpression geometry(
        QStringLiteral("(\\d+)x(\\d+)\\+-?\\d+\\+-?\\d+\\s+\\+(-?\\d+)\\+(-?\\d+)\\s*$"));
    QList<TTrayerIcon> icons;
    int panelIndent = -1;
    for (const QString& line : lines) {
        // Indentation stands for nesting depth: lines indented more than the panel's line lie
        // inside it, and the first line at or above its depth, or a blank line (indent -1), ends
        // it.
        const int indent = int(line.indexOf(QRegularExpression(QStringLiteral("\\S"))));
        if (line.contains(TrayerPanel)) {
            panelIndent = indent;
            continue;
        }
        if (panelIndent >= 0 && indent <= panelIndent)
            panelIndent = -1;
        if (panelIndent < 0)
            continue;
        const QRegularExpressionMatch match = geometry.match(line);
        bool number = false;
        // The first word of a tree line is the window id in hex; a line whose first word does not
        // parse is skipped.
        const qulonglong window =
            line.trimmed().section(QLatin1Char(' '), 0, 0).toULongLong(&number, 16);
        // Windows one pixel wide or high are left out. Example: "24x24+0+0  +1184+0" gives the
        // centre (1196, 12).
        if (number && match.hasMatch() && match.captured(1).toInt() > 1 &&
            match.captured(2).toInt() > 1)
            icons.append({QString::number(window),
                          line,
                          {match.captured(3).toInt() + match.captured(1).toInt() / 2,
                           match.captured(4).toInt() + match.captured(2).toInt() / 2}});
    }
    return icons;
}

// The process's icon in trayer's panel; none when it has none there.
std::optional<TTrayerIcon> TrayerIconOf(qint64 pid) {
    // Compares the owning pid xdotool reports for each icon window; an icon whose pid it cannot
    // tell never matches, and the first match wins.
    for (const TTrayerIcon& icon : TrayerIcons())
        if (RunTool(QStringLiteral("xdotool"), {QStringLiteral("getwindowpid"), icon.Window})
                .trimmed() == QString::number(pid))
            return icon;
    return std::nullopt;
}

} // namespace

QPoint TrayIconCentre(const QString& windowClass) {
    // The name is matched against the first quoted word inside the parentheses of the icon's line;
    // the first such icon wins, and a null point means none was found.
    for (const TTrayerIcon& icon : TrayerIcons())
        if (icon.Line.contains(QStringLiteral("(\"%1\"").arg(windowClass)))
            return icon.Centre;
    return {};
}

QString ActiveWindow() {
    // Empty when xdotool reports no active window.
    return XDoTool({QStringLiteral("getactivewindow")}).value(0);
}

QRect WindowGeometry(const QString& window) {
    // xwininfo tells where the window itself lies, also inside a window
    // manager's frame.
    QRect geometry;
    // Each "Name: value" line is split at its first colon; values that are not numbers become 0
    // and lines not named here are ignored, so an empty answer leaves a null rectangle. moveLeft
    // and moveTop keep the size, so the order of the lines does not matter.
    const QString info = RunTool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window});
    for (const QString& line : info.split(QLatin1Char('\n'))) {
        const QString name = line.section(QLatin1Char(':'), 0, 0).trimmed();
        const int value = line.section(QLatin1Char(':'), 1).trimmed().toInt();
        if (name == QLatin1String("Absolute upper-left X"))
            geometry.moveLeft(value);
        else if (name == QLatin1String("Absolute upper-left Y"))
            geometry.moveTop(value);
        else if (name == QLatin1String("Width"))
            geometry.setWidth(value);
        else if (name == QLatin1String("Height"))
            geometry.setHeight(value);
    }
    return geometry;
}

void CloseByWindowManager(const QString& window) {
    // -i takes the window as a numeric id and -c asks the window manager to close it, as its close
    // button would.
    RunTool(QStringLiteral("wmctrl"), {QStringLiteral("-i"), QStringLiteral("-c"), window});
}

void ClickAt(const QPoint& point) {
    // Button 1 is the left button.
    XDoTool({QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y()),
             QStringLiteral("click"), QStringLiteral("1")});
}

void DoubleClickAt(const QPoint& point) {
    // Two left clicks 80 ms apart at the point.
    XDoTool({QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y()),
             QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
             QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")});
}

// Places trayer as a 120 by 24 pixel panel on the top edge, aligned right, then polls every 100 ms
// until its panel window shows in the root tree.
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
        // Trayer exiting early fails at once instead of waiting out the deadline.
        if (trayer.state() == QProcess::NotRunning)
            return false;
        QTest::qWait(100);
    }
    // One last look after the deadline decides.
    return panelUp();
}

// ---- desktop sessions

namespace {

// The names of StatusNotifierItem's watcher and of the menus' interface.
const QString WatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
// The object path the watcher's properties are read from.
const QString WatcherPath = QStringLiteral("/StatusNotifierWatcher");
// Interface of each registered item; its Menu property names the item's menu object.
const QString ItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
// The menu interface whose GetLayout and Event methods ChooseTrayMenuItem calls.
const QString MenuInterface = QStringLiteral("com.canonical.dbusmenu");

// A property of an object on the bus; invalid when it cannot be read.
QVariant BusProperty(const QDBusConnection& bus, const QString& service, const QString& path,
                     const QString& interface, const QString& name) {
    // Properties.Get with the interface and property name; the reply wraps the value in a variant,
    // which is unwrapped below.
    QDBusMessage call = QDBusMessage::createMethodCall(
        service, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << interface << name;
    // Blocks for at most 5 s; an error reply, no reply in time or an empty reply gives an invalid
    // QVariant, which converts to false or an empty list.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().first().value<QDBusVariant>().variant();
}

// The ids and labels of a dbusmenu layout (id, properties, children), all
// levels.
void ReadMenuLayout(const QDBusArgument& layout, QList<std::pair<int, QString>>& items) {
    // Walks the (id, properties, children) structure depth first, so a parent comes before its
    // children; an entry without a label property is left out, but its children are still read.
    int id = 0;
    QVariantMap properties;
    layout.beginStructure();
    layout >> id >> properties;
    if (properties.contains(QStringLiteral("label")))
        items.append({id, properties.value(QStringLiteral("label")).toString()});
    // Each child is a variant that holds a layout of the same shape.
    layout.beginArray();
    while (!layout.atEnd()) {
        QDBusVariant child;
        layout >> child;
        ReadMenuLayout(child.variant().value<QDBusArgument>(), items);
    }
    layout.endArray();
    layout.endStructure();
}

// The first line the program writes (without its end), once it is there;
// empty when none came within the time or the program ended first.
QByteArray FirstLine(QProcess& program, int waitMs) {
    // Reads in 100 ms slices until a newline arrives, the deadline passes or the program ends;
    // anything after the first newline is discarded.
    QByteArray output;
    for (QDeadlineTimer deadline(waitMs); !output.contains('\n') && !deadline.hasExpired();) {
        if (program.state() == QProcess::NotRunning)
            break;
        program.waitForReadyRead(100);
        output += program.readAllStandardOutput();
    }
    // Only a complete line counts: text without a newline gives an empty result.
    return output.contains('\n') ? output.left(output.indexOf('\n')).trimmed() : QByteArray();
}

// The variables the session gives the programs started in it, in the form
// the test process keeps them.
QList<std::pair<QByteArray, QByteArray>> SessionVariables(const QProcessEnvironment& env) {
    // A name the session does not have gets an empty value, which Start turns into removing it
    // from this process's environment.
    QList<std::pair<QByteArray, QByteArray>> variables;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "LANG",
                             "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE"})
        variables.append({name, env.value(QLatin1String(name)).toLocal8Bit()});
    return variables;
}

} // namespace

TDesktopSession::TDesktopSession(TKind kind) : FKind(kind) {}

// Drops the named bus connection Bus opened, then puts back each variable Start changed: its old
// value if it had one, otherwise unset.
TDesktopSession::~TDesktopSession() {
    if (!FBusName.isEmpty())
        QDBusConnection::disconnectFromBus(FBusName);
    for (const auto& [name, value] : FSavedVariables) {
        if (value)
            qputenv(name.constData(), *value);
        else
            qunsetenv(name.constData());
    }
}

// The label each kind carries in messages; TDesktopStarter::Fail puts it in front of every step
// that fails.
QString TDesktopSession::Name(TKind kind) {
    switch (kind) {
    case OpenboxTrayer:
        return QStringLiteral("openbox + trayer");
    case XfcePanel:
        return QStringLiteral("xfwm4 + xfce4-panel");
    case WestonXwayland:
        return QStringLiteral("weston + Xwayland");
    }
    return {};
}

// Keeps the reason for Error and returns false, so a caller can write return Fail(...).
bool TDesktopSession::Fail(const QString& reason) {
    FError = reason;
    return false;
}

bool TDesktopSession::Start(int waitMs) {
    // Without the session's temporary home there is nowhere for its configuration, cache and
    // runtime folders.
    if (!FHome.isValid())
        return Fail(QStringLiteral("no temporary folder"));
    FEnvironment = QProcessEnvironment::systemEnvironment();
    // The programs in the session must find their platform from the DISPLAY and WAYLAND_DISPLAY
    // set below, not from the test's own values.
    FEnvironment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    FEnvironment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // Configuration and cache go under the session's home, so the desktop programs neither read
    // nor change the real user's.
    FEnvironment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                        FHome.filePath(QStringLiteral("config")));
    FEnvironment.insert(QStringLiteral("XDG_CACHE_HOME"), FHome.filePath(QStringLiteral("cache")));
    FEnvironment.insert(QStringLiteral("XDG_SESSION_TYPE"), FKind == WestonXwayland
                                                                ? QStringLiteral("wayland")
                                                                : QStringLiteral("x11"));
    FEnvironment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"),
                        FKind == XfcePanel        ? QStringLiteral("XFCE")
                        : FKind == WestonXwayland ? QStringLiteral("weston")
                                                  : QStringLiteral("openbox"));
    // No accessibility bus: nothing here reads it, and it would outlive the
    // session.
    FEnvironment.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
    FEnvironment.insert(QStringLiteral("GTK_A11Y"), QStringLiteral("none"));
    // A LANG without UTF-8 is replaced by C.UTF-8, and LC_ALL is removed so it cannot override
    // LANG.
    if (!FEnvironment.value(QStringLiteral("LANG"))
             .contains(QLatin1String("UTF-8"), Qt::CaseInsensitive))
        FEnvironment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    FEnvironment.remove(QStringLiteral("LC_ALL"));

    // The display: Xvfb tells the number it found free once it listens.
    if (!FXvfb.Start(QStringLiteral("Xvfb"),
                     {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                      QStringLiteral("0"), QStringLiteral("1280x1024x24"),
                      QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                      QStringLiteral("-noreset")},
                     FEnvironment))
        return Fail(QStringLiteral("Xvfb does not start (is it installed?)"));
    // FirstLine reads the number Xvfb writes, for example "99", which becomes ":99"; an empty
    // answer means Xvfb gave none, and its error output is added to the reason.
    const QByteArray number = FirstLine(FXvfb.Process, waitMs);
    if (number.isEmpty())
        return Fail(QStringLiteral("Xvfb names no display: ") +
                    QString::fromLocal8Bit(FXvfb.Process.readAllStandardError()));
    FDisplay = QLatin1Char(':') + QString::fromLatin1(number);
    FEnvironment.insert(QStringLiteral("DISPLAY"), FDisplay);

    // The bus starts with DISPLAY already in FEnvironment, and its address is added to
    // FEnvironment, so both reach everything started later.
    if (!StartBus(waitMs))
        return false;
    // For weston, StartWeston replaces DISPLAY with Xwayland's and adds WAYLAND_DISPLAY before the
    // variables are copied below.
    if (FKind == WestonXwayland && !StartWeston(waitMs))
        return false;
    // From here on the tools and the programs the test starts use the session.
    for (const auto& [name, value] : SessionVariables(FEnvironment)) {
        // The test's earlier value, or that it had none, is saved for the destructor to restore.
        FSavedVariables.append({name, qEnvironmentVariableIsSet(name.constData())
                                          ? std::optional<QByteArray>(qgetenv(name.constData()))
                                          : std::nullopt});
        // A variable the session does not have is not there at all (an
        // empty WAYLAND_DISPLAY would still send Qt to Wayland).
        if (value.isEmpty())
            qunsetenv(name.constData());
        else
            qputenv(name.constData(), value);
    }
    // Weston manages its own windows and needs nothing more; HasTrayIcon and ChooseTrayMenuItem
    // answer false for this kind.
    if (FKind == WestonXwayland)
        return true;
    // The window manager and tray start last, with the variables above already pointing this
    // process's tools at the session.
    return FKind == XfcePanel ? StartXfce(waitMs) : StartOpenbox(waitMs);
}

bool TDesktopSession::StartWeston(int waitMs) {
    // The compositor's socket lives in a runtime folder of the session's
    // own; the programs find it by its full path.
    const QString runtime = FHome.filePath(QStringLiteral("run"));
    QDir().mkpath(runtime);
    // Owner-only access, the mode Wayland expects of a runtime folder.
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // No on-screen keyboard over the windows when a text field takes the
    // focus.
    const QString config = FHome.filePath(QStringLiteral("weston.ini"));
    QFile ini(config);
    // The empty path leaves weston with no input method program to start.
    if (!ini.open(QIODevice::WriteOnly) || ini.write("[input-method]\npath=\n") < 0)
        return Fail(QStringLiteral("no weston.ini"));
    ini.close();
    // XDG_RUNTIME_DIR goes to weston alone; the programs reach its socket through the full path
    // set as WAYLAND_DISPLAY below.
    QProcessEnvironment environment = FEnvironment;
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    const QString socket = QStringLiteral("weston-session");
    // The x11 backend draws weston as a window on the Xvfb display; --xwayland gives it an X
    // server for X clients, and --idle-time=0 keeps it from going idle.
    if (!FWindowManager.Start(
            QStringLiteral("weston"),
            {QStringLiteral("--backend=x11-backend.so"), QStringLiteral("--use-pixman"),
             QStringLiteral("--width=1280"), QStringLiteral("--height=1024"),
             QStringLiteral("--socket=") + socket, QStringLiteral("--xwayland"),
             QStringLiteral("--idle-time=0"), QStringLiteral("--config=") + config},
            environment))
        return Fail(QStringLiteral("weston does not start (is it installed?)"));
    // It names Xwayland's display in its log once it listens there.
    static const QRegularExpression listening(QStringLiteral("listening on display (:\\d+)"));
    QString log;
    QRegularExpressionMatch match;
    // Weston logs on standard error; the log is read in 100 ms slices and searched as a whole, so
    // a message split across reads still matches, and weston exiting ends the wait.
    for (QDeadlineTimer deadline(waitMs); !deadline.hasExpired();) {
        if (FWindowManager.Process.state() == QProcess::NotRunning)
            break;
        FWindowManager.Process.waitForReadyRead(100);
        log += QString::fromLocal8Bit(FWindowManager.Process.readAllStandardError());
        if ((match = listening.match(log)).hasMatch())
            break;
    }
    if (!match.hasMatch())
        return Fail(QStringLiteral("weston offers no Xwayland (are weston and xwayland "
                                   "installed?): ") +
                    log);
    // The Xvfb display is kept as the host; from here on DISPLAY means Xwayland's display, such as
    // ":1".
    FHostDisplay = FDisplay;
    FDisplay = match.captured(1);
    FWaylandDisplay = runtime + QLatin1Char('/') + socket;
    FEnvironment.insert(QStringLiteral("DISPLAY"), FDisplay);
    FEnvironment.insert(QStringLiteral("WAYLAND_DISPLAY"), FWaylandDisplay);
    // Xwayland starts with its first client.
    if (!QTest::qWaitFor(
            [&] {
                // xdpyinfo prints nothing when it cannot connect, so any output means the server
                // answers.
                return !RunTool(QStringLiteral("xdpyinfo"), {QStringLiteral("-display"), FDisplay})
                            .isEmpty();
            },
            waitMs))
        return Fail(QStringLiteral("Xwayland does not answer on ") + FDisplay);
    return true;
}

bool TDesktopSession::StartBus(int waitMs) {
    // --print-address=1 writes the bus address as the first line of standard output; --nofork
    // keeps the daemon itself as the owned process, so it ends with the session.
    if (!FBus.Start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--session"), QStringLiteral("--nofork"),
                     QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")},
                    FEnvironment))
        return Fail(QStringLiteral("dbus-daemon does not start (is it installed?)"));
    const QByteArray address = FirstLine(FBus.Process, waitMs);
    if (address.isEmpty())
        return Fail(QStringLiteral("the session bus names no address: ") +
                    QString::fromLocal8Bit(FBus.Process.readAllStandardError()));
    FBusAddress = QString::fromLocal8Bit(address);
    FEnvironment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), FBusAddress);
    // The display is part of the connection name, so sessions on different displays get different
    // named connections in this process, such as "tv-desktop-session-:99".
    FBusName = QStringLiteral("tv-desktop-session-%1").arg(FDisplay);
    return true;
}

bool TDesktopSession::WaitForWindowManager(const QString& name, int waitMs) {
    // wmctrl -m prints the running window manager's name; the wait ends once the expected one
    // shows.
    const auto running = [&name] {
        return RunTool(QStringLiteral("wmctrl"), {QStringLiteral("-m")})
            .contains(QStringLiteral("Name: ") + name);
    };
    if (!QTest::qWaitFor(running, waitMs))
        return Fail(name + QStringLiteral(" does not manage the display (is wmctrl installed?)"));
    return true;
}

bool TDesktopSession::StartOpenbox(int waitMs) {
    // --sm-disable keeps openbox away from any session manager.
    if (!FWindowManager.Start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")},
                              FEnvironment))
        return Fail(QStringLiteral("openbox does not start (is it installed?)"));
    if (!WaitForWindowManager(QStringLiteral("Openbox"), waitMs))
        return false;
    // Trayer is started once openbox manages the display; it is the notification area HasTrayIcon
    // and ChooseTrayMenuItem look in for this kind.
    FTrayer = std::make_unique<TTrayer>();
    if (!FTrayer->Start(waitMs))
        return Fail(QStringLiteral("trayer's panel does not come up (is it installed?)"));
    return true;
}

bool TDesktopSession::StartXfce(int waitMs) {
    // --replace takes over from any window manager already on the display.
    if (!FWindowManager.Start(QStringLiteral("xfwm4"),
                              {QStringLiteral("--replace"), QStringLiteral("--compositor=on"),
                               QStringLiteral("--sm-client-disable")},
                              FEnvironment))
        return Fail(QStringLiteral("xfwm4 does not start (is it installed?)"));
    if (!WaitForWindowManager(QStringLiteral("Xfwm4"), waitMs))
        return false;
    if (!FPanel.Start(QStringLiteral("xfce4-panel"), {QStringLiteral("--sm-client-disable")},
                      FEnvironment))
        return Fail(QStringLiteral("xfce4-panel does not start (is it installed?)"));
    // Ready once its notification area hosts StatusNotifierItems.
    const QDBusConnection bus = Bus();
    // Asks the watcher on the session's bus; until a watcher runs the read fails and counts as
    // false.
    const auto hosting = [&] {
        return BusProperty(bus, WatcherService, WatcherPath, WatcherService,
                           QStringLiteral("IsStatusNotifierHostRegistered"))
            .toBool();
    };
    if (!QTest::qWaitFor(hosting, waitMs))
        return Fail(QStringLiteral("xfce4-panel hosts no StatusNotifierItems: ") +
                    QString::fromLocal8Bit(FPanel.Process.readAllStandardError()));
    return true;
}

QDBusConnection TDesktopSession::Bus() const {
    // connectToBus reuses the connection already open under this name, so repeated calls share one
    // connection until the destructor disconnects it.
    return QDBusConnection::connectToBus(FBusAddress, FBusName);
}

std::pair<QString, QString> TDesktopSession::StatusNotifierItem(qint64 pid) const {
    const QDBusConnection bus = Bus();
    // The watcher lists each registered item by its bus service and, optionally, an object path.
    const QStringList items = BusProperty(bus, WatcherService, WatcherPath, WatcherService,
                                          QStringLiteral("RegisteredStatusNotifierItems"))
                                  .toStringList();
    for (const QString& entry : items) {
        // "service" or "service/path"
        const qsizetype slash = entry.indexOf(QLatin1Char('/'));
        const QString service = slash < 0 ? entry : entry.left(slash);
        // Without a path the item is taken to live at /StatusNotifierItem; for example ":1.42"
        // gives that path, and ":1.42/Item" gives "/Item".
        const QString path = slash < 0 ? QStringLiteral("/StatusNotifierItem") : entry.mid(slash);
        // The item belongs to the process whose pid the bus daemon reports for its service; the
        // first match wins, and an empty pair means none.
        if (bus.interface() != nullptr && bus.interface()->servicePid(service).value() == pid)
            return {service, path};
    }
    return {};
}

bool TDesktopSession::HasTrayIcon(qint64 pid) const {
    // Weston has no notification area here; under xfce the bus is asked, and under openbox
    // trayer's window tree.
    if (FKind == WestonXwayland)
        return false;
    if (FKind == XfcePanel)
        return !StatusNotifierItem(pid).first.isEmpty();
    return TrayerIconOf(pid).has_value();
}

bool TDesktopSession::ChooseTrayMenuItem(qint64 pid, const QStringList& items,
                                         const QString& item) const {
    // The trayer route goes by the item's position in the caller's list, the bus route by its
    // label; an item missing from the list fails either way.
    const qsizetype position = items.indexOf(item);
    if (position < 0 || FKind == WestonXwayland)
        return false;
    if (FKind == OpenboxTrayer) {
        // A right click opens the menu (a new window of the process); the
        // first Down selects its first item.
        for (int attempt = 0; attempt < 3; ++attempt) {
            const std::optional<TTrayerIcon> icon = TrayerIconOf(pid);
            if (!icon)
                return false;
            const qsizetype before = VisibleWindows(pid).size();
            XDoTool({QStringLiteral("mousemove"), QString::number(icon->Centre.x()),
                     QString::number(icon->Centre.y()), QStringLiteral("click"),
                     QStringLiteral("3")});
            if (!QTest::qWaitFor([&] { return VisibleWindows(pid).size() > before; }, 10000))
                continue;
            QStringList keys = {QStringLiteral("--delay"), QStringLiteral("100")};
            // position + 1 Down presses, since the first lands on the first item; for example
            // position 2 gives three Downs.
            for (qsizetype i = 0; i <= position; ++i)
                keys << QStringLiteral("Down");
            // 100 ms between keys, then Return chooses the item; true means only that the keys
            // were sent.
            PressKeys(keys << QStringLiteral("Return"));
            return true;
        }
        return false;
    }
    // The panel reads the menu's items from the bus and sends "clicked"
    // for the one chosen; it does not wait for the program's answer.
    const auto [service, path] = StatusNotifierItem(pid);
    if (service.isEmpty())
        return false;
    const QDBusConnection bus = Bus();
    // The item's Menu property is the object path of its menu; an item without one has nothing to
    // choose.
    const QString menu = BusProperty(bus, service, path, ItemInterface, QStringLiteral("Menu"))
                             .value<QDBusObjectPath>()
                             .path();
    if (menu.isEmpty())
        return false;
    QDBusMessage layoutCall =
        QDBusMessage::createMethodCall(service, menu, MenuInterface, QStringLiteral("GetLayout"));
    // GetLayout from the root (id 0) to any depth (-1), asking only for labels; the reply's second
    // argument holds the layout.
    layoutCall << 0 << -1 << QStringList{QStringLiteral("label")};
    const QDBusMessage layout = bus.call(layoutCall, QDBus::Block, 5000);
    if (layout.type() != QDBusMessage::ReplyMessage || layout.arguments().size() < 2)
        return false;
    QList<std::pair<int, QString>> entries;
    ReadMenuLayout(layout.arguments().at(1).value<QDBusArgument>(), entries);
    // The first entry whose label equals the item, at any depth, is the one clicked.
    for (const auto& [id, label] : entries) {
        if (label != item)
            continue;
        QDBusMessage event =
            QDBusMessage::createMethodCall(service, menu, MenuInterface, QStringLiteral("Event"));
        // Event(id, "clicked", data, time) with zero for data and time; send does not wait for a
        // reply, so true means only that the message went out.
        event << id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << uint(0);
        return bus.send(event);
    }
    return false;
}

// ---- the starter

uint32_t WaitForClientWindow(qint64 client, int waitMs) {
    uint32_t window = 0;
    // Each look runs a tool: the wait goes by the clock.
    const bool shown = QTest::qWaitFor(
        [&] {
            // FindProcessTopWindow gives 0 until the client has a top window; the window counts
            // only once its name carries the main window's title prefix, and each look runs
            // xdotool.
            return (window = FindProcessTopWindow(uint32_t(client))) != 0 &&
                   XDoTool({QStringLiteral("getwindowname"), QString::number(window)})
                       .value(0)
                       .startsWith(QStringLiteral("Tarvolin - Környezet: "));
        },
        waitMs);
    // 0 when no such window came within waitMs.
    return shown ? window : 0;
}

TPictureMatch FindClientPicture(const QString& mainWindow, const QImage& clientPicture) {
    QImage window;
    // A null picture or a grab that fails gives the empty match.
    if (clientPicture.isNull() || !GrabWindowClientArea(mainWindow.toUInt(), window))
        return {};
    // ColourArea finds the area of that one colour in the grab, taken here as the row; a row under
    // 50 pixels high gives the empty match.
    const QRect row = ColourArea(window, QColor(0xA6, 0xCA, 0xF0));
    if (row.height() < 50)
        return {};
    // The row's first cell shows the picture fitted to its height (one
    // pixel of the row is the grid line), centred in the cell.
    const QRect fitted = FitPicture(QRect(0, 0, 1000, row.height()), clientPicture.size());
    const QImage part =
        clientPicture.scaled(fitted.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Searched in a strip 100 pixels wide from the row's left edge, starting one pixel above its
    // top and three pixels high, for the grid line noted above.
    return FindPicture(window, part, QRect(row.left(), row.top() - 1, 100, 3));
}

TStarterRun::TStarterRun(const QString& dataHome, TScreen screen)
    : Environment(QProcessEnvironment::systemEnvironment()) {
    // Offscreen runs the starter without a display; otherwise the platform variable is removed so
    // it follows the session's DISPLAY and WAYLAND_DISPLAY.
    if (screen == Offscreen)
        Environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    else
        Environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    // An empty data home leaves XDG_DATA_HOME as inherited.
    if (!dataHome.isEmpty())
        Environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
}

QString TStarterRun::Program() {
    // The path is fixed at build time from the build folder.
    return QStringLiteral(TV_BINARY_DIR "/bin/TarvolinStarter");
}

bool TStarterRun::Start(const QString& program, const QStringList& arguments, int waitMs) {
    // The environment is read at Start, so changes made to Environment before this call reach the
    // starter.
    FStarter.Process.setProcessEnvironment(Environment);
    FStarter.Process.start(program, arguments);
    return FStarter.Process.waitForStarted(waitMs);
}

bool TStarterRun::Terminate(int waitMs) {
    QProcess& starter = FStarter.Process;
    // A starter that is not running counts as ended.
    if (starter.state() == QProcess::NotRunning)
        return true;
    // An ended process has no id: kill(0) would hit the whole process group.
    if (const qint64 pid = starter.processId(); pid > 0)
        ::kill(pid_t(pid), SIGTERM);
    // True when it ended within the wait, or had ended by the time the wait returned.
    return starter.waitForFinished(waitMs) || starter.state() == QProcess::NotRunning;
}

QStringList TStarterRun::Windows(const QString& namePattern) const {
    const qint64 pid = Pid();
    // Without a running process there is no pid, and VisibleWindows with pid 0 would search every
    // process.
    return pid > 0 ? VisibleWindows(pid, namePattern) : QStringList();
}

QString TStarterRun::WaitForWindow(const QString& namePattern, int waitMs) const {
    const qint64 pid = Pid();
    // Same guard: pid 0 would wait for a window of any process.
    return pid > 0 ? ::WaitForWindow(pid, namePattern, waitMs) : QString();
}

QString TStarterRun::MainWindow() const {
    // The tray icon's window carries the same name, a few pixels wide, and
    // so do the starter's message boxes, whose first window type is a
    // dialog's ("_NET_WM_WINDOW_TYPE(ATOM) = _NET_WM_WINDOW_TYPE_DIALOG, ...").
    for (const QString& window : Windows(StarterTitlePattern))
        if (WindowGeometry(window).width() > 100 &&
            RunTool(QStringLiteral("xprop"),
                    {QStringLiteral("-id"), window, QStringLiteral("_NET_WM_WINDOW_TYPE")})
                .section(QStringLiteral("= "), 1)
                .startsWith(QLatin1String("_NET_WM_WINDOW_TYPE_NORMAL")))
            return window;
    // No window both wider than 100 pixels and of normal type: the main window is not shown.
    return {};
}

// ---- the starter logged in on a desktop session

TDesktopStarter::TDesktopStarter(TDesktopSession::TKind kind) : FSession(kind) {}

// The starter is ended first (up to 30 s), so any client still running afterwards is known to have
// outlived it.
TDesktopStarter::~TDesktopStarter() {
    if (FStarter)
        FStarter->Terminate(30000);
    FStarter.reset();
    // A client that outlived its starter (which failed first) ends here.
    for (qint64 client : FClients)
        if (client > 0 && Runs(client))
            ::kill(pid_t(client), SIGKILL);
}

bool TDesktopStarter::Runs(qint64 pid) {
    // Reads /proc/<pid>/stat; a process that no longer exists cannot be opened and counts as
    // ended.
    QFile status(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    // "pid (name) state ...": a zombie has ended.
    const QByteArray line = status.readAll();
    // The state follows the last ")" and a space, since the name in parentheses may hold spaces or
    // parentheses itself; Z and X count as ended. Example: "42 (a b) S 1" gives S, a running
    // process.
    const qsizetype end = line.lastIndexOf(')');
    return end > 0 && line.size() > end + 2 && line.at(end + 2) != 'Z' && line.at(end + 2) != 'X';
}

bool TDesktopStarter::Fail(const QString& step) {
    // For example "openbox + trayer: no login dialog".
    FError = TDesktopSession::Name(FSession.Kind()) + QStringLiteral(": ") + step;
    return false;
}

bool TDesktopStarter::Start(const TRefEnv& env, int waitMs) {
    if (!FDir.isValid())
        return Fail(QStringLiteral("no temporary folder"));
    if (!FSession.Start(waitMs))
        return Fail(FSession.Error());
    // Seeds the data home with the reference environment and no password, so no last login is
    // remembered and both user and password are typed below.
    PrepareStarterData(DataHome(), env, {});
    FStarter = std::make_unique<TStarterRun>(DataHome());
    // The variable is not passed on from the test's environment to this starter.
    FStarter->Environment.remove(QStringLiteral("TARVOLIN_DEMO_SCENARIO"));
    // The credential pipe and the single-instance lock of this starter alone.
    const QString runtime = FDir.filePath(QStringLiteral("run"));
    QDir().mkpath(runtime);
    // Owner-only access, the mode a runtime folder is expected to have.
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    FStarter->Environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    // The caller's Variables are added last, so they override every value set above.
    for (auto it = Variables.cbegin(); it != Variables.cend(); ++it)
        FStarter->Environment.insert(it.key(), it.value());
    // The starter's output goes straight to the test's own output.
    FStarter->Process().setProcessChannelMode(QProcess::ForwardedChannels);
    if (!FStarter->Start(TStarterRun::Program(), {}, waitMs))
        return Fail(QStringLiteral("the starter does not start"));
    const qint64 pid = FStarter->Pid();

    // Without a login dialog there is no way forward.
    const QString login = FStarter->WaitForWindow(StarterLoginPattern, waitMs);
    if (login.isEmpty())
        return Fail(QStringLiteral("no login dialog"));
    if (!TypeLogin(login, env.Value(QStringLiteral("TV_DEMO_USER")),
                   env.Value(QStringLiteral("TV_DEMO_PASSWORD")), waitMs))
        return Fail(QStringLiteral("the login dialog does not take the focus"));
    // Only a child that runs the client counts: the package sync's
    // short-lived helpers (the archive engine) are children too.
    if (!QTest::qWaitFor(
            [&] {
                // The wait also ends when the starter exits, and then FClients is normally empty
                // and the start fails; it gets three times the usual time because the login may
                // sync packages first.
                return !(FClients = ChildProcesses(pid, QStringLiteral("Tarvolin"))).isEmpty() ||
                       FStarter->Process().state() == QProcess::NotRunning;
            },
            3 * waitMs) ||
        FClients.isEmpty())
        return Fail(QStringLiteral("no client after the login"));
    // The client's window is up (and has had the focus the window manager
    // gives a new window).
    if (WaitForWindow(FClients.first(), QString(), waitMs).isEmpty())
        return Fail(QStringLiteral("the client shows no window"));
    // Logged in: the starter lives in the notification area only.
    if (!QTest::qWaitFor(
            [&] { return FSession.HasTrayIcon(pid) && FStarter->MainWindow().isEmpty(); }, waitMs))
        return Fail(QStringLiteral("the main window does not go into the notification area"));
    // Logged in: a client window is up, and the starter has only its tray icon.
    return true;
}

// ---- the starter's per-user data

namespace {

// The module writes the starter's settings file, named after the program.
class TStarterSettingsModule : public TMainModule {
protected:
    // Overridden so the settings go to the starter's own file in the local application data folder
    // of the folders the module was built with.
    QString GetSettingsFileName() const override {
        return QDir(Folders().GetPath(TPathHelper::piLocalAppData))
            .filePath(QStringLiteral("TarvolinStarter.xml"));
    }

public:
    using TMainModule::SaveSettings;
    using TMainModule::TMainModule;
};

} // namespace

TStarterData SeedStarterData(const TPathHelper& folders, const TRefEnv& env,
                             const TStarterSeed& seed) {
    {
        // The module writes through the given folders, so the environment variables are not
        // touched while it writes.
        TStarterSettingsModule module(folders);
        TEnvironment* environment = AddReferenceEnvironment(module, env);
        // A port of 0 keeps the reference environment's own; any other value replaces it.
        if (seed.AppServerPort != 0)
            environment->SetDataSnapPort(seed.AppServerPort);
        if (seed.GatewayPort != 0)
            environment->SetSSHPort(seed.GatewayPort);
        module.Environments->Save();
        // With an empty password no session is activated, so no last login is remembered.
        if (!seed.Password.isEmpty()) {
            module.Sessions->ActivateSession(QStringLiteral("Referencia"),
                                             env.Value(QStringLiteral("TV_DEMO_USER")),
                                             seed.Password);
            module.Sessions->Save();
        }
        // The settings file is written only when the seed sets this option; otherwise it is left
        // as it was.
        if (seed.ExitAfterLastProcessExit) {
            module.SetExitAfterLastProcessExit(*seed.ExitAfterLastProcessExit);
            module.SaveSettings();
        }
    }
    // The tickets and packages folders under the given folders.
    return {folders.GetPath(TPathHelper::piClientErrorRiports),
            folders.GetPath(TPathHelper::piDownloadedFiles)};
}

TStarterData PrepareStarterData(const QString& dataHome, const TRefEnv& env,
                                const TStarterSeed& seed) {
    // XDG_DATA_HOME is changed only while the folders are looked up, then restored exactly,
    // including when it was unset.
    const bool hadData = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    const QByteArray previousData = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", dataHome.toLocal8Bit());
    // The folders the starter finds with that data home.
    const TPathHelper folders = TPathHelper::FromFile();
    if (hadData)
        qputenv("XDG_DATA_HOME", previousData);
    else
        qunsetenv("XDG_DATA_HOME");
    // The writing happens after the variable is restored, through the folders captured above.
    return SeedStarterData(folders, env, seed);
}

// ---- the session bus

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
