#pragma once

// The real starter run by a test or a benchmark: its per-user data as an
// earlier run leaves it, the program itself (ended with its owner), trayer
// as the display's notification area, and the starter's windows found,
// focused and typed into with xdotool.

#include <QList>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <sys/types.h>

class TRefEnv;

// ---- tools and processes

// The output of a tool (empty when it does not end within 10 s).
QString RunTool(const QString& program, const QStringList& arguments);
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

// ---- windows on the display

// Visible windows of the process (any process when pid is 0) whose name
// matches the pattern (any name when it is empty).
QStringList VisibleWindows(qint64 pid, const QString& namePattern = QString());
QStringList VisibleWindowNames(qint64 pid);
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
// The screen position of the middle of the process's icon in the
// notification area (trayer's panel); null when it has none.
QPoint TrayIconCentre(const QString& windowClass);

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

// ---- the starter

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

private:
    TOwnedProcess FStarter;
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

// Writes the seed into the per-user data folders the current configuration
// names.
TStarterData SeedStarterData(const TRefEnv& env, const TStarterSeed& seed);
// The same below the data home: XDG_DATA_HOME is pointed there for the time
// in this process.
TStarterData PrepareStarterData(const QString& dataHome, const TRefEnv& env,
                                const TStarterSeed& seed);

// ---- the session bus

// Outside a session bus of the test's own: runs the test function again in a
// child inside one (dbus-run-session), fails the test with the child's output
// when the child fails, and answers true. Inside: answers false.
bool RunInOwnSessionBus(const QString& function);
