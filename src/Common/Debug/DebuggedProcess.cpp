/*
 * Wraps one TDebugThread for the rest of the program. The constructor creates the thread and
 * attaches a handler to each of its events; each handler writes a log line on the debug thread,
 * then passes the event on through HandOver when this object's own handler is set. HandOver blocks
 * the debug thread until the main thread has run the work, so the program stays stopped while the
 * handlers run. THandOver holds the one request being waited on, so that Close can cancel it and
 * refuse new ones. The window helpers look for windows only while the program's main thread is
 * known.
 */
#include "Common/Debug/DebuggedProcess.h"

#include "Common/Util/StrUtilsEx.h"
#include "Platform/Runtime/Finally.h"
#include "Platform/Runtime/MainThread.h"

#include <condition_variable>
#include <cstdio>

struct TDebuggedProcess::THandOver {
    // One posted piece of work, shared by the waiting debug thread and the closure posted to the
    // main thread, so it stays alive whichever of the two lets go last. FFinished is set once the
    // work has run, FCancelled is set by Close, and FFailure carries the work's exception back to
    // the waiter.
    struct TRequest {
        std::mutex FLock;
        std::condition_variable FDone;
        bool FFinished = false;
        bool FCancelled = false;
        std::function<void()> FWork;
        std::exception_ptr FFailure;
    };
    std::mutex FLock;
    bool FClosing = false;
    // The request the debug thread is waiting on right now, or none; HandOver clears it once its
    // wait ends.
    std::shared_ptr<TRequest> FPending;

    // FClosing is set under the same lock that HandOver takes to register a request, so no request
    // can be registered after this call. A request already pending is marked cancelled and its
    // waiter is woken; the posted closure then skips the work.
    void Close() {
        std::lock_guard<std::mutex> guard(FLock);
        FClosing = true;
        if (FPending) {
            std::lock_guard<std::mutex> requestGuard(FPending->FLock);
            FPending->FCancelled = true;
            FPending->FDone.notify_all();
        }
    }
};

TDebuggedProcess::TDebuggedProcess(const QString& fileName, const TProcessControlFactory& controls)
    : FFileName(fileName), FHandOver(std::make_shared<THandOver>()) {
    TV_ASSERT(!fileName.isEmpty());
    // Throws EDebugThread when the file is missing. The thread starts suspended, so the handlers
    // below are attached before any event can be raised.
    FThread = std::make_unique<TDebugThread>(fileName, controls);
    AttachHandlers();
}

TDebuggedProcess::~TDebuggedProcess() {
    // The debug thread may be waiting for the main thread (this one) right
    // now: its pending hand-over is dropped and no new one is made, then the
    // program is ended and the thread runs to its end without us.
    FHandOver->Close();
    // A thread that was never started also reports not finished; QThread::wait returns at once for
    // it. Because the hand-overs are closed, the thread cannot block on this thread while it runs
    // to its end.
    if (!FThread->isFinished()) {
        FThread->RequestClose();
        FThread->wait();
    }
    // Read only after the thread has stopped. A std::exception is shown to the user; anything else
    // gets only a fixed log message.
    if (const std::exception_ptr fatal = FThread->FatalException()) {
        try {
            std::rethrow_exception(fatal);
        } catch (const std::exception& e) {
            ShowException(e);
        } catch (...) {
            LogDroppedError("A hibakereső szál ismeretlen hibával állt le");
        }
    }
}

void TDebuggedProcess::Start() {
    if (FStarted)
        return;
    FStarted = true;
    FThread->start();
}

void TDebuggedProcess::Terminate() {
    FThread->TerminateProcess();
}

// This is the same Close the destructor uses. The log lines are written before HandOver is
// reached, so logging goes on.
void TDebuggedProcess::CloseHandlers() {
    FHandOver->Close();
}

void TDebuggedProcess::AddLine(const QString& line) {
    // AddLine runs on the debug thread and the lists are read from the main thread, so both sides
    // take this lock.
    std::lock_guard<std::mutex> guard(FDebugLinesLock);
    FDebugLines.append(line);
}

void TDebuggedProcess::GetDebugLines(QStringList& lines) const {
    std::lock_guard<std::mutex> guard(FDebugLinesLock);
    // The caller's list is replaced, not extended, with a copy taken under the lock.
    lines.clear();
    lines.append(FDebugLines);
}

QStringList TDebuggedProcess::DebugLines() const {
    QStringList lines;
    GetDebugLines(lines);
    return lines;
}

void TDebuggedProcess::HandOver(const std::function<void()>& work) {
    {
        // Checked before the inline case as well, so once closing the work is not even run here.
        std::lock_guard<std::mutex> guard(FHandOver->FLock);
        if (FHandOver->FClosing)
            return;
    }
    // Without an application object (or on the main thread itself) the work
    // runs here.
    if (IsMainThread()) {
        // Posting and then waiting here would make the main thread wait for itself.
        work();
        return;
    }
    auto request = std::make_shared<THandOver::TRequest>();
    // The work may hold references into the caller's frame; that is why this call waits for it,
    // and why a cancelled request's work is never run.
    request->FWork = work;
    {
        std::lock_guard<std::mutex> guard(FHandOver->FLock);
        // Checked again under the lock that stores FPending. Either Close sees this request and
        // cancels it, or this call sees FClosing and returns.
        if (FHandOver->FClosing)
            return;
        FHandOver->FPending = request;
    }
    // The closure checks for cancellation before it runs the work. Any exception is kept in
    // FFailure, not thrown on the main thread, and FFinished is set under the lock before waiters
    // are notified.
    PostToMainThread([request] {
        {
            std::lock_guard<std::mutex> guard(request->FLock);
            if (request->FCancelled)
                return;
        }
        try {
            request->FWork();
        } catch (...) {
            request->FFailure = std::current_exception();
        }
        std::lock_guard<std::mutex> guard(request->FLock);
        request->FFinished = true;
        request->FDone.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(request->FLock);
        // The predicate also covers a notify that comes before the wait starts, and spurious
        // wake-ups.
        request->FDone.wait(lock, [&] { return request->FFinished || request->FCancelled; });
    }
    {
        std::lock_guard<std::mutex> guard(FHandOver->FLock);
        // Only this request is cleared; a newer one must not be dropped.
        if (FHandOver->FPending == request)
            FHandOver->FPending.reset();
    }
    // A handler's failure on the main thread is thrown again here, on the debug thread, to the
    // code that raised the event.
    if (request->FFailure)
        std::rethrow_exception(request->FFailure);
}

// Every handler captures this. The destructor waits for an unfinished thread, so the object
// outlives every call.
void TDebuggedProcess::AttachHandlers() {
    TDebugThread& t = *FThread;
    t.OnCreateProcess = [this](TDebugThread*, TDebugProcessInfo& process) {
        AddLine(Format(QStringLiteral("Program %d elindul"), {process.Id()}));
        if (OnCreateProcess)
            HandOver([&] { OnCreateProcess(this, process); });
    };
    t.OnCreateThread = [this](TDebugThread*, TDebugThreadInfo& thread) {
        AddLine(Format(QStringLiteral("Szál %d elindul"), {thread.Id()}));
        if (OnCreateThread)
            HandOver([&] { OnCreateThread(this, thread); });
    };
    t.OnDebugException = [this](TDebugThread*, TDebugExInfo& debugEx) {
        // Only exceptions for which IsExternal holds are logged, but every exception is still
        // passed on to OnException.
        if (debugEx.IsExternal())
            AddLine(Format(QStringLiteral("Hiba: %s"), {debugEx.OrigMessage()}));
        if (OnException)
            HandOver([&] { OnException(this, debugEx); });
    };
    // Runs directly on the debug thread, without a hand-over. With no test set, nothing counts as
    // ignored.
    t.IgnoresException = [this](const QString& className, const QString& message) {
        return IgnoresException && IgnoresException(className, message);
    };
    t.OnDebugString = [this](TDebugThread*, const QString& message) {
        AddLine(Format(QStringLiteral("Debug üzenet: %s"), {message}));
        if (OnDebugString)
            HandOver([&] { OnDebugString(this, message); });
    };
    t.OnExitProcess = [this](TDebugThread*, TDebugProcessInfo& process) {
        AddLine(Format(QStringLiteral("Program %d leáll"), {process.Id()}));
        if (OnExitProcess)
            HandOver([&] { OnExitProcess(this, process); });
    };
    t.OnExitThread = [this](TDebugThread*, TDebugThreadInfo& thread) {
        AddLine(Format(QStringLiteral("Szál %d leáll"), {thread.Id()}));
        if (OnExitThread)
            HandOver([&] { OnExitThread(this, thread); });
    };
    t.OnLoadDll = [this](TDebugThread*, TDebugLibraryInfo& library) {
        AddLine(Format(QStringLiteral("Modul %s betöltve"), {library.FileName()}));
        if (OnLoadDll)
            HandOver([&] { OnLoadDll(this, library); });
    };
    t.OnRIP = [this](TDebugThread*, uint32_t errorCode, const QString& errorMessage) {
        AddLine(Format(QStringLiteral("RIP: %s"), {errorMessage}));
        if (OnRIP)
            HandOver([&] { OnRIP(this, errorCode, errorMessage); });
    };
    t.OnUnloadDll = [this](TDebugThread*, TDebugLibraryInfo& library) {
        AddLine(Format(QStringLiteral("Modul %s felszabadult"), {library.FileName()}));
        if (OnUnloadDll)
            HandOver([&] { OnUnloadDll(this, library); });
    };
    t.OnShowError = [this](const std::exception& error) {
        // Set only if the work actually ran. When hand-overs are closed or the request is
        // cancelled, the error goes to stderr instead.
        bool shown = false;
        HandOver([&] {
            shown = true;
            ShowException(error);
        });
        if (!shown)
            std::fprintf(stderr, "%s\n", error.what());
    };
}

bool TDebuggedProcess::IsRunning() const {
    // A thread that has not been started is not finished either, so it counts as running before
    // Start.
    return !FThread->isFinished();
}

uint32_t TDebuggedProcess::Id() const {
    return IsRunning() ? ProcessInfo().Id() : 0;
}

TDebugThreadInfo* TDebuggedProcess::MainThread() const {
    // Uses the locked lookup and may return null when the main thread is unknown or has exited.
    return FThread->FindThread(ProcessInfo().MainThreadId());
}

bool TDebuggedProcess::HasMainThread() const {
    // Only the table lookup is needed here: it is locked, so the main
    // thread may ask while the debug thread changes the table.
    return IsRunning() && ProcessInfo().MainThreadId() != 0 &&
           FThread->HasThread(ProcessInfo().MainThreadId());
}

void TDebuggedProcess::RefreshTopWindow() {
    // Reset first, so a stopped program, or one with no known main thread, answers 0.
    FTopWindow = 0;
    if (HasMainThread())
        FTopWindow = FindProcessTopWindow(ProcessInfo().Id());
}

TWindowHandle TDebuggedProcess::TopWindow() {
    RefreshTopWindow();
    return FTopWindow;
}

void TDebuggedProcess::SetForegroundWindow() {
    RefreshTopWindow();
    TWindowHandle window = FTopWindow;
    // A minimised program is brought back too: it has no visible window,
    // but the window manager keeps its iconified one.
    if (window == 0 && HasMainThread())
        window = FindProcessIconicWindow(ProcessInfo().Id());
    if (window != 0)
        BringWindowToFront(window);
}

bool TDebuggedProcess::TakeScreenShot(QImage& image) {
    const TWindowHandle window = TopWindow();
    if (window == 0) {
        // With no top window the image is reset to a null image, not left as it was.
        image = QImage();
        return false;
    }
    return GrabWindowClientArea(window, image);
}
