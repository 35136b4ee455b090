// ctest-label: unit
// The local sockets, the single-instance lock and the collections of long
// pipe messages live only in folders of the user's own: the desktop
// session's runtime folder when it is the user's and closed to others,
// else a folder made for the user alone in the user's cache folder, and
// nowhere at all (never at the root of the file system) without either.
#include "Platform/Pipe/PipePath.h"
#include "Platform/Pipe/PipeServer.h"
#include "Platform/Pipe/SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

int ModeOf(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// Sets an environment variable for the object's life.
class TVariable {
public:
    TVariable(const char* name, const QString& value)
        : FName(name), FWasSet(qEnvironmentVariableIsSet(name)), FOld(qgetenv(name)) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, QFile::encodeName(value));
    }
    ~TVariable() {
        if (FWasSet)
            qputenv(FName, FOld);
        else
            qunsetenv(FName);
    }
    TVariable(const TVariable&) = delete;
    TVariable& operator=(const TVariable&) = delete;

private:
    const char* FName;
    bool FWasSet;
    QByteArray FOld;
};

} // namespace

class TestPipePath : public QObject {
    Q_OBJECT

private slots:
    void RuntimeFolder_data() {
        QTest::addColumn<QString>("runtime");
        QTest::addColumn<bool>("usableCache");
        QTest::addColumn<QString>("used");
        QTest::newRow("own session folder") << "own" << true << "runtime";
        QTest::newRow("session folder open to others") << "loose" << true << "cache";
        QTest::newRow("session folder missing") << "missing" << true << "cache";
        QTest::newRow("another user's session folder") << "foreign" << true << "cache";
        QTest::newRow("a link as the session folder") << "link" << true << "cache";
        QTest::newRow("no session folder") << "unset" << true << "cache";
        QTest::newRow("neither folder of the user's own") << "loose" << false << "none";
    }
    void RuntimeFolder() {
        QFETCH(QString, runtime);
        QFETCH(bool, usableCache);
        QFETCH(QString, used);
        if (runtime == QLatin1String("foreign") && ::geteuid() != 0)
            QSKIP("Giving a folder to another user needs root.");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString base = dir.path();
        const QString session = base + QStringLiteral("/rt");
        QString variable = session;
        if (runtime != QLatin1String("missing"))
            QVERIFY(QDir().mkpath(session));
        QVERIFY(::chmod(QFile::encodeName(session).constData(),
                        runtime == QLatin1String("loose") ? 0755 : 0700) == 0 ||
                runtime == QLatin1String("missing"));
        if (runtime == QLatin1String("foreign"))
            QVERIFY(::chown(QFile::encodeName(session).constData(), 65534, 65534) == 0);
        if (runtime == QLatin1String("link")) {
            variable = base + QStringLiteral("/rtlink");
            QVERIFY(QFile::link(session, variable));
        }
        if (runtime == QLatin1String("unset"))
            variable = QString();
        // A cache folder in a place others may change is no folder of the
        // user's own.
        const QString shared = base + QStringLiteral("/shared");
        QVERIFY(QDir().mkpath(shared));
        QVERIFY(::chmod(QFile::encodeName(shared).constData(), 0777) == 0);
        const QString cache = (usableCache ? base : shared) + QStringLiteral("/cache");
        const TVariable runtimeVariable("XDG_RUNTIME_DIR", variable);
        const TVariable cacheVariable("XDG_CACHE_HOME", cache);

        QString expected;
        if (used == QLatin1String("runtime"))
            expected = session;
        else if (used == QLatin1String("cache"))
            expected = cache + QStringLiteral("/Tarvolin/runtime");
        QCOMPARE(PipeRuntimeFolder(), expected);
        if (!expected.isEmpty()) {
            QCOMPARE(ModeOf(expected), 0700);
            QCOMPARE(PipePathOf(QStringLiteral("TARVOLIN")),
                     expected + QStringLiteral("/TARVOLIN"));
            return;
        }
        // Nothing is put anywhere: the pipe says why it cannot be made, the
        // single instance counts as the first without a lock.
        QCOMPARE(PipePathOf(QStringLiteral("TARVOLIN")), QString());
        TPipeServer server;
        server.SetPipeName(QStringLiteral("TarvolinPipePathTest"));
        QString message;
        try {
            server.SetActive(true);
        } catch (const EPipeServerError& e) {
            message = e.Message();
        }
        QVERIFY2(message.contains(QStringLiteral("nem hozható létre")), qPrintable(message));
        TSingleInstance instance(QStringLiteral("TarvolinPipePathTest"));
        QVERIFY(instance.Register());
        QVERIFY(!QFileInfo::exists(QStringLiteral("/TarvolinPipePathTest")));
        QVERIFY(!QFileInfo::exists(QStringLiteral("/TarvolinPipePathTest.lock")));
        QVERIFY(!QFileInfo::exists(QStringLiteral("TarvolinPipePathTest.lock")));
        QVERIFY(!QFileInfo::exists(cache));
    }
};

QTEST_GUILESS_MAIN(TestPipePath)
#include "tst_PipePath.moc"
