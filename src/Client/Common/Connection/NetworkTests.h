#pragma once

// The network tests: six tests of the path to an environment's SSH gateway,
// each run on its own worker thread while the main thread keeps processing
// its messages. Every log line is written on the main thread; the worker
// waits for each.

#include "Common/Util/Tasks.h"
#include "Platform/Net/NetProbe.h"

#include <QThread>

#include <atomic>
#include <exception>
#include <memory>

class TEnvironment;

// The log the tests write to (the window's log). Called on the main thread.
class INetworkTestLog {
public:
    virtual ~INetworkTestLog() = default;
    virtual void AddLine(const QString& line) = 0;
};

// What the tests ask the system, passed in by the window's owner.
struct TNetworkTestContext {
    // The name servers the DNS test asks; empty: the system's.
    QList<TNameServer> NameServers;
    TNetInfoSources Sources;
};

class TNetworkTestThread : public QThread {
    Q_OBJECT
public:
    TNetworkTestThread(const QString& address, quint16 port, INetworkTestLog* lines);
    ~TNetworkTestThread() override;

    // The failure line, one %s for the error's text.
    virtual QString ErrorTemplate() const = 0;
    // Starts the thread, processes messages until it ends; answers whether
    // the test passed. Main thread only.
    bool RunTest();
    // Asks the thread to stop and interrupts what it waits for.
    virtual void Abort();

protected:
    virtual void DoRunTest() = 0;
    void run() override;
    // Writes a log line on the main thread and waits for it.
    void WriteLine(const QString& line);
    bool Terminated() const { return FTerminated; }

    QString FAddress;
    quint16 FPort;
    INetworkTestLog* FLines;
    TNetAbort FAbort;

private:
    std::atomic<bool> FTerminated{false};
    std::exception_ptr FFatal;
};

class TNetworkTestTask : public TTask {
public:
    TNetworkTestTask(const TEnvironment* environment, INetworkTestLog* lines,
                     const TNetworkTestContext& context);
    void Execute() override;
    void Abort() override;
    void Reset() { Successful = false; }
    bool Successful = false;

protected:
    virtual std::unique_ptr<TNetworkTestThread>
    CreateTestThread(const QString& address, quint16 port, INetworkTestLog* lines) = 0;

    const TEnvironment* FEnvironment;
    INetworkTestLog* FLines;
    TNetworkTestContext FContext;
    TNetworkTestThread* FThread = nullptr;
};

// ---- the six tests

class TIPInfoThread : public TNetworkTestThread {
    Q_OBJECT
public:
    TIPInfoThread(const QString& address, quint16 port, INetworkTestLog* lines,
                  TNetInfoSources sources);
    QString ErrorTemplate() const override;

protected:
    void DoRunTest() override;
    TNetInfoSources FSources;
};

class TDNSThread : public TNetworkTestThread {
    Q_OBJECT
public:
    TDNSThread(const QString& address, quint16 port, INetworkTestLog* lines,
               QList<TNameServer> servers);
    QString ErrorTemplate() const override;
    static constexpr int TimeoutMs = 10000;

protected:
    void DoRunTest() override;
    QList<TNameServer> FServers;
};

class TRemoteInfoThread : public TNetworkTestThread {
    Q_OBJECT
public:
    using TNetworkTestThread::TNetworkTestThread;
    QString ErrorTemplate() const override;

protected:
    void DoRunTest() override;
};

class TPortAvaibleThread : public TNetworkTestThread {
    Q_OBJECT
public:
    using TNetworkTestThread::TNetworkTestThread;
    QString ErrorTemplate() const override;
    static constexpr int TimeoutMs = 10000;

protected:
    void DoRunTest() override;
};

class TPingThread : public TNetworkTestThread {
    Q_OBJECT
public:
    using TNetworkTestThread::TNetworkTestThread;
    QString ErrorTemplate() const override;
    static constexpr int TimeoutMs = 10000;
    static constexpr int Count = 10;

protected:
    void DoRunTest() override;
};

class TTraceRouteThread : public TNetworkTestThread {
    Q_OBJECT
public:
    using TNetworkTestThread::TNetworkTestThread;
    QString ErrorTemplate() const override;
    static constexpr int TimeoutMs = 60000;
    static constexpr int HopTimeoutMs = 10000;

protected:
    void DoRunTest() override;
};

// NOLINTBEGIN(bugprone-macro-parentheses): class names cannot be parenthesised.
#define TV_NETWORK_TEST_TASK(Task, Thread)                                                         \
    class Task : public TNetworkTestTask {                                                         \
    public:                                                                                        \
        using TNetworkTestTask::TNetworkTestTask;                                                  \
                                                                                                   \
    protected:                                                                                     \
        std::unique_ptr<TNetworkTestThread> CreateTestThread(const QString& address, quint16 port, \
                                                             INetworkTestLog* lines) override;     \
    }

TV_NETWORK_TEST_TASK(TIPInfoTask, TIPInfoThread);
TV_NETWORK_TEST_TASK(TDNSTask, TDNSThread);
TV_NETWORK_TEST_TASK(TRemoteInfoTask, TRemoteInfoThread);
TV_NETWORK_TEST_TASK(TPortAvaibleTask, TPortAvaibleThread);
TV_NETWORK_TEST_TASK(TPingTask, TPingThread);
TV_NETWORK_TEST_TASK(TTraceRouteTask, TTraceRouteThread);

#undef TV_NETWORK_TEST_TASK
// NOLINTEND(bugprone-macro-parentheses)

// Whether this process can run the ping and the trace route (it may send
// ICMP echo and read the hops' answers).
bool CanRunIcmpTests();
