/*
 * Carries out the Linux steps of the hand-over. WaitForProcess waits on a process descriptor, or
 * polls /proc when none can be had. StartProcess double-forks so the program is not this process's
 * child and, when root was obtained through the authentication program, drops back to the user who
 * asked for it. StartElevatedProcess runs the elevation program through env and polls until the
 * child's command name changes or it exits. ReplaceFile and DeleteFile retry busy errors; children
 * report a setup or exec failure as an errno through a close-on-exec pipe.
 */
#include "Platform/Process/HandOver.h"

#include "Platform/Runtime/Exception.h"
#include "Platform/Runtime/UniqueFd.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QList>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Five attempts in all with four 200 ms pauses between them, so a file that stays busy raises
// after about 0.8 s of waiting.
constexpr int BusyRetries = 5;
constexpr auto BusyPause = std::chrono::milliseconds(200);

bool IsBusyError(int code) {
    return code == EBUSY || code == ETXTBSY;
}

// Whether the process still runs (a zombie has ended).
bool ProcessRuns(pid_t pid) {
    // A missing stat file counts as an ended process.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.read(4096);
    // The command name in parentheses may itself hold ')' or spaces, so the state letter is looked
    // for two characters after the last ')': in "12 (a) b) Z 1" it is the 'Z'.
    const qsizetype close = line.lastIndexOf(')');
    // A line with no readable state counts as running, so the caller keeps polling.
    return close < 0 || close + 2 >= line.size() || line.at(close + 2) != 'Z';
}

// The argument vector of exec, prepared before fork.
class TArgv {
public:
    // Built before fork so that the child needs no allocation before exec; the pointers lead into
    // FStrings' buffers, so the object must stay alive and unchanged until exec.
    explicit TArgv(const QStringList& arguments) {
        for (const QString& argument : arguments)
            FStrings.append(QFile::encodeName(argument));
        for (QByteArray& text : FStrings)
            FPointers.push_back(text.data());
        FPointers.push_back(nullptr);
    }
    char* const* Data() { return FPointers.data(); }
    const char* First() const { return FPointers.front(); }

private:
    QList<QByteArray> FStrings;
    std::vector<char*> FPointers;
};

// Used in a child that exits right after, so an error or a zero write just stops the writing.
void WriteAll(int fd, const void* data, size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        bytes += written;
        size -= static_cast<size_t>(written);
    }
}

// In the child after fork: plain signal state, then exec; the exec error
// number goes to the report pipe.
[[noreturn]] void ExecChild(TArgv& argv, int reportFd, bool searchPath,
                            char* const* environment = environ) {
    // Exec keeps the signal mask, so without this the program would start with whatever signals
    // this thread had blocked.
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    if (searchPath)
        ::execvpe(argv.First(), argv.Data(), environment);
    else
        ::execve(argv.First(), argv.Data(), environment);
    // Reached only when exec failed.
    const int code = errno;
    WriteAll(reportFd, &code, sizeof code);
    ::_exit(127);
}

struct TReportPipe {
    TUniqueFd Read;
    TUniqueFd Write;
    TReportPipe() {
        int fds[2];
        // O_CLOEXEC lets a successful exec close the child's write end, so the parent then reads
        // end-of-file.
        if (::pipe2(fds, O_CLOEXEC) != 0)
            RaiseLastOSError();
        Read.Reset(fds[0]);
        Write.Reset(fds[1]);
    }
    // The child's exec error, 0 when it ran the program.
    int ChildError() {
        // The parent's own write end closes first, else the read could not see end-of-file.
        Write.Reset();
        int code = 0;
        ssize_t got = 0;
        do
            got = ::read(Read.Get(), &code, sizeof code);
        while (got < 0 && errno == EINTR);
        // End-of-file, a short read or a read error all count as success.
        return got == static_cast<ssize_t>(sizeof code) ? code : 0;
    }
};

void WaitChild(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

QString StartContext(const QString& file) {
    return QStringLiteral("A(z) %1 program nem indítható el").arg(file);
}

// The user who asked for administrator rights, when this process got them
// through the authentication program: what it starts runs as that user
// again, with that user's home.
class TOriginalUser {
public:
    TOriginalUser() {
        // Honoured only while the effective uid is 0 and the variable is set.
        const char* text = ::getenv("PKEXEC_UID");
        if (::geteuid() != 0 || text == nullptr)
            return;
        bool ok = false;
        const uint uid = QByteArray(text).toUInt(&ok);
        // A non-numeric value or uid 0 leaves the started program running as this process does.
        if (!ok || uid == 0)
            return;
        const passwd* user = ::getpwuid(static_cast<uid_t>(uid));
        if (user == nullptr)
            return;
        FUid = user->pw_uid;
        FGid = user->pw_gid;
        // When 64 entries are too few, getgrouplist fails and sets count to the number needed; the
        // list is resized and filled again, then trimmed to the count found.
        int count = 64;
        FGroups.resize(static_cast<size_t>(count));
        if (::getgrouplist(user->pw_name, FGid, FGroups.data(), &count) < 0) {
            FGroups.resize(static_cast<size_t>(count));
            ::getgrouplist(user->pw_name, FGid, FGroups.data(), &count);
        }
        FGroups.resize(static_cast<size_t>(count));
        // HOME, USER and LOGNAME are replaced by the original user's; FPointers point into
        // FEnvironment's buffers, so they are taken only once the list is complete.
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const QByteArray variable(*entry);
            if (!variable.startsWith("HOME=") && !variable.startsWith("USER=") &&
                !variable.startsWith("LOGNAME="))
                FEnvironment.append(variable);
        }
        FEnvironment << QByteArray("HOME=") + user->pw_dir << QByteArray("USER=") + user->pw_name
                     << QByteArray("LOGNAME=") + user->pw_name;
        for (QByteArray& variable : FEnvironment)
            FPointers.push_back(variable.data());
        FPointers.push_back(nullptr);
        FActive = true;
    }
    // In the child after fork: only system calls.
    bool Become() const {
        if (!FActive)
            return true;
        // Groups and gid are set first because once setuid leaves root they can no longer be
        // changed.
        return ::setgroups(FGroups.size(), FGroups.data()) == 0 && ::setgid(FGid) == 0 &&
               ::setuid(FUid) == 0;
    }
    char* const* Environment() const { return FActive ? FPointers.data() : environ; }

private:
    bool FActive = false;
    uid_t FUid = 0;
    gid_t FGid = 0;
    std::vector<gid_t> FGroups;
    QList<QByteArray> FEnvironment;
    std::vector<char*> FPointers;
};

} // namespace

void TLinuxHandOverSystem::WaitForProcess(pid_t pid) {
    if (pid <= 0)
        throw EOSError(QStringLiteral("A(z) %1 folyamat nem várható meg.").arg(pid), EINVAL);
    // The descriptor becomes readable when the process ends; ESRCH means it is already gone.
    const int fd = ProcessDescriptors ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) : -1;
    if (fd < 0) {
        if (ProcessDescriptors && errno == ESRCH)
            return;
        // ENOSYS, or descriptors switched off, falls back to polling every 100 ms; any other error
        // raises.
        if (ProcessDescriptors && errno != ENOSYS)
            RaiseLastOSError(QStringLiteral("A(z) %1 folyamat nem várható meg").arg(pid));
        // Without process descriptors the process table is asked.
        while (ProcessRuns(pid))
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return;
    }
    const TUniqueFd process(fd);
    pollfd wait{process.Get(), POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&wait, 1, -1);
        if (ready > 0)
            return;
        if (ready < 0 && errno == EINTR)
            continue;
        RaiseLastOSError(QStringLiteral("A(z) %1 folyamat nem várható meg").arg(pid));
    }
}

void TLinuxHandOverSystem::StartProcess(const QString& file, const QStringList& arguments) {
    // Arguments and user are prepared before fork, leaving the children only system calls before
    // exec.
    TArgv argv(QStringList{file} + arguments);
    const TOriginalUser user;
    TReportPipe report;
    // Started through an intermediate process that ends at once, so the
    // program is nobody's child here and leaves no zombie behind.
    const pid_t child = ::fork();
    if (child < 0)
        RaiseLastOSError(StartContext(file));
    if (child == 0) {
        ::setsid();
        // The program outlives whoever reads this process's output: writing
        // to a closed pipe gives it an error, not its end.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, nullptr);
        // The intermediate child exits at once and is reaped by WaitChild, so the program loses
        // this process as its parent.
        const pid_t program = ::fork();
        if (program < 0) {
            const int code = errno;
            WriteAll(report.Write.Get(), &code, sizeof code);
            ::_exit(127);
        }
        if (program > 0)
            ::_exit(0);
        // Dropping back to the original user happens in the program's own process, just before
        // exec.
        if (!user.Become()) {
            const int code = errno;
            WriteAll(report.Write.Get(), &code, sizeof code);
            ::_exit(127);
        }
        ExecChild(argv, report.Write.Get(), false, user.Environment());
    }
    // WaitChild reaps only the intermediate child; ChildError then blocks until the program's
    // process execs or reports an errno, since it still holds a copy of the write end.
    WaitChild(child);
    if (const int code = report.ChildError(); code != 0)
        RaiseLastOSError(StartContext(file), code);
}

void TLinuxHandOverSystem::StartElevatedProcess(const QString& file, const QStringList& arguments) {
    // The authentication program clears the environment; the update
    // process still needs the user's display to report a failure.
    QStringList command{ElevationProgram, QStringLiteral("/usr/bin/env")};
    for (const char* name : {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "LANG"})
        if (const char* value = ::getenv(name); value != nullptr && *value != 0)
            command << QString::fromLatin1(name) + QLatin1Char('=') + QFile::decodeName(value);
    TArgv argv(command + QStringList{file} + arguments);
    TReportPipe report;
    const pid_t child = ::fork();
    if (child < 0)
        RaiseLastOSError(StartContext(file));
    // The elevation program is looked up on PATH and gets this process's environment.
    if (child == 0)
        ExecChild(argv, report.Write.Get(), true);
    // A failed exec is reported under the elevation program's name, not the target's.
    if (const int code = report.ChildError(); code != 0) {
        WaitChild(child);
        RaiseLastOSError(StartContext(ElevationProgram), code);
    }
    // The authentication program asks the user and then becomes the program
    // itself; it ends on its own when the user refuses or cannot be asked.
    const QByteArray asker = QFileInfo(ElevationProgram).fileName().toLocal8Bit().left(15);
    for (;;) {
        int status = 0;
        // WNOHANG lets the loop also watch the command name, checked every 50 ms.
        const pid_t ended = ::waitpid(child, &status, WNOHANG);
        if (ended == child) {
            // It says 126 when the user refused and 127 when it could not
            // ask; any other end is the program's own, after it ran.
            const int exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 127;
            if (exitCode != 126 && exitCode != 127)
                return;
            throw EOSError(QStringLiteral("A program frissítéséhez szükséges jogosultságot nem "
                                          "sikerült megszerezni (kilépési kód: %1).")
                               .arg(exitCode),
                           exitCode);
        }
        // ChildError returned 0, so the child has exec'd; its name is the elevation program's
        // until that becomes the target, and then the target runs. An unreadable or empty name
        // keeps waiting.
        QFile comm(QStringLiteral("/proc/%1/comm").arg(child));
        if (comm.open(QIODevice::ReadOnly)) {
            const QByteArray name = comm.readAll().trimmed();
            if (!name.isEmpty() && name != asker)
                return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void TLinuxHandOverSystem::ReplaceFile(const QString& source, const QString& target) {
    const QString context = QStringLiteral("A(z) %1 fájl nem cserélhető le").arg(target);
    const QFileInfo targetInfo(target);
    // For target /opt/app/run the copy is /opt/app/.run.new-XXXXXX, in the same folder, so the
    // final rename stays within one file system.
    QByteArray temporary = QFile::encodeName(targetInfo.absolutePath() + QStringLiteral("/.") +
                                             targetInfo.fileName() + QStringLiteral(".new-XXXXXX"));
    const TUniqueFd input(::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC));
    if (!input.Valid())
        RaiseLastOSError(context);
    TUniqueFd output(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!output.Valid())
        RaiseLastOSError(context);
    // Removes the temporary file on every way out until Keep is set after the rename.
    struct TRemoveOnFailure {
        const char* Path;
        bool Keep = false;
        ~TRemoveOnFailure() {
            if (!Keep)
                ::unlink(Path);
        }
    } guard{temporary.constData()};

    const QByteArray targetName = QFile::encodeName(target);
    struct stat installed {};
    struct stat fresh {};
    if (::fstat(input.Get(), &fresh) != 0)
        RaiseLastOSError(context);
    const bool replaces = ::stat(targetName.constData(), &installed) == 0;
    // The replaced file's mode wins over the source's; & 07777 keeps permission, set-id and sticky
    // bits and drops the file type.
    const mode_t mode = (replaces ? installed.st_mode : fresh.st_mode) & 07777;
    if (::fchmod(output.Get(), mode) != 0)
        RaiseLastOSError(context);
    // Owner and group are copied only when running as root, the one case where chown to another
    // user can succeed.
    if (replaces && ::geteuid() == 0 &&
        ::fchown(output.Get(), installed.st_uid, installed.st_gid) != 0)
        RaiseLastOSError(context);

    std::vector<char> buffer(65536);
    for (;;) {
        const ssize_t got = ::read(input.Get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            RaiseLastOSError(context);
        if (got == 0)
            break;
        const char* data = buffer.data();
        size_t left = static_cast<size_t>(got);
        while (left > 0) {
            const ssize_t written = ::write(output.Get(), data, left);
            if (written < 0 && errno == EINTR)
                continue;
            // A zero write is reported as ENOSPC.
            if (written <= 0)
                RaiseLastOSError(context, written < 0 ? errno : ENOSPC);
            data += written;
            left -= static_cast<size_t>(written);
        }
    }
    // The data reaches the disk before the rename, so a crash leaves either the old file or the
    // complete new one.
    if (::fsync(output.Get()) != 0)
        RaiseLastOSError(context);
    // Released so that a failing close can be raised; the guard still removes the file.
    if (::close(output.Release()) != 0)
        RaiseLastOSError(context);

    for (int attempt = 1;; ++attempt) {
        if (::rename(temporary.constData(), targetName.constData()) == 0)
            break;
        if (!IsBusyError(errno) || attempt >= BusyRetries)
            RaiseLastOSError(context);
        std::this_thread::sleep_for(BusyPause);
    }
    // The temporary name is gone after the rename, so the guard must not unlink it.
    guard.Keep = true;
    // The rename itself reaches the disk with the folder.
    const TUniqueFd folder(::open(QFile::encodeName(targetInfo.absolutePath()).constData(),
                                  O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A failed folder sync is not raised; the replacement has already happened.
    if (folder.Valid())
        ::fsync(folder.Get());
}

void TLinuxHandOverSystem::DeleteFile(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    for (int attempt = 1;; ++attempt) {
        // A path that does not exist counts as deleted.
        if (::unlink(name.constData()) == 0 || errno == ENOENT)
            return;
        // unlink on a folder fails with EISDIR; rmdir removes only an empty one, and its own errno
        // then decides whether to retry or raise.
        if (errno == EISDIR && ::rmdir(name.constData()) == 0)
            return;
        if (!IsBusyError(errno) || attempt >= BusyRetries)
            RaiseLastOSError(QStringLiteral("A(z) %1 fájl nem törölhető").arg(path));
        std::this_thread::sleep_for(BusyPause);
    }
}

bool TLinuxHandOverSystem::IsElevated() const {
    return ::geteuid() == 0;
}

IHandOverSystem& HandOverSystem() {
    // Made on first call and shared by every later caller.
    static TLinuxHandOverSystem system;
    return system;
}
