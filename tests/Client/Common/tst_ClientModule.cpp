// ctest-label: unit
#include "Client/Common/Database/OraClientModule.h"
#include "Client/Common/Main/ClientModule.h"

#include <QDir>

#include <QTest>

namespace {
// A module whose connection is a flag; its steps can be made to fail.
class TFakeModule : public TClientModule {
public:
    // Up is set before a failing DoConnect throws, so the module is left looking connected and the
    // base class has to take it down again.
    bool Up = false;
    bool FailConnect = false;
    bool FailDisconnect = false;
    int Connects = 0;
    int Disconnects = 0;
    // When set, Log records each DoDisconnect, so a test can observe one made from the destructor.
    QStringList* Log = nullptr;

    // Calling Destroying here lets it reach this class's DoDisconnect, because virtual calls made
    // in a base-class destructor do not reach a derived override.
    ~TFakeModule() override { Destroying(); }
    bool Connected() const override { return Up; }

protected:
    void DoConnect(const QString& user, const QString&, const TEnvironment&) override {
        ++Connects;
        Up = true;
        if (FailConnect)
            throw ECustom(QStringLiteral("Hiba"), QStringLiteral("Nem sikerült: ") + user);
    }
    void DoDisconnect() override {
        ++Disconnects;
        Up = false;
        if (Log != nullptr)
            Log->append(QStringLiteral("disconnect"));
        if (FailDisconnect)
            throw ECustom(QStringLiteral("Hiba"), QStringLiteral("Bontási hiba."));
    }
};
} // namespace

class TestClientModule : public QObject {
    Q_OBJECT

private:
    // One environment object serves every test; only its address is passed to Connect and to the
    // tasks.
    std::unique_ptr<TEnvironment> Env = TItem::Create<TEnvironment>();
    QStringList Handled;

    // The central handling the modules under test report to.
    void Watch(TClientModule& module) {
        // The handler is called with no argument while an exception is in flight; the bare throw
        // rethrows it so that a std::exception message can be recorded in Handled.
        module.SetCentralExceptionHandler([this] {
            try {
                throw;
            } catch (const std::exception& e) {
                Handled << ExceptionMessage(e);
            }
        });
    }

private slots:
    // init runs before every test function, so each test sees only the reports it caused itself.
    void init() { Handled.clear(); }

    void ConnectAnswersConnected() {
        TFakeModule module;
        Watch(module);
        QVERIFY(module.Connect(QStringLiteral("u"), QStringLiteral("p"), Env.get()));
        QCOMPARE(module.Connects, 1);
        QCOMPARE(module.Disconnects, 0);
    }

    void FailedConnectDisconnectsAndReraises() {
        TFakeModule module;
        Watch(module);
        module.FailConnect = true;
        try {
            module.Connect(QStringLiteral("anna"), QStringLiteral("p"), Env.get());
            QFAIL("the error was swallowed");
        } catch (const ECustom& e) {
            QCOMPARE(e.Message(), QStringLiteral("Nem sikerült: anna"));
        }
        // The failed connect is followed by exactly one disconnect, which leaves the module down.
        QCOMPARE(module.Disconnects, 1);
        QVERIFY(!module.Connected());
    }

    void FailedConnectWithFailingDisconnectRaisesTheConnectError() {
        TFakeModule module;
        Watch(module);
        module.FailConnect = true;
        module.FailDisconnect = true;
        QVERIFY_THROWS_EXCEPTION(
            ECustom, module.Connect(QStringLiteral("u"), QStringLiteral("p"), Env.get()));
        // The disconnect error goes to the central handler, while the caller still receives the
        // connect error.
        QCOMPARE(Handled, QStringList{QStringLiteral("Bontási hiba.")});
    }

    void DisconnectNeverRaises() {
        TFakeModule module;
        Watch(module);
        module.FailDisconnect = true;
        module.Disconnect();
        // Disconnect hands its error to the central handler and returns normally.
        QCOMPARE(Handled, QStringList{QStringLiteral("Bontási hiba.")});
    }

    void MissingEnvironmentIsProgrammingError() {
        TFakeModule module;
        Watch(module);
        QVERIFY_THROWS_EXCEPTION(EAssertionFailed,
                                 module.Connect(QStringLiteral("u"), QStringLiteral("p"), nullptr));
        // The environment is checked before DoConnect runs, so no connect is counted.
        QCOMPARE(module.Connects, 0);
    }

    void DestroyingDisconnects() {
        QStringList log;
        {
            TFakeModule module;
            Watch(module);
            module.Log = &log;
            module.Connect(QStringLiteral("u"), QStringLiteral("p"), Env.get());
        }
        // Leaving the scope disconnected the connected module once, and no error reached the
        // handler.
        QCOMPARE(log, QStringList{QStringLiteral("disconnect")});
        QVERIFY(Handled.isEmpty());
    }

    void ConnectTaskRunsModuleConnect() {
        TFakeModule module;
        Watch(module);
        TModuleConnectTask task(&module, QStringLiteral("Kapcsolódás."), QStringLiteral("u"),
                                QStringLiteral("p"), Env.get());
        QCOMPARE(task.Caption(), QStringLiteral("Kapcsolódás."));
        QCOMPARE(task.UserName(), QStringLiteral("u"));
        QCOMPARE(task.Password(), QStringLiteral("p"));
        QCOMPARE(task.Env(), Env.get());
        task.Execute();
        QVERIFY(module.Connected());
    }

    // The database client folder goes into PATH when it is set up and leaves
    // it when the client is released.
    void OracleClientFolderInPath() {
        const QByteArray saved = qgetenv("PATH");
        const QString sep = QString(QDir::listSeparator());
        // Example: /usr/bin:/opt/oracle/bin:/bin becomes /srv/client/Oracle:/usr/bin:/bin after
        // setup and /usr/bin:/bin after release, so setup drops the existing /opt/oracle/bin entry
        // and release does not put it back.
        qputenv("PATH", QStringLiteral("/usr/bin%1/opt/oracle/bin%1/bin").arg(sep).toUtf8());
        TOraClientModule module;
        module.SetupOracleEnvironments(QStringLiteral("/srv/client/Oracle"));
        QCOMPARE(qEnvironmentVariable("PATH"),
                 QStringLiteral("/srv/client/Oracle%1/usr/bin%1/bin").arg(sep));
        QCOMPARE(module.OraClient().ClientHome(), QStringLiteral("/srv/client/Oracle"));
        module.ReleaseOracleClient();
        QCOMPARE(qEnvironmentVariable("PATH"), QStringLiteral("/usr/bin%1/bin").arg(sep));
        // Restoring PATH keeps later tests from running with the altered search path.
        qputenv("PATH", saved);
    }

    void ConnectTaskPreconditions_data() {
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("withEnv");
        QTest::newRow("empty caption") << ""
                                       << "u"
                                       << "p" << true;
        QTest::newRow("empty user") << "c"
                                    << ""
                                    << "p" << true;
        QTest::newRow("empty password") << "c"
                                        << "u"
                                        << "" << true;
        QTest::newRow("no environment") << "c"
                                        << "u"
                                        << "p" << false;
    }
    void ConnectTaskPreconditions() {
        QFETCH(QString, caption);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(bool, withEnv);
        TFakeModule module;
        Watch(module);
        // Each row leaves out one input, and the constructor must reject it with EAssertionFailed,
        // so only construction is exercised.
        QVERIFY_THROWS_EXCEPTION(
            EAssertionFailed,
            TModuleConnectTask(&module, caption, user, password, withEnv ? Env.get() : nullptr));
    }
};

QTEST_GUILESS_MAIN(TestClientModule)
#include "tst_ClientModule.moc"
