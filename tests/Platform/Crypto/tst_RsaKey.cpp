// ctest-label: unit
#include "Platform/Crypto/RsaKey.h"

#include <QTest>

#include <openssl/asn1t.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

class TestRsaKey : public QObject {
    Q_OBJECT

    TRsaKey FKey;

private slots:
    void initTestCase() {
        FKey.Generate(1024);
        QVERIFY(FKey.Ready());
        QCOMPARE(FKey.Bits(), 1024);
    }

    void exportAndImport() {
        const QByteArray pem = FKey.ExportPrivateKey(QStringLiteral("mester jelszó"));
        QVERIFY(pem.startsWith("-----BEGIN ENCRYPTED PRIVATE KEY-----\n"));
        TRsaKey other;
        QVERIFY(!other.Ready());
        other.ImportPrivateKey(pem, QStringLiteral("mester jelszó"));
        QCOMPARE(other.Bits(), 1024);
        // Both halves of the pair came back.
        const QByteArray secret("titok");
        QCOMPARE(other.Decrypt(FKey.Encrypt(secret)), secret);
        QCOMPARE(FKey.Decrypt(other.Encrypt(secret)), secret);
    }

    void keyFileScheme() {
        // PBES2 with scrypt and AES-256-CBC.
        const QByteArray pem = FKey.ExportPrivateKey(QStringLiteral("x"));
        BIO* bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
        X509_SIG* sig = PEM_read_bio_PKCS8(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        QVERIFY(sig != nullptr);
        const X509_ALGOR* alg = nullptr;
        X509_SIG_get0(sig, &alg, nullptr);
        const ASN1_OBJECT* oid = nullptr;
        const void* param = nullptr;
        int paramType = 0;
        X509_ALGOR_get0(&oid, &paramType, &param, alg);
        QCOMPARE(OBJ_obj2nid(oid), NID_pbes2);
        QCOMPARE(paramType, V_ASN1_SEQUENCE);
        auto* pbe2 = static_cast<PBE2PARAM*>(
            ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), alg->parameter));
        QVERIFY(pbe2 != nullptr);
        QCOMPARE(OBJ_obj2nid(pbe2->keyfunc->algorithm), NID_id_scrypt);
        QCOMPARE(OBJ_obj2nid(pbe2->encryption->algorithm), NID_aes_256_cbc);
        PBE2PARAM_free(pbe2);
        X509_SIG_free(sig);
    }

    void wrongPasswordKeepsTheKey() {
        const QByteArray pem = FKey.ExportPrivateKey(QStringLiteral("right"));
        TRsaKey other;
        other.Generate(1024);
        const QByteArray mine = other.Encrypt("mine");
        QVERIFY_THROWS_EXCEPTION(ECryptoError,
                                 other.ImportPrivateKey(pem, QStringLiteral("wrong")));
        QVERIFY_THROWS_EXCEPTION(ECryptoError, other.ImportPrivateKey(pem, QString()));
        QVERIFY_THROWS_EXCEPTION(ECryptoError,
                                 other.ImportPrivateKey(pem.left(200), QStringLiteral("right")));
        QCOMPARE(other.Decrypt(mine), QByteArray("mine"));
    }

    void encryption() {
        const QByteArray longest(62, 'x');
        const QByteArray cipher = FKey.Encrypt(longest);
        QCOMPARE(cipher.size(), 128);
        QCOMPARE(FKey.Decrypt(cipher), longest);
        // Randomised padding: the same text encrypts differently each time.
        QVERIFY(FKey.Encrypt(longest) != cipher);
        QVERIFY_THROWS_EXCEPTION(ECryptoError, FKey.Encrypt(QByteArray(63, 'x')));
        QCOMPARE(FKey.Decrypt(FKey.Encrypt(QByteArray())), QByteArray());
        QByteArray damaged = cipher;
        damaged[5] = char(damaged[5] ^ 1);
        QVERIFY_THROWS_EXCEPTION(ECryptoError, FKey.Decrypt(damaged));
        TRsaKey other;
        other.Generate(1024);
        QVERIFY_THROWS_EXCEPTION(ECryptoError, other.Decrypt(cipher));
    }
};

QTEST_GUILESS_MAIN(TestRsaKey)
#include "tst_RsaKey.moc"
