// ctest-label: unit
// One copy per identity: the first registers, a later one is refused and
// can notify it; a first copy that was killed never blocks later ones.
#include "Platform/Pipe/SingleInstance.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <unistd.h>

namespace {
constexpr int Wait = 10000;

// The holding mode of this program: registers the identity, says so and
// waits to be killed.
int Hold(const char* identity) {
    TSingleInstance instance(QString::fromLocal8Bit(identity));
    if (!instance.Register())
        return 2;
    std::puts("registered");
    std::fflush(stdout);
    for (;;)
        ::pause();
}
} // namespace

class TestSingleInstance : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> Runtime;

private slots:
    void init() {
        Runtime = std::make_unique<QTemporaryDir>();
        qputenv("XDG_RUNTIME_DIR", Runtime->path().toLocal8Bit());
    }
    void cleanup() { Runtime.reset(); }

    void secondCopyRefusedAndNotifies() {
        TSingleInstance first(QStringLiteral("TarvolinStarter"));
        QVERIFY(first.Register());
        QVERIFY(first.IsFirst());
        QSignalSpy notified(&first, &TSingleInstance::UserNotify);

        TSingleInstance second(QStringLiteral("TarvolinStarter"));
        QVERIFY(!second.Register());
        QVERIFY(!second.IsFirst());
        QVERIFY(second.NotifyFirst(4242));
        QVERIFY(notified.wait(Wait));
        QCOMPARE(notified.takeFirst().at(0).toLongLong(), 4242);

        // Another identity is another program.
        TSingleInstance other(QStringLiteral("TarvolinAdmin"));
        QVERIFY(other.Register());
    }

    // The first copy ends (normally or killed): the next one is the first.
    void endedFirstCopyReleases_data() {
        QTest::addColumn<bool>("killed");
        QTest::newRow("ended") << false;
        QTest::newRow("killed") << true;
    }
    void endedFirstCopyReleases() {
        QFETCH(bool, killed);
        if (killed) {
            QProcess holder;
            holder.start(QCoreApplication::applicationFilePath(),
                         {QStringLiteral("--hold"), QStringLiteral("TarvolinStarter")});
            QVERIFY(holder.waitForStarted(Wait));
            QByteArray said;
            QTRY_VERIFY2_WITH_TIMEOUT(
                (said += holder.readAllStandardOutput()).contains("registered"),
                qPrintable(said + holder.readAllStandardError()), Wait);
            TSingleInstance blocked(QStringLiteral("TarvolinStarter"));
            QVERIFY(!blocked.Register());
            holder.kill();
            QVERIFY(holder.waitForFinished(Wait));
        } else {
            TSingleInstance earlier(QStringLiteral("TarvolinStarter"));
            QVERIFY(earlier.Register());
        }
        TSingleInstance next(QStringLiteral("TarvolinStarter"));
        QVERIFY(next.Register());
        // It gets the notifications now (a stale socket was replaced).
        QSignalSpy notified(&next, &TSingleInstance::UserNotify);
        TSingleInstance later(QStringLiteral("TarvolinStarter"));
        QVERIFY(!later.Register());
        QVERIFY(later.NotifyFirst(7));
        QVERIFY(notified.wait(Wait));
    }
};

int main(int argc, char** argv) {
    if (argc == 3 && qstrcmp(argv[1], "--hold") == 0) {
        QCoreApplication app(argc, argv);
        return Hold(argv[2]);
    }
    QCoreApplication app(argc, argv);
    TestSingleInstance test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_SingleInstance.moc"
