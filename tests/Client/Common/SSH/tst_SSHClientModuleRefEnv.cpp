// ctest-label: integration
// ctest-timeout: 120
// The SSH connection module against the reference gateway: the login, its
// tunnels and the database session through them, and a gateway that fails.
#include "Client/Common/Database/OraClientModule.h"
#include "Client/Common/SSH/SSHClientModule.h"
#include "Support/RefEnv.h"
#include "Support/RefEnvLogin.h"
#include "Support/Utf16.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTest>

#include <atomic>

// Every test relies on initTestCase having loaded the reference environment; the gateway-failure
// tests start their own TPrivateGateway and point the environment's SSH port at it instead.
class TestSSHClientModuleRefEnv : public QObject {
    Q_OBJECT

private:
    TRefEnv Env;

    // Builds an environment aimed at the reference servers with the DataSnap port fixed at 28080;
    // tunnels decides whether the SSH module opens local tunnels or leaves both tunnel ports at 0,
    // as WithoutTunnels checks.
    std::unique_ptr<TEnvironment> MakeEnv(bool tunnels) {
        auto env = TItem::Create<TEnvironment>();
        SetReferenceServers(*env, Env);
        env->SetDataSnapPort(28080);
        env->SetUseSSHTunnels(tunnels);
        return env;
    }
    QString User() const { return Env.Value(QStringLiteral("TV_DEMO_USER")); }
    QString Password() const { return Env.Value(QStringLiteral("TV_DEMO_PASSWORD")); }

private slots:
    void initTestCase() { QVERIFY2(Env.Load(), qPrintable(Env.Error())); }

    // The trusted key built into the program is the reference gateway's.
    void BuiltInKeyIsTheGatewayKey() {
        TSshKey key(QStringLiteral("TarvolinService"));
        TSSHUtils::LoadKeyFromResource(&key);
        QVERIFY(key.Equals(Env.GatewayKey()));
        QVERIFY(!key.Equals(Env.ForeignKey()));
        TSshKey unknown(QStringLiteral("Nincs"));
        // A key name with no resource behind it raises EResNotFound rather than leaving the key
        // empty.
        QVERIFY_THROWS_EXCEPTION(EResNotFound, TSSHUtils::LoadKeyFromResource(&unknown));
    }

    // Login through the gateway, both tunnels, then the database through its
    // tunnel: the seed's rights query answers the user's rights.
    void LoginWithTunnels() {
        auto env = MakeEnv(true);
        TSSHClientModule ssh;
        TOraClientModule ora;
        // The database module asks for its address through this callback, and substituting the
        // tunnel's local port is what routes the database session through SSH, as the LOCALHOST
        // server descriptor check below confirms.
        ora.OnGetOracleAddress = [&](QString&, uint16_t& port) {
            if (ssh.UseSSHTunnels())
                port = ssh.OracleTunnelPort();
        };
        TSSHConnectTask sshTask(&ssh, User(), Password(), env.get());
        QCOMPARE(sshTask.Caption(), QStringLiteral("Biztonságos kapcsolat kiépítése."));
        sshTask.Execute();
        QVERIFY(ssh.Connected());
        // The identity is expected to be 38 characters long here, and again after the disconnect.
        QCOMPARE(ssh.SessionId().size(), 38);
        QVERIFY(ssh.OracleTunnelPort() != 0);
        QVERIFY(ssh.DataSnapTunnelPort() != 0);
        QVERIFY(ssh.OracleTunnelPort() != ssh.DataSnapTunnelPort());
        QCOMPARE(ssh.VirtualStorage().Count(), 1);

        TOraConnectTask oraTask(&ora, User(), Password(), env.get());
        QCOMPARE(oraTask.Caption(), QStringLiteral("Csatlakozás az adatbázishoz."));
        oraTask.Execute();
        QVERIFY(ora.Connected());
        QVERIFY(ora.OraClient().Server().contains(
            QStringLiteral("(HOST=LOCALHOST)(PORT=%1)").arg(ssh.OracleTunnelPort())));
        // Before QueryStr runs the query text below, the helper is given the schema in upper case
        // and the name pair it needs; the answer 1234 is the seeded rights of the demo user.
        ora.SqlHelper().Names() = {env->DBSchema().toUpper(),
                                   QStringList{QStringLiteral("USER_DETAILS_S")},
                                   QStringList{QStringLiteral("USER_DETAILS_S_1")}};
        QCOMPARE(ora.SqlHelper().QueryStr(QStringLiteral(
                     "select rights from ßXX.user_details_s# where username = user")),
                 QStringLiteral("1234"));

        ora.Disconnect();
        QVERIFY(!ora.Connected());
        ssh.Disconnect();
        QVERIFY(!ssh.Connected());
        QCOMPARE(ssh.OracleTunnelPort(), uint16_t(0));
        QCOMPARE(ssh.SessionId().size(), 38); // kept until the next connect
    }

    // A connect that fails after the identity was asked keeps the identity
    // of the last successful one.
    void FailedConnectKeepsTheLastSessionId() {
        auto env = MakeEnv(true);
        TSSHClientModule ssh;
        QVERIFY(ssh.Connect(User(), Password(), env.get()));
        const QString good = ssh.SessionId();
        QCOMPARE(good.size(), 38);
        ssh.Disconnect();

        // The database tunnel cannot listen on a port that is taken.
        QTcpServer taken;
        QVERIFY(taken.listen(QHostAddress::LocalHost));
        env->SetDBPort(taken.serverPort());
        // The taken port becomes the database port, and the fixed-port flag keeps the module from
        // choosing another one, so the tunnel setup fails after the login has already asked for a
        // session identity.
        ssh.FixedOracleTunnelPort = true;
        QVERIFY_THROWS_EXCEPTION(std::exception, ssh.Connect(User(), Password(), env.get()));
        QVERIFY(!ssh.Connected());
        // The failed attempt must neither clear nor overwrite the identity from the earlier
        // successful connect.
        QCOMPARE(ssh.SessionId(), good);
    }

    // Ignore messages follow the data packets at the configured rate, and
    // the gateway takes them without a hitch.
    void IgnoreMessagesFollowDataAtTheirRate_data() {
        QTest::addColumn<int>("rate"); // -1: the module's own setting
        QTest::addColumn<int>("least");
        QTest::addColumn<int>("most");
        // 200 requests; the bounds leave room for chance (25 %: 50 +- 30).
        QTest::newRow("module's rate") << -1 << 20 << 80;
        QTest::newRow("never") << 0 << 0 << 0;
        // With rate 100 the count must reach at least 200, one per request, and may go as high as
        // twice that.
        QTest::newRow("always") << 100 << 200 << 400;
    }
    void IgnoreMessagesFollowDataAtTheirRate() {
        QFETCH(int, rate);
        QFETCH(int, least);
        QFETCH(int, most);
        auto env = MakeEnv(false);
        TSSHClientModule ssh;
        if (rate >= 0)
            ssh.SSHClient().SetMsgIgnoreRate(rate);
        else
            QCOMPARE(ssh.SSHClient().MsgIgnoreRate(), 25);
        QVERIFY(ssh.Connect(User(), Password(), env.get()));
        // Counting from after the connect leaves out any ignore messages sent during the login
        // itself.
        const uint64_t before = ssh.SSHClient().IgnoreMessagesSent();
        const QByteArray bytes = Utf16Bytes(QStringLiteral("RequestSessionId"));
        // Each exchange sends the UTF-16 RequestSessionId request to the SSH port and must read
        // back exactly 76 bytes within 15000 ms.
        for (int i = 0; i < 200; ++i)
            QCOMPARE(ssh.SSHClient()
                         .Exchange(QStringLiteral("localhost"), env->SSHPort(), bytes, 76, 15000)
                         .size(),
                     76);
        const auto sent = int(ssh.SSHClient().IgnoreMessagesSent() - before);
        QVERIFY2(sent >= least && sent <= most, qPrintable(QString::number(sent)));
        // The connection must survive the ignore messages that were sent alongside the data.
        QVERIFY(ssh.Connected());
    }

    void WithoutTunnels() {
        auto env = MakeEnv(false);
        TSSHClientModule ssh;
        QVERIFY(ssh.Connect(User(), Password(), env.get()));
        QCOMPARE(ssh.OracleTunnelPort(), uint16_t(0));
        QCOMPARE(ssh.DataSnapTunnelPort(), uint16_t(0));
        TOraClientModule ora;
        QVERIFY(ora.Connect(User(), Password(), env.get())); // straight to the database
    }

    void WrongPasswordIsAuthFailed() {
        auto env = MakeEnv(true);
        TSSHClientModule ssh;
        try {
            ssh.Connect(User(), QStringLiteral("nem-jo"), env.get());
            QFAIL("a wrong password was accepted");
        } catch (const EAuthFailed& e) {
            // A wrong password surfaces as EAuthFailed, whose title is the localized login-failure
            // text and whose message is the plain reason.
            QCOMPARE(e.Title(), QStringLiteral("A bejelentkezés sikertelen."));
            QCOMPARE(e.Message(), QStringLiteral("Authentication failed"));
        }
        QVERIFY(!ssh.Connected());
    }

    void ForeignHostKeyIsNotAuthFailed() {
        auto env = MakeEnv(true);
        TSSHClientModule ssh;
        // Storing the foreign key under the service name puts it where the module looks for the
        // trusted gateway key, so the reference gateway's own key fails the check.
        ssh.VirtualStorage()
            .AddKey(QStringLiteral("TarvolinService"))
            ->LoadPublicKey(Env.ForeignKey());
        try {
            ssh.Connect(User(), Password(), env.get());
            QFAIL("an untrusted gateway was accepted");
        } catch (const EAuthFailed&) {
            QFAIL("a host-key refusal became EAuthFailed");
        } catch (const ESshError& e) {
            QVERIFY(e.Message().contains(QStringLiteral("Host key")));
        }
        QVERIFY(!ssh.Connected());
    }

    // The gateway goes away under a logged-in user: the SSH client reports
    // it once from its own thread, and the database session through the
    // tunnel fails with the end-of-file error and reports it once too.
    void DroppedGatewayUnderLoggedInUser() {
        TPrivateGateway gateway;
        QVERIFY(gateway.Start(Env));
        auto env = MakeEnv(true);
        env->SetSSHPort(gateway.Port());
        TSSHClientModule ssh;
        TOraClientModule ora;
        // Unlike LoginWithTunnels, the callback always takes the tunnel port, because tunnels are
        // on in this environment.
        ora.OnGetOracleAddress = [&](QString&, uint16_t& port) { port = ssh.OracleTunnelPort(); };
        // sshDropped is atomic because the SSH client reports from its own thread; oraDropped only
        // changes through the query made here.
        std::atomic<int> sshDropped{0};
        int oraDropped = 0;
        ssh.SSHClient().OnAfterDisconnect = [&] { ++sshDropped; };
        ora.OraClient().OnAfterDisconnect = [&] { ++oraDropped; };
        QVERIFY(ssh.Connect(User(), Password(), env.get()));
        QVERIFY(ora.Connect(User(), Password(), env.get()));
        QCOMPARE(ora.SqlHelper().QueryInt(QStringLiteral("select 7")), 7);

        gateway.Kill();
        // Spins the event loop for up to 10 seconds while the SSH client notices that the gateway
        // was killed.
        QTRY_COMPARE_WITH_TIMEOUT(sshDropped.load(), 1, 10000);
        QVERIFY(!ssh.Connected());
        try {
            ora.SqlHelper().QueryInt(QStringLiteral("select 8"));
            QFAIL("a query ran through a dead tunnel");
        } catch (const EOraError& e) {
            QCOMPARE(e.ErrorCode(), 3113);
            QVERIFY(IsOracleNetworkError(e.Message()));
        }
        QCOMPARE(oraDropped, 1);
        ora.Disconnect();
        ssh.Disconnect();
        // The 300 ms wait gives late or repeated disconnect reports time to arrive, so the counts
        // below show each report was made once, even after both explicit disconnects.
        QTest::qWait(300);
        QCOMPARE(sshDropped.load(), 1);
        QCOMPARE(oraDropped, 1);
    }

    // A gateway that answers the identity request with fewer than 76 bytes:
    // the read times out after 15 seconds and the whole connect fails.
    void ShortSessionIdentityFailsTheConnect() {
        TPrivateGateway gateway;
        // The private gateway is told to answer the identity request with 40 bytes, short of the
        // 76 the client reads.
        QVERIFY(gateway.Start(Env, {QStringLiteral("--session-id-bytes"), QStringLiteral("40")}));
        auto env = MakeEnv(true);
        env->SetSSHPort(gateway.Port());
        TSSHClientModule ssh;
        QElapsedTimer timer;
        timer.start();
        try {
            ssh.Connect(User(), Password(), env.get());
            QFAIL("a short session identity was taken");
        } catch (const ESshError& e) {
            QVERIFY(e.Message().contains(QStringLiteral("Timeout")));
        }
        // 14500 ms leaves half a second of slack under the 15 second read timeout.
        QVERIFY(timer.elapsed() >= 14500);
        QVERIFY(!ssh.Connected());
        // A failed connect leaves no tunnel port behind.
        QCOMPARE(ssh.OracleTunnelPort(), uint16_t(0));
    }

    // Disconnecting modules that never connected must neither throw nor change their state.
    void DisconnectNeverConnected() {
        TSSHClientModule ssh;
        TOraClientModule ora;
        ssh.Disconnect();
        ora.Disconnect();
        QVERIFY(!ssh.Connected());
        QVERIFY(!ora.Connected());
    }

    // An empty password, an empty user, a null environment or a null module each raise
    // EAssertionFailed when the task is constructed, before anything connects; Connect checks a
    // null environment the same way.
    void ConnectTaskPreconditions() {
        auto env = MakeEnv(true);
        TSSHClientModule ssh;
        QVERIFY_THROWS_EXCEPTION(EAssertionFailed,
                                 TSSHConnectTask(&ssh, User(), QString(), env.get()));
        QVERIFY_THROWS_EXCEPTION(EAssertionFailed,
                                 TSSHConnectTask(&ssh, QString(), Password(), env.get()));
        QVERIFY_THROWS_EXCEPTION(EAssertionFailed,
                                 TSSHConnectTask(&ssh, User(), Password(), nullptr));
        QVERIFY_THROWS_EXCEPTION(EAssertionFailed,
                                 TSSHConnectTask(nullptr, User(), Password(), env.get()));
        QVERIFY_THROWS_EXCEPTION(EAssertionFailed, ssh.Connect(User(), Password(), nullptr));
    }
};

QTEST_GUILESS_MAIN(TestSSHClientModuleRefEnv)
#include "tst_SSHClientModuleRefEnv.moc"
