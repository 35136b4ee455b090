// ctest-label: x11
// ctest-timeout: 120
// The real executable on a display: up to its login dialog it has not
// mapped the libraries it needs only later (they are opened on first use).
#include "Support/StarterRun.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Generous: the sanitized build starts several times slower, and tests run
// side by side.
constexpr int Wait = 90000;

} // namespace

class TestStarterLibraries : public QObject {
    Q_OBJECT

private:
    QTemporaryDir FDir;
    TStarterRun FStarter{FDir.filePath(QStringLiteral("data"))};
    QByteArray FMaps;

private slots:
    void initTestCase() {
        FStarter.Process().setProcessChannelMode(QProcess::ForwardedChannels);
        QVERIFY(FStarter.Start(TStarterRun::Program(), {}, Wait));
        // No saved session: the login dialog is the first thing it asks.
        QTRY_VERIFY_WITH_TIMEOUT(
            FStarter.Process().state() != QProcess::Running ||
                !VisibleWindowNames(FStarter.Pid())
                     .filter(QRegularExpression(QStringLiteral("^Bejelentkezés( |$)")))
                     .isEmpty(),
            Wait);
        QCOMPARE(FStarter.Process().state(), QProcess::Running);
        QFile maps(QStringLiteral("/proc/%1/maps").arg(FStarter.Pid()));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        FMaps = maps.readAll();
    }

    void mappedAtLogin_data() {
        QTest::addColumn<QByteArray>("library");
        QTest::addColumn<bool>("mapped");
        // Shows that the mappings were read at all.
        QTest::newRow("Qt Widgets") << QByteArray("/libQt6Widgets.so") << true;
        // By the start of the file name: a library maps under its real
        // file (libdw-0.188.so for libdw.so.1).
        QTest::newRow("libssh") << QByteArray("/libssh.") << false;
        QTest::newRow("libdw") << QByteArray("/libdw") << false;
        QTest::newRow("libelf") << QByteArray("/libelf") << false;
        // Qt Network and what it brings along: the network probes speak to
        // the C library themselves.
        QTest::newRow("Qt Network") << QByteArray("/libQt6Network.so") << false;
        QTest::newRow("libproxy") << QByteArray("/libproxy.so") << false;
        QTest::newRow("GSSAPI") << QByteArray("/libgssapi_krb5.so") << false;
        // The database client library: opened by the first database session.
        QTest::newRow("libpq") << QByteArray("/libpq.") << false;
        // The HTTP transport is linked, and with it cpp-httplib and what that
        // brings (TLS, compression) are there from the start: libcrypto with
        // them, though the keys open it only on first use.
        QTest::newRow("libcpp-httplib") << QByteArray("/libcpp-httplib") << true;
        QTest::newRow("libssl") << QByteArray("/libssl.") << true;
        QTest::newRow("libcrypto") << QByteArray("/libcrypto.") << true;
    }
    void mappedAtLogin() {
        QFETCH(QByteArray, library);
        QFETCH(bool, mapped);
        QCOMPARE(FMaps.contains(library), mapped);
    }

    void cleanupTestCase() { QVERIFY(FStarter.Terminate(Wait)); }
};

QTEST_GUILESS_MAIN(TestStarterLibraries)
#include "tst_StarterLibraries.moc"
