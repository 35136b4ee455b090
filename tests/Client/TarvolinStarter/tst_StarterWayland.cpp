// ctest-label: desktop
// ctest-requires: refenv
// ctest-timeout: 1200
// The real executable on a Wayland session that the test starts itself
// (weston drawing into a window of an Xvfb, with Xwayland), logged in
// against the reference environment by typed keys. Where the session offers
// X through Xwayland, the starter and its client run there: the client's
// picture reaches the main window and a double click brings the client to
// the front. On Wayland alone, the main window is never minimised out of
// reach, the client's cell says that no picture is available, and a second
// starter's notice brings the window back.
#include "Platform/Debug/X11Windows.h"
#include "Support/PictureCompare.h"
#include "Support/RefEnv.h"
#include "Support/StarterRun.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

// Bounds for windows and processes; generous, the test also runs under the
// sanitizers beside other tests.
constexpr int Wait = 120000;

// The number of dark pixels (text) in the area of the picture.
int DarkPixels(const QImage& picture, const QRect& area) {
    int dark = 0;
    const QRect inside = area.intersected(picture.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            if (qGray(picture.pixel(x, y)) < 96)
                ++dark;
    return dark;
}

} // namespace

class TestStarterWayland : public QObject {
    Q_OBJECT

    TRefEnv Env;

    // A picture of the whole session as the compositor shows it.
    static QImage SessionPicture(const TDesktopSession& session) {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("session.png"));
        RunTool(QStringLiteral("/usr/bin/import"),
                {QStringLiteral("-display"), session.HostDisplay(), QStringLiteral("-window"),
                 QStringLiteral("root"), file});
        return QImage(file).convertToFormat(QImage::Format_RGB32);
    }

    // Keys pressed on the compositor's own display (with the pointer over
    // its window, which then has the keyboard) reach the native Wayland
    // window that has the compositor's focus.
    static void TypeOnHost(const TDesktopSession& session, const QStringList& arguments) {
        for (const QStringList& command :
             {QStringList{QStringLiteral("mousemove"), QStringLiteral("5"), QStringLiteral("600")},
              arguments}) {
            QProcess tool;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("DISPLAY"), session.HostDisplay());
            tool.setProcessEnvironment(env);
            tool.start(QStringLiteral("xdotool"), command);
            tool.waitForFinished(30000);
        }
    }

    // Whether a window came up over the session since the picture was taken.
    static bool WindowCameUp(const TDesktopSession& session, const QImage& before) {
        const QImage now = SessionPicture(session);
        if (now.size() != before.size())
            return false;
        int changed = 0;
        for (int y = 0; y < now.height(); y += 4)
            for (int x = 0; x < now.width(); x += 4)
                changed += now.pixel(x, y) != before.pixel(x, y) ? 1 : 0;
        return changed > 3000;
    }

    // Whether the session's picture then stays the same for a second: a
    // window that came up is drawn in full and has the compositor's
    // keyboard (a slow start maps it well before it is ready for keys).
    static bool Settles(const TDesktopSession& session, int waitMs) {
        QImage last = SessionPicture(session);
        QElapsedTimer same;
        same.start();
        return QTest::qWaitFor(
            [&] {
                const QImage now = SessionPicture(session);
                if (PictureDifference(now, last) > 0.5) {
                    last = now;
                    same.restart();
                }
                return same.elapsed() >= 1000;
            },
            waitMs);
    }

    // The starter with the reference environment and no login remembered,
    // on the session's variables less the ones named.
    static std::unique_ptr<TStarterRun> Starter(const QTemporaryDir& dir, const TRefEnv& env,
                                                const QStringList& without) {
        const QString data = dir.filePath(QStringLiteral("data"));
        PrepareStarterData(data, env, {});
        auto run = std::make_unique<TStarterRun>(data);
        for (const QString& name : without)
            run->Environment.remove(name);
        run->Environment.remove(QStringLiteral("TARVOLIN_DEMO_SCENARIO"));
        const QString runtime = dir.filePath(QStringLiteral("run"));
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        run->Environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        run->Process().setProcessChannelMode(QProcess::ForwardedChannels);
        return run;
    }

private slots:
    void initTestCase() { QVERIFY2(Env.Load(), qPrintable(Env.Error())); }

    // Wayland with Xwayland: the starter shows its login dialog on the X
    // display, its client runs there too; the client's picture reaches the
    // main window, and a double click on it brings the client to the front.
    void xwaylandOffered() {
        TDesktopSession session(TDesktopSession::WestonXwayland);
        QVERIFY2(session.Start(Wait), qPrintable(session.Error()));
        QTemporaryDir dir;
        const std::unique_ptr<TStarterRun> run = Starter(dir, Env, {});
        QVERIFY(run->Environment.contains(QStringLiteral("WAYLAND_DISPLAY")));
        QVERIFY(run->Start());
        const QString login = run->WaitForWindow(QStringLiteral("^Bejelentkezés$"), Wait);
        QVERIFY2(!login.isEmpty(), "the login dialog is an X window");
        QVERIFY(TypeLogin(login, Env.Value(QStringLiteral("TV_DEMO_USER")),
                          Env.Value(QStringLiteral("TV_DEMO_PASSWORD")), Wait));
        // The waits below run tools or search pictures at every look: they
        // go by the clock, not by a count of tries.
        QList<qint64> clients;
        QVERIFY(QTest::qWaitFor(
            [&] {
                return !(clients = ChildProcesses(run->Pid(), QStringLiteral("Tarvolin")))
                            .isEmpty();
            },
            3 * Wait));
        const uint32_t client = uint32_t(clients.first());
        // The client is an X window too.
        const uint32_t clientWindow = WaitForClientWindow(client, Wait);
        QVERIFY(clientWindow != 0);
        QImage clientPicture;
        QVERIFY(GrabWindowClientArea(clientWindow, clientPicture));

        // The main window (no notification area on this session: it stays
        // reachable) shows the client's picture.
        QString mainWindow;
        QVERIFY(QTest::qWaitFor([&] { return !(mainWindow = run->MainWindow()).isEmpty(); }, Wait));
        TPictureMatch shown;
        QVERIFY(QTest::qWaitFor(
            [&] { return (shown = FindClientPicture(mainWindow, clientPicture)).Difference < 14; },
            Wait));

        // A double click on the picture gives the client the focus.
        ActivateWindow(mainWindow);
        const QPoint centre = WindowGeometry(mainWindow).topLeft() + shown.Place.center();
        DoubleClickAt(centre);
        QVERIFY(QTest::qWaitFor(
            [&] {
                return XDoTool({QStringLiteral("getwindowfocus")}).value(0) ==
                       QString::number(clientWindow);
            },
            Wait));
        ::kill(pid_t(client), SIGTERM);
        QVERIFY(run->Terminate(Wait));
    }

    // Wayland alone: after the login the main window is shown (there is no
    // notification area to keep it), its client's cell says that no
    // picture is available, and after a second starter's notice the window
    // is still there.
    void waylandOnly() {
        TDesktopSession session(TDesktopSession::WestonXwayland);
        QVERIFY2(session.Start(Wait), qPrintable(session.Error()));
        QTemporaryDir dir;
        const QImage empty = SessionPicture(session);
        QVERIFY(!empty.isNull());
        const std::unique_ptr<TStarterRun> run = Starter(dir, Env, {QStringLiteral("DISPLAY")});
        QVERIFY(run->Start());
        // The login dialog comes up in front, its user field focused.
        QVERIFY(QTest::qWaitFor([&] { return WindowCameUp(session, empty); }, Wait));
        QVERIFY(Settles(session, Wait));
        TypeOnHost(session, {QStringLiteral("type"), QStringLiteral("--delay"),
                             QStringLiteral("40"), Env.Value(QStringLiteral("TV_DEMO_USER"))});
        TypeOnHost(session, {QStringLiteral("key"), QStringLiteral("Tab")});
        TypeOnHost(session, {QStringLiteral("type"), QStringLiteral("--delay"),
                             QStringLiteral("40"), Env.Value(QStringLiteral("TV_DEMO_PASSWORD"))});
        TypeOnHost(session, {QStringLiteral("key"), QStringLiteral("Return")});
        QVERIFY(QTest::qWaitFor(
            [&] { return !ChildProcesses(run->Pid(), QStringLiteral("Tarvolin")).isEmpty(); },
            3 * Wait));

        // The main window shows, with the client's row; its picture cell
        // carries the note.
        const auto noteShown = [&] {
            const QImage now = SessionPicture(session);
            const QRect row = ColourArea(now, QColor(0xA6, 0xCA, 0xF0));
            return row.height() > 50 &&
                   DarkPixels(now, QRect(row.left(), row.top(), 90, row.height())) > 40;
        };
        QVERIFY2(QTest::qWaitFor(noteShown, Wait), "the main window with the note");

        // A second starter tells the user it already runs (its box is
        // answered with Enter) and has the first one show its window.
        const QImage before = SessionPicture(session);
        TStarterRun second(dir.filePath(QStringLiteral("data")));
        second.Environment = run->Environment;
        QVERIFY(second.Start());
        QVERIFY(QTest::qWaitFor([&] { return WindowCameUp(session, before); }, Wait));
        QVERIFY(Settles(session, Wait));
        TypeOnHost(session, {QStringLiteral("key"), QStringLiteral("Return")});
        QVERIFY(second.Process().state() == QProcess::NotRunning ||
                second.Process().waitForFinished(Wait));
        QCOMPARE(second.Process().exitCode(), 0);
        QVERIFY2(QTest::qWaitFor(noteShown, Wait), "the main window after the notice");
        for (const qint64 client : ChildProcesses(run->Pid(), QStringLiteral("Tarvolin")))
            ::kill(pid_t(client), SIGTERM);
        QVERIFY(run->Terminate(Wait));
    }
};

// The steps' bounds add up to more than QtTest's default five minutes for a
// test function; the test's own time-out stays below CTest's.
int main(int argc, char** argv) {
    qputenv("QTEST_FUNCTION_TIMEOUT", "1100000");
    QApplication app(argc, argv);
    TestStarterWayland test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_StarterWayland.moc"
