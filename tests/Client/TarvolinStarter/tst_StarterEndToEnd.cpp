// ctest-label: x11
// ctest-requires: refenv
// ctest-timeout: 400
// The whole flow through the real executable, with trayer as the
// notification area, against the reference environment: the demo user logs
// in by typed keys, the packages come over, the client starts under the
// debugger and shows the login it got over the credential pipe, its
// reportable error becomes one log line and one uploaded ticket while its
// network error becomes neither, a second copy of the starter shows its
// information box and ends, and when the client ends the starter ends too.
#include "Support/RefEnv.h"
#include "Support/StarterRun.h"

#include <QApplication>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Bounds for windows and processes; generous, the test also runs under the
// sanitizers beside other tests.
constexpr int WindowWait = 120000;
constexpr int SyncWait = 240000;
// A ticket is on the application server this soon after the error.
constexpr int UploadWait = 25000;

// The text a key press put on the clipboard, or empty when none came.
QString CopiedText(const QString& window) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    if (!FocusWindow(window))
        return {};
    PressKeys({QStringLiteral("ctrl+a"), QStringLiteral("ctrl+c")});
    for (QDeadlineTimer deadline(5000); !deadline.hasExpired(); QTest::qWait(100))
        if (QString text = clipboard->text(); !text.isEmpty())
            return text;
    return {};
}

// The starter's log as its main window shows it: the log page is found by
// turning the pages with the keyboard (Ctrl+Tab) and moving the focus
// within a page (Tab) until select-all and copy there give the log's text.
QString SystemLog(const QString& mainWindow, const QString& firstLine) {
    for (int attempt = 0; attempt < 12; ++attempt) {
        if (QString text = CopiedText(mainWindow); text.startsWith(firstLine))
            return text;
        FocusWindow(mainWindow);
        PressKeys({attempt % 2 == 0 ? QStringLiteral("ctrl+Tab") : QStringLiteral("Tab")});
    }
    return {};
}

// The starter's main window: its visible window larger than the tray icon.
QString MainWindow(qint64 pid) {
    for (const QString& window : VisibleWindows(pid, QStringLiteral("^Tarvolin - Indítópult$"))) {
        const QString shape =
            RunTool(QStringLiteral("xdotool"),
                    {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window});
        for (const QString& line : shape.split(QLatin1Char('\n')))
            if (line.startsWith(QLatin1String("WIDTH=")) && line.mid(6).toInt() > 100)
                return window;
    }
    return {};
}

} // namespace

class TestStarterEndToEnd : public QObject {
    Q_OBJECT

private:
    TRefEnv Env;

private slots:
    void initTestCase() { QVERIFY2(Env.Load(), qPrintable(Env.Error())); }

    void loginClientTicketsAndEnd() {
        TTrayer trayer;
        QVERIFY2(trayer.Start(WindowWait), "trayer runs as the notification area");

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString user = Env.Value(QStringLiteral("TV_DEMO_USER"));
        const QString password = Env.Value(QStringLiteral("TV_DEMO_PASSWORD"));
        // No login remembered: the dialog asks for the user too.
        const TStarterData data = PrepareStarterData(dir.filePath(QStringLiteral("data")), Env,
                                                     {.ExitAfterLastProcessExit = true});
        QVERIFY(data.LocalTickets.startsWith(dir.path()));
        const QString serverTickets =
            Env.Value(QStringLiteral("TV_APPSERVER_DATA")) + QStringLiteral("/tickets");
        const QSet<QString> before = FileNames(serverTickets);
        struct TRemoveNewTickets {
            const QString& Folder;
            const QSet<QString>& Before;
            ~TRemoveNewTickets() {
                for (const QString& name : FileNames(Folder) - Before)
                    QFile::remove(Folder + QLatin1Char('/') + name);
            }
        } removeNewTickets{serverTickets, before};

        // The client raises a network error, then a reportable one, and
        // stays until the test lets it end.
        const QString quitFile = dir.filePath(QStringLiteral("quit"));
        TStarterRun starter(dir.filePath(QStringLiteral("data")));
        starter.Environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
        starter.Environment.insert(QStringLiteral("TARVOLIN_DEMO_SCENARIO"),
                                   QStringLiteral("socket,caught,until:%1,quit").arg(quitFile));
        QVERIFY(starter.Start(TStarterRun::Program(), {}, WindowWait));
        const qint64 pid = starter.Pid();

        // The login dialog; the user and the password typed, Enter.
        const QString login = starter.WaitForWindow(QStringLiteral("^Bejelentkezés$"), WindowWait);
        QVERIFY(!login.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(FocusWindow(login), WindowWait);
        TypeText(user);
        PressKeys({QStringLiteral("Tab")});
        TypeText(password);
        PressKeys({QStringLiteral("Return")});

        // The packages come over and the client starts with the login it was
        // told over the pipe, which answers only the clients the starter's
        // debugger runs.
        const QString clientWindows = QStringLiteral("^Tarvolin( - Környezet: .*)?$");
        QTRY_VERIFY_WITH_TIMEOUT(!VisibleWindows(0, clientWindows).isEmpty(), SyncWait);
        QVERIFY(QFileInfo::exists(data.DownloadedFiles + Env.Value(QStringLiteral("TV_SSH_HOST")) +
                                  QLatin1Char('/') + Env.Value(QStringLiteral("TV_DB_SCHEMA")) +
                                  QStringLiteral("/Tarvolin")));
        QTRY_VERIFY_WITH_TIMEOUT(
            (starter.Process().state() == QProcess::Running &&
             !VisibleWindows(0,
                             QStringLiteral("^Tarvolin - Környezet: Referencia, felhasználó: %1$")
                                 .arg(QRegularExpression::escape(user)))
                  .isEmpty()),
            WindowWait);

        // One ticket, for the reportable error, reaches the application
        // server and leaves the local folder.
        QTRY_VERIFY_WITH_TIMEOUT(!(FileNames(serverTickets) - before).isEmpty(), UploadWait);
        QTRY_VERIFY_WITH_TIMEOUT(FileNames(data.LocalTickets).isEmpty(), WindowWait);
        const QSet<QString> uploaded = FileNames(serverTickets) - before;
        QCOMPARE(uploaded.size(), 1);
        const QByteArray ticket = [&] {
            QFile file(serverTickets + QLatin1Char('/') + *uploaded.begin());
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        QVERIFY2(ticket.contains("TDemoError"), ticket.left(2000).constData());
        QVERIFY(!ticket.contains("ESocketError"));
        // With the client's picture, taken while it waited for the ticket.
        QVERIFY(ticket.contains("<ScreenShot><![CDATA[/9j/"));

        // A second copy meanwhile: its information box, OK, exit code 0;
        // the running one comes to the front.
        TStarterRun second;
        second.Environment = starter.Environment;
        QVERIFY(second.Start(TStarterRun::Program(), {}, WindowWait));
        const QString box = second.WaitForWindow(QString(), WindowWait);
        QVERIFY(!box.isEmpty());
        QVERIFY(second.Process().state() == QProcess::Running); // waits for the OK
        QTRY_VERIFY_WITH_TIMEOUT(FocusWindow(box), WindowWait);
        PressKeys({QStringLiteral("Return")});
        QVERIFY(second.Process().waitForFinished(WindowWait));
        QCOMPARE(second.Process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.Process().exitCode(), 0);
        QString mainWindow;
        QTRY_VERIFY_WITH_TIMEOUT(!(mainWindow = MainWindow(pid)).isEmpty(), WindowWait);

        // The log names the start and the reportable error, once; the
        // network error, raised and reported before the reportable one, left
        // no line (and no ticket, above).
        const QString log = SystemLog(mainWindow, QStringLiteral("Tarvolin indítása"));
        QCOMPARE(log.split(QLatin1Char('\n'), Qt::SkipEmptyParts),
                 QStringList({QStringLiteral("Tarvolin indítása"),
                              QStringLiteral("Tarvolin \"Elkapott demó hiba\" (TDemoError) "
                                             "hiba mentése")}));

        // The client ends; so does the starter, by itself.
        QVERIFY(QFile(quitFile).open(QIODevice::WriteOnly));
        QVERIFY2(starter.Process().waitForFinished(WindowWait),
                 starter.Process().readAllStandardError().constData());
        QCOMPARE(starter.Process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(starter.Process().exitCode(), 0);
        QCOMPARE(FileNames(serverTickets) - before, uploaded);
    }
};

// The steps' bounds add up to more than QtTest's default five minutes for a
// test function; the test's own time-out stays below CTest's.
int main(int argc, char** argv) {
    qputenv("QTEST_FUNCTION_TIMEOUT", "390000");
    QApplication app(argc, argv);
    TestStarterEndToEnd test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_StarterEndToEnd.moc"
