// Starting the debuggee: fork, exec under ptrace, the first stop.

#include "Platform/Debug/PtraceProcessControl.h"

#include "Platform/Debug/ProcMaps.h"
#include "Platform/Debug/PtraceInternal.h"
#include "Platform/Runtime/Exception.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <elf.h>
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace DebugApi;

extern char** environ;

using namespace PtraceDetail;

void TPtraceProcessControl::CreateProcess(const QString& fileName) {
    TV_ASSERT(FPid == 0);
    FFileName = fileName;
    const QFileInfo info(fileName);
    FRealPath = info.canonicalFilePath();
    const QByteArray path = QFile::encodeName(fileName);
    const QByteArray folder = QFile::encodeName(info.absolutePath());

    int errPipe[2];
    if (::pipe2(errPipe, O_CLOEXEC) != 0)
        RaiseLastOSError(QStringLiteral("pipe"));
    int execPipe[2];
    if (::pipe2(execPipe, O_CLOEXEC) != 0) {
        const int saved = errno;
        ::close(errPipe[0]);
        ::close(errPipe[1]);
        RaiseLastOSError(QStringLiteral("pipe"), saved);
    }
    char* const argv[] = {const_cast<char*>(path.constData()), nullptr};

    const pid_t pid = ::fork();
    if (pid == 0) {
        // Child: only async-signal-safe calls until exec.
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        int failure = 0;
        if (::chdir(folder.constData()) != 0)
            failure = errno;
        if (failure == 0 && ::dup2(errPipe[1], STDERR_FILENO) < 0)
            failure = errno;
        if (failure == 0) {
            ::execve(path.constData(), argv, environ);
            failure = errno;
        }
        [[maybe_unused]] ssize_t written = ::write(execPipe[1], &failure, sizeof failure);
        ::_exit(127);
    }
    const int forkErrno = errno;
    ::close(errPipe[1]);
    ::close(execPipe[1]);
    if (pid < 0) {
        ::close(errPipe[0]);
        ::close(execPipe[0]);
        RaiseLastOSError(QStringLiteral("fork"), forkErrno);
    }
    int childErrno = 0;
    ssize_t got;
    do {
        got = ::read(execPipe[0], &childErrno, sizeof childErrno);
    } while (got < 0 && errno == EINTR);
    ::close(execPipe[0]);
    int status = 0;
    if (got == static_cast<ssize_t>(sizeof childErrno)) {
        ::close(errPipe[0]);
        ::waitpid(pid, &status, __WALL);
        RaiseLastOSError(QStringLiteral("exec %1").arg(fileName), childErrno);
    }
    // The child stops at the exec.
    while (::waitpid(pid, &status, __WALL) < 0) {
        if (errno != EINTR) {
            const int saved = errno;
            ::close(errPipe[0]);
            RaiseLastOSError(QStringLiteral("waitpid"), saved);
        }
    }
    if (!WIFSTOPPED(status)) {
        ::close(errPipe[0]);
        throw EOSError(QStringLiteral("A program nem indult el: %1").arg(fileName), ECHILD);
    }
    {
        std::lock_guard<std::mutex> guard(FKillLock);
        FPid = pid;
        FPidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    }
    ::ptrace(PTRACE_SETOPTIONS, pid, nullptr,
             PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXIT | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL |
                 PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK);
    FWaiter = pthread_self();
    StartReader(errPipe[0]);
    HandleExecStop();
}

void TPtraceProcessControl::HandleExecStop() {
    FImageBase = ImageBaseOf(FRealPath);
    user_regs_struct regs{};
    GetRegs(FPid, regs);
    const uint64_t entry = AuxValue(FPid, AT_ENTRY);
    FThreads[FPid] = TThreadState();

    TDebugEvent create = NewEvent(CREATE_PROCESS_DEBUG_EVENT, FPid);
    create.ProcessHandle = static_cast<uint64_t>(FPid);
    create.ThreadHandle = static_cast<uint64_t>(FPid);
    create.ImageBase = FImageBase;
    // The runtime has not set up thread storage yet: the stack stands in.
    create.ThreadLocalBase = regs.fs_base != 0 ? regs.fs_base : regs.rsp;
    create.StartAddress = entry;
    Push(create);

    // The stop at the exec is the program's first breakpoint.
    TDebugEvent bp = NewEvent(EXCEPTION_DEBUG_EVENT, FPid);
    bp.Exception.ExceptionCode = EXCEPTION_BREAKPOINT;
    bp.Exception.ExceptionAddress = regs.rip;
    TResume resume;
    resume.FKind = TResume::rkContinue;
    resume.FTid = FPid;
    resume.FSignalNotHandled = 0;
    Push(bp, resume);

    // At the entry point the dynamic linker has loaded the initial modules.
    if (entry != 0)
        InsertBreakpoint(FPid, entry, bkEntry);
}
