// ctest-label: integration
// ctest-timeout: 180
// Ticket uploads to an application server of the reference environment that
// the test starts and stops itself: tickets wait while it is away, one pass
// sends them all once the module is connected, a refused upload keeps them.
#include "Client/Common/DataSnap/DataSnapClientModule.h"
#include "Client/TarvolinStarter/Error/TicketSender.h"
#include "Common/Environments/Environments.h"
#include "Support/ProgramPresenters.h"
#include "Support/RecordingPresenter.h"
#include "Support/RefEnv.h"
#include "Support/TempAppData.h"
#include "Support/TicketFixtures.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <mutex>

namespace {

// 3600 × 1000 = 3,600,000, an hour if the sender counts in milliseconds; the refused-upload test
// passes it where the first test passes 200, then drives each pass itself with UploadPass and
// checks the counts after each one.
constexpr int kNeverByItself = 3600 * 1000;

// The module's ticket server, with a record of what each pass uploaded.
class TRecordingTicketServer : public ITicketServer {
public:
    // Wraps the real ticket server and forwards every call to it, keeping counts that the test
    // reads from its own thread while the sender's passes update them.
    explicit TRecordingTicketServer(ITicketServer& inner) : FInner(inner) {}
    bool CanUpload() override {
        // Counts every ask, refused ones too; the first test uses this to know that passes ran
        // while the server was away.
        ++FAsked;
        const bool can = FInner.CanUpload();
        if (can) {
            const std::lock_guard lock(FLock);
            // A new per-pass counter opens only when the inner server allows the pass, so refused
            // passes leave no entry.
            FUploadsPerPass << 0;
        }
        return can;
    }
    void UpLoadFile(const QString& fileName, QIODevice* source) override {
        // The upload is counted after the inner call returns, so an upload that throws is not
        // counted; a CanUpload returning true must come first, since last() needs an entry.
        FInner.UpLoadFile(fileName, source);
        const std::lock_guard lock(FLock);
        ++FUploadsPerPass.last();
    }
    void EndPass() override { FInner.EndPass(); }
    int Asked() const { return FAsked; }
    // Uploads of the passes that uploaded anything.
    QList<int> UploadingPasses() const {
        const std::lock_guard lock(FLock);
        QList<int> result;
        for (int n : FUploadsPerPass)
            if (n > 0)
                result << n;
        return result;
    }

private:
    ITicketServer& FInner;
    std::atomic<int> FAsked{0};
    mutable std::mutex FLock;
    QList<int> FUploadsPerPass;
};

// Listening on port 0 lets the system pick a free port; the probe closes when it leaves scope, so
// the server can bind the same number.
quint16 FreePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// A connection accepted within 200 ms means something listens on the port.
bool Listening(quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(200);
}

// Sorted by name so the list lines up with the keys of a QMap, which come out in key order.
QStringList LocalTickets(const TTicketSender& sender) {
    return QDir(sender.TicketFolder())
        .entryList({QStringLiteral("*.xml")}, QDir::Files, QDir::Name);
}

} // namespace

class TestTicketUploadRefEnv : public QObject {
    Q_OBJECT

private:
    TRefEnv Env;
    TRecordingPresenter& FPresenter = ProgramExceptionPresenter<TRecordingPresenter>();
    std::unique_ptr<TTempAppData> FData;
    std::unique_ptr<TInjectedSysInfo> FSysInfo;
    // Passed to the server as its data folder; uploaded tickets are looked up under its tickets
    // subfolder.
    QTemporaryDir FServerData;
    // Chosen once in initTestCase; both tests and FEnv use the same port.
    quint16 FPort = 0;
    // One server process for the whole run: the second test reuses it if it is still running, and
    // cleanupTestCase kills it.
    QProcess FServer;
    std::unique_ptr<TEnvironment> FEnv;

    QString User() const { return Env.Value(QStringLiteral("TV_DEMO_USER")); }
    QString Password() const { return Env.Value(QStringLiteral("TV_DEMO_PASSWORD")); }
    QString ServerTicket(const QString& name) const {
        return FServerData.filePath(QStringLiteral("tickets/") + name);
    }

    bool StartServer() {
        FServer.start(Env.Value(QStringLiteral("TV_APPSERVER_BIN")),
                      {QStringLiteral("serve"), QStringLiteral("--env"), Env.FileName(),
                       QStringLiteral("--port"), QString::number(FPort), QStringLiteral("--data"),
                       FServerData.path()});
        if (!FServer.waitForStarted())
            return false;
        // Stops waiting early when the process dies, otherwise polls until the port accepts or 30
        // s pass.
        const bool listening = QTest::qWaitFor(
            [&] { return FServer.state() != QProcess::Running || Listening(FPort); }, 30000);
        // The wait also ends true when the process has exited, so the state is checked again.
        return listening && FServer.state() == QProcess::Running;
    }

    QString Write(TTicketSender& sender, const QString& className) {
        const TFixedExInfo info(className, QString(), QStringLiteral("Hozzáférési hiba."),
                                {QStringLiteral("01: MainWindow (120): TMainWindow.SaveClick")},
                                QDateTime::currentDateTime(), SampleImage(320, 200));
        return sender.CreateNewTicketFile(info);
    }

private slots:
    void initTestCase() {
        QVERIFY2(Env.Load(), qPrintable(Env.Error()));
        QVERIFY(QFileInfo(Env.Value(QStringLiteral("TV_APPSERVER_BIN"))).isExecutable());
        QVERIFY(FServerData.isValid());
        FPort = FreePort();
        FEnv = TItem::Create<TEnvironment>();
        FEnv->SetUseSSHTunnels(false);
        FEnv->SetDataSnapAddress(QStringLiteral("127.0.0.1"));
        FEnv->SetDataSnapPort(FPort);
    }
    void cleanupTestCase() {
        if (FServer.state() != QProcess::NotRunning) {
            FServer.kill();
            FServer.waitForFinished();
        }
    }
    // Fresh application data for each test, so the ticket folder starts empty.
    void init() {
        FData = std::make_unique<TTempAppData>();
        FSysInfo = std::make_unique<TInjectedSysInfo>(QStringList{QStringLiteral("Gép=teszt")});
        FPresenter.FShown.clear();
    }
    void cleanup() {
        FSysInfo.reset();
        FData.reset();
    }

    // While the server is away the tickets accumulate; once the module is
    // connected one pass of the thread sends all three, byte for byte, and
    // deletes them.
    void uploadsWhatAccumulated() {
        // Qt runs test functions in declaration order, so this test comes before any server start.
        QVERIFY(FServer.state() == QProcess::NotRunning);
        TDataSnapClientModule module;
        TDataSnapTicketServer ticketServer(module, [] { return true; });
        TRecordingTicketServer recording(ticketServer);
        TTicketSender sender(recording, FData->Folders(), 200);

        // Connecting fails with an exception because nothing listens on FPort yet.
        QVERIFY_THROWS_EXCEPTION(std::exception, module.Connect(User(), Password(), FEnv.get()));
        QMap<QString, QByteArray> written;
        for (const QString& cls :
             {QStringLiteral("E1"), QStringLiteral("E2"), QStringLiteral("E3")}) {
            const QString fileName = Write(sender, cls);
            // The bytes are kept before any pass can delete the local file.
            written.insert(QFileInfo(fileName).fileName(), ReadWholeFile(fileName));
        }
        const int asked = recording.Asked();
        // Three more asks mean at least three passes ran without the server, and the tickets must
        // have survived them.
        QTRY_VERIFY_WITH_TIMEOUT(recording.Asked() >= asked + 3, 20000);
        QCOMPARE(LocalTickets(sender), QStringList(written.keys()));

        QVERIFY(StartServer());
        QVERIFY(module.Connect(User(), Password(), FEnv.get()));
        QTRY_VERIFY_WITH_TIMEOUT(LocalTickets(sender).isEmpty(), 30000);
        // Exactly one pass uploaded anything, and it sent all three.
        QCOMPARE(recording.UploadingPasses(), QList<int>{3});
        for (auto it = written.cbegin(); it != written.cend(); ++it)
            QCOMPARE(ReadWholeFile(ServerTicket(it.key())), it.value());
        QVERIFY(FPresenter.FShown.isEmpty());
        module.Disconnect();
    }

    // The server refuses a ticket it cannot store: one error per pass, the
    // tickets stay; once it can store them they go.
    void refusedUploadKeepsTheTickets() {
        // Starts the server only when this test runs without the first one.
        if (FServer.state() != QProcess::Running)
            QVERIFY(StartServer());
        TDataSnapClientModule module;
        QVERIFY(module.Connect(User(), Password(), FEnv.get()));
        TDataSnapTicketServer ticketServer(module, [] { return true; });
        TTicketSender sender(ticketServer, FData->Folders(), kNeverByItself);
        const QString first = Write(sender, QStringLiteral("E1"));
        const QString second = Write(sender, QStringLiteral("E2"));
        const QString name = QFileInfo(first).fileName();
        // A folder in the ticket's place: the server cannot store it.
        QVERIFY(QDir().mkpath(ServerTicket(name)));

        QVERIFY(sender.UploadPass());
        QCOMPARE(FPresenter.FShown.size(), 1);
        QVERIFY2(FPresenter.FShown.first().contains(name), qPrintable(FPresenter.FShown.first()));
        // Both local tickets stay after the refusal, the second as well.
        QCOMPARE(LocalTickets(sender).size(), 2);
        QVERIFY(sender.UploadPass());
        QCOMPARE(FPresenter.FShown.size(), 2);
        QCOMPARE(LocalTickets(sender).size(), 2);

        QVERIFY(QDir(ServerTicket(name)).removeRecursively());
        // Read before the pass, which deletes the local files.
        const QByteArray firstBytes = ReadWholeFile(first);
        const QByteArray secondBytes = ReadWholeFile(second);
        QVERIFY(sender.UploadPass());
        // A pass that succeeds shows no further error.
        QCOMPARE(FPresenter.FShown.size(), 2);
        QVERIFY(LocalTickets(sender).isEmpty());
        QCOMPARE(ReadWholeFile(ServerTicket(name)), firstBytes);
        QCOMPARE(ReadWholeFile(ServerTicket(QFileInfo(second).fileName())), secondBytes);
        module.Disconnect();
    }
};

QTEST_GUILESS_MAIN(TestTicketUploadRefEnv)
#include "tst_TicketUploadRefEnv.moc"
