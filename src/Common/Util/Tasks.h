#pragma once

// An ordered list of named steps ("tasks") run one after the other. The
// runners with progress display live in Common/Util/Ui/ProgressTasks.h.

#include <QString>
#include <functional>
#include <memory>
#include <vector>

class TTask {
public:
    explicit TTask(const QString& caption = QString());
    virtual ~TTask() = default;
    TTask(const TTask&) = delete;
    TTask& operator=(const TTask&) = delete;

    // Interrupts the task when it runs something that can be interrupted.
    virtual void Abort() {}
    // Class name of the task ("TMethodTask").
    virtual QString TypeName() const;
    virtual QString Caption() const;
    virtual void Execute() = 0;

protected:
    QString FCaption;
};

// Calls a method.
class TMethodTask : public TTask {
public:
    using TProc = std::function<void()>;
    TMethodTask(const QString& caption, TProc proc);
    void Execute() override;

protected:
    TProc FProc;
};

// A progress range and position as a bar holds them (int): ranges that fit
// pass unchanged; a larger range is shifted down to 0..(max - min) / 2^k, so
// that the position keeps its share of the range. The position is clamped to
// the range; a reversed range answers 0..0.
struct TBarProgress {
    int Min = 0;
    int Max = 0;
    int Position = 0;
    friend bool operator==(const TBarProgress&, const TBarProgress&) = default;
};
TBarProgress ScaleProgress(qint64 min, qint64 max, qint64 position);

// Receives the sub-progress of the task being run (the start-up runner's
// second bar and label).
class ISubProgress {
public:
    virtual ~ISubProgress() = default;
    virtual void ResetSubProgress() = 0;
    // Positions are 64-bit (byte counts of large files); the receiver scales
    // them to its bar with ScaleProgress.
    virtual void DoSubProgress(const QString& message, qint64 min, qint64 max, qint64 position) = 0;
};

// A method task whose runner shows a sub-step message and sub-progress.
class TStartupTask : public TMethodTask {
public:
    TStartupTask(ISubProgress* owner, const QString& caption, TProc proc);
    void Execute() override;
    void DoProgress(const QString& message, qint64 min, qint64 max, qint64 position);

protected:
    ISubProgress* FOwner;
};

class TTasks;

class TTasksEnumerator {
public:
    explicit TTasksEnumerator(const TTasks& list) : FList(list) {}
    bool MoveNext();
    TTask* Current() const;

private:
    const TTasks& FList;
    int FIndex = -1;
};

class TTasks {
public:
    TTasks() = default;
    virtual ~TTasks();
    TTasks(const TTasks&) = delete;
    TTasks& operator=(const TTasks&) = delete;

    // Takes ownership; only while idle.
    TTask* Add(std::unique_ptr<TTask> task);
    template <class T, class... Args> T* AddNew(Args&&... args) {
        auto task = std::make_unique<T>(std::forward<Args>(args)...);
        T* raw = task.get();
        Add(std::move(task));
        return raw;
    }
    // Removes and frees the task; only while idle.
    void Remove(TTask* task);
    void Clear();
    int Count() const { return int(FTasks.size()); }
    TTask* Item(int index) const { return FTasks.at(size_t(index)).get(); }
    TTasksEnumerator GetEnumerator() const { return TTasksEnumerator(*this); }

    virtual void ExecuteTask(TTask* task);
    virtual void Execute();
    virtual void Abort();

    bool Running() const { return FRunning; }
    bool Aborted() const { return FAborted; }
    TTask* Current() const { return FCurrent; }
    bool BreakOnError() const { return FBreakOnError; }
    void SetBreakOnError(bool value) { FBreakOnError = value; }

    // Handler of exceptions of tasks that do not break the run (main thread,
    // BreakOnError off); by default ShowCurrentException.
    void SetCentralExceptionHandler(std::function<void()> handler) {
        FCentralHandler = std::move(handler);
    }

protected:
    std::function<void()> FCentralHandler;
    std::vector<std::unique_ptr<TTask>> FTasks;
    bool FRunning = false;
    bool FAborted = false;
    TTask* FCurrent = nullptr;
    bool FBreakOnError = true;
};
