#pragma once

// The ticket sender: names and writes the ticket files of the supervised
// clients' errors in the local ticket folder, and a thread of its own that
// uploads them to the application server and deletes them once uploaded.

#include <QDateTime>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class QIODevice;
class TDataSnapClientModule;
class TDSConnection;
class TErrorRiportClient;
class TExceptionInfo;
class TPathHelper;

// Where an upload pass sends the tickets.
class ITicketServer {
public:
    virtual ~ITicketServer() = default;
    // Whether a pass may upload now; asked on the pass's thread before it
    // takes the sender's lock.
    virtual bool CanUpload() = 0;
    // Uploads one ticket; the server receives the name without folder.
    virtual void UpLoadFile(const QString& fileName, QIODevice* source) = 0;
    // The pass is over (also after a failure): releases what it opened.
    virtual void EndPass() {}
    // Called from another thread: ends the upload in progress at once (it
    // fails) and lets no later one begin. May be called again.
    virtual void Abort() {}
};

// The application server behind the module's connection. Each pass that has
// tickets to send opens a connection of its own with the module's address
// and login, so the sender thread never shares the main thread's connection.
class TDataSnapTicketServer : public ITicketServer {
public:
    // MayUpload is asked on the main thread: the owner is logged in and not
    // in the middle of disconnecting.
    TDataSnapTicketServer(TDataSnapClientModule& module, std::function<bool()> mayUpload);
    ~TDataSnapTicketServer() override;

    bool CanUpload() override;
    void UpLoadFile(const QString& fileName, QIODevice* source) override;
    void EndPass() override;
    void Abort() override;

private:
    TDataSnapClientModule& FModule;
    std::function<bool()> FMayUpload;
    // The login of the module's connection as it was when the pass began
    // (taken on the main thread, read on the pass's thread).
    std::mutex FLoginLock;
    QString FHostName;
    uint16_t FPort = 0;
    QString FUser;
    QString FPassword;
    // The pass's own connection; passes run one at a time under the sender's
    // lock. Made and dropped on the pass's thread; FConnectionLock lets
    // Abort reach it from another thread.
    std::unique_ptr<TDSConnection> FConnection;
    std::unique_ptr<TErrorRiportClient> FProxy;
    std::mutex FConnectionLock;
    bool FAborted = false;
};

class TTicketSender : public QThread {
    Q_OBJECT
public:
    static constexpr int DefaultInterval = 10000; // milliseconds between passes

    // The thread starts at once; its first pass follows after one interval.
    // The tickets wait in the local ticket folder of folders.
    TTicketSender(ITicketServer& server, const TPathHelper& folders, int interval = DefaultInterval,
                  QObject* parent = nullptr);
    // Asks the thread to end and waits for it.
    ~TTicketSender() override;

    // Writes a new ticket file for the exception information; answers its
    // full name. The file appears under its final name only when complete.
    QString CreateNewTicketFile(const TExceptionInfo& exInfo);
    // Uploads and deletes the ticket files of the folder; the first failure
    // stops and is raised. The caller holds the sender's lock.
    void SendLocalTicketsToServer();
    // One pass as the thread runs it: nothing when the server may not be
    // reached now; otherwise the upload under the lock, and its failure shown
    // once after the lock is released. Answers whether a pass ran.
    bool UploadPass();
    // Like UploadPass, but the user asked for it: not being logged in is an error.
    void UploadNow();
    // The starter ends: when tickets wait in the folder, the thread makes
    // one more pass at once, and this waits for it (on the main thread,
    // whose events keep flowing) for at most the bound. A pass still
    // running then is stopped (what it has not sent stays for the next
    // start) and the thread ends; failures of this pass are not shown.
    // Waiting calls the callback every few milliseconds. Answers false when
    // the bound ended the pass.
    bool SendBeforeExit(std::chrono::milliseconds bound, const std::function<void()>& waiting = {});
    // Sets the terminate event; a running pass ends first.
    void Terminate();
    bool TerminateRequested() const;

    // The local ticket folder (piClientErrorRiports), with a trailing "/".
    const QString& TicketFolder() const { return FTicketFolder; }
    // The ticket files waiting in the folder ("*.xml").
    int WaitingTickets() const;
    // "tarvolin_hiba_yyyymmdd_hhnnss_zzz.xml" for a local time.
    static QString TicketFileName(const QDateTime& time);

protected:
    void run() override;

private:
    // Takes the lock; the main thread keeps its events flowing while it waits.
    std::unique_lock<std::timed_mutex> Acquire();

    ITicketServer& FServer;
    const QString FTicketFolder;
    const int FInterval;
    mutable std::mutex FEventLock;
    // Wakes the thread: the terminate event, or a pass asked for at once.
    std::condition_variable FTerminateEvent;
    // Tells SendBeforeExit that a pass asked for has ended.
    std::condition_variable FPassEnded;
    bool FTerminated = false;
    // Passes asked for, and the last of them that the thread has served.
    quint64 FRequested = 0;
    quint64 FServed = 0;
    // The starter is ending: failures are no longer shown.
    std::atomic<bool> FEnding{false};
    std::timed_mutex FLock;
};
