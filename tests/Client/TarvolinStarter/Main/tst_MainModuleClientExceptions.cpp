// ctest-label: x11
// ctest-timeout: 300
// The starter's main module handling the exceptions of the demo client under
// the real debugger, wired as it wires the clients it starts: an ignored
// exception costs neither a screenshot nor a call stack, a reportable one
// becomes a ticket whose picture shows the client at its error, and a
// client that raises errors in a loop gets a bounded number of tickets, the
// count of what was held back in the system log, while the module's thread
// keeps serving its events.
#include "Client/Common/Error/Ticket.h"
#include "Client/TarvolinStarter/Error/TicketSender.h"
#include "Client/TarvolinStarter/Main/MainModule.h"
#include "Common/Debug/Debugger.h"
#include "Support/ProgramPresenters.h"
#include "Support/RecordingPresenter.h"
#include "Support/RecordingStarterWindow.h"
#include "Support/TempAppData.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

const QString kClient = QStringLiteral(TV_BINARY_DIR "/client/Tarvolin");
constexpr int Wait = 60000;

// The end of the last client asks the application to end: recorded instead.
class TTestedModule : public TMainModule {
public:
    using TMainModule::TMainModule;
    int Terminations = 0;

protected:
    void TerminateApplication() override { ++Terminations; }
};

// What the module's handler left in the information of one exception.
struct TSeen {
    QString ClassName;
    bool HasImage = false;
    bool HasCallStack = false;
};

QStringList TicketFiles(const TMainModule& module) {
    return QDir(module.TicketSender()->TicketFolder())
        .entryList({QStringLiteral("tarvolin_hiba_*.xml")}, QDir::Files, QDir::Name);
}

// The share of the picture's pixels close to the colour.
double ShareOf(const QImage& image, QColor colour) {
    if (image.isNull())
        return 0;
    qint64 close = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            close += std::abs(pixel.red() - colour.red()) < 40 &&
                     std::abs(pixel.green() - colour.green()) < 40 &&
                     std::abs(pixel.blue() - colour.blue()) < 40;
        }
    return double(close) / (qint64(image.width()) * image.height());
}

} // namespace

class TestMainModuleClientExceptions : public QObject {
    Q_OBJECT

    TRecordingPresenter& FPresenter = ProgramExceptionPresenter<TRecordingPresenter>();
    // Exceptions that have reached the module in the current run.
    int FReports = 0;

    // Runs the client with the scenario under a debugger, its events handled
    // by the module; answers what the handler left of each exception. With
    // a release file the client waits for it, and release is called (on the
    // main thread) once the module has told what it has to tell.
    QList<TSeen> RunClient(TTestedModule& module, const QByteArray& scenario,
                           const std::function<void(TDebuggedProcess*)>& whileRunning = {}) {
        qputenv("TARVOLIN_DEMO_SCENARIO", scenario);
        FReports = 0;
        QList<TSeen> seen;
        TDebugger debugger;
        TDebuggedProcess* p = debugger.DebugProcess(kClient, false);
        p->IgnoresException = &TMainModule::IsIgnoredClientException;
        p->OnException = [&](TDebuggedProcess* sender, TDebugExInfo& info) {
            ++FReports;
            module.HandleClientException(sender, info);
            seen.append({info.OrigClassName(), !info.Image().isNull(), info.HasCallStack()});
        };
        p->OnExitProcess = [&](TDebuggedProcess* sender, TDebugProcessInfo&) {
            module.ClientExited(sender);
        };
        p->Start();
        if (whileRunning)
            whileRunning(p);
        [&] { QTRY_VERIFY_WITH_TIMEOUT(!p->IsRunning(), Wait); }();
        return seen;
    }

private slots:
    void initTestCase() {
        QVERIFY2(QFile::exists(kClient), "the demo client is built with the project");
        QVERIFY2(HasWindowSystem(), "an X display is needed");
    }
    void init() { FPresenter.FShown.clear(); }
    void cleanup() { QCOMPARE(FPresenter.FShown, QStringList()); }

    // The client covers its window in red, raises an ignored and a
    // reportable error, then turns blue: the ignored one got no picture and
    // no call stack, the ticket's picture is red (the client waited while
    // it was taken) and the ticket has the call stack.
    void pictureOfTheMoment() {
        TTempAppData appData;
        TTestedModule module(appData.Folders());
        TRecordingStarterWindow window;
        module.SetStarterWindow(&window);
        const QList<TSeen> seen =
            RunClient(module, "colour:#ff0000,wait:800,socket,caught,colour:#0000ff,wait:800,quit");
        QCOMPARE(seen.size(), 2);
        QCOMPARE(seen.at(0).ClassName, QStringLiteral("ESocketError"));
        QVERIFY(!seen.at(0).HasImage);
        QVERIFY(!seen.at(0).HasCallStack);
        QCOMPARE(seen.at(1).ClassName, QStringLiteral("TDemoError"));
        QVERIFY(seen.at(1).HasImage);
        QVERIFY(seen.at(1).HasCallStack);
        QCOMPARE(window.Log, (QStringList{QStringLiteral("Tarvolin \"Elkapott demó hiba\" "
                                                         "(TDemoError) hiba mentése"),
                                          QStringLiteral("Tarvolin kilépett")}));

        const QStringList tickets = TicketFiles(module);
        QCOMPARE(tickets.size(), 1);
        QFile file(module.TicketSender()->TicketFolder() + tickets.first());
        QVERIFY(file.open(QIODevice::ReadOnly));
        TTicket ticket;
        ticket.LoadFromStream(file);
        QVERIFY(ticket.Loaded());
        QCOMPARE(ticket.ErrorClass(), QStringLiteral("TDemoError"));
        QVERIFY(!ticket.CallStackLines().isEmpty());
        QVERIFY(ticket.ScreenShot().width() > 100 && ticket.ScreenShot().height() > 100);
        const double red = ShareOf(ticket.ScreenShot(), QColor(255, 0, 0));
        QVERIFY2(red > 0.9, qPrintable(QString::number(red)));
        module.SetStarterWindow(nullptr);
    }

    // The same error in a loop: every throw reaches the module, one ticket
    // is written, the count of the others is told once the client has
    // ended; meanwhile the module's thread keeps serving its timers.
    void sameErrorInALoop() {
        TTempAppData appData;
        TTestedModule module(appData.Folders());
        TRecordingStarterWindow window;
        module.SetStarterWindow(&window);
        constexpr int throws = 2000;
        // The number of reports at each tick of a timer on the module's thread.
        QList<int> ticks;
        QTimer timer;
        timer.setInterval(5);
        connect(&timer, &QTimer::timeout, this, [&] { ticks << FReports; });
        timer.start();
        const QList<TSeen> seen = RunClient(module, "wait:300,throws:2000,quit");
        timer.stop();
        QCOMPARE(seen.size(), throws);
        QCOMPARE(
            std::count_if(seen.cbegin(), seen.cend(), [](const TSeen& s) { return s.HasImage; }),
            1);
        QCOMPARE(TicketFiles(module).size(), 1);
        QCOMPARE(window.Log,
                 (QStringList{QStringLiteral("Tarvolin \"Ismételt demó hiba\" (TDemoError) hiba "
                                             "mentése"),
                              QStringLiteral("Tarvolin \"Ismételt demó hiba\" (TDemoError) hiba "
                                             "további 1999 alkalommal ismétlődött, ezekről nem "
                                             "készült hibajegy"),
                              QStringLiteral("Tarvolin kilépett")}));
        const auto during = std::count_if(ticks.cbegin(), ticks.cend(),
                                          [](int at) { return at > 0 && at < throws; });
        QVERIFY2(during > 0, qPrintable(QStringLiteral("%1 ticks").arg(ticks.size())));
        module.SetStarterWindow(nullptr);
    }

    // Different errors in a loop: the tickets of one minute at most, and the
    // number of the others in one line.
    void differentErrorsInALoop() {
        TTempAppData appData;
        TTestedModule module(appData.Folders());
        TRecordingStarterWindow window;
        module.SetStarterWindow(&window);
        const int limit = module.TicketBound().Settings().MaxPerMinute;
        const QList<TSeen> seen = RunClient(module, "wait:300,throws:40:numbered,quit");
        QCOMPARE(seen.size(), 40);
        QCOMPARE(TicketFiles(module).size(), limit);
        QCOMPARE(window.Log.size(), limit + 2);
        for (int i = 0; i < limit; ++i)
            QCOMPARE(window.Log.at(i),
                     QStringLiteral("Tarvolin \"Számozott demó hiba %1\" (TDemoError) hiba mentése")
                         .arg(i + 1));
        QCOMPARE(window.Log.at(limit),
                 QStringLiteral("Tarvolin: további %1 hibáról nem készült hibajegy (legfeljebb "
                                "%2 hibajegy percenként)")
                     .arg(40 - limit)
                     .arg(limit));
        QCOMPARE(window.Log.last(), QStringLiteral("Tarvolin kilépett"));
        module.SetStarterWindow(nullptr);
    }

    // A window that closes while its client runs on is told then, once.
    void toldWhenTheWindowCloses() {
        TTempAppData appData;
        TTestedModule module(appData.Folders());
        module.SetTicketBound({2000, 10});
        TRecordingStarterWindow window;
        module.SetStarterWindow(&window);
        QTemporaryDir dir;
        const QString release = dir.filePath(QStringLiteral("release"));
        const QString repeated = QStringLiteral("Tarvolin \"Ismételt demó hiba\" (TDemoError) "
                                                "hiba további 49 alkalommal ismétlődött, ezekről "
                                                "nem készült hibajegy");
        RunClient(module, QStringLiteral("wait:300,throws:50,until:%1,quit").arg(release).toUtf8(),
                  [&](TDebuggedProcess* p) {
                      QTRY_VERIFY_WITH_TIMEOUT(window.Log.contains(repeated), Wait);
                      QVERIFY(p->IsRunning());
                      QFile file(release);
                      QVERIFY(file.open(QIODevice::WriteOnly));
                  });
        QCOMPARE(window.Log, (QStringList{QStringLiteral("Tarvolin \"Ismételt demó hiba\" "
                                                         "(TDemoError) hiba mentése"),
                                          repeated, QStringLiteral("Tarvolin kilépett")}));
        QCOMPARE(TicketFiles(module).size(), 1);
        module.SetStarterWindow(nullptr);
    }
};

QTEST_MAIN(TestMainModuleClientExceptions)
#include "tst_MainModuleClientExceptions.moc"
