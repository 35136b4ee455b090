// ctest-label: desktop
// ctest-requires: refenv
// ctest-timeout: 1200
// The client's picture in the main window on real desktop sessions (openbox
// without a compositor; xfwm4 compositing), with the real executable logged
// in against the reference environment: the picture of a client covered by
// the main window shows the client as it draws itself, a minimised client
// keeps its last picture, and a double click on it restores the client,
// raised and active.
#include "Platform/Debug/X11Windows.h"
#include "Support/PictureCompare.h"
#include "Support/RefEnv.h"
#include "Support/StarterRun.h"

#include <QApplication>
#include <QTest>

namespace {

// Bounds for windows and processes; generous, the test also runs under the
// sanitizers beside other tests.
constexpr int Wait = 120000;
// How long a kept picture is watched: several of the main window's passes
// (one a second).
constexpr int Watch = 3500;
// A picture this close to the client's own is the client's own.
constexpr double Alike = 14;

} // namespace

class TestStarterDesktopPictures : public QObject {
    Q_OBJECT

    TRefEnv Env;

private slots:
    void initTestCase() { QVERIFY2(Env.Load(), qPrintable(Env.Error())); }

    void coveredAndMinimisedClient_data() {
        QTest::addColumn<int>("kind");
        for (TDesktopSession::TKind kind :
             {TDesktopSession::OpenboxTrayer, TDesktopSession::XfcePanel})
            QTest::newRow(qPrintable(TDesktopSession::Name(kind))) << int(kind);
    }
    // After a typed login the client runs and the main window sits in the
    // notification area; the main window is brought up over the client.
    // Its picture of the client is the client's own, not the main window's
    // part over it; minimised, the client keeps that picture; a double
    // click on it brings the client back.
    void coveredAndMinimisedClient() {
        QFETCH(int, kind);
        TDesktopStarter run(static_cast<TDesktopSession::TKind>(kind));
        QVERIFY2(run.Start(Env, Wait), qPrintable(run.Error()));
        const uint32_t client = uint32_t(run.Client());
        // The waits below run tools or search pictures at every look: they
        // go by the clock, not by a count of tries.
        const uint32_t clientWindow = WaitForClientWindow(client, Wait);
        QVERIFY(clientWindow != 0);
        const QString clientName = QString::number(clientWindow);

        QVERIFY(run.Session().ChooseTrayMenuItem(run.Pid(), StarterTrayMenu,
                                                 QStringLiteral("Indítópult mutatása")));
        QString mainWindow;
        QVERIFY(QTest::qWaitFor(
            [&] { return !(mainWindow = run.Starter().MainWindow()).isEmpty(); }, Wait));
        const QRect main = WindowGeometry(mainWindow);

        // The client in front, as it draws itself; then laid under the main
        // window, which comes to the front over it.
        const QRect own = WindowGeometry(clientName);
        XDoTool({QStringLiteral("windowmove"), QStringLiteral("--sync"), clientName,
                 QString::number(main.center().x() - own.width() / 2),
                 QString::number(main.top() + 40)});
        ActivateWindow(clientName);
        QImage clientPicture;
        QVERIFY(QTest::qWaitFor(
            [&] {
                return ActiveWindow() == clientName &&
                       GrabWindowClientArea(clientWindow, clientPicture);
            },
            Wait));
        QVERIFY(main.contains(WindowGeometry(clientName)));
        ActivateWindow(mainWindow);
        QVERIFY(QTest::qWaitFor([&] { return ActiveWindow() == mainWindow; }, Wait));

        TPictureMatch shown;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         return (shown = FindClientPicture(mainWindow, clientPicture)).Difference <
                                Alike;
                     },
                     Wait),
                 qPrintable(QStringLiteral("the covered client's picture differs by %1")
                                .arg(shown.Difference)));

        // Minimised, the client keeps its picture pass after pass.
        XDoTool({QStringLiteral("windowminimize"), clientName});
        QVERIFY(
            QTest::qWaitFor([&] { return FindProcessIconicWindow(client) == clientWindow; }, Wait));
        const bool lost = QTest::qWaitFor(
            [&] { return FindClientPicture(mainWindow, clientPicture).Difference >= Alike; },
            Watch);
        QVERIFY2(!lost, "the minimised client's picture went");

        // A double click on the picture restores the client, in front.
        const QPoint centre = main.topLeft() + shown.Place.center();
        DoubleClickAt(centre);
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         return FindProcessTopWindow(client) == clientWindow &&
                                ActiveWindow() == clientName;
                     },
                     Wait),
                 "the double click restores the client, active");
    }
};

// The steps' bounds add up to more than QtTest's default five minutes for a
// test function; the test's own time-out stays below CTest's.
int main(int argc, char** argv) {
    qputenv("QTEST_FUNCTION_TIMEOUT", "1100000");
    QApplication app(argc, argv);
    TestStarterDesktopPictures test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_StarterDesktopPictures.moc"
