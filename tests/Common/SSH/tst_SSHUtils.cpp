// ctest-label: unit
#include "Common/SSH/SSHUtils.h"
#include "Support/RefEnv.h"

#include <QTest>

class TestSSHUtils : public QObject {
    Q_OBJECT

private slots:
    // The rows show that Equals compares key type and key data only: trailing spaces and comments
    // are ignored, a change in either part makes the keys differ, and an empty stored key matches
    // nothing, not even an empty offer.
    void KeyComparison_data() {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QByteArray>("offered");
        QTest::addColumn<bool>("equal");
        QTest::newRow("same") << QByteArray("ssh-rsa AAAAB3 ") << QByteArray("ssh-rsa AAAAB3")
                              << true;
        QTest::newRow("comment ignored")
            << QByteArray("ssh-rsa AAAAB3 gateway") << QByteArray("ssh-rsa AAAAB3 x@y") << true;
        QTest::newRow("other data")
            << QByteArray("ssh-rsa AAAAB3") << QByteArray("ssh-rsa AAAAB4") << false;
        QTest::newRow("other type")
            << QByteArray("ssh-rsa AAAAB3") << QByteArray("ssh-ed25519 AAAAB3") << false;
        QTest::newRow("empty store trusts nothing") << QByteArray() << QByteArray("") << false;
    }
    void KeyComparison() {
        QFETCH(QByteArray, stored);
        QFETCH(QByteArray, offered);
        QFETCH(bool, equal);
        TSshKey key(QStringLiteral("k"));
        key.LoadPublicKey(stored);
        QCOMPARE(key.Equals(offered), equal);
    }

    // Lookups by key name ignore letter case, while the key keeps the name it was added under.
    void StoreFindsNamesWithoutRegardToCase() {
        TVirtualStorage storage;
        QVERIFY(storage.FindKey(QStringLiteral("TarvolinService")) == nullptr);
        TSshKey* key = storage.AddKey(QStringLiteral("TarvolinService"));
        QCOMPARE(storage.FindKey(QStringLiteral("TARVOLINSERVICE")), key);
        QCOMPARE(key->KeyName(), QStringLiteral("TarvolinService"));
    }

    // A named key gets its public key from the resources, matching the reference file; a null key
    // and a key with no name both fail with EAssertionFailed.
    void LoadKeyFromResource() {
        TSshKey key(QStringLiteral("TarvolinService"));
        TSSHUtils::LoadKeyFromResource(&key);
        QVERIFY(key.Equals(ReferenceKeyFile(QStringLiteral("gateway_host_key.pub"))));
        QVERIFY_THROWS_EXCEPTION(EAssertionFailed, TSSHUtils::LoadKeyFromResource(nullptr));
        TSshKey unnamed;
        QVERIFY_THROWS_EXCEPTION(EAssertionFailed, TSSHUtils::LoadKeyFromResource(&unnamed));
    }
};

QTEST_GUILESS_MAIN(TestSSHUtils)
#include "tst_SSHUtils.moc"
