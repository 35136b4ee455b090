#pragma once

// Driving the real starter on the test's X display: windows found and
// focused with xdotool, the tray host, processes that end with the test, and
// the per-user data an earlier run of the starter leaves behind.

#include <QPoint>
#include <QProcess>
#include <QSet>
#include <QString>
#include <QStringList>

class TRefEnv;

// The output of a tool (empty when it does not end within 10 s).
QString RunTool(const QString& program, const QStringList& arguments);
// xdotool's answer, one line per entry (window ids or names).
QStringList XDoTool(const QStringList& arguments);
// Visible windows of the process (any process when pid is 0) whose name
// matches the pattern (any name when it is empty).
QStringList VisibleWindows(qint64 pid, const QString& namePattern = QString());
QStringList VisibleWindowNames(qint64 pid);
// Gives the window the keyboard focus; true once it has it.
bool FocusWindow(const QString& window);
// The names of the files in the folder, hidden ones left out.
QSet<QString> FileNames(const QString& folder);

// A process that is killed (and waited for) when the test leaves its scope.
struct TOwnedProcess {
    QProcess Process;
    TOwnedProcess() = default;
    TOwnedProcess(const TOwnedProcess&) = delete;
    TOwnedProcess& operator=(const TOwnedProcess&) = delete;
    ~TOwnedProcess();
};

// Starts trayer at the top right of the screen as the notification area and
// waits until its panel is up.
bool StartTrayer(TOwnedProcess& trayer, int waitMs);

// Folders of the starter's per-user data.
struct TStarterData {
    QString LocalTickets;    // tickets not yet uploaded
    QString DownloadedFiles; // packages, with a trailing "/"
};

// The starter's per-user data under the data home, with the reference
// environment in its environment list (as "Referencia"). With a password,
// the demo user's login is remembered as the last one; the starter's own
// settings file records ExitAfterLastProcessExit. Runs in this process
// (XDG_DATA_HOME pointed at the data home for the time).
TStarterData PrepareStarterData(const QString& dataHome, const TRefEnv& env,
                                const QString& password, bool exitAfterLastProcessExit);

// The screen position of the middle of the process's icon in the
// notification area (trayer's panel); null when it has none.
QPoint TrayIconCentre(const QString& windowClass);
// The processes whose parent is the given one.
QList<qint64> ChildProcesses(qint64 pid);

// Writes, into the current per-user data folder, the reference environment
// "Referencia" and the demo user's last login on it, as an earlier run of the
// starter leaves them: the login dialog then asks only for the password.
void SeedReferenceLogin(const TRefEnv& env);

// Outside a session bus of the test's own: runs the test function again in a
// child inside one (dbus-run-session), fails the test with the child's output
// when the child fails, and answers true. Inside: answers false.
bool RunInOwnSessionBus(const QString& function);
