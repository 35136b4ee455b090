// ctest-label: unit
// The SSH connection module without a gateway: its host-key check and a
// module that never connected.
#include "Client/Common/SSH/SSHClientModule.h"
#include "Support/RefEnv.h"

#include <QTest>

class TestSSHClientModule : public QObject {
    Q_OBJECT

private slots:
    // The trusted key is loaded into the store at the first check and kept.
    void HostKeyCheck() {
        TSSHClientModule module;
        bool accept = true;
        module.SSHClientServerKeyValidate(ReferenceKeyFile(QStringLiteral("foreign_host_key.pub")),
                                          accept);
        QVERIFY(!accept);
        QCOMPARE(module.VirtualStorage().Count(), 1);
        TSshKey* stored = module.VirtualStorage().FindKey(QStringLiteral("TarvolinService"));
        QVERIFY(stored != nullptr);
        module.SSHClientServerKeyValidate(ReferenceKeyFile(QStringLiteral("gateway_host_key.pub")),
                                          accept);
        QVERIFY(accept);
        QCOMPARE(module.VirtualStorage().FindKey(QStringLiteral("TarvolinService")), stored);
    }

    void NotConnectedModule() {
        TSSHClientModule module;
        QVERIFY(!module.Connected());
        QCOMPARE(module.OracleTunnelPort(), uint16_t(0));
        QCOMPARE(module.DataSnapTunnelPort(), uint16_t(0));
        QVERIFY(module.SessionId().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSSHClientModule)
#include "tst_SSHClientModule.moc"
