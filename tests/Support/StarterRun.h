#pragma once

// The real starter run by a test or a benchmark: its per-user data as an
// earlier run leaves it, the program itself (ended with its owner), trayer
// as the display's notification area, real desktop sessions (a display, a
// session bus, a window manager and a notification area of the test's own),
// and the starter's windows found, focused and typed into with xdotool.

#include "Common/Config/Config.h"
#include "Support/PictureCompare.h"

#include <QDBusConnection>
#include <QList>
#include <QMap>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <sys/types.h>

class TRefEnv;

// ---- tools and processes

// The output of a tool (empty when it does not end within 10 s).
QString RunTool(const QString& program, const QStringList& arguments);
// Runs the program to its end; true when it ended by itself within 30 s with
// exit code 0.
bool RunSucceeds(const QString& program, const QStringList& arguments);
// xdotool's answer, one line per entry (window ids or names).
QStringList XDoTool(const QStringList& arguments);
// The processes whose parent is the given one; with a program name, only
// those that run a program file of that name.
QList<qint64> ChildProcesses(qint64 pid, const QString& programName = QString());
// The processes that run the program file (one replaced since runs a
// deleted file and does not count).
QList<pid_t> ProcessesOf(const QString& program);
// The processes that run a program file inside the folder, replaced ones
// too.
QList<pid_t> ProcessesBelow(const QString& folder);
// The names of the files in the folder, hidden ones left out.
QSet<QString> FileNames(const QString& folder);

// A process that is killed (and waited for) when its owner goes.
struct TOwnedProcess {
    QProcess Process;
    TOwnedProcess() = default;
    TOwnedProcess(const TOwnedProcess&) = delete;
    TOwnedProcess& operator=(const TOwnedProcess&) = delete;
    ~TOwnedProcess();
};

// A program started as a process group of its own, with everything it
// starts in turn (a panel's plugins, a bus's activated services): when its
// owner goes the whole group is asked to end (SIGTERM) and, after a grace
// time, killed. Should the owning process die first, the program is killed.
class TOwnedProcessGroup {
public:
    TOwnedProcessGroup() = default;
    TOwnedProcessGroup(const TOwnedProcessGroup&) = delete;
    TOwnedProcessGroup& operator=(const TOwnedProcessGroup&) = delete;
    ~TOwnedProcessGroup() { End(); }

    QProcess Process;
    // Starts the program with the environment; false when it did not start.
    bool Start(const QString& program, const QStringList& arguments,
               const QProcessEnvironment& environment);
    // Ends the group now (also done by the destructor).
    void End();

private:
    pid_t FGroup = 0;
};

// ---- windows on the display

// Visible windows of the process (any process when pid is 0) whose name
// matches the pattern (any name when it is empty).
QStringList VisibleWindows(qint64 pid, const QString& namePattern = QString());
QStringList VisibleWindowNames(qint64 pid);
// The process's windows that the desktop shows as windows: its visible
// windows larger than a notification-area icon, each followed by the
// visible native windows inside it (none, for a window drawn as one).
QStringList ScreenWindows(qint64 pid);
// The window's name as the desktop shows it (its title, which the window
// system may follow with the application's title).
QString WindowName(const QString& window);
// The process's first visible window whose name matches, once one is there;
// empty when none came within the time.
QString WaitForWindow(qint64 pid, const QString& namePattern, int waitMs);
// Gives the window the keyboard focus; true once it has it.
bool FocusWindow(const QString& window);
// Brings the window to the front and gives it the focus, waiting for both.
void ActivateWindow(const QString& window);
// Types the text into the focused window, a key every 20 ms.
void TypeText(const QString& text);
// Presses the keys one after another in the focused window: xdotool key's
// arguments, names such as "Return" or "ctrl+a" after any options.
void PressKeys(const QStringList& keys);
// Answers a login dialog that asks only for the password: activates it,
// types the password and presses Enter.
void EnterPassword(const QString& loginWindow, const QString& password);
// Answers a login dialog that asks for the user too: focuses it, types the
// user, Tab, the password and Enter. False when it could not be focused.
bool TypeLogin(const QString& loginWindow, const QString& user, const QString& password,
               int waitMs);
// The screen position of the middle of the process's icon in the
// notification area (trayer's panel); null when it has none.
QPoint TrayIconCentre(const QString& windowClass);
// The window that has the focus as the window manager sees it
// (_NET_ACTIVE_WINDOW); empty when none.
QString ActiveWindow();
// The window's frame-less geometry on the screen; empty when it is gone.
QRect WindowGeometry(const QString& window);
// Asks the window manager to close the window, as its close button or
// alt+F4 does (_NET_CLOSE_WINDOW through wmctrl).
void CloseByWindowManager(const QString& window);
// Clicks with the left button at the point of the screen.
void ClickAt(const QPoint& point);
// Double-clicks with the left button at the point of the screen.
void DoubleClickAt(const QPoint& point);

// trayer as the display's notification area: a 120 x 24 panel in the top
// right corner, ended when this goes.
class TTrayer {
public:
    // Starts it and waits until its panel is up; false when it did not come
    // (not installed).
    bool Start(int waitMs = 60000);

private:
    TOwnedProcess FTrayer;
};

// ---- desktop sessions

// A desktop session of the test's own, as a user's session has it: a
// virtual display (Xvfb, on a display number it finds free itself), a
// session bus, a window manager and a notification area. While it runs, the
// test process's DISPLAY and DBUS_SESSION_BUS_ADDRESS name it (with a UTF-8
// LANG, which a real session has), so the tools above and the programs
// started afterwards (a TStarterRun made after Start) use it. Everything it
// started ends with it, the notification area first, the display last.
class TDesktopSession {
public:
    enum TKind {
        // openbox (no compositor), trayer's XEmbed notification area.
        OpenboxTrayer,
        // xfwm4 (compositing) with xfce4-panel, whose notification area
        // hosts StatusNotifierItems on the session bus.
        XfcePanel,
        // A Wayland session: weston (drawing into a window of the Xvfb)
        // offering X through Xwayland; no notification area. DISPLAY names
        // Xwayland's display, WAYLAND_DISPLAY the compositor.
        WestonXwayland,
    };

    explicit TDesktopSession(TKind kind);
    ~TDesktopSession();
    TDesktopSession(const TDesktopSession&) = delete;
    TDesktopSession& operator=(const TDesktopSession&) = delete;

    // The session's name for test rows and messages ("openbox + trayer").
    static QString Name(TKind kind);
    TKind Kind() const { return FKind; }

    // Starts the session and waits until its notification area is ready;
    // false, with the reason in Error(), when a part did not come (a missing
    // package, say).
    bool Start(int waitMs = 60000);
    const QString& Error() const { return FError; }
    // ":N"
    QString Display() const { return FDisplay; }
    // On a Wayland session: the compositor's socket (a full path), and the
    // X display it draws on, where a picture of the whole session is taken
    // and keys for native Wayland programs are pressed. Empty elsewhere.
    QString WaylandDisplay() const { return FWaylandDisplay; }
    QString HostDisplay() const { return FHostDisplay; }
    QString BusAddress() const { return FBusAddress; }
    // The session bus, as this process's own connection to it.
    QDBusConnection Bus() const;

    // Whether the process's icon is in the notification area.
    bool HasTrayIcon(qint64 pid) const;
    // Chooses an item of the process's tray menu as the user does: on
    // trayer a right click on the icon and the keyboard, on the panel the
    // menu's "clicked" event sent the way the panel sends it. The items are
    // the menu's captions from top to bottom (separators left out). False
    // when the menu could not be reached.
    bool ChooseTrayMenuItem(qint64 pid, const QStringList& items, const QString& item) const;

private:
    bool StartOpenbox(int waitMs);
    bool StartXfce(int waitMs);
    bool StartWeston(int waitMs);
    bool StartBus(int waitMs);
    bool WaitForWindowManager(const QString& name, int waitMs);
    bool Fail(const QString& reason);
    // The service and object of the process's StatusNotifierItem; empty
    // when the panel hosts none of it.
    std::pair<QString, QString> StatusNotifierItem(qint64 pid) const;

    TKind FKind;
    QString FError;
    QString FDisplay;
    QString FBusAddress;
    QString FBusName;
    QString FWaylandDisplay;
    QString FHostDisplay;
    QTemporaryDir FHome;
    QProcessEnvironment FEnvironment;
    // The test process's variables as they were before the session.
    QList<std::pair<QByteArray, std::optional<QByteArray>>> FSavedVariables;
    // In the order of starting; ended in the reverse order.
    TOwnedProcessGroup FXvfb;
    TOwnedProcessGroup FBus;
    TOwnedProcessGroup FWindowManager;
    TOwnedProcessGroup FPanel;
    std::unique_ptr<TTrayer> FTrayer;
};

// ---- the starter

// The demo client's window once its title shows the starter's answer to
// its credential request ("Tarvolin - Környezet: ..."); 0 when that did not
// come within the time.
uint32_t WaitForClientWindow(qint64 client, int waitMs);
// The client's picture in the starter's main window (the first cell of the
// running client's row, the one row in its running colour): where it is in
// the window, and how close it comes to the client's own picture.
TPictureMatch FindClientPicture(const QString& mainWindow, const QImage& clientPicture);

// Name patterns of the starter's login dialog, and of its main window (its
// message boxes carry the same title).
inline const QString StarterLoginPattern = QStringLiteral("^Bejelentkezés$");
inline const QString StarterTitlePattern = QStringLiteral("^Tarvolin - Indítópult$");
// The starter's tray menu items from top to bottom.
inline const QStringList StarterTrayMenu = {QStringLiteral("Új Tarvolin kliens indítása"),
                                            QStringLiteral("Indítópult mutatása"),
                                            QStringLiteral("Helyi mappa megnyitása"),
                                            QStringLiteral("Hálózati tulajdonságok"),
                                            QStringLiteral("Rendszerinformáció"),
                                            QStringLiteral("Hibajegyek"),
                                            QStringLiteral("Kilépés")};

class TStarterRun {
public:
    enum TScreen { OnDisplay, Offscreen };

    // The per-user data below dataHome (XDG_DATA_HOME; empty: the caller's
    // own); on the caller's display, or on none.
    explicit TStarterRun(const QString& dataHome = QString(), TScreen screen = OnDisplay);
    // The built starter.
    static QString Program();

    // The program's variables; changes count until Start.
    QProcessEnvironment Environment;

    // Starts the program (another copy of the starter, or a program that
    // runs it, when given) and waits until it runs.
    bool Start(const QString& program = Program(), const QStringList& arguments = {},
               int waitMs = 60000);
    QProcess& Process() { return FStarter.Process; }
    // Its process id; 0 once it has ended.
    qint64 Pid() const { return FStarter.Process.processId(); }
    // Asks it to end as the session does (SIGTERM) and waits; true once it
    // has ended. An ended process is not signalled again.
    bool Terminate(int waitMs);

    // Its visible windows whose name matches (any name when empty).
    QStringList Windows(const QString& namePattern = QString()) const;
    QString WaitForWindow(const QString& namePattern, int waitMs) const;
    // Its main window while it is visible ("Tarvolin - Indítópult", not the
    // tray icon or a message box of that name); empty otherwise.
    QString MainWindow() const;

private:
    TOwnedProcess FStarter;
};

// ---- the starter logged in on a desktop session

// The starter on a desktop session of its own, with the reference
// environment in its environment list and no login remembered: the demo
// user's login is typed into the login dialog, the packages come over, the
// client starts and shows its window, and the main window goes into the
// notification area, as after a user's login with auto-start on. The
// starter is ended first when this goes, then any client that outlived it,
// then the session.
class TDesktopStarter {
public:
    explicit TDesktopStarter(TDesktopSession::TKind kind);
    ~TDesktopStarter();
    TDesktopStarter(const TDesktopStarter&) = delete;
    TDesktopStarter& operator=(const TDesktopStarter&) = delete;

    // Variables of the starter (and so of its client), set before Start
    // (TARVOLIN_DEMO_SCENARIO, say; without it the client stays until it is
    // ended).
    QMap<QString, QString> Variables;

    // Starts everything and logs in; false, with the step that failed in
    // Error(), when something did not come within the time.
    bool Start(const TRefEnv& env, int waitMs);
    const QString& Error() const { return FError; }

    TDesktopSession& Session() { return FSession; }
    TStarterRun& Starter() { return *FStarter; }
    qint64 Pid() const { return FStarter ? FStarter->Pid() : 0; }
    // The client started at the login.
    qint64 Client() const { return FClients.value(0); }
    // The starter's per-user data (XDG_DATA_HOME).
    QString DataHome() const { return FDir.filePath(QStringLiteral("data")); }
    // Whether the process runs (and is not a zombie).
    static bool Runs(qint64 pid);

private:
    bool Fail(const QString& step);

    QTemporaryDir FDir;
    TDesktopSession FSession;
    std::unique_ptr<TStarterRun> FStarter;
    QList<qint64> FClients;
    QString FError;
};

// ---- the starter's per-user data

// Folders of the starter's per-user data.
struct TStarterData {
    QString LocalTickets;    // tickets not yet uploaded
    QString DownloadedFiles; // packages, with a trailing "/"
};

// What an earlier run of the starter leaves behind, with the reference
// environment in its environment list (as "Referencia").
struct TStarterSeed {
    // With one, the demo user's login is remembered as the last one.
    QString Password;
    // The application server's port, when it is not the reference one.
    quint16 AppServerPort = 0;
    // The SSH gateway's port, when it is not the reference one (a gateway
    // of the test's own).
    quint16 GatewayPort = 0;
    // Recorded in the starter's own settings file when given.
    std::optional<bool> ExitAfterLastProcessExit;
};

// Writes the seed into the per-user data folders of the given program folders.
TStarterData SeedStarterData(const TPathHelper& folders, const TRefEnv& env,
                             const TStarterSeed& seed);
// The same below the data home: XDG_DATA_HOME is pointed there for the time
// in this process.
TStarterData PrepareStarterData(const QString& dataHome, const TRefEnv& env,
                                const TStarterSeed& seed);

// ---- the session bus

// Outside a session bus of the test's own: runs the test function again in a
// child inside one (dbus-run-session), fails the test with the child's output
// when the child fails, and answers true. Inside: answers false.
bool RunInOwnSessionBus(const QString& function);
