#include "Client/TarvolinStarter/Error/TicketSender.h"

#include "Client/Common/DataSnap/DataSnapClientModule.h"
#include "Client/Common/Error/Ticket.h"
#include "Common/Config/Config.h"
#include "Common/Error/CustomException.h"
#include "Common/Files/FileUtils.h"
#include "Platform/DataSnap/DSConnection.h"
#include "Platform/Runtime/Finally.h"
#include "Platform/Runtime/MainThread.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryFile>

#include <chrono>

namespace {

const QString kTempPrefix = QStringLiteral(".tarvolin_hiba_");
const QString kTempSuffix = QStringLiteral(".tmp");
// Names tried after the first one when tickets arrive within the same millisecond.
constexpr int kNameAttempts = 100000;

// Ticket files hold the user's screen and system data: readable by the owner only.
void SetOwnerOnly(QFile& file) {
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

[[noreturn]] void RaiseTicketFileError(const QString& title, const QString& format,
                                       const QString& name, const QString& reason) {
    throw ECustom(title, FixArticle(format.arg(name, reason)));
}

} // namespace

// ---- TDataSnapTicketServer

TDataSnapTicketServer::TDataSnapTicketServer(TDataSnapClientModule& module,
                                             std::function<bool()> mayUpload)
    : FModule(module), FMayUpload(std::move(mayUpload)) {}

TDataSnapTicketServer::~TDataSnapTicketServer() {
    EndPass();
}

bool TDataSnapTicketServer::CanUpload() {
    bool can = false;
    RunOnMainThread([this, &can] {
        if (QCoreApplication::closingDown() || (FMayUpload && !FMayUpload()) ||
            !FModule.Connected())
            return;
        const TDSConnection& conn = FModule.SrvConn();
        const std::lock_guard lock(FLoginLock);
        FHostName = conn.HostName;
        FPort = conn.Port;
        FUser = conn.User;
        FPassword = conn.Password;
        can = true;
    });
    return can;
}

void TDataSnapTicketServer::UpLoadFile(const QString& fileName, QIODevice* source) {
    if (!FProxy) {
        if (!FConnection) {
            auto conn = std::make_unique<TDSConnection>();
            {
                const std::lock_guard lock(FLoginLock);
                conn->HostName = FHostName;
                conn->Port = FPort;
                conn->User = FUser;
                conn->Password = FPassword;
            }
            // In place before it opens, so that Abort can stop the opening too.
            const std::lock_guard lock(FConnectionLock);
            FConnection = std::move(conn);
            if (FAborted)
                FConnection->Abort();
        }
        FConnection->Open();
        FProxy = std::make_unique<TErrorRiportClient>();
        FProxy->SetConnection(FConnection.get());
    }
    FProxy->UpLoadFile(fileName, source);
}

void TDataSnapTicketServer::EndPass() {
    if (FProxy) {
        // Closing the session frees whatever the server still holds for it.
        FProxy.reset();
    }
    if (FConnection) {
        FConnection->Close();
        const std::lock_guard lock(FConnectionLock);
        FConnection.reset();
    }
}

void TDataSnapTicketServer::Abort() {
    const std::lock_guard lock(FConnectionLock);
    FAborted = true;
    if (FConnection)
        FConnection->Abort();
}

// ---- TTicketSender

TTicketSender::TTicketSender(ITicketServer& server, const TPathHelper& folders, int interval,
                             QObject* parent)
    : QThread(parent), FServer(server),
      FTicketFolder(folders.GetPath(TPathHelper::piClientErrorRiports)), FInterval(interval) {
    start();
}

TTicketSender::~TTicketSender() {
    Terminate();
    // A pass may be handing an error to the main thread: keep it served.
    if (IsMainThread()) {
        while (!wait(QDeadlineTimer(50)))
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    } else {
        wait();
    }
}

int TTicketSender::WaitingTickets() const {
    return int(QDir(TicketFolder())
                   .entryList({QStringLiteral("*.xml")}, QDir::Files | QDir::NoSymLinks)
                   .size());
}

QString TTicketSender::TicketFileName(const QDateTime& time) {
    return QStringLiteral("tarvolin_hiba_%1.xml")
        .arg(time.toLocalTime().toString(QStringLiteral("yyyyMMdd_HHmmss_zzz")));
}

std::unique_lock<std::timed_mutex> TTicketSender::Acquire() {
    std::unique_lock<std::timed_mutex> lock(FLock, std::defer_lock);
    if (!IsMainThread()) {
        lock.lock();
        return lock;
    }
    while (!lock.try_lock_for(std::chrono::milliseconds(50)))
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    return lock;
}

QString TTicketSender::CreateNewTicketFile(const TExceptionInfo& exInfo) {
    const auto lock = Acquire();
    const QString folder = TicketFolder();
    TFileUtils::CreateDirectory(folder);

    // The ticket is written under a name the uploads never pick up and gets
    // its own name only when complete, so a crash or a full disk never leaves
    // a truncated ticket behind.
    QTemporaryFile temp(folder + kTempPrefix + QStringLiteral("XXXXXX") + kTempSuffix);
    if (!temp.open())
        RaiseTicketFileError(QStringLiteral("A hibajegy nem menthető"),
                             QStringLiteral("A(z) %1 mappában nem hozható létre hibajegy: %2."),
                             QDir::toNativeSeparators(folder), temp.errorString());
    SetOwnerOnly(temp);
    TTicket().SaveToStream(temp, exInfo);
    // Flushed, not synced: the debuggee waits while its ticket is written,
    // and a crash of this process loses nothing that reached the system.
    if (!temp.flush())
        RaiseTicketFileError(QStringLiteral("A hibajegy nem menthető"),
                             QStringLiteral("A(z) %1 mappába nem írható a hibajegy: %2."),
                             QDir::toNativeSeparators(folder), temp.errorString());
    TV_ASSERT(temp.size() > 0);

    // Two tickets within one millisecond: the later one takes the next free
    // millisecond's name, so names still sort in the order of writing.
    QDateTime time = QDateTime::currentDateTime();
    for (int attempt = 0; attempt < kNameAttempts; ++attempt, time = time.addMSecs(1)) {
        QString fileName = folder + TicketFileName(time);
        if (QFileInfo::exists(fileName))
            continue;
        // The rename never replaces a file that appeared meanwhile.
        if (temp.rename(fileName)) {
            temp.setAutoRemove(false);
            return fileName;
        }
        if (!QFileInfo::exists(fileName))
            RaiseTicketFileError(QStringLiteral("A hibajegy nem menthető"),
                                 QStringLiteral("A(z) %1 hibajegy nem hozható létre: %2."),
                                 QDir::toNativeSeparators(fileName), temp.errorString());
    }
    throw ECustom(QStringLiteral("A hibajegy nem menthető"),
                  FixArticle(QStringLiteral("Nincs szabad hibajegy név a(z) %1 mappában.")
                                 .arg(QDir::toNativeSeparators(folder))));
}

void TTicketSender::SendLocalTicketsToServer() {
    const QString folder = TicketFolder();
    QDir dir(folder);
    if (!dir.exists())
        return;
    // Left over by a writer that did not finish; never a whole ticket.
    for (const QString& name :
         dir.entryList({kTempPrefix + QLatin1Char('*') + kTempSuffix}, QDir::Files | QDir::Hidden))
        QFile::remove(dir.filePath(name));

    const QFileInfoList files =
        dir.entryInfoList({QStringLiteral("*.xml")}, QDir::Files | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo& info : files) {
        if (TerminateRequested())
            return;
        // Far bigger than any ticket written here: not ours to send.
        if (info.size() > TTicket::MaxTicketSize)
            continue;
        const QString path = info.filePath();
        {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                RaiseTicketFileError(QStringLiteral("A hibajegy nem küldhető el"),
                                     QStringLiteral("A(z) %1 hibajegy nem nyitható meg: %2."),
                                     QDir::toNativeSeparators(path), file.errorString());
            FServer.UpLoadFile(path, &file);
        }
        // A file that cannot be deleted is simply sent again next time.
        QFile::remove(path);
    }
}

bool TTicketSender::UploadPass() {
    if (TerminateRequested() || !FServer.CanUpload())
        return false;
    std::exception_ptr failure;
    {
        const auto lock = Acquire();
        try {
            SendLocalTicketsToServer();
        } catch (...) {
            failure = std::current_exception();
        }
        try {
            FServer.EndPass();
        } catch (...) {
            // Closing the pass's connection has nothing left to report to the
            // user.
            LogDroppedError("A hibajegy-küldés kapcsolatának lezárása nem sikerült");
        }
    }
    // Shown after the lock is released: the main thread may be waiting for it
    // to write a ticket while it shows this error. Not once the starter is
    // ending: the tickets simply wait for its next start.
    if (failure && !TerminateRequested() && !FEnding) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            ShowException(error);
        } catch (...) {
            LogDroppedError("A hibajegyek küldése nem sikerült");
        }
    }
    return true;
}

void TTicketSender::UploadNow() {
    if (!UploadPass())
        throw EUser(QStringLiteral("A hibajegyek most nem küldhetők el"),
                    QStringLiteral("A hibajegyek küldéséhez kapcsolódni kell az "
                                   "alkalmazásszerverhez. Jelentkezzen be, és próbálja újra."));
}

void TTicketSender::Terminate() {
    {
        const std::lock_guard lock(FEventLock);
        FTerminated = true;
    }
    FTerminateEvent.notify_all();
    requestInterruption();
}

bool TTicketSender::TerminateRequested() const {
    const std::lock_guard lock(FEventLock);
    return FTerminated;
}

bool TTicketSender::SendBeforeExit(std::chrono::milliseconds bound,
                                   const std::function<void()>& waiting) {
    if (!isRunning() || TerminateRequested() || WaitingTickets() == 0)
        return true;
    FEnding = true;
    const QDeadlineTimer deadline(bound);
    quint64 request = 0;
    {
        const std::lock_guard lock(FEventLock);
        request = ++FRequested;
    }
    FTerminateEvent.notify_all();
    // The pass asks the main thread whether it may upload: its events keep
    // flowing while this waits.
    const auto serve = [&waiting] {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        if (waiting)
            waiting();
    };
    for (;;) {
        {
            std::unique_lock lock(FEventLock);
            if (FPassEnded.wait_for(lock, std::chrono::milliseconds(20),
                                    [&] { return FServed >= request; }))
                return true;
        }
        if (deadline.hasExpired())
            break;
        serve();
    }
    // Over the bound: the upload in progress is stopped and the thread ends;
    // the tickets it did not send stay in the folder.
    Terminate();
    do {
        FServer.Abort();
        serve();
    } while (!wait(QDeadlineTimer(20)));
    return false;
}

void TTicketSender::run() {
    for (;;) {
        quint64 serving = 0;
        {
            std::unique_lock lock(FEventLock);
            FTerminateEvent.wait_for(lock, std::chrono::milliseconds(FInterval),
                                     [this] { return FTerminated || FServed < FRequested; });
            if (FTerminated)
                return;
            serving = FRequested;
        }
        try {
            UploadPass();
        } catch (...) {
            // A pass that cannot even begin is tried again next time.
        }
        {
            const std::lock_guard lock(FEventLock);
            FServed = serving;
        }
        FPassEnded.notify_all();
    }
}
