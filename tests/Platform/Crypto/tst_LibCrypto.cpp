// ctest-label: unit
// libcrypto opened on first use: a library that cannot be opened, or lacks a
// function, is a clear error naming it, of the kind that tells it apart from
// a wrong key; the process's copy is opened once, whichever thread comes
// first.
#include "Platform/Crypto/LibCrypto.h"

#include <QTest>

#include <future>
#include <vector>

class TestLibCrypto : public QObject {
    Q_OBJECT
private slots:
    void unusableLibraryIsClearError_data() {
        QTest::addColumn<QByteArray>("fileName");
        QTest::addColumn<QString>("reason"); // part of the loader's own text
        QTest::newRow("no such file")
            << QByteArray("libcrypto-missing.so.3") << QStringLiteral("libcrypto-missing.so.3");
        // zlib is there wherever libcrypto is, and has none of its functions.
        QTest::newRow("not libcrypto")
            << QByteArray("libz.so.1") << QStringLiteral("ERR_get_error");
    }
    void unusableLibraryIsClearError() {
        QFETCH(QByteArray, fileName);
        QFETCH(QString, reason);
        try {
            TLibCrypto library(fileName.constData());
            QFAIL("opened");
        } catch (const ECryptoLibraryError& e) {
            const QString& message = e.Message();
            const QString head = QStringLiteral("A titkosító könyvtár (%1) nem tölthető be: ")
                                     .arg(QString::fromLatin1(fileName));
            QVERIFY2(message.startsWith(head), qPrintable(message));
            QVERIFY2(message.mid(head.size()).contains(reason), qPrintable(message));
            QVERIFY2(message.endsWith(QLatin1Char('.')), qPrintable(message));
        }
    }

    void processCopyIsOpenedOnce() {
        std::vector<std::future<const TLibCrypto*>> callers;
        callers.reserve(8);
        for (int i = 0; i < 8; ++i)
            callers.push_back(
                std::async(std::launch::async, [] { return &TLibCrypto::Instance(); }));
        const TLibCrypto* first = callers.front().get();
        for (std::size_t i = 1; i < callers.size(); ++i)
            QCOMPARE(callers[i].get(), first);
        // A working table: a digest is found and a memory stream comes and goes.
        QVERIFY(first->EVP_sha256() != nullptr);
        BIO* bio = first->BIO_new(first->BIO_s_mem());
        QVERIFY(bio != nullptr);
        QCOMPARE(first->BIO_free(bio), 1);
    }
};

QTEST_GUILESS_MAIN(TestLibCrypto)
#include "tst_LibCrypto.moc"
