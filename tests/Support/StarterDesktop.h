#pragma once

// Helpers of the tests that drive the real starter on a display: xdotool and
// xwininfo, the reference login an earlier run leaves behind, a session bus
// of the test's own.

#include <QProcess>
#include <QString>
#include <QStringList>

class TRefEnv;

// Runs xdotool and answers its standard output, trimmed.
QString XDoTool(const QStringList& arguments);
// The visible windows of the process whose title matches the pattern (an
// empty pattern: all of them, untitled menus too).
QStringList ProcessWindows(qint64 pid, const QString& pattern);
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

// A process that is killed when the test leaves its scope.
struct TOwnedProcess {
    QProcess Process;
    TOwnedProcess() = default;
    TOwnedProcess(const TOwnedProcess&) = delete;
    TOwnedProcess& operator=(const TOwnedProcess&) = delete;
    ~TOwnedProcess();
};
