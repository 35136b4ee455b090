// Starting the debuggee: fork, exec under ptrace, the first stop.

#include "Platform/Debug/PtraceProcessControl.h"

#include "Platform/Debug/ProcMaps.h"
#include "Platform/Debug/PtraceInternal.h"
#include "Platform/Runtime/Exception.h"
#include "Platform/Runtime/UniqueFd.h"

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
#include <utility>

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

    // The debuggee's standard error (its debug output), and the channel on
    // which the child reports a failed start.
    TUniqueFd errRead;
    TUniqueFd errWrite;
    TUniqueFd execRead;
    TUniqueFd execWrite;
    for (auto [read, write] : {std::pair{&errRead, &errWrite}, std::pair{&execRead, &execWrite}}) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            RaiseLastOSError(QStringLiteral("pipe"));
        read->Reset(fds[0]);
        write->Reset(fds[1]);
    }
    char* const argv[] = {const_cast<char*>(path.constData()), nullptr};
    const int errFd = errWrite.Get();
    const int execFd = execWrite.Get();

    const pid_t pid = ::fork();
    if (pid == 0) {
        // Child: only async-signal-safe calls until exec.
        int failure = 0;
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            failure = errno;
        if (failure == 0 && ::chdir(folder.constData()) != 0)
            failure = errno;
        if (failure == 0 && ::dup2(errFd, STDERR_FILENO) < 0)
            failure = errno;
        if (failure == 0) {
            ::execve(path.constData(), argv, environ);
            failure = errno;
        }
        [[maybe_unused]] ssize_t written = ::write(execFd, &failure, sizeof failure);
        ::_exit(127);
    }
    const int forkErrno = errno;
    errWrite.Reset();
    execWrite.Reset();
    if (pid < 0)
        RaiseLastOSError(QStringLiteral("fork"), forkErrno);
    int childErrno = 0;
    ssize_t got;
    do {
        got = ::read(execRead.Get(), &childErrno, sizeof childErrno);
    } while (got < 0 && errno == EINTR);
    execRead.Reset();
    int status = 0;
    if (got == static_cast<ssize_t>(sizeof childErrno)) {
        while (::waitpid(pid, &status, __WALL) < 0 && errno == EINTR) {
        }
        RaiseLastOSError(QStringLiteral("exec %1").arg(fileName), childErrno);
    }
    // The child stops at the exec.
    while (::waitpid(pid, &status, __WALL) < 0) {
        if (errno != EINTR)
            RaiseLastOSError(QStringLiteral("waitpid"));
    }
    if (!WIFSTOPPED(status))
        throw EOSError(QStringLiteral("A program nem indult el: %1").arg(fileName), ECHILD);
    {
        std::lock_guard<std::mutex> guard(FKillLock);
        FPid = pid;
        FPidFd.Reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    }
    // Without these options threads, forks and exits would go unseen: the
    // program does not run unsupervised (it is ended with this object).
    if (::ptrace(PTRACE_SETOPTIONS, pid, nullptr,
                 PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXIT | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL |
                     PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK) != 0)
        RaiseLastOSError(QStringLiteral("ptrace"));
    FOutput.Start(std::move(errRead));
    HandleExecStop();
}

void TPtraceProcessControl::HandleExecStop() {
    FImageBase = ImageBaseOf(FRealPath);
    const user_regs_struct regs = Registers(FPid);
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
    Push(bp, TResume::Continue(FPid));

    // At the entry point the dynamic linker has loaded the initial modules.
    if (entry != 0)
        InsertBreakpoint(FPid, entry, bkEntry);
}
