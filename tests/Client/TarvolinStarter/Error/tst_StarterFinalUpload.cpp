// ctest-label: x11
// ctest-requires: refenv
// ctest-timeout: 600
// The real executable against the reference environment, with tickets
// waiting when the starter ends: a client that crashes while it is the only
// one running ends the starter, and the crash's ticket reaches the
// application server before the starter has ended; when the server does not
// answer, the starter still ends within the bound, showing that it sends the
// tickets, and the ticket stays for the next start; and the same when the
// user chooses "Kilépés", also with no ticket waiting.
#include "Support/RefEnv.h"
#include "Support/StarterRun.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

namespace {

constexpr int WindowWait = 60000;
// Login, package synchronisation and the client's start.
constexpr int ClientWait = 240000;
// The bound of the last upload pass, and the tear-down's own steps.
constexpr int EndWithin = 30000;

const QString LoginTitle = QStringLiteral("^Bejelentkezés$");
const QString EndingTitle = QStringLiteral("^Az Tarvolin indítópult leáll\\.\\.\\.$");

QByteArray ReadAll(const QString& fileName) {
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The application server's tickets that a test added, removed when it ends.
struct TServerTickets {
    QString Folder;
    QSet<QString> Before;
    explicit TServerTickets(const TRefEnv& env)
        : Folder(env.Value(QStringLiteral("TV_APPSERVER_DATA")) + QStringLiteral("/tickets")),
          Before(FileNames(Folder)) {}
    ~TServerTickets() {
        for (const QString& name : Added())
            QFile::remove(Folder + QLatin1Char('/') + name);
    }
    TServerTickets(const TServerTickets&) = delete;
    TServerTickets& operator=(const TServerTickets&) = delete;
    QSet<QString> Added() const { return FileNames(Folder) - Before; }
};

// How a starter's end went.
struct TEnding {
    qint64 Elapsed = 0;
    bool ProgressShown = false;
};

// Waits for the starter to end, watching for its window that tells of the
// last upload.
TEnding WaitForEnd(TStarterRun& run, qint64 pid) {
    TEnding ending;
    QElapsedTimer timer;
    timer.start();
    QProcess& starter = run.Process();
    for (QDeadlineTimer deadline(120000);
         starter.state() != QProcess::NotRunning && !deadline.hasExpired();) {
        if (!ending.ProgressShown && !VisibleWindows(pid, EndingTitle).isEmpty())
            ending.ProgressShown = true;
        starter.waitForFinished(100);
    }
    ending.Elapsed = timer.elapsed();
    return ending;
}

// Chooses the tray menu's last item, "Kilépés".
bool ChooseExit(qint64 pid) {
    QPoint icon;
    if (!QTest::qWaitFor(
            [&] { return !(icon = TrayIconCentre(QStringLiteral("TarvolinStarter"))).isNull(); },
            WindowWait))
        return false;
    const qsizetype before = VisibleWindows(pid, QString()).size();
    XDoTool({QStringLiteral("mousemove"), QString::number(icon.x()), QString::number(icon.y()),
             QStringLiteral("click"), QStringLiteral("3")});
    if (!QTest::qWaitFor([&] { return VisibleWindows(pid, QString()).size() > before; }, 10000))
        return false;
    PressKeys({QStringLiteral("--delay"), QStringLiteral("100"), QStringLiteral("Up"),
               QStringLiteral("Return")});
    return true;
}

} // namespace

class TestStarterFinalUpload : public QObject {
    Q_OBJECT

private:
    TRefEnv Env;

    // The client's window once it got its login over the pipe.
    bool ClientLoggedIn() const {
        return !VisibleWindows(0, QStringLiteral("^Tarvolin - Környezet: Referencia, "
                                                 "felhasználó: %1$")
                                      .arg(QRegularExpression::escape(
                                          Env.Value(QStringLiteral("TV_DEMO_USER")))))
                    .isEmpty();
    }

    // The starter with the last login remembered (through the gateway
    // given, else the reference one), its client running the scenario;
    // answers the data folders once the login is typed.
    std::optional<TStarterData> StartAndLogIn(TStarterRun& run, const QTemporaryDir& dir,
                                              const QString& scenario, bool exitAfterLast,
                                              quint16 gatewayPort = 0) {
        const TStarterData data =
            PrepareStarterData(dir.filePath(QStringLiteral("data")), Env,
                               {.Password = Env.Value(QStringLiteral("TV_DEMO_PASSWORD")),
                                .GatewayPort = gatewayPort,
                                .ExitAfterLastProcessExit = exitAfterLast});
        run.Environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
        run.Environment.insert(QStringLiteral("TARVOLIN_DEMO_SCENARIO"), scenario);
        if (!run.Start())
            return std::nullopt;
        const QString login = run.WaitForWindow(LoginTitle, WindowWait);
        if (login.isEmpty())
            return std::nullopt;
        EnterPassword(login, Env.Value(QStringLiteral("TV_DEMO_PASSWORD")));
        return data;
    }

private slots:
    void initTestCase() { QVERIFY2(Env.Load(), qPrintable(Env.Error())); }

    void lastCrashReachesTheServerBeforeTheEnd() {
        QTemporaryDir dir;
        const TServerTickets server(Env);
        // The client reads through a null pointer as soon as it runs.
        TStarterRun run(dir.filePath(QStringLiteral("data")));
        const auto data = StartAndLogIn(run, dir, QStringLiteral("null"), true);
        QVERIFY(data);

        // The client crashes and the starter ends with it; by then the
        // crash's ticket is on the server and the local folder is empty.
        QProcess& starter = run.Process();
        QVERIFY2(starter.waitForFinished(ClientWait), starter.readAllStandardError().constData());
        QCOMPARE(starter.exitStatus(), QProcess::NormalExit);
        QCOMPARE(starter.exitCode(), 0);
        const QSet<QString> added = server.Added();
        QCOMPARE(added.size(), 1);
        QVERIFY(FileNames(data->LocalTickets).isEmpty());
        const QByteArray ticket = ReadAll(server.Folder + QLatin1Char('/') + *added.begin());
        QVERIFY2(ticket.contains("<TarvolinError>") && ticket.contains("ReadThroughNull"),
                 ticket.left(2000).constData());
    }

    // The server side stops answering before the client's last error: the
    // starter ends within the bound, its window telling what it does, and
    // the ticket waits for the next start. The client ends by crashing (the
    // starter follows its last client) or by itself, and then the user
    // chooses "Kilépés". With no ticket waiting, the farewell to the silent
    // servers is bounded all the same, and nothing tells of an upload.
    void silentServerBoundsTheEnd_data() {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<bool>("exitMenu");
        QTest::addColumn<bool>("ticket");
        QTest::newRow("last client crashes") << QStringLiteral("null") << false << true;
        QTest::newRow("Kilépés") << QStringLiteral("caught,quit") << true << true;
        QTest::newRow("Kilépés, no ticket") << QStringLiteral("quit") << true << false;
    }
    void silentServerBoundsTheEnd() {
        QFETCH(QString, scenario);
        QFETCH(bool, exitMenu);
        QFETCH(bool, ticket);
        std::optional<TTrayer> trayer;
        if (exitMenu) {
            trayer.emplace();
            QVERIFY2(trayer->Start(WindowWait), "trayer runs as the notification area");
        }
        QTemporaryDir dir;
        // A gateway of the test's own, that can stop answering.
        TPrivateGateway gateway;
        QVERIFY(gateway.Start(Env));
        struct TResume {
            TPrivateGateway& Gateway;
            ~TResume() { Gateway.Resume(); }
        } resume{gateway};
        const TServerTickets server(Env);

        // The client goes on once the test lets it.
        const QString go = dir.filePath(QStringLiteral("go"));
        TStarterRun run(dir.filePath(QStringLiteral("data")));
        const auto data = StartAndLogIn(run, dir, QStringLiteral("until:%1,%2").arg(go, scenario),
                                        !exitMenu, gateway.Port());
        QVERIFY(data);
        const qint64 pid = run.Pid();
        QTRY_VERIFY_WITH_TIMEOUT(ClientLoggedIn(), ClientWait);

        gateway.Pause();
        QVERIFY(QFile(go).open(QIODevice::WriteOnly));
        if (exitMenu) {
            // The client's ticket (if any) is written and the client has
            // ended; the starter stays until the user chooses to leave.
            if (ticket)
                QTRY_VERIFY_WITH_TIMEOUT(!FileNames(data->LocalTickets).isEmpty(), WindowWait);
            QTRY_VERIFY_WITH_TIMEOUT(!ClientLoggedIn(), WindowWait);
            QVERIFY(run.Process().state() == QProcess::Running);
            QVERIFY(ChooseExit(pid));
        }
        const TEnding ending = WaitForEnd(run, pid);
        QProcess& starter = run.Process();
        QCOMPARE(starter.state(), QProcess::NotRunning);
        QCOMPARE(starter.exitStatus(), QProcess::NormalExit);
        QCOMPARE(starter.exitCode(), 0);
        qInfo("The starter ended %lld ms after the last step.", ending.Elapsed);
        QVERIFY2(ending.Elapsed < EndWithin, qPrintable(QString::number(ending.Elapsed)));
        QCOMPARE(ending.ProgressShown, ticket);
        QCOMPARE(FileNames(data->LocalTickets).size(), ticket ? 1 : 0);
        QVERIFY(server.Added().isEmpty());
    }
};

QTEST_MAIN(TestStarterFinalUpload)
#include "tst_StarterFinalUpload.moc"
