// ctest-label: x11
// ctest-timeout: 180
// The demo client under the real debugger (ptrace, libdw, X11).
#include "Common/Debug/Debugger.h"
#include "Support/ProgramPresenters.h"
#include "Support/RecordingPresenter.h"

#include <QCoreApplication>
#include <QFile>
#include <QTest>

#include <csignal>

namespace {

// The demo client is built into the project's binary directory; initTestCase fails early if it is
// missing.
const QString kClient = QStringLiteral(TV_BINARY_DIR "/client/Tarvolin");

// Image keeps only the size of the screenshot, enough to check whether one was taken.
struct TReport {
    QString ClassName;
    QString Message;
    QStringList CallStack;
    QSize Image;
};

// What the handlers saw, on the main thread.
struct TRun {
    QList<TReport> Reports;
    QStringList Libraries;
    QStringList Unloaded;
    QStringList Texts;
    int Threads = 0;
    int ExitedThreads = 0;
    bool Created = false;
    bool Exited = false;
    uint32_t ExitCode = 0;
    uint32_t ProcessId = 0;
    // Copied from DebugLines after the run, while the process still exists.
    QStringList Lines;
};

// The handlers capture run by reference, so run must stay alive as long as any of them can fire.
void Attach(TDebuggedProcess* p, TRun& run) {
    p->OnCreateProcess = [&run](TDebuggedProcess*, TDebugProcessInfo& info) {
        run.Created = true;
        run.ProcessId = info.Id();
    };
    p->OnCreateThread = [&run](TDebuggedProcess*, TDebugThreadInfo&) { ++run.Threads; };
    p->OnExitThread = [&run](TDebuggedProcess*, TDebugThreadInfo&) { ++run.ExitedThreads; };
    p->OnLoadDll = [&run](TDebuggedProcess*, TDebugLibraryInfo& l) {
        run.Libraries << l.FileName();
    };
    p->OnUnloadDll = [&run](TDebuggedProcess*, TDebugLibraryInfo& l) {
        run.Unloaded << l.FileName();
    };
    p->OnDebugString = [&run](TDebuggedProcess*, const QString& text) { run.Texts << text; };
    p->OnException = [&run](TDebuggedProcess*, TDebugExInfo& ex) {
        run.Reports.append(
            {ex.OrigClassName(), ex.OrigMessage(), ex.CallStack(), ex.Image().size()});
    };
    p->OnExitProcess = [&run](TDebuggedProcess*, TDebugProcessInfo& info) {
        run.Exited = true;
        run.ExitCode = info.ExitCode();
    };
}

// The source line of the throw in the demo client.
int ThrowLine() {
    // Read from the source tree, so the expected line follows the source when the throw moves.
    QFile file(QStringLiteral(TV_SOURCE_DIR "/refenv/client/DemoScenarios.cpp"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = file.readAll().split('\n');
    // Returns the 1-based number of the first matching line, or -1 when the file cannot be read or
    // has no match, which makes the call-stack comparison fail.
    for (int i = 0; i < lines.size(); ++i)
        if (lines[i].contains("throw TDemoError(message);"))
            return i + 1;
    return -1;
}

// Frames ending in ": ismeretlen" are skipped; an empty string comes back if no frame resolved.
QString FirstResolved(const QStringList& stack) {
    for (const QString& line : stack)
        if (!line.endsWith(QLatin1String(": ismeretlen")))
            return line;
    return QString();
}

} // namespace

class TestDebuggerX11 : public QObject {
    Q_OBJECT

    TRecordingPresenter& FPresenter = ProgramExceptionPresenter<TRecordingPresenter>();

    // The scenario is a comma-separated list of steps for the client; ignored defaults to an empty
    // test.
    void RunScenario(const char* scenario, TRun& run,
                     const TDebugExInfo::TIgnoreTest& ignored = {}) {
        // Set before DebugProcess so that the client started below inherits it.
        qputenv("TARVOLIN_DEMO_SCENARIO", scenario);
        TDebugger debugger;
        TDebuggedProcess* p = debugger.DebugProcess(kClient, false);
        Attach(p, run);
        p->IgnoresException = ignored;
        p->Start();
        // 60 s per run stays well within the 180 s ctest timeout.
        QTRY_VERIFY_WITH_TIMEOUT(!p->IsRunning(), 60000);
        // Taken before the debugger goes out of scope at the end of this function.
        run.Lines = p->DebugLines();
        QVERIFY(!debugger.IsActive());
    }

private slots:
    void initTestCase() {
        QVERIFY2(QFile::exists(kClient), "the demo client is built with the project");
        QVERIFY2(HasWindowSystem(), "an X display is needed");
    }
    void init() { FPresenter.FShown.clear(); }
    // Any error a handler shows would land in the presenter, so every test must end with it empty.
    void cleanup() { QCOMPARE(FPresenter.FShown, QStringList()); }

    void processThreadsModulesAndOutput() {
        TRun run;
        RunScenario("debug,threads,library,fork,quit", run);
        QVERIFY(run.Created);
        QVERIFY(run.Exited);
        QCOMPARE(run.ExitCode, 0u);
        // At least, because the runtime may start threads of its own.
        QVERIFY(run.Threads >= 3); // the main thread and the two workers at least
        QVERIFY(run.ExitedThreads >= 3);
        const auto plugin = [](const QString& name) {
            return name.endsWith(QLatin1String("/libTarvolinPlugin.so"));
        };
        // Exactly one load and one unload of the plugin, matched by the end of the path.
        QCOMPARE(std::count_if(run.Libraries.cbegin(), run.Libraries.cend(), plugin), 1);
        QCOMPARE(std::count_if(run.Unloaded.cbegin(), run.Unloaded.cend(), plugin), 1);
        QVERIFY(run.Libraries.size() > 3); // Qt, the C++ runtime, libc, ...
        QVERIFY(run.Texts.contains(QStringLiteral("Tarvolin debug üzenet")));
        // A forked child is not supervised, and our breakpoints do not
        // follow it: it throws, loads a library and ends normally.
        QVERIFY(run.Texts.contains(QStringLiteral("Gyermek kilépett: 0")));
        QVERIFY(run.Reports.isEmpty());
        // The log of the run.
        const QString pid = QString::number(run.ProcessId);
        // The log opens with the process and then its main thread under the same number.
        QCOMPARE(run.Lines.first(), QStringLiteral("Program %1 elindul").arg(pid));
        QCOMPARE(run.Lines.at(1), QStringLiteral("Szál %1 elindul").arg(pid));
        QCOMPARE(run.Lines.last(), QStringLiteral("Program %1 leáll").arg(pid));
        QVERIFY(run.Lines.contains(QStringLiteral("Debug üzenet: Tarvolin debug üzenet")));
        bool loaded = false;
        bool freed = false;
        // Log lines carry the full path, so a prefix and suffix check is used instead of contains.
        for (const QString& line : run.Lines) {
            loaded |= line.startsWith(QLatin1String("Modul ")) &&
                      line.endsWith(QStringLiteral("libTarvolinPlugin.so betöltve"));
            freed |= line.startsWith(QLatin1String("Modul ")) &&
                     line.endsWith(QLatin1String("libTarvolinPlugin.so felszabadult"));
        }
        QVERIFY(loaded);
        QVERIFY(freed);
        QVERIFY(run.Lines.contains(QStringLiteral("Szál %1 leáll").arg(pid)));
    }

    void caughtExceptionReportedOnce() {
        TRun run;
        RunScenario("wait:700,caught,quit", run);
        QCOMPARE(run.Reports.size(), 1);
        const TReport& r = run.Reports.first();
        QCOMPARE(r.ClassName, QStringLiteral("TDemoError"));
        QCOMPARE(r.Message, QStringLiteral("Elkapott demó hiba"));
        // The expected frame is numbered by its place in the stack, two digits with zero padding:
        // at index 2 it reads "03: DemoScenarios.cpp (N): ThrowDemoError(char const*)", N being
        // ThrowLine's result.
        QCOMPARE(
            FirstResolved(r.CallStack),
            QStringLiteral("%1: DemoScenarios.cpp (%2): ThrowDemoError(char const*)")
                .arg(r.CallStack.indexOf(FirstResolved(r.CallStack)) + 1, 2, 10, QLatin1Char('0'))
                .arg(ThrowLine()));
        // Numbering starts at 01 with the first frame, resolved or not.
        QVERIFY(r.CallStack.first().startsWith(QLatin1String("01: ")));
        // The static function that called it resolves by its section.
        QVERIFY(
            r.CallStack.join(QLatin1Char('\n'))
                .contains(QLatin1String("(anonymous namespace)::RaiseFromStatic(char const*)")));
        // The picture is the handler's to take, when it needs one.
        QVERIFY(r.Image.isEmpty());
        QVERIFY(run.Lines.contains(QStringLiteral("Hiba: Elkapott demó hiba")));
        QCOMPARE(run.ExitCode, 0u);
        QVERIFY(run.Texts.contains(QStringLiteral("Elkapva: Elkapott demó hiba")));
    }

    // Many threads throwing at once stop on the same breakpoint together:
    // every throw is reported once, and the program runs to its end.
    void manyThreadsThrowAtOnce() {
        TRun run;
        RunScenario("wait:300,threads:64,quit", run);
        // 64 threads each throw once: exactly 64 reports, no duplicate and none lost.
        QCOMPARE(run.Reports.size(), 64);
        for (const TReport& r : run.Reports)
            QCOMPARE(r.Message, QStringLiteral("Szál hiba"));
        QVERIFY(run.Texts.contains(QStringLiteral("Szálak: 64")));
        QCOMPARE(run.ExitCode, 0u);
    }

    // An exception the handler ignores reaches it and the log all the same,
    // in its place, only without its call stack.
    void ignoredExceptionWithoutCallStack() {
        TRun run;
        // The ignore test sees the class name and the message; it matches only ESocketError.
        RunScenario("wait:300,socket,caught,socket,quit", run,
                    [](const QString& className, const QString&) {
                        return className == QLatin1String("ESocketError");
                    });
        QCOMPARE(run.Reports.size(), 3);
        const QString socket = QStringLiteral("Socket Error # 10054 Connection reset by peer.");
        for (int i : {0, 2}) {
            QCOMPARE(run.Reports.at(i).ClassName, QStringLiteral("ESocketError"));
            QCOMPARE(run.Reports.at(i).Message, socket);
            // Ignored exceptions come with an empty call stack, while the caught one between them
            // gets its stack.
            QCOMPARE(run.Reports.at(i).CallStack, QStringList());
        }
        QCOMPARE(run.Reports.at(1).ClassName, QStringLiteral("TDemoError"));
        QVERIFY(
            FirstResolved(run.Reports.at(1).CallStack).contains(QLatin1String("ThrowDemoError")));
        // The log keeps all three errors, ignored ones included, in the order thrown.
        QStringList errors;
        for (const QString& line : run.Lines)
            if (line.startsWith(QLatin1String("Hiba: ")))
                errors << line;
        QCOMPARE(errors, (QStringList{QStringLiteral("Hiba: ") + socket,
                                      QStringLiteral("Hiba: Elkapott demó hiba"),
                                      QStringLiteral("Hiba: ") + socket}));
    }

    void uncaughtExceptionReportedTwiceThenExit() {
        TRun run;
        RunScenario("uncaught", run);
        // The same uncaught exception reaches the handler twice before the program ends with a
        // non-zero code.
        QCOMPARE(run.Reports.size(), 2);
        for (const TReport& r : run.Reports) {
            QCOMPARE(r.ClassName, QStringLiteral("TDemoError"));
            QCOMPARE(r.Message, QStringLiteral("Kezeletlen demó hiba"));
        }
        QVERIFY(run.Exited);
        QVERIFY(run.ExitCode != 0);
    }

    // The second chance belongs to the exception that ends the program:
    // one that the runtime cannot hand to any catch (see also the uncaught
    // one above; here a function that may raise none on the way), not one
    // that was caught before the program aborted or threw it on.
    void secondChance_data() {
        // Each row gives the client's steps, the expected class of both reports in order, and the
        // message of the first one.
        QTest::addColumn<QByteArray>("scenario");
        QTest::addColumn<QStringList>("classes");
        QTest::addColumn<QString>("message");
        const QString demo = QStringLiteral("TDemoError");
        const QString signal = QStringLiteral("EExternalException");
        QTest::newRow("through noexcept") << QByteArray("noexcept") << QStringList{demo, demo}
                                          << QStringLiteral("Noexcept demó hiba");
        QTest::newRow("caught, then an abort")
            << QByteArray("wait:300,caught,signal:6") << QStringList{demo, signal}
            << QStringLiteral("Elkapott demó hiba");
        QTest::newRow("caught, then thrown on")
            << QByteArray("rethrown") << QStringList{demo, signal}
            << QStringLiteral("Újradobott demó hiba");
    }
    void secondChance() {
        QFETCH(QByteArray, scenario);
        QFETCH(QStringList, classes);
        QFETCH(QString, message);
        TRun run;
        RunScenario(scenario.constData(), run);
        QStringList seen;
        for (const TReport& r : run.Reports)
            seen << r.ClassName;
        QCOMPARE(seen, classes);
        QCOMPARE(run.Reports.first().Message, message);
        // When the second report comes from the signal its message names the signal; otherwise it
        // repeats the first report's message.
        if (classes.last() == QLatin1String("EExternalException"))
            QCOMPARE(run.Reports.last().Message, QStringLiteral("External exception 6"));
        else
            QCOMPARE(run.Reports.last().Message, message);
        QVERIFY(run.Exited);
        // 128 plus the signal number is the exit code of a program killed by a signal: with
        // SIGABRT, 6 on Linux, that is 134, in every row.
        QCOMPARE(run.ExitCode, 128u + SIGABRT);
    }

    void accessViolation() {
        TRun run;
        RunScenario("null", run);
        QCOMPARE(run.Reports.size(), 1);
        const TReport& r = run.Reports.first();
        QCOMPARE(r.ClassName, QStringLiteral("EAccessViolation"));
        // The address takes at least eight upper-case hex digits, and the read is of address 0;
        // the message is printed on failure.
        QVERIFY2(r.Message.contains(QRegularExpression(QStringLiteral(
                     "^Access violation at address [0-9A-F]{8,} in module 'Tarvolin'\\. Read of "
                     "address 00000000$"))),
                 qPrintable(r.Message));
        QVERIFY(FirstResolved(r.CallStack).contains(QLatin1String("ReadThroughNull(int*)")));
        QVERIFY(run.Exited);
    }

    void divisionByZero() {
        TRun run;
        RunScenario("divzero", run);
        QCOMPARE(run.Reports.size(), 1);
        QCOMPARE(run.Reports.first().ClassName, QStringLiteral("EDivByZero"));
        QCOMPARE(run.Reports.first().Message, QStringLiteral("Division by zero"));
        QVERIFY(run.Exited);
    }

    // The client recurses without end; the report must still carry a resolved frame of the
    // recursion.
    void stackOverflow() {
        TRun run;
        RunScenario("stack", run);
        QCOMPARE(run.Reports.size(), 1);
        QCOMPARE(run.Reports.first().ClassName, QStringLiteral("EStackOverflow"));
        QCOMPARE(run.Reports.first().Message, QStringLiteral("Stack overflow"));
        QVERIFY(FirstResolved(run.Reports.first().CallStack)
                    .contains(QLatin1String("RecurseForever(int)")));
        QVERIFY(run.Exited);
    }

    void windowScreenshotAndTerminate() {
        // An empty scenario leaves the client running until it is terminated.
        qputenv("TARVOLIN_DEMO_SCENARIO", "");
        TDebugger debugger;
        TDebuggedProcess* p = debugger.DebugProcess(kClient, true);
        // The window appears some time after start, hence the polling.
        QTRY_VERIFY_WITH_TIMEOUT(p->TopWindow() != 0, 20000);
        QImage image;
        // The first screenshots may fail until the window is drawn, so this is retried for up to 5
        // s.
        QTRY_VERIFY_WITH_TIMEOUT(p->TakeScreenShot(image), 5000);
        QVERIFY(image.width() > 100 && image.height() > 100);
        p->SetForegroundWindow();
        QVERIFY(debugger.IsActive());
        const uint32_t pid = p->Id();
        QVERIFY(pid != 0);
        p->Terminate();
        QTRY_VERIFY_WITH_TIMEOUT(!p->IsRunning(), 10000);
        QCOMPARE(p->ProcessInfo().ExitCode(), 0u);
        // After termination there is no window any more, and a screenshot leaves the image null.
        QCOMPARE(p->TopWindow(), TWindowHandle(0));
        QVERIFY(!p->TakeScreenShot(image));
        QVERIFY(image.isNull());
        // The /proc entry is gone, so the process has ended and been reaped.
        QVERIFY(!QFile::exists(QStringLiteral("/proc/%1/status").arg(pid)));
    }

    // Two programs supervised at once, each by its own debug thread.
    void twoProgramsAtOnce() {
        // Both clients inherit the same scenario.
        qputenv("TARVOLIN_DEMO_SCENARIO", "wait:300,caught,threads,quit");
        TDebugger debugger;
        TRun first;
        TRun second;
        TDebuggedProcess* a = debugger.DebugProcess(kClient, false);
        TDebuggedProcess* b = debugger.DebugProcess(kClient, false);
        Attach(a, first);
        Attach(b, second);
        a->Start();
        b->Start();
        QTRY_VERIFY_WITH_TIMEOUT(!a->IsRunning() && !b->IsRunning(), 60000);
        for (const TRun* run : {&first, &second}) {
            QVERIFY(run->Exited);
            QCOMPARE(run->ExitCode, 0u);
            QCOMPARE(run->Reports.size(), 1);
            QCOMPARE(run->Reports.first().Message, QStringLiteral("Elkapott demó hiba"));
        }
        // Each program was given its own process number.
        QVERIFY(first.ProcessId != second.ProcessId);
        // Both programs stay in the list after they have ended.
        QCOMPARE(debugger.Count(), 2);
    }

    // Destroying the debugger with a program running ends the program.
    void destroyingTheDebuggerEndsThePrograms() {
        qputenv("TARVOLIN_DEMO_SCENARIO", "");
        uint32_t pid = 0;
        {
            TDebugger debugger;
            TDebuggedProcess* p = debugger.DebugProcess(kClient, false);
            TRun run;
            Attach(p, run);
            p->Start();
            QTRY_VERIFY_WITH_TIMEOUT(run.Created, 20000);
            pid = p->Id();
        }
        QVERIFY(pid != 0);
        // Destroying the debugger did not leave the client behind.
        QVERIFY(!QFile::exists(QStringLiteral("/proc/%1/status").arg(pid)));
    }
};

// The GUI-less main still gives an event loop for the hand-overs; the client's window lives in its
// own process.
QTEST_GUILESS_MAIN(TestDebuggerX11)
#include "tst_DebuggerX11.moc"
