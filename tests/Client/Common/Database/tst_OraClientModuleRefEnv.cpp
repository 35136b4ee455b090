// ctest-label: integration
// The database connection module against the reference database.
#include "Client/Common/Database/OraClientModule.h"
#include "Support/RefEnv.h"
#include "Support/RefEnvLogin.h"

#include <QTest>

class TestOraClientModuleRefEnv : public QObject {
    Q_OBJECT

private:
    TRefEnv Env;

    QString User() const { return Env.Value(QStringLiteral("TV_DEMO_USER")); }
    QString Password() const { return Env.Value(QStringLiteral("TV_DEMO_PASSWORD")); }

private slots:
    void initTestCase() { QVERIFY2(Env.Load(), qPrintable(Env.Error())); }

    // Real reference-server settings with tunnels off and the database port set to 1, so the
    // connect is refused before any login.
    void DatabaseErrorsLeaveModuleDisconnected() {
        auto env = TItem::Create<TEnvironment>();
        SetReferenceServers(*env, Env);
        env->SetUseSSHTunnels(false);
        env->SetDBPort(1);
        TOraClientModule ora;
        try {
            ora.Connect(User(), Password(), env.get());
            QFAIL("connected to nothing");
        } catch (const EOraError& e) {
            // The error must carry code 12541 and must not be classed as a network error of a
            // connection in use, and the module stays disconnected.
            QCOMPARE(e.ErrorCode(), 12541);
            QVERIFY(!IsOracleNetworkError(e.Message())); // refused at connect, not lost in use
        }
        QVERIFY(!ora.Connected());
    }
};

// No widgets are used, so a GUI-less application object suffices.
QTEST_GUILESS_MAIN(TestOraClientModuleRefEnv)
#include "tst_OraClientModuleRefEnv.moc"
