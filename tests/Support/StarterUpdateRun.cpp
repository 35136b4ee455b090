/*
 * Helpers for a test in which the real starter updates itself. TOfferedStarter reads the next
 * build's version note, starts a private application server below a folder and publishes a copy of
 * the build there under that version. TOtherUser hands folders and a copy of the display key to
 * user 65534 and builds the setpriv arguments that run a program as that user.
 * LogInAndAcceptRestart and WaitForLogin then drive the starter's windows, polling with
 * QTest::qWaitFor.
 */
#include "Support/StarterUpdateRun.h"

#include "Platform/Runtime/VersionNote.h"
#include "Support/StarterRun.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <sys/stat.h>

QString TOfferedStarter::Program() {
    return QStringLiteral(TV_BINARY_DIR "/bin/TarvolinStarterNext");
}

bool TOfferedStarter::Start(const TRefEnv& env, const QString& folder) {
    const QDir dir(folder);
    const QString published = dir.filePath(QStringLiteral("publish/TarvolinStarter"));
    // The version is read first, so an empty version note makes the && chain stop before the
    // server is started.
    FVersion = ReadFileVersionNote(Program());
    // The steps run in order and stop at the first failure: start the server, create
    // publish/TarvolinStarter, copy the program in as TarvolinStarter.exe, then publish the whole
    // publish folder. QFile::copy does not overwrite, so an existing copy makes Start return
    // false.
    return !FVersion.isEmpty() && FServer.Start(env, dir.filePath(QStringLiteral("appserver"))) &&
           QDir().mkpath(published) &&
           QFile::copy(Program(), published + QStringLiteral("/TarvolinStarter.exe")) &&
           FServer.Publish(QStringLiteral("TarvolinStarter"), FVersion,
                           dir.filePath(QStringLiteral("publish")),
                           QStringLiteral("Tarvolin indítópult"));
}

bool TOtherUser::Prepare(QProcessEnvironment& environment, const QStringList& ownFolders,
                         const QString& enclosingFolder, const QString& keyCopy) {
    // 0755 lets other users enter and list the enclosing folder, so user Id can reach the folders
    // it is given.
    if (::chmod(QFile::encodeName(enclosingFolder).constData(), 0755) != 0)
        return false;
    // This step runs only when XAUTHORITY is set. The copy is chowned to Id and the environment is
    // pointed at it, so a program started as that user uses a key file it owns.
    if (const QString key = environment.value(QStringLiteral("XAUTHORITY")); !key.isEmpty()) {
        if (!QFile::copy(key, keyCopy) ||
            !RunSucceeds(QStringLiteral("chown"), {QString::number(Id), keyCopy}))
            return false;
        environment.insert(QStringLiteral("XAUTHORITY"), keyCopy);
    }
    // Each folder is chowned recursively to user and group Id ("65534:65534"). The first failure
    // returns false, and folders handled before it stay changed.
    for (const QString& own : ownFolders)
        if (!RunSucceeds(QStringLiteral("chown"),
                         {QStringLiteral("-R"), QStringLiteral("%1:%1").arg(Id), own}))
            return false;
    return true;
}

QStringList TOtherUser::Arguments(const QString& program) {
    // --clear-groups drops the supplementary groups, and "--" keeps the program path from being
    // read as an option.
    return {QStringLiteral("--reuid=%1").arg(Id), QStringLiteral("--regid=%1").arg(Id),
            QStringLiteral("--clear-groups"), QStringLiteral("--"), program};
}

bool LogInAndAcceptRestart(TStarterRun& starter, const QString& password) {
    const QString login = starter.WaitForWindow(StarterLoginPattern, 90000);
    if (login.isEmpty()) {
        qWarning("the login dialog did not come");
        return false;
    }
    // Taken before the password is entered, so the restart message can be recognised as a titled
    // window that is not in this list.
    const QStringList before = starter.Windows(StarterTitlePattern);
    EnterPassword(login, password);
    // The restart message: a new window with the program's title. The old
    // starter ends once it is answered.
    QStringList restart;
    const bool came = QTest::qWaitFor(
        [&] {
            // The list is rebuilt on every poll, so it holds only windows that are new since the
            // snapshot.
            restart.clear();
            for (const QString& window : starter.Windows(StarterTitlePattern))
                if (!before.contains(window))
                    restart << window;
            return !restart.isEmpty();
        },
        120000);
    if (!came) {
        qWarning("the restart message did not come");
        return false;
    }
    // When several new windows appear, the first one is answered with Return.
    ActivateWindow(restart.first());
    PressKeys({QStringLiteral("Return")});
    if (!starter.Process().waitForFinished(90000)) {
        qWarning("the old starter did not end");
        return false;
    }
    return true;
}

pid_t WaitForLogin(const QString& program, int waitMs) {
    QList<pid_t> starters;
    const bool came = QTest::qWaitFor(
        [&] {
            starters = ProcessesOf(program);
            // Polling goes on while no process or more than one process runs the program, for
            // example while the old and new starter overlap. On timeout the result is 0.
            return starters.size() == 1 &&
                   !VisibleWindows(starters.first(), StarterLoginPattern).isEmpty();
        },
        waitMs);
    return came ? starters.first() : 0;
}
