// ctest-label: integration
// ctest-timeout: 300
#include "Client/Common/DataSnap/DataSnapClientModule.h"
#include "Client/Common/Database/OraClientModule.h"
#include "Client/Common/Main/MainDataModuleBase.h"
#include "Client/Common/SSH/SSHClientModule.h"
#include "Common/DB/SqlHelper.h"
#include "Common/Environments/Environments.h"
#include "Common/Error/CustomException.h"
#include "Common/Packages/PackageDeployer.h"
#include "Common/Rights/Rights.h"
#include "Common/Session/Sessions.h"
#include "Platform/DataSnap/DSProtocol.h"
#include "Support/ProgramPresenters.h"
#include "Support/RecordingPresenter.h"
#include "Support/RefEnv.h"
#include "Support/RefEnvLogin.h"
#include "Support/TempAppData.h"

#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <httplib.h>

#include <deque>

namespace {

// Answers the login dialog from a script; an empty script cancels.
class TScriptedLogin : public ILoginPrompt {
public:
    // One scripted reply: the user, password and environment id that the dialog would return.
    struct TAnswer {
        QString User;
        QString Password;
        QString Env;
    };
    // Counts every call in Asked, cancelled ones included. On an empty script it returns false and
    // leaves the references unchanged; otherwise it fills them from the front answer and drops
    // that answer, so answers are used in queue order.
    bool Login(QString& userName, QString& password, const QList<TSession*>&,
               const QList<TEnvironment*>&, QString& envName) override {
        ++Asked;
        if (Script.empty())
            return false;
        userName = Script.front().User;
        password = Script.front().Password;
        envName = Script.front().Env;
        Script.pop_front();
        return true;
    }
    std::deque<TAnswer> Script;
    int Asked = 0;
};

// The module with its termination and disconnect end recorded.
class TTestModule : public TMainDataModuleBase {
public:
    using TMainDataModuleBase::TMainDataModuleBase;
    // Counts TerminateApplication calls in place of ending the test process.
    int Terminated = 0;
    // Lets a test run code at the end of a disconnect, while the module still reports that it is
    // disconnecting.
    std::function<void()> OnAfterDisconnect;
    void AfterDisconnect() override {
        if (OnAfterDisconnect)
            OnAfterDisconnect();
    }

protected:
    void TerminateApplication() override { ++Terminated; }
};

// Id of the single environment added to each module and named in every scripted answer, so each
// login targets it.
const QString EnvName = QStringLiteral("Referencia");

} // namespace

// Each test builds a fresh module against the reference environment loaded in initTestCase. The
// module talks to the live servers, and the scripted prompt answers every login request.
class TestMainDataModuleBase : public QObject {
    Q_OBJECT

private:
    TRefEnv Env;
    std::unique_ptr<TTempAppData> AppData;
    TRecordingPresenter& Presenter = ProgramExceptionPresenter<TRecordingPresenter>();
    TScriptedLogin LoginPrompt;
    std::unique_ptr<TTestModule> Module;

    QString User() const { return Env.Value(QStringLiteral("TV_DEMO_USER")); }
    QString Password() const { return Env.Value(QStringLiteral("TV_DEMO_PASSWORD")); }

    // The given SSH port replaces the reference one, so a test can route SSH through a gateway of
    // its own.
    void AddEnvironment(quint16 sshPort) {
        TEnvironment* env = TItem::Create<TEnvironment>(Module->Environments);
        env->SetId(EnvName);
        SetReferenceServers(*env, Env);
        env->SetSSHPort(sshPort);
    }
    // A port of 0 means the TV_SSH_PORT value. The prompt is attached before any connect can ask
    // for a login.
    void NewModule(quint16 sshPort = 0) {
        Module = std::make_unique<TTestModule>(AppData->Folders());
        Module->Ui().LoginPrompt = &LoginPrompt;
        AddEnvironment(sshPort ? sshPort : Env.Port(QStringLiteral("TV_SSH_PORT")));
    }
    void Answer(const QString& password) {
        LoginPrompt.Script.push_back({User(), password, EnvName});
    }
    // The state expected after any logout: not connected, connect enabled and disconnect disabled.
    void CheckLoggedOut() {
        QVERIFY(!Module->Connected());
        QVERIFY(Module->ActionConnect->isEnabled());
        QVERIFY(!Module->ActionDisconnect->isEnabled());
    }

private slots:
    // The display name is set before any connect, because LoginSucceeds looks for this title in
    // the server's client list. A failed load stops the whole run, with the loader's error as the
    // message.
    void initTestCase() {
        // What the start-up sets as the application's title.
        QGuiApplication::setApplicationDisplayName(QStringLiteral("Tarvolin - Indítópult"));
        QVERIFY2(Env.Load(), qPrintable(Env.Error()));
        AppData = std::make_unique<TTempAppData>();
    }
    void cleanupTestCase() { Module.reset(); }
    // Clears the presenter, the script and the counter, so counts are per test.
    void init() {
        Presenter.Clear();
        LoginPrompt.Script.clear();
        LoginPrompt.Asked = 0;
    }
    void cleanup() { Module.reset(); }

    void ActionsAtStart() {
        NewModule();
        QCOMPARE(Module->ActionConnect->text(), QStringLiteral("Bejelentkezés"));
        QCOMPARE(Module->ActionConnect->property("ImageIndex").toInt(), 15);
        QCOMPARE(Module->ActionDisconnect->text(), QStringLiteral("Kijelentkezés"));
        QCOMPARE(Module->ActionDisconnect->property("ImageIndex").toInt(), 16);
        QCOMPARE(Module->ActionHelp->property("ImageIndex").toInt(), 10);
        CheckLoggedOut();
    }

    // Login through the gateway: the session identity reaches the
    // application server, views and rights come from the database.
    void LoginSucceeds() {
        NewModule();
        Answer(Password());
        QVERIFY(Module->ConnectWithRetry(false));
        QVERIFY(Module->Connected());
        QVERIFY(!Module->ActionConnect->isEnabled());
        QVERIFY(Module->ActionDisconnect->isEnabled());
        QVERIFY(Presenter.Shown.isEmpty());
        QCOMPARE(Module->Sessions->Current()->UserName(), User());

        // Schema is compared with the configured schema in upper case. Base and full view names
        // pair up by index, so "USER_DETAILS_S" maps to "USER_DETAILS_S_1". The base list must be
        // sorted, and it omits views such as "SECRET_S".
        const TSqlNames& names = Module->OraModule()->SqlHelper().Names();
        QCOMPARE(names.Schema, Env.Value(QStringLiteral("TV_DB_SCHEMA")).toUpper());
        const QStringList bases = names.ViewBaseNames;
        const QStringList fulls = names.ViewFullNames;
        QCOMPARE(bases.size(), fulls.size());
        QVERIFY(bases.contains(QStringLiteral("USER_DETAILS_S")));
        QCOMPARE(fulls.at(bases.indexOf(QStringLiteral("USER_DETAILS_S"))),
                 QStringLiteral("USER_DETAILS_S_1"));
        QVERIFY(bases.contains(QStringLiteral("PARTNER_U")));
        QVERIFY(!bases.contains(QStringLiteral("SECRET_S")));
        QVERIFY(std::is_sorted(bases.begin(), bases.end()));

        // Rights "1234".
        QCOMPARE(Module->Rights()[1].Value(), rvRead);
        QCOMPARE(Module->Rights()[2].Value(), rvWrite);
        QCOMPARE(Module->Rights()[3].Value(), rvNew);
        QCOMPARE(Module->Rights()[4].Value(), rvDelete);
        // Position 5 lies past the four characters and reads as rvNone.
        QCOMPARE(Module->Rights()[5].Value(), rvNone);

        // What the application server keeps for this session.
        TDSConnection& conn = Module->DataSnapModule()->SrvConn();
        // A direct HTTP request with basic auth and the module's DataSnap session id in the
        // session header. It checks that the application server stored the same SSH session id
        // that the client holds, and that this id is 38 characters long.
        httplib::Client http("127.0.0.1", Env.Port(QStringLiteral("TV_APPSERVER_PORT")));
        http.set_basic_auth(User().toStdString(), Password().toStdString());
        httplib::Headers headers{{DSProtocol::SessionHeader, conn.SessionId().toStdString()}};
        auto res = http.Get(DSProtocol::ResourcesPath, headers);
        QVERIFY(res);
        QCOMPARE(res->status, 200);
        const QJsonObject answer =
            QJsonDocument::fromJson(QByteArray::fromStdString(res->body)).object();
        QCOMPARE(answer.value(QStringLiteral("sshSessionId")).toString(),
                 Module->SSHModule()->SessionId());
        QCOMPARE(Module->SSHModule()->SessionId().size(), 38);

        // The server's client list names the program by its title.
        Module->DataSnapModule()->LoadServerClients();
        TClients& clients = Module->DataSnapModule()->ServerClients();
        QStringList applications;
        // User names are matched without regard to case.
        for (int i = 0; i < clients.Count(); ++i)
            if (clients.Item(i)->UserName().compare(User(), Qt::CaseInsensitive) == 0)
                applications << clients.Item(i)->Application();
        QVERIFY(applications.contains(QStringLiteral("Tarvolin - Indítópult")));

        // The two packages the connect brings in step are installed.
        QVERIFY(Module->PackageManager->FindLatestByName(QStringLiteral("7Zip")) != nullptr);
        QVERIFY(Module->PackageManager->FindLatestByName(QStringLiteral("Oracle")) != nullptr);

        Module->ActionDisconnect->trigger();
        CheckLoggedOut();
        QVERIFY(Presenter.Shown.isEmpty()); // a disconnect asked for says nothing
    }

    void LoginCancelledChangesNothing() {
        NewModule();
        Answer(Password());
        QVERIFY(Module->ConnectWithRetry(false));
        // With the script now empty, the prompt cancels, so Connect returns false and the existing
        // connection stays.
        QVERIFY(!Module->Connect(false)); // the script is empty: cancelled
        QVERIFY(Module->Connected());
        QVERIFY(Presenter.Shown.isEmpty());
    }

    // Each wrong password shows one message that counts the tries left: 2 after the first (2 - 0),
    // then 1. The third answer is right, so the prompt was asked 3 times.
    void WrongPasswordTwiceThenRight() {
        NewModule();
        Answer(QStringLiteral("rossz-1"));
        Answer(QStringLiteral("rossz-2"));
        Answer(Password());
        QVERIFY(Module->ConnectWithRetry(false));
        QVERIFY(Module->Connected());
        QCOMPARE(LoginPrompt.Asked, 3);
        QCOMPARE(Presenter.Shown.size(), 2);
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(Presenter.Shown[i].Title, QStringLiteral("A bejelentkezés sikertelen."));
            QCOMPARE(Presenter.Shown[i].Message,
                     QStringLiteral("A bejelentkezés sikertelen, mert a felhasználó név vagy "
                                    "jelszó hibás. Még %1 próbálkozása maradt, utána a program "
                                    "kilép.")
                         .arg(2 - i));
        }
    }

    // The third failure raises; the application-wide handler shows it and
    // ends the application.
    void ThreeWrongPasswordsEndTheProgram() {
        NewModule();
        for (int i = 0; i < 3; ++i)
            Answer(QStringLiteral("rossz"));
        // The exception is kept so it can be handed to HandleException after the logged-out
        // checks.
        std::exception_ptr raised;
        try {
            Module->ConnectWithRetry(false);
            // Reached only if ConnectWithRetry returns without throwing.
            QFAIL("a third wrong password was accepted");
        } catch (const EAuthFailed& e) {
            QCOMPARE(e.Title(), QStringLiteral("A bejelentkezés sikertelen."));
            QVERIFY(e.Message().startsWith(
                QStringLiteral("A bejelentkezés háromszor sikertelen volt, az alkalmazás most "
                               "kilép.")));
            raised = std::current_exception();
        }
        QCOMPARE(Presenter.Shown.size(), 2); // no third box
        CheckLoggedOut();
        // The handler shows the third message and calls TerminateApplication once.
        Module->HandleException(raised);
        QCOMPARE(Presenter.Shown.size(), 3);
        QVERIFY(Presenter.Shown.last().Message.startsWith(
            QStringLiteral("A bejelentkezés háromszor sikertelen volt")));
        QCOMPARE(Module->Terminated, 1);
    }

    // The gateway dies under a logged-in user: one message, logged out.
    void KilledGatewayGivesOneMessage() {
        // A private gateway is started, and the environment's SSH port points to it, so killing
        // the gateway cuts only this module's connection.
        TPrivateGateway gateway;
        QVERIFY(gateway.Start(Env));
        NewModule(gateway.Port());
        Answer(Password());
        QVERIFY(Module->ConnectWithRetry(false));
        QVERIFY(Module->Connected());
        gateway.Kill();
        // Waits up to 15 s for the disconnect to finish. The extra 1.5 s wait then lets reports
        // from the other connections arrive before the messages are counted.
        QTRY_VERIFY_WITH_TIMEOUT(!Module->ActionDisconnect->isEnabled(), 15000);
        // Late reports of the other connections must not add messages.
        QTest::qWait(1500);
        QCOMPARE(Presenter.CountCaption(QStringLiteral("Megszakadt a kapcsolat.")), 1);
        QCOMPARE(Presenter.Shown.size(), 1);
        QCOMPARE(Presenter.Shown[0].Title,
                 QStringLiteral("Megszakadt a hálózati kapcsolat a szerverrel."));
        CheckLoggedOut();
    }

    // A network failure that reaches the handler: one orderly disconnect with
    // the network message; one raised while that disconnect runs is dropped.
    void NetworkErrorDuringDisconnectIsNotShown() {
        NewModule();
        Answer(Password());
        QVERIFY(Module->ConnectWithRetry(false));
        // The hook raises a second network error while IsDisconnecting is true. It is handled
        // without a new message, and inner stays 1, so no second disconnect runs the hook again.
        int inner = 0;
        Module->OnAfterDisconnect = [&] {
            ++inner;
            QVERIFY(Module->IsDisconnecting());
            Module->HandleException(
                std::make_exception_ptr(ESshSocketError(TSshClient::ReceiveFailedText)));
        };
        Module->HandleException(
            std::make_exception_ptr(ESshSocketError(TSshClient::SendFailedText)));
        QCOMPARE(inner, 1);
        QCOMPARE(Presenter.Shown.size(), 1);
        QCOMPARE(Presenter.Shown[0].Caption, QStringLiteral("Hálózati hiba történt"));
        CheckLoggedOut();
        // Not a network failure: shown, nothing disconnected, nothing ended.
        Module->HandleException(
            std::make_exception_ptr(ECustom(QStringLiteral("Cím"), QStringLiteral("Üzenet"))));
        // An ECustom is not a network failure: one more message, and the terminate count stays 0.
        QCOMPARE(Presenter.Shown.size(), 2);
        QCOMPARE(Module->Terminated, 0);
    }
};

QTEST_MAIN(TestMainDataModuleBase)
#include "tst_MainDataModuleBase.moc"
