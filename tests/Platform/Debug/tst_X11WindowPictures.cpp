// ctest-label: x11
// ctest-timeout: 240
// Pictures of another program's window on a real display: a covered window
// comes out as the program draws it (its pixels kept off-screen), without a
// window manager and under one that re-parents (openbox); the redirection
// is undone when the program is let go and stays away where a compositing
// manager runs; a minimised program is restored by a double click's
// SetForegroundWindow.
#include "Client/TarvolinStarter/Main/ScreenShotPass.h"
#include "Common/Debug/Debugger.h"
#include "Platform/Debug/X11Windows.h"
#include "Support/PictureCompare.h"
#include "Support/StarterRun.h"

#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <cstdlib>
#include <memory>
#include <xcb/composite.h>
#include <xcb/xcb.h>

namespace {

const QString kClient = QStringLiteral(TV_BINARY_DIR "/client/Tarvolin");
constexpr int Wait = 30000;
const QSize Cell(100, 100);

template <class T> using TReply = std::unique_ptr<T, decltype(&std::free)>;
template <class T> TReply<T> Reply(T* p) {
    return TReply<T>(p, &std::free);
}

// A connection of the test's own, to look at windows as another program
// would.
class TConnection {
public:
    TConnection() : FConnection(xcb_connect(nullptr, &FScreen)) {
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(FConnection));
        for (int i = 0; i < FScreen && it.rem > 0; ++i)
            xcb_screen_next(&it);
        FRoot = it.data->root;
        Reply(xcb_composite_query_version_reply(
            FConnection, xcb_composite_query_version(FConnection, 0, 4), nullptr));
    }
    ~TConnection() { xcb_disconnect(FConnection); }
    TConnection(const TConnection&) = delete;
    TConnection& operator=(const TConnection&) = delete;
    xcb_connection_t* Get() const { return FConnection; }

    // Whether anyone keeps the window's pixels off-screen.
    bool IsRedirected(xcb_window_t window) const {
        const xcb_pixmap_t pixmap = xcb_generate_id(FConnection);
        if (Reply(xcb_request_check(FConnection, xcb_composite_name_window_pixmap_checked(
                                                     FConnection, window, pixmap))))
            return false;
        xcb_free_pixmap(FConnection, pixmap);
        xcb_flush(FConnection);
        return true;
    }
    bool IsViewable(xcb_window_t window) const {
        auto attrs = Reply(xcb_get_window_attributes_reply(
            FConnection, xcb_get_window_attributes(FConnection, window), nullptr));
        return attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
    }
    // Announces a compositing manager on the screen (what one does first);
    // it goes again with this connection.
    void ClaimCompositingManager() const {
        const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(FScreen);
        auto atom = Reply(xcb_intern_atom_reply(
            FConnection,
            xcb_intern_atom(FConnection, 0, static_cast<uint16_t>(name.size()), name.constData()),
            nullptr));
        const xcb_window_t owner = xcb_generate_id(FConnection);
        xcb_create_window(FConnection, XCB_COPY_FROM_PARENT, owner, FRoot, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_set_selection_owner(FConnection, owner, atom->atom, XCB_CURRENT_TIME);
        // Answered once the server has made it the owner.
        Reply(xcb_get_selection_owner_reply(
            FConnection, xcb_get_selection_owner(FConnection, atom->atom), nullptr));
    }

private:
    int FScreen = 0;
    xcb_connection_t* FConnection;
    xcb_window_t FRoot = 0;
};

// The window's place on the screen, as xdotool reports it.
QRect ScreenRect(TWindowHandle window) {
    QRect rect;
    for (const QString& line : XDoTool({QStringLiteral("getwindowgeometry"),
                                        QStringLiteral("--shell"), QString::number(window)})) {
        const QString value = line.section(QLatin1Char('='), 1);
        if (line.startsWith(QLatin1String("X=")))
            rect.moveLeft(value.toInt());
        else if (line.startsWith(QLatin1String("Y=")))
            rect.moveTop(value.toInt());
        else if (line.startsWith(QLatin1String("WIDTH=")))
            rect.setWidth(value.toInt());
        else if (line.startsWith(QLatin1String("HEIGHT=")))
            rect.setHeight(value.toInt());
    }
    return rect;
}

// One pass of the main window's pictures for the process.
QImage PassPicture(TScreenShotPass& pass, uint32_t processId) {
    QSignalSpy finished(&pass, &TScreenShotPass::Finished);
    if (!pass.Start({{nullptr, processId, Cell}}) || !finished.wait(Wait))
        return {};
    return finished.first().first().value<QList<TScreenShotPass::TResult>>().value(0).Picture;
}

bool WindowManagerRuns() {
    return RunTool(QStringLiteral("wmctrl"), {QStringLiteral("-m")})
        .contains(QLatin1String("Openbox"));
}

// The window manager of the test, when it asks for one; ended (and gone
// from the display) with this object.
class TOpenbox {
public:
    TOpenbox() = default;
    TOpenbox(const TOpenbox&) = delete;
    TOpenbox& operator=(const TOpenbox&) = delete;
    ~TOpenbox() {
        FProcess.Process.kill();
        FProcess.Process.waitForFinished(Wait);
        (void)QTest::qWaitFor([] { return !WindowManagerRuns(); }, Wait);
    }
    bool Start() {
        FProcess.Process.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        return FProcess.Process.waitForStarted(Wait) && QTest::qWaitFor(WindowManagerRuns, Wait);
    }

private:
    TOwnedProcess FProcess;
};

} // namespace

class TestX11WindowPictures : public QObject {
    Q_OBJECT

    std::unique_ptr<TOpenbox> Openbox;
    TOwnedProcess Client;
    QString StartError; // why StartClient answered 0

    // The demo client, as a program of its own; its window once shown and
    // settled: it has told in its title that no starter answered and grown
    // to fit the text; it is moved into the screen's top-left corner (grown,
    // it may reach past the screen's edge) and has drawn itself again there
    // (two looks in a row find the same picture, and its right edge is no
    // longer the black of a part not drawn yet).
    TWindowHandle StartClient() {
        Client.Process.start(kClient, {});
        StartError = QStringLiteral("the client did not start");
        if (!Client.Process.waitForStarted(Wait))
            return 0;
        StartError = QStringLiteral("the client showed no window with its title");
        TWindowHandle window = 0;
        if (!QTest::qWaitFor(
                [&] {
                    window = FindProcessTopWindow(uint32_t(Client.Process.processId()));
                    return window != 0 &&
                           XDoTool({QStringLiteral("getwindowname"), QString::number(window)})
                               .value(0)
                               .startsWith(QLatin1String("Tarvolin - "));
                },
                Wait))
            return 0;
        XDoTool({QStringLiteral("windowmove"), QStringLiteral("--sync"), QString::number(window),
                 QStringLiteral("10"), QStringLiteral("40")});
        QImage previous;
        const bool settled = QTest::qWaitFor(
            [&] {
                QImage image;
                if (!GrabWindowClientArea(window, image) || !PictureHasContent(image) ||
                    TScreenShotPass::IsBlack(image.copy(image.width() - 1, 0, 1, image.height())))
                    return false;
                const bool same = image == previous;
                previous = image;
                return same;
            },
            Wait);
        if (!settled) {
            QImage image;
            StartError =
                QStringLiteral("the client's window %1 (\"%2\") did not settle; a look "
                               "now %3")
                    .arg(window)
                    .arg(XDoTool({QStringLiteral("getwindowname"), QString::number(window)})
                             .value(0))
                    .arg(GrabWindowClientArea(window, image)
                             ? QStringLiteral("gives %1 x %2 pixels")
                                   .arg(image.width())
                                   .arg(image.height())
                             : QStringLiteral("fails"));
            return 0;
        }
        return window;
    }

private slots:
    void initTestCase() {
        QVERIFY2(QFile::exists(kClient), "the demo client is built");
        QVERIFY2(HasWindowSystem(), "an X display is needed");
    }
    void cleanup() {
        Client.Process.kill();
        Client.Process.waitForFinished(Wait);
        Openbox.reset();
    }

    // A window laid over the client, even where the window manager would
    // place it elsewhere, does not come out in the client's picture; no pass
    // gives a picture other than the client's own.
    void coveredWindow_data() {
        QTest::addColumn<bool>("windowManager");
        QTest::newRow("no window manager") << false;
        QTest::newRow("openbox") << true;
    }
    void coveredWindow() {
        QFETCH(bool, windowManager);
        if (windowManager) {
            Openbox = std::make_unique<TOpenbox>();
            QVERIFY2(Openbox->Start(), "openbox is installed and comes up");
        }
        const TWindowHandle window = StartClient();
        QVERIFY2(window != 0, qPrintable(StartError));
        QCOMPARE(TopLevelWindow(window) != window, windowManager);
        QImage own;
        QVERIFY(GrabWindowClientArea(window, own));
        const QImage expected = TScreenShotPass::FitToCell(own, Cell);

        QWidget cover(nullptr, Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint);
        cover.setAutoFillBackground(true);
        QPalette palette = cover.palette();
        palette.setColor(QPalette::Window, Qt::red);
        cover.setPalette(palette);
        cover.setGeometry(ScreenRect(window).adjusted(-10, -10, 10, 10));
        cover.show();
        QVERIFY(QTest::qWaitForWindowExposed(&cover));
        // The screen shows the cover where the client is.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                QImage covered;
                return GrabWindowClientArea(window, covered) &&
                       PictureDifference(TScreenShotPass::FitToCell(covered, Cell), expected) > 40;
            }(),
            Wait);

        // The first pass puts the window's pixels off-screen, where the
        // client draws what the cover hid once it is told to; from then on
        // every picture is the client's own.
        TScreenShotPass pass;
        const uint32_t pid = uint32_t(Client.Process.processId());
        QVERIFY(QTest::qWaitFor(
            [&] { return PictureDifference(PassPicture(pass, pid), expected) < 12; }, Wait));
        for (int i = 0; i < 3; ++i) {
            const QImage picture = PassPicture(pass, pid);
            QVERIFY2(PictureDifference(picture, expected) < 12,
                     qPrintable(QStringLiteral("picture %1 differs from the window by %2")
                                    .arg(i)
                                    .arg(PictureDifference(picture, expected))));
        }
    }

    // The pictures' redirection of the client's top-level window (openbox's
    // frame) is undone once the client is let go, and when the pictures end.
    // Where a compositing manager runs, nothing is redirected.
    void redirectionUndone() {
        Openbox = std::make_unique<TOpenbox>();
        QVERIFY2(Openbox->Start(), "openbox is installed and comes up");
        const TWindowHandle window = StartClient();
        QVERIFY2(window != 0, qPrintable(StartError));
        const TWindowHandle frame = TopLevelWindow(window);
        QVERIFY(frame != 0 && frame != window);
        const uint32_t pid = uint32_t(Client.Process.processId());
        TConnection other;
        QVERIFY(!other.IsRedirected(frame));
        {
            TProcessWindowPictures pictures;
            QVERIFY(pictures.Capture(pid).isNull()); // the pass that redirects it
            QCOMPARE(pictures.KeptWindow(pid), frame);
            QVERIFY(other.IsRedirected(frame));
            QVERIFY(!pictures.Capture(pid).isNull());
            pictures.KeepOnly({pid});
            QVERIFY(other.IsRedirected(frame));
            pictures.KeepOnly({});
            QCOMPARE(pictures.KeptWindow(pid), TWindowHandle(0));
            QVERIFY(!other.IsRedirected(frame));
            pictures.Capture(pid);
            QVERIFY(other.IsRedirected(frame));
        }
        QVERIFY(!other.IsRedirected(frame));

        TProcessWindowPictures pictures;
        pictures.Capture(pid);
        QVERIFY(other.IsRedirected(frame));
        TConnection manager;
        manager.ClaimCompositingManager();
        QVERIFY(HasCompositingManager());
        QVERIFY(!pictures.Capture(pid).isNull());
        QCOMPARE(pictures.KeptWindow(pid), TWindowHandle(0));
        QVERIFY(!other.IsRedirected(frame));
    }

    // A client minimised by the window manager has no visible window but an
    // iconic one; bringing it to the foreground restores it, raised and
    // focused.
    void minimisedClientRestored() {
        Openbox = std::make_unique<TOpenbox>();
        QVERIFY2(Openbox->Start(), "openbox is installed and comes up");
        TDebuggedProcess* process = Debugger().DebugProcess(kClient, true);
        TWindowHandle window = 0;
        QVERIFY2(QTest::qWaitFor(
                     [&] { return (window = FindProcessTopWindow(process->Id())) != 0; }, Wait),
                 qPrintable(QStringLiteral("running %1, pid %2, log: %3")
                                .arg(process->IsRunning())
                                .arg(process->Id())
                                .arg(process->DebugLines().mid(0, 5).join(QLatin1String("; ")))));
        XDoTool({QStringLiteral("windowminimize"), QString::number(window)});
        QTRY_VERIFY_WITH_TIMEOUT(FindProcessTopWindow(process->Id()) == 0, Wait);
        QCOMPARE(FindProcessIconicWindow(process->Id()), window);
        TConnection other;
        QVERIFY(!other.IsViewable(window));

        process->SetForegroundWindow();
        QTRY_VERIFY_WITH_TIMEOUT(other.IsViewable(window), Wait);
        QCOMPARE(FindProcessTopWindow(process->Id()), window);
        QCOMPARE(FindProcessIconicWindow(process->Id()), TWindowHandle(0));
        QTRY_COMPARE_WITH_TIMEOUT(
            XDoTool({QStringLiteral("getwindowfocus")}).value(0).trimmed().toUInt(), window, Wait);
        process->CloseHandlers();
        process->Terminate();
        QTRY_VERIFY_WITH_TIMEOUT(!process->IsRunning(), Wait);
    }
};

QTEST_MAIN(TestX11WindowPictures)
#include "tst_X11WindowPictures.moc"
