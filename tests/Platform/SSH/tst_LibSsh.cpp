// ctest-label: unit
// libssh opened on first use: a library that cannot be opened, or lacks a
// function, is a clear error naming it; the process's copy is opened once,
// whichever thread comes first.
#include "Platform/SSH/LibSsh.h"

#include <QTest>

#include <future>
#include <vector>

class TestLibSsh : public QObject {
    Q_OBJECT
private slots:
    void unusableLibraryIsClearError_data() {
        QTest::addColumn<QByteArray>("fileName");
        QTest::addColumn<QString>("reason"); // part of the loader's own text
        QTest::newRow("no such file")
            << QByteArray("libssh-missing.so.4") << QStringLiteral("libssh-missing.so.4");
        // zlib is there wherever libssh is, and has none of its functions.
        QTest::newRow("not libssh") << QByteArray("libz.so.1") << QStringLiteral("ssh_init");
    }
    void unusableLibraryIsClearError() {
        QFETCH(QByteArray, fileName);
        QFETCH(QString, reason);
        try {
            TLibSsh library(fileName.constData());
            QFAIL("opened");
        } catch (const ELibSshLoadError& e) {
            const QString message = QString::fromUtf8(e.what());
            const QString head = QStringLiteral("Az SSH könyvtár (%1) nem tölthető be: ")
                                     .arg(QString::fromLatin1(fileName));
            QVERIFY2(message.startsWith(head), qPrintable(message));
            QVERIFY2(message.mid(head.size()).contains(reason), qPrintable(message));
        }
    }

    void processCopyIsOpenedOnce() {
        std::vector<std::future<const TLibSsh*>> callers;
        callers.reserve(8);
        for (int i = 0; i < 8; ++i)
            callers.push_back(std::async(std::launch::async, [] { return &TLibSsh::Instance(); }));
        const TLibSsh* first = callers.front().get();
        for (std::size_t i = 1; i < callers.size(); ++i)
            QCOMPARE(callers[i].get(), first);
        QVERIFY(first->ssh_new != nullptr);
        // A working table: a session comes and goes.
        ssh_session session = first->ssh_new();
        QVERIFY(session != nullptr);
        first->ssh_free(session);
    }
};

QTEST_GUILESS_MAIN(TestLibSsh)
#include "tst_LibSsh.moc"
