// ctest-label: unit
// The starter's answers on the credential pipe, asked by a real client on
// the socket: which requests are answered, to whom, and the reply bytes.
#include "Client/TarvolinStarter/Main/MainModule.h"
#include "Common/Session/Sessions.h"
#include "Platform/Pipe/PipeClient.h"
#include "Platform/Pipe/PipeServer.h"
#include "Support/ProgramPresenters.h"
#include "Support/RecordingPresenter.h"
#include "Support/ScriptedPasswords.h"
#include "Support/TempAppData.h"
#include "Support/Utf16.h"

#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <future>
#include <unistd.h>

namespace {

// Upper bound in milliseconds for each polled wait and for starting child processes.
constexpr int Wait = 10000;
// How long a client waits for a reply that must not come.
constexpr int Silence = 400;

// The module with a connection state of the test's choosing, whose
// supervised clients are the ones the test names.
class TTestModule : public TMainModule {
public:
    using TMainModule::TMainModule;
    // A non-empty ConnectedFailure makes the check throw, which is how the handler-failure test
    // makes the request handler fail.
    bool Connected() const override {
        if (!ConnectedFailure.isEmpty())
            throw ECustom(QStringLiteral("Hiba"), ConnectedFailure);
        return FakeConnected;
    }
    QString ConnectedFailure;
    // Which process ids the pipe server treats as supervised comes from the Supervised field.
    QList<pid_t> SupervisedProcessIds() const override { return Supervised; }
    bool FakeConnected = true;
    // By default this test process is supervised, so client threads here and child processes
    // started with --ask count as supervised or their descendants.
    QList<pid_t> Supervised{::getpid()};
};

// A zero timeout only polls, so QTRY_VERIFY_WITH_TIMEOUT can keep processing events on the main
// thread while the client thread waits.
template <class T> bool Ready(const std::future<T>& future) {
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

} // namespace

class TestCredentialPipe : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TTempAppData> AppData;

    TRecordingPresenter& presenter = ProgramExceptionPresenter<TRecordingPresenter>();

private slots:
    void init() {
        AppData = std::make_unique<TTempAppData>();
        presenter.FShown.clear();
    }
    void cleanup() { AppData.reset(); }

    // Each row gives the request bytes, whether a session is active and its password, the
    // connection state, the master password to script, whether a reply must come, and its exact
    // bytes.
    void requests_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<bool>("session");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("master");
        QTest::addColumn<bool>("answered");
        QTest::addColumn<QByteArray>("reply");
        // Requests and replies are UTF-16 bytes; replies are "Name=Value" lines, each ended by CR
        // LF.
        const QByteArray credentials = Utf16Bytes(QStringLiteral("RequestCredentials"));
        const QByteArray masterRequest = Utf16Bytes(QStringLiteral("RequestMasterPassword"));
        QTest::newRow("credentials")
            << credentials << true << QStringLiteral("titok ő") << true << QString() << true
            << Utf16Bytes(QStringLiteral("Environment=TESZT\r\nUserName=kovacs"
                                         "\r\nPassword=titok ő\r\n"));
        // An empty password drops the Password line altogether.
        QTest::newRow("credentials, empty password")
            << credentials << true << QString() << true << QString() << true
            << Utf16Bytes(QStringLiteral("Environment=TESZT\r\nUserName=kovacs\r\n"));
        // While disconnected, no credentials are sent.
        QTest::newRow("credentials while disconnected")
            << credentials << true << QStringLiteral("titok") << false << QString() << false
            << QByteArray();
        QTest::newRow("credentials without a session")
            << credentials << false << QString() << true << QString() << false << QByteArray();
        // Two zero bytes add one UTF-16 NUL character, and the request is then not recognised, so
        // names must match exactly.
        QTest::newRow("trailing zero character")
            << credentials + QByteArray(2, '\0') << true << QStringLiteral("titok") << true
            << QString() << false << QByteArray();
        // The request name is case-sensitive.
        QTest::newRow("other letter case")
            << Utf16Bytes(QStringLiteral("requestcredentials")) << true << QStringLiteral("titok")
            << true << QString() << false << QByteArray();
        // The same name in 8-bit text is not recognised.
        QTest::newRow("8-bit text")
            << QByteArray("RequestCredentials") << true << QStringLiteral("titok") << true
            << QString() << false << QByteArray();
        QTest::newRow("unknown request")
            << Utf16Bytes(QStringLiteral("RequestSomething")) << true << QStringLiteral("titok")
            << true << QString() << false << QByteArray();
        // The master password is answered without a session and while disconnected.
        QTest::newRow("master password")
            << masterRequest << false << QString() << false << QStringLiteral("mester") << true
            << Utf16Bytes(QStringLiteral("Password=mester\r\n"));
        // One stray byte after the UTF-16 text does not stop the master-password reply.
        QTest::newRow("master password with an odd last byte")
            << masterRequest + 'x' << true << QString() << true << QStringLiteral("mester") << true
            << Utf16Bytes(QStringLiteral("Password=mester\r\n"));
        // With no master password stored, a reply still comes, but it holds no bytes.
        QTest::newRow("master password unknown")
            << masterRequest << true << QString() << true << QString() << true << QByteArray();
    }
    void requests() {
        QFETCH(QByteArray, request);
        QFETCH(bool, session);
        QFETCH(QString, password);
        QFETCH(bool, connected);
        QFETCH(QString, master);
        QFETCH(bool, answered);
        QFETCH(QByteArray, reply);

        TTestModule module(AppData->Folders());
        module.FakeConnected = connected;
        TScriptedPasswords prompt;
        // MasterPassword is read through the scripted prompt here and must equal the row's value
        // before the pipe is asked.
        if (!master.isEmpty()) {
            prompt.Password = master;
            module.Sessions->SetPrompt(&prompt);
            module.Sessions->SetStorePasswords(true);
            QCOMPARE(module.Sessions->MasterPassword(), master);
        }
        if (session)
            module.Sessions->ActivateSession(QStringLiteral("TESZT"), QStringLiteral("kovacs"),
                                             password);
        // The server is already active after construction; no start call is made.
        QVERIFY(module.CredentialPipeServer->Active());
        const QString path = module.CredentialPipeServer->PipePath();
        // The client runs on another thread, so the main thread stays free to serve the request;
        // path and request are captured by value.
        auto asked = std::async(std::launch::async, [path, request] {
            TPipeClient client;
            QByteArray answer;
            if (!client.Connect(path) || !client.Send(request))
                return std::make_pair(false, QByteArray("not sent"));
            // Waits Silence (400 ms) for a reply that unanswered rows must not get.
            const bool got = client.Receive(answer, Silence);
            // Unanswered, the connection stays open for the next request.
            if (!got && !client.Connected())
                return std::make_pair(false, QByteArray("closed"));
            return std::make_pair(got, answer);
        });
        QTRY_VERIFY_WITH_TIMEOUT(Ready(asked), Wait);
        const auto [got, answer] = asked.get();
        // Comparing the answer before got makes a failure show the marker text rather than a bare
        // false.
        if (!answered)
            QCOMPARE(answer, QByteArray());
        QCOMPARE(got, answered);
        QCOMPARE(answer, reply);
        // The prompt is destroyed before the module, so the sessions are pointed away from it
        // first.
        module.Sessions->SetPrompt(nullptr);
    }

    // The 72 bytes of a credentials reply with an empty password.
    void credentialsReplyLength() {
        // "Environment=TESZT\r\n" has 19 characters and "UserName=kovacs\r\n" has 17; their 36
        // UTF-16 characters make 72 bytes, so an empty password adds nothing.
        QCOMPARE(TMainModule::PipeReply({{QStringLiteral("Environment"), QStringLiteral("TESZT")},
                                         {QStringLiteral("UserName"), QStringLiteral("kovacs")},
                                         {QStringLiteral("Password"), QString()}})
                     .size(),
                 72);
    }

    // The credentials are read at the moment of the request: a new login
    // is what the next request gets.
    void newLoginAnsweredOnSameConnection() {
        TTestModule module(AppData->Folders());
        module.Sessions->ActivateSession(QStringLiteral("TESZT"), QStringLiteral("kovacs"),
                                         QStringLiteral("egy"));
        const QString path = module.CredentialPipeServer->PipePath();
        TPipeClient client;
        QVERIFY(client.Connect(path));
        // Both requests share one client; each future is finished before the next request, so only
        // one thread uses the client at a time.
        auto ask = [&client] {
            return std::async(std::launch::async, [&client] {
                QByteArray answer;
                client.Request(Utf16Bytes(QStringLiteral("RequestCredentials")), answer, Wait);
                return answer;
            });
        };
        auto first = ask();
        QTRY_VERIFY_WITH_TIMEOUT(Ready(first), Wait);
        // Only the end is checked; the environment and user lines come from the first session.
        QVERIFY(first.get().endsWith(Utf16Bytes(QStringLiteral("Password=egy\r\n"))));
        // A new session on the same open connection must change what the next request gets.
        module.Sessions->ActivateSession(QStringLiteral("ELES"), QStringLiteral("szabo"),
                                         QStringLiteral("ketto"));
        auto second = ask();
        QTRY_VERIFY_WITH_TIMEOUT(Ready(second), Wait);
        QCOMPARE(second.get(), Utf16Bytes(QStringLiteral(
                                   "Environment=ELES\r\nUserName=szabo\r\nPassword=ketto\r\n")));
    }

    // A failing handler reaches the program's error handler on the main
    // thread; the connection stays and serves the next request.
    void handlerFailureShownConnectionKept() {
        TTestModule module(AppData->Folders());
        module.Sessions->ActivateSession(QStringLiteral("TESZT"), QStringLiteral("kovacs"),
                                         QStringLiteral("titok"));
        // The next Connected check throws this text, which the presenter must then show.
        module.ConnectedFailure = QStringLiteral("Az állapot nem olvasható.");
        TPipeClient client;
        QVERIFY(client.Connect(module.CredentialPipeServer->PipePath()));
        auto first = std::async(std::launch::async, [&client] {
            // With Silence as the timeout, Request returns false when no reply comes.
            QByteArray answer;
            return client.Request(Utf16Bytes(QStringLiteral("RequestCredentials")), answer,
                                  Silence);
        });
        QTRY_VERIFY_WITH_TIMEOUT(Ready(first), Wait);
        QVERIFY(!first.get());
        QCOMPARE(presenter.FShown, QStringList{QStringLiteral("Az állapot nem olvasható.")});
        // Once the failure is cleared, the same connection must answer.
        module.ConnectedFailure.clear();
        auto second = std::async(std::launch::async, [&client] {
            QByteArray answer;
            client.Request(Utf16Bytes(QStringLiteral("RequestCredentials")), answer, Wait);
            return answer;
        });
        QTRY_VERIFY_WITH_TIMEOUT(Ready(second), Wait);
        QVERIFY(second.get().startsWith(Utf16Bytes(QStringLiteral("Environment=TESZT\r\n"))));
    }

    // Only the starter's clients and their descendants are answered; any
    // other process of the user is not, whatever it asks.
    void onlySupervisedPeersAnswered_data() {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("peer");
        QTest::addColumn<bool>("answered");
        // Each request kind is tried from an unsupervised peer and from a descendant of a
        // supervised one.
        for (const QString& request :
             {QStringLiteral("RequestCredentials"), QStringLiteral("RequestMasterPassword")}) {
            QTest::addRow("%s, unsupervised", qPrintable(request))
                << request << QStringLiteral("unsupervised") << false;
            QTest::addRow("%s, child of a client", qPrintable(request))
                << request << QStringLiteral("descendant") << true;
        }
    }
    void onlySupervisedPeersAnswered() {
        QFETCH(QString, request);
        QFETCH(QString, peer);
        QFETCH(bool, answered);
        TTestModule module(AppData->Folders());
        TScriptedPasswords prompt;
        prompt.Password = QStringLiteral("mester");
        module.Sessions->SetPrompt(&prompt);
        module.Sessions->SetStorePasswords(true);
        module.Sessions->ActivateSession(QStringLiteral("TESZT"), QStringLiteral("kovacs"),
                                         QStringLiteral("titok"));
        // The peer runs in a process of its own, a child of this one; this
        // process stands for the supervised client, or a sibling of the
        // peer does.
        QProcess sibling;
        // The sleep process becomes the only supervised one, so the asker, a child of this
        // process, is its sibling and not its descendant.
        if (peer == QLatin1String("unsupervised")) {
            // Sleeping 30 s outlasts the test; the process is killed at the end.
            sibling.start(QStringLiteral("sleep"), {QStringLiteral("30")});
            QVERIFY(sibling.waitForStarted(Wait));
            module.Supervised = {pid_t(sibling.processId())};
        }
        QProcess asker;
        asker.setProgram(QCoreApplication::applicationFilePath());
        // The asker is this same binary in its --ask mode, run as a separate process with the pipe
        // path and the request name.
        asker.setArguments(
            {QStringLiteral("--ask"), module.CredentialPipeServer->PipePath(), request});
        asker.start();
        QVERIFY(asker.waitForStarted(Wait));
        QTRY_VERIFY_WITH_TIMEOUT(asker.state() == QProcess::NotRunning, Wait);
        // An unanswered peer must see its connection kept open (4), not closed (2).
        QCOMPARE(asker.exitCode(), answered ? 0 : 4);
        module.Sessions->SetPrompt(nullptr);
        sibling.kill();
        sibling.waitForFinished(Wait);
    }
};

// The asking mode: connects, sends the request and tells by its exit code
// whether a reply came (0), none came while the connection stayed (4), or
// anything else (2).
int Ask(const char* path, const char* request) {
    TPipeClient client;
    // Failing to connect counts as "anything else".
    if (!client.Connect(QString::fromLocal8Bit(path)))
        return 2;
    QByteArray reply;
    // Waits up to 1000 ms; a reply with no bytes counts as 2, not as an answer.
    if (client.Request(Utf16Bytes(QString::fromUtf8(request)), reply, 1000))
        return reply.isEmpty() ? 2 : 0;
    // No reply: 4 if the connection is still open, 2 if it was closed.
    return client.Connected() ? 4 : 2;
}

int main(int argc, char** argv) {
    // The asking mode is chosen before QApplication is built, so the child runs no tests.
    if (argc == 4 && qstrcmp(argv[1], "--ask") == 0)
        return Ask(argv[2], argv[3]);
    QApplication app(argc, argv);
    TestCredentialPipe test;
    // Qt's own test arguments are passed on, so a single function can be run by name.
    return QTest::qExec(&test, argc, argv);
}
#include "tst_CredentialPipe.moc"
