// ctest-label: desktop
// ctest-requires: refenv
// ctest-timeout: 1200
// The real executable on real desktop sessions that the test starts itself
// (openbox with trayer's XEmbed tray; xfwm4 with xfce4-panel hosting
// StatusNotifierItems on a session bus of its own), logged in against the
// reference environment by typed keys: the main window goes into the
// notification area; every window of the tray menu (and, on a machine
// without a program that opens folders, the error "Helyi mappa megnyitása"
// shows) comes up in front and closes by its own close button, by Escape and
// by the window manager while the starter and its client run on; a second starter's notice carries
// the application's title and brings the main window to the front, whose close by the window
// manager is refused while a client runs; "Kilépés" does nothing then; and the starter ends by
// itself when its last client ends. The main window is one window on the
// screen.
#include "Support/RefEnv.h"
#include "Support/StarterRun.h"

#include <QApplication>
#include <QStandardPaths>
#include <QTest>

#include <csignal>

namespace {

// Bounds for windows and processes; generous, the test also runs under the
// sanitizers beside other tests.
constexpr int Wait = 120000;

// A tray menu item that opens a window, and the window's name.
struct TTrayWindow {
    QString Item;
    QString Pattern;
};
// The window names with this title, which the window system may follow
// with the application's title.
QString Titled(const QString& title) {
    return QStringLiteral("^%1( — .*)?$").arg(title);
}

const QList<TTrayWindow> TrayWindows = {
    {QStringLiteral("Hálózati tulajdonságok"), Titled(QStringLiteral("Hálózati tesztek"))},
    {QStringLiteral("Rendszerinformáció"), Titled(QStringLiteral("Rendszer információk"))},
    {QStringLiteral("Hibajegyek"), Titled(QStringLiteral("Hibajegyek"))}};

// Whether the desktop has a program the starter opens folders with (the
// ones Qt looks for).
bool HasFolderOpener() {
    for (const char* opener : {"xdg-open", "google-chrome", "firefox", "mozilla", "opera"})
        if (!QStandardPaths::findExecutable(QLatin1String(opener)).isEmpty())
            return true;
    return false;
}

enum class TClose { OwnButton, Escape, WindowManager };

QString CloseName(TClose close) {
    switch (close) {
    case TClose::OwnButton:
        return QStringLiteral("its own close button");
    case TClose::Escape:
        return QStringLiteral("Escape");
    case TClose::WindowManager:
        return QStringLiteral("the window manager");
    }
    return {};
}

// Closes the window the way given. Every window the tray opens has its
// closing button in its bottom right corner.
void CloseWindow(const QString& window, TClose close) {
    switch (close) {
    case TClose::OwnButton:
        ClickAt(WindowGeometry(window).bottomRight() - QPoint(20, 20));
        break;
    case TClose::Escape:
        ActivateWindow(window);
        PressKeys({QStringLiteral("Escape")});
        break;
    case TClose::WindowManager:
        CloseByWindowManager(window);
        break;
    }
}

// The window comes to the front: the window manager gives it the focus.
bool CameToFront(const QString& window) {
    return QTest::qWaitFor([&] { return ActiveWindow() == window; }, Wait);
}

// What is in front instead, for a failure's message.
QByteArray InFrontInstead(const QString& window) {
    return (WindowName(window) + QStringLiteral(" is not in front, ") + WindowName(ActiveWindow()) +
            QStringLiteral(" is"))
        .toUtf8();
}

// The starter's window of that name once it has come to the front; empty
// when none did within the time. A notice of the starter's that comes first
// (unprivileged, the network tests say that ping and trace route cannot
// run) is acknowledged with Enter.
QString InFront(const TStarterRun& starter, const QString& pattern) {
    QString window;
    QStringList acknowledged;
    const bool came = QTest::qWaitFor(
        [&] {
            window = ActiveWindow();
            if (starter.Windows(pattern).contains(window))
                return true;
            if (!acknowledged.contains(window) && window != starter.MainWindow() &&
                starter.Windows(Titled(QStringLiteral("Tarvolin - Indítópult"))).contains(window)) {
                acknowledged << window;
                PressKeys({QStringLiteral("Return")});
            }
            return false;
        },
        Wait);
    return came ? window : QString();
}

} // namespace

class TestStarterDesktop : public QObject {
    Q_OBJECT

    TRefEnv Env;

    static void SessionRows() {
        QTest::addColumn<int>("kind");
        for (TDesktopSession::TKind kind :
             {TDesktopSession::OpenboxTrayer, TDesktopSession::XfcePanel})
            QTest::newRow(qPrintable(TDesktopSession::Name(kind))) << int(kind);
    }

private slots:
    void initTestCase() { QVERIFY2(Env.Load(), qPrintable(Env.Error())); }

    void trayLife_data() { SessionRows(); }
    void trayLife() {
        QFETCH(int, kind);
        TDesktopStarter run(static_cast<TDesktopSession::TKind>(kind));
        QVERIFY2(run.Start(Env, Wait), qPrintable(run.Error()));
        TDesktopSession& session = run.Session();
        TStarterRun& starter = run.Starter();
        const qint64 pid = run.Pid();
        const auto runs = [&] {
            return QStringLiteral(" (the starter %1, its client %2)")
                .arg(TDesktopStarter::Runs(pid) ? QStringLiteral("runs")
                                                : QStringLiteral("has ended"),
                     TDesktopStarter::Runs(run.Client()) ? QStringLiteral("runs")
                                                         : QStringLiteral("has ended"));
        };

        // Every window of the tray menu, with the main window in the tray:
        // it comes to the front, and closing it ends nothing.
        QList<TTrayWindow> windows = TrayWindows;
        if (!HasFolderOpener())
            windows.append(
                {QStringLiteral("Helyi mappa megnyitása"), Titled(QStringLiteral("Hiba történt"))});
        for (const TTrayWindow& tray : windows) {
            for (TClose close : {TClose::OwnButton, TClose::Escape, TClose::WindowManager}) {
                const QString step =
                    QStringLiteral("%1, closed by %2").arg(tray.Item, CloseName(close));
                QVERIFY2(session.ChooseTrayMenuItem(pid, StarterTrayMenu, tray.Item),
                         qPrintable(step + runs()));
                const QString window = InFront(starter, tray.Pattern);
                QVERIFY2(!window.isEmpty(),
                         qPrintable(step + QStringLiteral(": not in front, ") +
                                    WindowName(ActiveWindow()) + QStringLiteral(" is") + runs()));
                CloseWindow(window, close);
                QVERIFY2(
                    QTest::qWaitFor([&] { return starter.Windows(tray.Pattern).isEmpty(); }, Wait),
                    qPrintable(step + QStringLiteral(": still there")));
                QVERIFY2(TDesktopStarter::Runs(pid) && TDesktopStarter::Runs(run.Client()),
                         qPrintable(step + runs()));
            }
        }

        // A second starter: its notice carries the application's title and
        // comes to the front; after it the running starter's main window
        // does.
        TStarterRun second;
        second.Environment = starter.Environment;
        QVERIFY(second.Start(TStarterRun::Program(), {}, Wait));
        const QString notice = second.WaitForWindow(QString(), Wait);
        QVERIFY(!notice.isEmpty());
        QCOMPARE(WindowName(notice), QStringLiteral("Tarvolin - Indítópult"));
        QVERIFY2(CameToFront(notice), InFrontInstead(notice).constData());
        PressKeys({QStringLiteral("Return")});
        QVERIFY(second.Process().waitForFinished(Wait));
        QCOMPARE(second.Process().exitCode(), 0);
        QString mainWindow;
        QVERIFY2(
            QTest::qWaitFor([&] { return !(mainWindow = starter.MainWindow()).isEmpty(); }, Wait),
            qPrintable(QStringLiteral("no main window") + runs()));
        QVERIFY2(CameToFront(mainWindow), InFrontInstead(mainWindow).constData());
        // It is one window on the screen: no other window of the starter and
        // no native window inside it that the window manager would frame.
        QCOMPARE(ScreenWindows(pid), QStringList{mainWindow});

        // The window manager's close of the main window is refused while the
        // client runs: an information box in front, the window stays.
        CloseByWindowManager(mainWindow);
        QString refusal;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         refusal = ActiveWindow();
                         return refusal != mainWindow && starter.Windows().contains(refusal);
                     },
                     Wait),
                 qPrintable(QStringLiteral("no refusal in front, ") + WindowName(ActiveWindow()) +
                            QStringLiteral(" is") + runs()));
        QCOMPARE(WindowName(refusal), QStringLiteral("Tarvolin - Indítópult"));
        PressKeys({QStringLiteral("Return")});
        QVERIFY(QTest::qWaitFor([&] { return !starter.Windows().contains(refusal); }, Wait));
        QCOMPARE(starter.MainWindow(), mainWindow);
        // A tray window above the main window closes alone.
        QVERIFY(session.ChooseTrayMenuItem(pid, StarterTrayMenu, QStringLiteral("Hibajegyek")));
        QString tickets = InFront(starter, Titled(QStringLiteral("Hibajegyek")));
        QVERIFY2(!tickets.isEmpty(), "the tickets window is not in front of the main window");
        CloseWindow(tickets, TClose::WindowManager);
        QVERIFY(QTest::qWaitFor(
            [&] { return starter.Windows(Titled(QStringLiteral("Hibajegyek"))).isEmpty(); }, Wait));
        QCOMPARE(starter.MainWindow(), mainWindow);
        // Minimised, the main window goes into the tray again.
        XDoTool({QStringLiteral("windowminimize"), mainWindow});
        QVERIFY(QTest::qWaitFor([&] { return starter.MainWindow().isEmpty(); }, Wait));

        // "Kilépés" does nothing while a client runs: the tray menu still
        // answers afterwards.
        QVERIFY(session.ChooseTrayMenuItem(pid, StarterTrayMenu, QStringLiteral("Kilépés")));
        QVERIFY2(session.ChooseTrayMenuItem(pid, StarterTrayMenu, QStringLiteral("Hibajegyek")),
                 qPrintable(QStringLiteral("after Kilépés") + runs()));
        tickets = starter.WaitForWindow(Titled(QStringLiteral("Hibajegyek")), Wait);
        QVERIFY2(!tickets.isEmpty(), qPrintable(QStringLiteral("after Kilépés") + runs()));
        CloseWindow(tickets, TClose::Escape);
        QVERIFY(QTest::qWaitFor(
            [&] { return starter.Windows(Titled(QStringLiteral("Hibajegyek"))).isEmpty(); }, Wait));

        // A second client from the tray; the starter ends with the last one.
        QVERIFY(session.ChooseTrayMenuItem(pid, StarterTrayMenu,
                                           QStringLiteral("Új Tarvolin kliens indítása")));
        QList<qint64> clients;
        QVERIFY(QTest::qWaitFor(
            [&] { return (clients = ChildProcesses(pid, QStringLiteral("Tarvolin"))).size() == 2; },
            Wait));
        ::kill(pid_t(run.Client()), SIGTERM);
        QVERIFY(QTest::qWaitFor(
            [&] { return ChildProcesses(pid, QStringLiteral("Tarvolin")).size() == 1; }, Wait));
        QVERIFY2(TDesktopStarter::Runs(pid), "the starter ended with a client still running");
        clients.removeAll(run.Client());
        ::kill(pid_t(clients.value(0)), SIGTERM);
        QVERIFY(starter.Process().waitForFinished(Wait));
        QCOMPARE(starter.Process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(starter.Process().exitCode(), 0);
    }

    void loginGoesIntoTray_data() { SessionRows(); }
    // A typed login with auto-start on: the client starts and the main window
    // goes into the notification area; the starter ends by itself when its
    // client ends.
    void loginGoesIntoTray() {
        QFETCH(int, kind);
        TDesktopStarter run(static_cast<TDesktopSession::TKind>(kind));
        QVERIFY2(run.Start(Env, Wait), qPrintable(run.Error()));
        QVERIFY(TDesktopStarter::Runs(run.Client()));

        ::kill(pid_t(run.Client()), SIGTERM);
        QVERIFY(run.Starter().Process().waitForFinished(Wait));
        QCOMPARE(run.Starter().Process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.Starter().Process().exitCode(), 0);
    }
};

// The steps' bounds add up to more than QtTest's default five minutes for a
// test function; the test's own time-out stays below CTest's.
int main(int argc, char** argv) {
    qputenv("QTEST_FUNCTION_TIMEOUT", "1100000");
    QApplication app(argc, argv);
    TestStarterDesktop test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_StarterDesktop.moc"
