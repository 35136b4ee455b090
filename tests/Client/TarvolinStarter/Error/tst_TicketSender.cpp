// ctest-label: unit
// ctest-timeout: 120
// The ticket sender: complete ticket files under names that sort in the
// order of writing, and upload passes that send, delete, keep what failed and
// show one error per pass.
#include "Client/Common/Error/Ticket.h"
#include "Client/TarvolinStarter/Error/TicketSender.h"
#include "Common/Config/Config.h"
#include "Platform/Runtime/MainThread.h"
#include "Support/FakeSystemFacts.h"
#include "Support/ProgramPresenters.h"
#include "Support/RecordingPresenter.h"
#include "Support/TempAppData.h"
#include "Support/TicketFixtures.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kNeverByItself = 3600 * 1000;

class TFakeTicketServer : public ITicketServer {
public:
    std::atomic<bool> Reachable{true};
    std::atomic<int> Passes{0};
    std::atomic<int> EndedPasses{0};
    // Refused: every upload, or the one of that name.
    std::atomic<bool> RefuseAll{false};
    void SetRefusedName(const QString& name) {
        const std::lock_guard lock(FLock);
        FRefusedName = name;
    }

    bool CanUpload() override {
        if (!Reachable)
            return false;
        ++Passes;
        return true;
    }
    void UpLoadFile(const QString& fileName, QIODevice* source) override {
        if (IsMainThread())
            ++MainThreadUploads;
        // A server that does not answer: the upload waits until it is stopped.
        while (Hang && !Aborted)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (Aborted)
            throw ECustom(QStringLiteral("Feltöltés"), QStringLiteral("Megszakítva."));
        const QString name = QFileInfo(fileName).fileName();
        const std::lock_guard lock(FLock);
        if (RefuseAll || name == FRefusedName)
            throw ECustom(QStringLiteral("Feltöltés"),
                          QStringLiteral("A(z) \"%1\" fájl nem menthető.").arg(name));
        FReceived.insert(name, source->readAll());
    }
    void EndPass() override { ++EndedPasses; }
    void Abort() override { Aborted = true; }
    std::atomic<bool> Hang{false};
    std::atomic<bool> Aborted{false};
    std::atomic<int> MainThreadUploads{0};
    QMap<QString, QByteArray> Received() const {
        const std::lock_guard lock(FLock);
        return FReceived;
    }

private:
    mutable std::mutex FLock;
    QString FRefusedName;
    QMap<QString, QByteArray> FReceived;
};

// Stops a writer in the middle of a ticket: tells the pipe, then waits forever.
class TStallingSysInfo : public TSysInfoModule {
public:
    explicit TStallingSysInfo(int fd) : FFd(fd) {}
    void GatherTextInfo(QStringList&, bool) override {
        const char c = 'x';
        [[maybe_unused]] const auto written = ::write(FFd, &c, 1);
        for (;;)
            ::pause();
    }

private:
    int FFd;
};

TFixedExInfo* NewInfo(const QString& className, int callStackLines = 1) {
    QStringList stack;
    for (int i = 0; i < callStackLines; ++i)
        stack << QStringLiteral("%1: MainWindow (%1): TMainWindow.SaveClick").arg(i + 1);
    return new TFixedExInfo(className, QString(), QStringLiteral("Hiba történt."), stack,
                            QDateTime::currentDateTime());
}

// Reads the ticket file as the ticket viewer does.
void ReadTicket(const QString& fileName, TTicket& ticket) {
    QFile file(fileName);
    QVERIFY(file.open(QIODevice::ReadOnly));
    ticket.LoadFromStream(file);
}

} // namespace

class TestTicketSender : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TTempAppData> FData;
    std::unique_ptr<TInjectedSysInfo> FSysInfo;
    TRecordingPresenter& FPresenter = ProgramExceptionPresenter<TRecordingPresenter>();

    QString TicketFolder() const {
        return FData->Folders().GetPath(TPathHelper::piClientErrorRiports);
    }
    QStringList Tickets() const {
        return QDir(TicketFolder()).entryList({QStringLiteral("*.xml")}, QDir::Files, QDir::Name);
    }
    QStringList AllEntries() const {
        return QDir(TicketFolder())
            .entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }

    QString Write(TTicketSender& sender, const QString& className) {
        const std::unique_ptr<TFixedExInfo> info(NewInfo(className));
        return sender.CreateNewTicketFile(*info);
    }

private slots:
    void init() {
        FData = std::make_unique<TTempAppData>();
        FSysInfo = std::make_unique<TInjectedSysInfo>(QStringList{QStringLiteral("Gép=teszt")});
        FPresenter.FShown.clear();
    }
    void cleanup() {
        FSysInfo.reset();
        FData.reset();
    }

    // Complete files under their names, readable by the owner only, and
    // nothing else left in the folder.
    void writesCompleteTicketFiles() {
        TFakeTicketServer server;
        TTicketSender sender(server, FData->Folders(), kNeverByItself);
        const QString fileName = Write(sender, QStringLiteral("EElso"));
        QCOMPARE(QFileInfo(fileName).path() + QLatin1Char('/'), sender.TicketFolder());
        QCOMPARE(sender.TicketFolder(),
                 FData->Folders().GetPath(TPathHelper::piLocalAppData) + QStringLiteral("Errors/"));
        static const QRegularExpression pattern(
            QStringLiteral("^tarvolin_hiba_\\d{8}_\\d{6}_\\d{3}\\.xml$"));
        QVERIFY2(pattern.match(QFileInfo(fileName).fileName()).hasMatch(), qPrintable(fileName));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(fileName).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
        QCOMPARE(AllEntries(), QStringList{QFileInfo(fileName).fileName()});
        TTicket ticket;
        ReadTicket(fileName, ticket);
        QVERIFY(ticket.Loaded());
        QCOMPARE(ticket.ErrorClass(), QStringLiteral("EElso"));
        QCOMPARE(ticket.SysInfo(), QStringList{QStringLiteral("Gép=teszt")});
    }

    // A name already taken (two tickets in one millisecond) moves the new
    // ticket to the next free millisecond: nothing is overwritten and the
    // names still sort in the order of writing.
    void takesTheNextFreeMillisecond() {
        TFakeTicketServer server;
        TTicketSender sender(server, FData->Folders(), kNeverByItself);
        QDir().mkpath(TicketFolder());
        const QDateTime start = QDateTime::currentDateTime();
        QStringList taken;
        for (int ms = 0; ms < 500; ++ms) {
            const QString name = TTicketSender::TicketFileName(start.addMSecs(ms));
            QFile f(TicketFolder() + name);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::NewOnly));
            taken << name;
        }
        const QString first = QFileInfo(Write(sender, QStringLiteral("E1"))).fileName();
        const QString second = QFileInfo(Write(sender, QStringLiteral("E2"))).fileName();
        QVERIFY(!taken.contains(first));
        QVERIFY2(first > taken.last(), qPrintable(first));
        QVERIFY2(second > first, qPrintable(second));
        for (const QString& name : taken)
            QCOMPARE(QFileInfo(TicketFolder() + name).size(), 0);
        QCOMPARE(Tickets().size(), 502);
    }

    // A section of the system information that cannot be gathered does not
    // cost the ticket: it is written with every other section, and the
    // failed one names itself.
    void failingSysInfoSectionKeepsTheTicket() {
        FSysInfo.reset();
        auto facts = std::make_unique<TFakeSystemFacts>();
        facts->CapsFail = true;
        TSysInfoModule sysInfo(std::move(facts));
        TFakeTicketServer server;
        TTicketSender sender(server, FData->Folders(), kNeverByItself);
        const QString fileName = Write(sender, QStringLiteral("EJogok"));
        TTicket ticket;
        ReadTicket(fileName, ticket);
        QVERIFY(ticket.Loaded());
        QCOMPARE(ticket.ErrorClass(), QStringLiteral("EJogok"));
        const QStringList lines = ticket.SysInfo();
        const qsizetype title = lines.indexOf(QStringLiteral("Lokális Windows jogosultságok"));
        QVERIFY(title > 0);
        QVERIFY2(lines.value(title + 2).startsWith(
                     QStringLiteral("Hiba=A Lokális Windows jogosultságok szakasz nem gyűjthető "
                                    "össze: ")),
                 qPrintable(lines.value(title + 2)));
        QCOMPARE(lines.value(title + 3), QString(80, QLatin1Char('-')));
        QCOMPARE(lines.value(title + 4), QStringLiteral("Telepített Office csomagok"));
        QCOMPARE(lines.first(), QStringLiteral("Program"));
        QCOMPARE(lines.filter(QStringLiteral("Hiba=")).size(), 1);
    }

    // One pass sends every ticket as it is on disk and deletes it; a writer's
    // leftover is removed; the pass's connection is released.
    void passSendsAndDeletes() {
        TFakeTicketServer server;
        TTicketSender sender(server, FData->Folders(), kNeverByItself);
        QMap<QString, QByteArray> written;
        for (const QString& cls :
             {QStringLiteral("E1"), QStringLiteral("E2"), QStringLiteral("E3")}) {
            const QString fileName = Write(sender, cls);
            written.insert(QFileInfo(fileName).fileName(), ReadWholeFile(fileName));
        }
        WriteWholeFile(TicketFolder() + QStringLiteral(".tarvolin_hiba_Ab12Cd.tmp"),
                       "<TarvolinError><Error");
        QVERIFY(sender.UploadPass());
        QCOMPARE(server.Received(), written);
        QVERIFY(AllEntries().isEmpty());
        QCOMPARE(server.EndedPasses.load(), 1);
        QVERIFY(FPresenter.FShown.isEmpty());
    }

    // Only the folder's own ticket files go: no links to files elsewhere,
    // nothing bigger than a ticket can be.
    void sendsOnlyTicketFiles() {
        TFakeTicketServer server;
        TTicketSender sender(server, FData->Folders(), kNeverByItself);
        const QString ticket = QFileInfo(Write(sender, QStringLiteral("E1"))).fileName();
        const QString folder = TicketFolder();
        QTemporaryDir elsewhere;
        WriteWholeFile(elsewhere.filePath(QStringLiteral("titok.txt")), "titok");
        QVERIFY(QFile::link(elsewhere.filePath(QStringLiteral("titok.txt")),
                            folder + QStringLiteral("tarvolin_hiba_link.xml")));
        QFile huge(folder + QStringLiteral("tarvolin_hiba_nagy.xml"));
        QVERIFY(huge.open(QIODevice::WriteOnly));
        QVERIFY(huge.resize(TTicket::MaxTicketSize + 1));
        huge.close();
        QVERIFY(sender.UploadPass());
        QCOMPARE(server.Received().keys(), QStringList{ticket});
        QCOMPARE(Tickets(), QStringList({QStringLiteral("tarvolin_hiba_link.xml"),
                                         QStringLiteral("tarvolin_hiba_nagy.xml")}));
        QVERIFY(FPresenter.FShown.isEmpty());
    }

    // Not logged in: nothing is sent, the tickets wait; asking for a pass by
    // hand says why it cannot run.
    void waitsWhileNotConnected() {
        TFakeTicketServer server;
        server.Reachable = false;
        TTicketSender sender(server, FData->Folders(), kNeverByItself);
        Write(sender, QStringLiteral("E1"));
        Write(sender, QStringLiteral("E2"));
        QVERIFY(!sender.UploadPass());
        QVERIFY_THROWS_EXCEPTION(EUser, sender.UploadNow());
        QCOMPARE(Tickets().size(), 2);
        QVERIFY(server.Received().isEmpty());
        server.Reachable = true;
        sender.UploadNow();
        QVERIFY(Tickets().isEmpty());
        QCOMPARE(server.Received().size(), 2);
    }

    // A refused upload: one error for the pass, the refused ticket and those
    // after it stay for the next pass, which shows its own error.
    void refusedUploadKeepsTheFiles() {
        TFakeTicketServer server;
        TTicketSender sender(server, FData->Folders(), kNeverByItself);
        const QString first = QFileInfo(Write(sender, QStringLiteral("E1"))).fileName();
        const QString second = QFileInfo(Write(sender, QStringLiteral("E2"))).fileName();
        const QString third = QFileInfo(Write(sender, QStringLiteral("E3"))).fileName();
        server.SetRefusedName(second);
        QVERIFY(sender.UploadPass());
        QCOMPARE(FPresenter.FShown.size(), 1);
        QVERIFY(FPresenter.FShown.first().contains(second));
        QCOMPARE(server.Received().keys(), QStringList{first});
        QCOMPARE(Tickets(), QStringList({second, third}));
        QVERIFY(sender.UploadPass());
        QCOMPARE(FPresenter.FShown.size(), 2);
        QCOMPARE(Tickets(), QStringList({second, third}));
        server.SetRefusedName(QString());
        QVERIFY(sender.UploadPass());
        QVERIFY(Tickets().isEmpty());
        QCOMPARE(FPresenter.FShown.size(), 2);
    }

    // The thread runs passes by itself, shows their errors on the main thread,
    // and ends when asked.
    void threadUploadsUntilTerminated() {
        TFakeTicketServer server;
        server.RefuseAll = true;
        TTicketSender sender(server, FData->Folders(), 50);
        const QString refused = QFileInfo(Write(sender, QStringLiteral("E1"))).fileName();
        QTRY_VERIFY_WITH_TIMEOUT(FPresenter.FShown.size() >= 1, 20000);
        QCOMPARE(Tickets(), QStringList{refused});
        server.RefuseAll = false;
        QTRY_VERIFY_WITH_TIMEOUT(Tickets().isEmpty(), 20000);
        QCOMPARE(server.Received().keys(), QStringList{refused});
        sender.Terminate();
        QVERIFY(sender.wait(20000));
        const int passes = server.Passes;
        Write(sender, QStringLiteral("E2"));
        QCOMPARE(server.Passes.load(), passes);
        QCOMPARE(Tickets().size(), 1);
    }

    // The starter ends: the waiting tickets go at once, on the sender's
    // thread, while the caller waits; nothing waiting, no pass at all.
    void sendBeforeExitUploadsAtOnce() {
        TFakeTicketServer server;
        TTicketSender sender(server, FData->Folders(), kNeverByItself);
        QVERIFY(sender.SendBeforeExit(std::chrono::seconds(30)));
        QCOMPARE(server.Passes.load(), 0);

        const QString first = QFileInfo(Write(sender, QStringLiteral("E1"))).fileName();
        const QString second = QFileInfo(Write(sender, QStringLiteral("E2"))).fileName();
        QCOMPARE(sender.WaitingTickets(), 2);
        QVERIFY(sender.SendBeforeExit(std::chrono::seconds(30)));
        QCOMPARE(server.Received().keys(), QStringList({first, second}));
        QCOMPARE(sender.WaitingTickets(), 0);
        QCOMPARE(server.MainThreadUploads.load(), 0);
        QCOMPARE(server.Passes.load(), 1);
        QVERIFY(!server.Aborted);
        QVERIFY(FPresenter.FShown.isEmpty());
    }

    // What cannot be sent on the way out stays for the next start, and
    // nobody is shown an error: a server that does not answer is given up
    // with the bound (the upload is stopped and the thread has ended), one
    // that refuses ends the pass at once.
    void sendBeforeExitKeepsWhatItCannotSend_data() {
        QTest::addColumn<bool>("silent");
        QTest::newRow("server does not answer") << true;
        QTest::newRow("server refuses") << false;
    }
    void sendBeforeExitKeepsWhatItCannotSend() {
        QFETCH(bool, silent);
        TFakeTicketServer server;
        server.Hang = silent;
        server.RefuseAll = !silent;
        TTicketSender sender(server, FData->Folders(), kNeverByItself);
        const QString ticket = QFileInfo(Write(sender, QStringLiteral("E1"))).fileName();
        QElapsedTimer timer;
        timer.start();
        int calls = 0;
        const bool inTime =
            sender.SendBeforeExit(std::chrono::milliseconds(700), [&calls] { ++calls; });
        const qint64 elapsed = timer.elapsed();
        QCOMPARE(inTime, !silent);
        QCOMPARE(server.Aborted.load(), silent);
        if (silent) {
            QVERIFY2(elapsed >= 700 && elapsed < 5000, qPrintable(QString::number(elapsed)));
            QVERIFY(sender.isFinished());
            QVERIFY(calls > 0);
        }
        QCOMPARE(server.Passes.load(), 1);
        QCOMPARE(Tickets(), QStringList{ticket});
        QVERIFY(server.Received().isEmpty());
        QCoreApplication::processEvents();
        QVERIFY(FPresenter.FShown.isEmpty());
    }

    // A writer killed in the middle of a ticket leaves no "*.xml" behind, and
    // the next pass sends nothing.
    void killedWriterLeavesNoTicket() {
        QDir().mkpath(TicketFolder());
        int fds[2];
        QCOMPARE(::pipe(fds), 0);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            ::close(fds[0]);
            TStallingSysInfo stalling(fds[1]);
            TFakeTicketServer server;
            TTicketSender sender(server, FData->Folders(), kNeverByItself);
            const std::unique_ptr<TFixedExInfo> info(NewInfo(QStringLiteral("ENagy"), 20000));
            sender.CreateNewTicketFile(*info);
            ::_exit(0);
        }
        ::close(fds[1]);
        pollfd pfd{fds[0], POLLIN, 0};
        const int ready = ::poll(&pfd, 1, 30000);
        char c = 0;
        const bool stalled = ready == 1 && ::read(fds[0], &c, 1) == 1;
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(fds[0]);
        QVERIFY(stalled);
        QVERIFY(WIFSIGNALED(status));
        QVERIFY(Tickets().isEmpty());

        TFakeTicketServer server;
        TTicketSender sender(server, FData->Folders(), kNeverByItself);
        QVERIFY(sender.UploadPass());
        QVERIFY(server.Received().isEmpty());
        QVERIFY(AllEntries().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestTicketSender)
#include "tst_TicketSender.moc"
