// ctest-label: x11
// ctest-requires: refenv
// ctest-timeout: 420
// The real executable on a desktop with a notification area, logged in
// against the reference environment: the tray menu's "Hálózati
// tulajdonságok" opens the network-test window, F1 there opens the help
// window on the help package's page, and the launcher-entry progress names the desktop
// entry that the installation puts in place. Both windows close again with
// the starter and its client running on.
#include "Common/Taskbar/LauncherEntry.h"
#include "Support/RefEnv.h"
#include "Support/StarterRun.h"

#include <QDBusConnection>
#include <QDirIterator>
#include <QFileInfo>
#include <QPoint>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

constexpr int Wait = 60000;

class TListener : public QObject {
    Q_OBJECT
public:
    QStringList Uris;
public slots:
    void Update(const QString& uri, const QVariantMap&) { Uris << uri; }
};

// The names of the files opened in one folder, as inotify reports them.
class TOpenWatch {
public:
    explicit TOpenWatch(const QString& folder) : FFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (FFd >= 0)
            FWatch = inotify_add_watch(FFd, QFile::encodeName(folder).constData(), IN_OPEN);
    }
    ~TOpenWatch() {
        if (FFd >= 0)
            ::close(FFd);
    }
    TOpenWatch(const TOpenWatch&) = delete;
    TOpenWatch& operator=(const TOpenWatch&) = delete;
    bool IsValid() const { return FFd >= 0 && FWatch >= 0; }
    // The names opened since the last call.
    QStringList Opened() {
        QStringList names;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t size = ::read(FFd, buffer, sizeof buffer);
            if (size <= 0)
                break;
            for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= size;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0)
                    names << QFile::decodeName(event->name);
                at += ssize_t(sizeof(inotify_event)) + event->len;
            }
        }
        return names;
    }

private:
    int FFd;
    int FWatch = -1;
};

QString FindFile(const QString& root, const QString& name) {
    QDirIterator it(root, {name}, QDir::Files, QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
}

} // namespace

class TestStarterNetworkAndHelp : public QObject {
    Q_OBJECT

private:
    TRefEnv Env;

private slots:
    void initTestCase() { QVERIFY2(Env.Load(), qPrintable(Env.Error())); }

    void networkTestsAndHelp() {
        if (RunInOwnSessionBus(QStringLiteral("networkTestsAndHelp")))
            return;
        QDBusConnection bus = QDBusConnection::sessionBus();
        TListener listener;
        QVERIFY(
            bus.connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                        QStringLiteral("Update"), &listener, SLOT(Update(QString, QVariantMap))));

        QTemporaryDir dir;
        const QString data = dir.filePath(QStringLiteral("data"));
        PrepareStarterData(data, Env, {.Password = Env.Value(QStringLiteral("TV_DEMO_PASSWORD"))});

        TTrayer trayer;
        QVERIFY2(trayer.Start(Wait), "trayer is installed and its panel comes up");

        TStarterRun starter(data);
        starter.Environment.remove(QStringLiteral("TARVOLIN_DEMO_SCENARIO"));
        starter.Environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
        starter.Process().setProcessChannelMode(QProcess::ForwardedChannels);
        QVERIFY(starter.Start(TStarterRun::Program(), {}, Wait));
        const qint64 pid = starter.Pid();
        QVERIFY(pid > 0);
        // The supervised client goes with the starter; should the starter
        // fail first, the test ends the client itself.
        QList<qint64> clients;
        struct TEndClients {
            QList<qint64>& Pids;
            ~TEndClients() {
                for (qint64 client : Pids)
                    if (client > 0)
                        ::kill(pid_t(client), SIGKILL);
            }
        } endClients{clients};

        // The login dialog asks for the password of the last login.
        const QString login = starter.WaitForWindow(QStringLiteral("^Bejelentkezés$"), Wait);
        QVERIFY(!login.isEmpty());
        EnterPassword(login, Env.Value(QStringLiteral("TV_DEMO_PASSWORD")));

        // Logged in, the packages synchronised, the client started. Only a
        // child that runs the client counts: the package sync's short-lived
        // helpers (the archive engine) are children of the starter too.
        QTRY_VERIFY_WITH_TIMEOUT(
            !(clients = ChildProcesses(pid, QStringLiteral("Tarvolin"))).isEmpty(), 3 * Wait);

        // The connect progress was on the launcher entry of the installed
        // desktop entry.
        QVERIFY(!listener.Uris.isEmpty());
        const QString prefix = QStringLiteral("application://");
        QVERIFY2(listener.Uris.first().startsWith(prefix), qPrintable(listener.Uris.first()));
        const QString entry = listener.Uris.first().mid(prefix.size());
        QCOMPARE(entry, TLauncherEntry::DefaultDesktopId());
        QVERIFY2(QFileInfo::exists(QStringLiteral(TV_BINARY_DIR "/generated/") + entry),
                 qPrintable(entry));

        // The tray menu's fourth item is "Hálózati tulajdonságok".
        QPoint icon;
        QTRY_VERIFY_WITH_TIMEOUT(
            !(icon = TrayIconCentre(QStringLiteral("TarvolinStarter"))).isNull(), Wait);
        const QString network = QStringLiteral("^Hálózati tesztek");
        const auto openNetworkTests = [&] {
            for (int attempt = 0; attempt < 3; ++attempt) {
                const qsizetype before = VisibleWindows(pid, QString()).size();
                XDoTool({QStringLiteral("mousemove"), QString::number(icon.x()),
                         QString::number(icon.y()), QStringLiteral("click"), QStringLiteral("3")});
                if (!QTest::qWaitFor([&] { return VisibleWindows(pid, QString()).size() > before; },
                                     10000))
                    continue; // the menu did not open
                PressKeys({QStringLiteral("--delay"), QStringLiteral("100"), QStringLiteral("Down"),
                           QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Down"),
                           QStringLiteral("Return")});
                if (QTest::qWaitFor([&] { return !VisibleWindows(pid, network).isEmpty(); }, 10000))
                    return true;
                // an information box about the tests that need privileges
                PressKeys({QStringLiteral("Return")});
                if (QTest::qWaitFor([&] { return !VisibleWindows(pid, network).isEmpty(); }, 10000))
                    return true;
            }
            return false;
        };
        QVERIFY2(openNetworkTests(), "no \"Hálózati tesztek\" window");
        const QString networkWindow = VisibleWindows(pid, network).first();

        // F1 on it shows the help package's first page.
        const QString page = FindFile(data, QStringLiteral("index.html"));
        QVERIFY2(!page.isEmpty(), "the help package is not installed");
        TOpenWatch watch(QFileInfo(page).absolutePath());
        QVERIFY(watch.IsValid());
        const QString help = QStringLiteral("^Súgó$");
        for (int attempt = 0; attempt < 10 && VisibleWindows(pid, help).isEmpty(); ++attempt) {
            ActivateWindow(networkWindow);
            PressKeys({QStringLiteral("F1")});
            if (QTest::qWaitFor([&] { return !VisibleWindows(pid, help).isEmpty(); }, 3000))
                break;
        }
        QVERIFY2(!VisibleWindows(pid, help).isEmpty(), "no \"Súgó\" window");
        QStringList openedFiles;
        QTRY_VERIFY_WITH_TIMEOUT(
            (openedFiles << watch.Opened()).contains(QStringLiteral("index.html")), Wait);

        // Both windows close (Escape); the starter and its client run on, and
        // the tray menu opens the network tests again.
        for (const QString& pattern : {help, network}) {
            ActivateWindow(VisibleWindows(pid, pattern).value(0));
            PressKeys({QStringLiteral("Escape")});
            QTRY_VERIFY_WITH_TIMEOUT(VisibleWindows(pid, pattern).isEmpty(), Wait);
        }
        QVERIFY2(openNetworkTests(), "closing the windows ended the starter");
        QVERIFY(TDesktopStarter::Runs(clients.first()));
        ActivateWindow(VisibleWindows(pid, network).value(0));
        PressKeys({QStringLiteral("Escape")});
        QTRY_VERIFY_WITH_TIMEOUT(VisibleWindows(pid, network).isEmpty(), Wait);

        QVERIFY(starter.Terminate(Wait));
        QCOMPARE(starter.Process().exitStatus(), QProcess::NormalExit);
    }
};

QTEST_MAIN(TestStarterNetworkAndHelp)
#include "tst_StarterNetworkAndHelp.moc"
