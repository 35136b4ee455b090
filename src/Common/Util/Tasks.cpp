/*
 * Implements the tasks and the list that runs them in order. TTasks owns its tasks and asserts
 * that it is idle before Add, Remove or Clear. Execute hands the tasks one by one to ExecuteTask,
 * which records each as FCurrent so that Abort can reach it. Before each task the loop checks
 * FAborted. A task's exception is rethrown when BreakOnError is on or the code is off the main
 * thread, and is reported otherwise. ScaleProgress fits 64-bit progress into the int range a bar
 * holds.
 */
#include "Common/Util/Tasks.h"

#include "Common/Error/CustomException.h"
#include "Platform/Runtime/Finally.h"
#include "Platform/Runtime/Exception.h"
#include "Platform/Runtime/MainThread.h"

#include <algorithm>
#include <limits>

TTask::TTask(const QString& caption) : FCaption(caption) {}

QString TTask::TypeName() const {
    return ClassNameOf(typeid(*this));
}

QString TTask::Caption() const {
    return FCaption.isEmpty() ? TypeName() : FCaption;
}

TMethodTask::TMethodTask(const QString& caption, TProc proc)
    : TTask(caption), FProc(std::move(proc)) {
    TV_ASSERT(FProc != nullptr);
}

void TMethodTask::Execute() {
    FProc();
}

TStartupTask::TStartupTask(ISubProgress* owner, const QString& caption, TProc proc)
    : TMethodTask(caption, std::move(proc)), FOwner(owner) {
    TV_ASSERT(FOwner != nullptr);
}

void TStartupTask::Execute() {
    // The owner gets an empty message and a 0..0 range before the method runs, so the previous
    // task's sub-progress is not left on view.
    DoProgress(QString(), 0, 0, 0);
    FProc();
}

TBarProgress ScaleProgress(qint64 min, qint64 max, qint64 position) {
    if (max < min)
        return {};
    position = std::clamp(position, min, max);
    constexpr qint64 IntMin = std::numeric_limits<int>::min();
    constexpr qint64 IntMax = std::numeric_limits<int>::max();
    if (min >= IntMin && max <= IntMax)
        return {int(min), int(max), int(position)};
    // The span as unsigned: max - min may exceed qint64 itself.
    quint64 span = quint64(max) - quint64(min);
    // The position is already clamped, so done never exceeds span; the unsigned subtraction is
    // exact even when min is negative.
    quint64 done = quint64(position) - quint64(min);
    // Halves span and done together until span fits an int, which keeps their ratio. Example: min
    // 0, max 2^32, position 2^31 gives span 2^31 and then 2^30, done 2^30 and then 2^29, so the
    // bar shows 0..1073741824 at 536870912, still half way.
    while (span > quint64(IntMax)) {
        span >>= 1;
        done >>= 1;
    }
    return {0, int(span), int(done)};
}

void TStartupTask::DoProgress(const QString& message, qint64 min, qint64 max, qint64 position) {
    FOwner->DoSubProgress(message, min, max, position);
}

bool TTasksEnumerator::MoveNext() {
    // The first call moves the index from -1 to 0; it answers false once past the last task, and
    // on an empty list at the first call.
    return ++FIndex < FList.Count();
}

TTask* TTasksEnumerator::Current() const {
    TV_ASSERT(FIndex >= 0 && FIndex < FList.Count());
    return FList.Item(FIndex);
}

TTasks::~TTasks() = default;

TTask* TTasks::Add(std::unique_ptr<TTask> task) {
    TV_ASSERT(!FRunning);
    TV_ASSERT(task != nullptr);
    FTasks.push_back(std::move(task));
    return FTasks.back().get();
}

void TTasks::Remove(TTask* task) {
    TV_ASSERT(!FRunning);
    TV_ASSERT(task != nullptr);
    auto it = std::find_if(FTasks.begin(), FTasks.end(),
                           [task](const std::unique_ptr<TTask>& t) { return t.get() == task; });
    if (it != FTasks.end())
        FTasks.erase(it);
}

void TTasks::Clear() {
    TV_ASSERT(!FRunning);
    FTasks.clear();
}

void TTasks::ExecuteTask(TTask* task) {
    // TFinally empties FCurrent when this method is left, also when the exception is rethrown, so
    // Abort does not reach a finished task.
    const TFinally noCurrent([this] { FCurrent = nullptr; });
    FCurrent = task;
    try {
        task->Execute();
    } catch (...) {
        // The exception goes to the caller when breaking on error or off the main thread. Only on
        // the main thread with BreakOnError off is it reported, and the run then goes on with the
        // next task.
        if (FBreakOnError || !IsMainThread())
            throw;
        if (FCentralHandler)
            FCentralHandler();
        else
            ShowCurrentException();
    }
}

void TTasks::Execute() {
    FAborted = false;
    FRunning = true;
    // The guard resets FRunning on every exit, including an exception thrown out of ExecuteTask,
    // so the list can be changed again afterwards.
    struct RunningGuard {
        bool& ref;
        ~RunningGuard() { ref = false; }
    } guard{FRunning};
    for (size_t i = 0; i < FTasks.size(); ++i) {
        // Checked before each task: the task running when Abort is called is not skipped, and only
        // its own Abort can interrupt it; no later task starts.
        if (FAborted)
            break;
        ExecuteTask(FTasks[i].get());
    }
}

void TTasks::Abort() {
    // The flag is set first, so the loop stops even when no task is current.
    FAborted = true;
    if (FCurrent != nullptr)
        FCurrent->Abort();
}
