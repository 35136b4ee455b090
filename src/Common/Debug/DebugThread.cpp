/*
 * Runs a supervised program under a debug loop on a thread of its own. The constructor checks that
 * the program file exists, then makes the process-control layer and the process record. run
 * creates the process, waits for each debug event, hands it to Dispatch and continues it, until
 * the exit-process event. The handlers keep the thread and library tables and call the listeners.
 * The public queries read those tables under FTablesLock. A handler's error is shown and the loop
 * goes on.
 */
#include "Common/Debug/DebugThread.h"

#include "Common/Debug/DebugExInfo.h"
#include "Platform/Runtime/Finally.h"
#include "Common/Util/StrUtilsEx.h"

#include <QFileInfo>

#include <cstdio>
#include <cstring>

using namespace DebugApi;

namespace {
// Module names longer than this are not names.
constexpr int kMaxModuleName = 32768;
} // namespace

// A function-local static, so each call answers the same string object, built on first use.
const QString& TDebugThread::MissingTitle() {
    static const QString text = QStringLiteral("A program nem található.");
    return text;
}

const QString& TDebugThread::MissingMessageFmt() {
    static const QString text =
        QStringLiteral("A futtatandó program (\"%s\") nem található.\r\nEllenőrizze az elérési "
                       "útvonalat, vagy kérjen segítséget az üzemeltetéstől.");
    return text;
}

// The control layer comes from the given factory when it has one, otherwise from the platform. The
// process record keeps only a raw pointer to it.
TDebugThread::TDebugThread(const QString& fileName, const TProcessControlFactory& controls)
    : FFileName(fileName) {
    TV_ASSERT(!fileName.isEmpty());
    if (!QFileInfo(fileName).isFile())
        throw EDebugThread(MissingTitle(), FixArticle(Format(MissingMessageFmt(), {fileName})));
    FControl = controls ? controls() : CreatePlatformProcessControl();
    FProcess = std::make_unique<TDebugProcessInfo>(fileName, FControl.get());
}

TDebugThread::~TDebugThread() {
    // The owner waits for the thread before releasing it; this is the last
    // guard against releasing a running loop.
    if (isRunning()) {
        // Killing the program lets the loop reach the exit-process event and end, so the wait can
        // return.
        TerminateProcess();
        wait();
    }
}

// Does nothing unless the process is active: not before its create event and not after its exit.
void TDebugThread::TerminateProcess() {
    if (FProcess->Active())
        FControl->TerminateProcess(0);
}

void TDebugThread::RequestClose() {
    // The flag is set before the kill attempt. When the process is not yet active, run reads the
    // flag on the create-process event and kills it then.
    FCloseRequested = true;
    TerminateProcess();
}

bool TDebugThread::HasThread(uint32_t threadId) const {
    std::lock_guard<std::mutex> guard(FTablesLock);
    return FThreads.count(threadId) != 0;
}

// The lock covers only the lookup. The pointer stays valid until the exit-thread event of that id
// releases the record.
TDebugThreadInfo* TDebugThread::FindThread(uint32_t threadId) const {
    std::lock_guard<std::mutex> guard(FTablesLock);
    auto it = FThreads.find(threadId);
    return it != FThreads.end() ? it->second.get() : nullptr;
}

int TDebugThread::ThreadCount() const {
    std::lock_guard<std::mutex> guard(FTablesLock);
    return static_cast<int>(FThreads.size());
}

int TDebugThread::LibraryCount() const {
    std::lock_guard<std::mutex> guard(FTablesLock);
    return static_cast<int>(FLibraries.size());
}

void TDebugThread::ShowError(const std::exception& error) {
    if (OnShowError)
        OnShowError(error);
    else
        ::ShowException(error);
}

// Only valid inside a catch handler, as it rethrows the exception being handled. A std::exception
// is shown as it is; anything else is shown as a generic error.
void TDebugThread::ShowCurrentError() {
    try {
        throw;
    } catch (const std::exception& e) {
        ShowError(e);
    } catch (...) {
        ShowError(::Exception(QStringLiteral("Ismeretlen hiba")));
    }
}

void TDebugThread::run() {
    // The outer handler catches what escapes showing an error, for example a failing listener. It
    // keeps that exception in FFatalException instead of letting it leave the thread.
    try {
        try {
            FControl->CreateProcess(FFileName);
            bool exited = false;
            while (!exited) {
                TDebugEvent event;
                FControl->WaitForDebugEvent(event);
                uint32_t status = DBG_CONTINUE;
                // A failing handler does not end the loop. The event is still continued, since the
                // program stays stopped until it is.
                try {
                    status = Dispatch(event);
                } catch (...) {
                    ShowCurrentError();
                    status = DBG_CONTINUE;
                }
                // A close requested while the program was being created.
                if (event.DebugEventCode == CREATE_PROCESS_DEBUG_EVENT && FCloseRequested &&
                    FProcess->Active())
                    FControl->TerminateProcess(0);
                FControl->ContinueDebugEvent(event.ProcessId, event.ThreadId, status);
                // Checked only after ContinueDebugEvent, so the exit-process event is continued
                // too before the loop ends.
                exited = event.DebugEventCode == EXIT_PROCESS_DEBUG_EVENT;
            }
        } catch (...) {
            ShowCurrentError();
        }
    } catch (...) {
        FFatalException = std::current_exception();
    }
}

// Exception events answer their own continue status; every other event answers DBG_CONTINUE. Every
// event except create-process must find the process active.
uint32_t TDebugThread::Dispatch(const TDebugEvent& event) {
    const uint32_t kind = event.DebugEventCode;
    TV_ASSERT(kind >= EXCEPTION_DEBUG_EVENT && kind <= RIP_EVENT);
    if (kind != CREATE_PROCESS_DEBUG_EVENT)
        TV_ASSERT(FProcess->Active());
    switch (kind) {
    case EXCEPTION_DEBUG_EVENT:
        return Exception(event);
    case CREATE_THREAD_DEBUG_EVENT:
        CreateThread(event.ThreadId, event.ThreadHandle, event.ThreadLocalBase);
        break;
    case CREATE_PROCESS_DEBUG_EVENT:
        CreateProcess(event);
        break;
    case EXIT_THREAD_DEBUG_EVENT:
        ExitThread(event.ThreadId, event.ExitCode);
        break;
    case EXIT_PROCESS_DEBUG_EVENT:
        ExitProcess(event);
        break;
    case LOAD_DLL_DEBUG_EVENT:
        LoadDll(event);
        break;
    case UNLOAD_DLL_DEBUG_EVENT:
        UnloadDll(event);
        break;
    case OUTPUT_DEBUG_STRING_EVENT:
        DebugString(event);
        break;
    case RIP_EVENT:
        Rip(event);
        break;
    }
    return DBG_CONTINUE;
}

void TDebugThread::CreateProcess(const TDebugEvent& event) {
    // The process is started before its main thread's record is made, because CreateThread reads
    // the process handle from FProcess.
    FProcess->Start(event.ProcessHandle, event.ProcessId, event.ThreadId, event.ImageBase);
    if (OnCreateProcess)
        OnCreateProcess(this, *FProcess);
    CreateThread(event.ThreadId, event.ThreadHandle, event.ThreadLocalBase);
    // The layer hands out no file handles to close.
}

void TDebugThread::CreateThread(uint32_t threadId, uint64_t threadHandle, uint64_t localBase) {
    auto record = std::make_unique<TDebugThreadInfo>(threadHandle, FProcess->Handle(), threadId,
                                                     localBase, FControl.get());
    TDebugThreadInfo* thread = record.get();
    {
        std::lock_guard<std::mutex> guard(FTablesLock);
        TV_ASSERT(FThreads.count(threadId) == 0);
        // The record is in the table before the listener runs, so lookups made from the listener
        // find it. A thread id seen twice trips the assert.
        FThreads.emplace(threadId, std::move(record));
    }
    if (OnCreateThread)
        OnCreateThread(this, *thread);
}

void TDebugThread::ExitThread(uint32_t threadId, uint32_t exitCode) {
    TDebugThreadInfo* thread = nullptr;
    {
        std::lock_guard<std::mutex> guard(FTablesLock);
        auto it = FThreads.find(threadId);
        TV_ASSERT(it != FThreads.end());
        thread = it->second.get();
    }
    TV_ASSERT(thread->Active());
    thread->Terminate(exitCode);
    // The record is released once its event has been delivered, also when
    // a listener fails.
    struct TRemove {
        TDebugThread* FOwner;
        uint32_t FId;
        ~TRemove() {
            // released is declared before the guard, so it is destroyed after the guard has
            // unlocked: the record is freed outside the lock.
            std::unique_ptr<TDebugThreadInfo> released;
            std::lock_guard<std::mutex> guard(FOwner->FTablesLock);
            auto it = FOwner->FThreads.find(FId);
            if (it != FOwner->FThreads.end()) {
                released = std::move(it->second);
                FOwner->FThreads.erase(it);
            }
        }
    } remove{this, threadId};
    if (OnExitThread)
        OnExitThread(this, *thread);
}

void TDebugThread::ExitProcess(const TDebugEvent& event) {
    // Symbols are cleaned up first. The main thread is then ended through ExitThread, so its
    // listener runs and its record goes before OnExitProcess.
    if (FSymInitialized) {
        FSymInitialized = false;
        FControl->SymCleanup();
    }
    ExitThread(event.ThreadId, event.ExitCode);
    FProcess->Terminate(event.ExitCode);
    if (OnExitProcess)
        OnExitProcess(this, *FProcess);
}

QString TDebugThread::ReadModuleName(const TDebugEvent& event) {
    if (event.ImageName == 0)
        return QString();
    // The debuggee's memory is not trusted: a short read ends the name.
    const QByteArray pointerBytes = FControl->ReadProcessMemory(event.ImageName, 8);
    if (pointerBytes.size() != 8)
        return QString();
    uint64_t pointer = 0;
    std::memcpy(&pointer, pointerBytes.constData(), 8);
    if (pointer == 0)
        return QString();
    if (event.Unicode) {
        QString name;
        // UTF-16 units are read one at a time until a zero, a short read or kMaxModuleName units.
        // For example, "a.dll" followed by a zero gives five characters.
        for (uint64_t at = pointer; name.size() < kMaxModuleName; at += 2) {
            const QByteArray c = FControl->ReadProcessMemory(at, 2);
            if (c.size() != 2)
                break;
            char16_t ch = 0;
            std::memcpy(&ch, c.constData(), 2);
            if (ch == 0)
                break;
            name += QChar(ch);
        }
        return name;
    }
    return QString::fromUtf8(ReadDebuggeeText(*FControl, pointer, kMaxModuleName));
}

void TDebugThread::LoadDll(const TDebugEvent& event) {
    // Type descriptions may now lie where others lay before.
    FProcess->TypeCache().Clear();
    const QString name = ReadModuleName(event);
    if (name.isEmpty())
        return;
    TDebugLibraryInfo* library = nullptr;
    {
        std::lock_guard<std::mutex> guard(FTablesLock);
        if (FLibraries.count(event.BaseOfDll) != 0)
            return;
        auto record = std::make_unique<TDebugLibraryInfo>(name, event.BaseOfDll);
        library = record.get();
        FLibraries.emplace(event.BaseOfDll, std::move(record));
    }
    if (OnLoadDll)
        OnLoadDll(this, *library);
}

void TDebugThread::UnloadDll(const TDebugEvent& event) {
    // An unknown base is ignored. Otherwise the record is marked unloaded before the listener sees
    // it, and the finally-block removes it after the listener, also when the listener throws.
    FProcess->TypeCache().Clear();
    TDebugLibraryInfo* library = nullptr;
    {
        std::lock_guard<std::mutex> guard(FTablesLock);
        auto it = FLibraries.find(event.BaseOfDll);
        if (it == FLibraries.end())
            return;
        library = it->second.get();
    }
    library->Unload();
    const TFinally remove([this, base = event.BaseOfDll] {
        // Freed after the lock is let go.
        std::unique_ptr<TDebugLibraryInfo> released;
        std::lock_guard<std::mutex> guard(FTablesLock);
        auto it = FLibraries.find(base);
        if (it != FLibraries.end()) {
            released = std::move(it->second);
            FLibraries.erase(it);
        }
    });
    if (OnUnloadDll)
        OnUnloadDll(this, *library);
}

void TDebugThread::DebugString(const TDebugEvent& event) {
    if (!OnDebugString)
        return;
    const QString text = FControl->ReadDebugString(event);
    OnDebugString(this, text);
}

void TDebugThread::Rip(const TDebugEvent& event) {
    if (!OnRIP)
        return;
    OnRIP(this, event.RipError, FControl->SystemErrorMessage(event.RipError));
}

uint32_t TDebugThread::Exception(const TDebugEvent& event) {
    const uint32_t code = event.Exception.ExceptionCode;
    // Only the first breakpoint is continued as handled. Later ones go back to the program as not
    // handled.
    if (code == EXCEPTION_BREAKPOINT) {
        if (FFirstBreakPoint) {
            FFirstBreakPoint = false;
            return DBG_CONTINUE;
        }
        return DBG_EXCEPTION_NOT_HANDLED;
    }
    // Language notification codes are continued without a report.
    if (code >= LANGUAGE_NOTIFY_FIRST && code <= LANGUAGE_NOTIFY_LAST)
        return DBG_CONTINUE;
    if (OnDebugException) {
        try {
            ReportException(event);
        } catch (...) {
            // The error is shown and the program goes on as decided: a fault
            // continued as handled would only be raised again, endlessly.
            ShowCurrentError();
        }
    }
    // Every other exception is passed back as not handled, whether or not it was reported, so the
    // program's own handlers see it.
    return DBG_EXCEPTION_NOT_HANDLED;
}

void TDebugThread::ReportException(const TDebugEvent& event) {
    TDebugThreadInfo* thread = nullptr;
    {
        std::lock_guard<std::mutex> guard(FTablesLock);
        auto it = FThreads.find(event.ThreadId);
        TV_ASSERT(it != FThreads.end());
        thread = it->second.get();
    }
    // The symbol handler is set up on the first report. Later reports refresh its module list, so
    // modules loaded since then are known.
    if (!FSymInitialized) {
        FControl->SymInitialize();
        FSymInitialized = true;
    } else {
        FControl->SymRefreshModuleList();
    }
    TV_ASSERT(thread->Active());
    TDebugExInfo info;
    // IgnoresException is passed so that an error it names is collected without its call stack.
    info.CollectErrorInfo(FProcess.get(), thread, event.Exception, IgnoresException);
    OnDebugException(this, info);
}
