// ctest-label: unit
#include "Common/Debug/DebugExInfo.h"
#include "Common/Debug/DebugThread.h"
#include "FakeDebuggee.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace DebugApi;

namespace {
// Ids carried by every scripted event; the main thread uses the same number as the process.
constexpr uint32_t kPid = 100;
constexpr uint32_t kMain = 100;
constexpr uint64_t kBase = 0x400000;
} // namespace

// Runs TDebugThread over scripted event lists and checks the status each event is continued with,
// the order and content of the listener calls, and the error paths.
class TestDebugThread : public QObject {
    Q_OBJECT

    QTemporaryDir FDir;
    QString FProgram;

    // Runs one debug thread over the script to its end.
    void RunToEnd(TDebugThread& thread) {
        // The thread handles events in its own thread. wait returns false after 10 s if the script
        // is never finished, and that fails the test.
        thread.start();
        QVERIFY(thread.wait(10000));
    }
    // The status given with each continue, in order, one per handled event.
    static QList<uint32_t> Statuses(const TFakeDebuggee& debuggee) {
        QList<uint32_t> result;
        for (const TFakeContinue& c : debuggee.Continues())
            result.append(c.Status);
        return result;
    }

private slots:
    void initTestCase() {
        QVERIFY(FDir.isValid());
        // The file is written with content because TDebugThread's constructor rejects a program
        // file that does not exist.
        FProgram = FDir.filePath(QStringLiteral("Tarvolin"));
        QFile file(FProgram);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("program");
    }

    // ---- the continue decision

    void continueDecision_data() {
        // codes are the exception events placed between process start and exit, statuses the
        // expected continue status of each, and reports the expected number of OnDebugException
        // calls.
        QTest::addColumn<QList<uint>>("codes");
        QTest::addColumn<QList<uint>>("statuses");
        QTest::addColumn<int>("reports");
        const uint C = DBG_CONTINUE;
        const uint N = DBG_EXCEPTION_NOT_HANDLED;
        // Only the first breakpoint is continued as handled; each later one is passed back to the
        // program.
        QTest::newRow("first breakpoint continued, later ones passed back")
            << QList<uint>{EXCEPTION_BREAKPOINT, EXCEPTION_BREAKPOINT, EXCEPTION_BREAKPOINT}
            << QList<uint>{C, N, N} << 0;
        QTest::newRow("runtime notifications continued silently")
            << QList<uint>{0x0EEDFADF, 0x0EEDFAE2, 0x0EEDFAE5} << QList<uint>{C, C, C} << 0;
        QTest::newRow("language exception reported")
            << QList<uint>{LANGUAGE_EXCEPTION} << QList<uint>{N} << 1;
        // 0x0EEDFADD and 0x0EEDFAE6 are reported while 0x0EEDFADF and 0x0EEDFAE5 are not, so the
        // notification range ends between these codes.
        QTest::newRow("codes next to the notification range are reported")
            << QList<uint>{0x0EEDFAE6, 0x0EEDFADD} << QList<uint>{N, N} << 2;
        QTest::newRow("system exceptions reported")
            << QList<uint>{EXCEPTION_ACCESS_VIOLATION, EXCEPTION_INT_DIVIDE_BY_ZERO, 6}
            << QList<uint>{N, N, N} << 3;
    }
    void continueDecision() {
        QFETCH(QList<uint>, codes);
        QFETCH(QList<uint>, statuses);
        QFETCH(int, reports);
        TFakeLayerScope layer;
        TFakeDebuggee& d = layer.Debuggee();
        // Every exception event carries the scripted throw, so a language exception can be read in
        // full.
        const TScriptedThrow thrown = ScriptThrow(d, "hiba");
        d.Append(TFakeDebuggee::CreateProcess(kPid, kMain, kBase));
        for (uint code : codes)
            d.Append(TFakeDebuggee::Exception(kPid, kMain, code,
                                              {0, thrown.Object, thrown.TypeInfo}, 0x401000));
        d.Append(TFakeDebuggee::ExitProcess(kPid, kMain, 0));

        TDebugThread thread(FProgram, layer.Controls());
        QList<uint32_t> reported;
        thread.OnDebugException = [&](TDebugThread*, TDebugExInfo& ex) {
            reported.append(ex.ErrorCode());
        };
        thread.OnShowError = [](const std::exception& e) { qWarning("%s", e.what()); };
        RunToEnd(thread);
        // The process start is continued, then each exception gets its listed status, then the
        // exit is continued.
        QList<uint32_t> expected{DBG_CONTINUE};
        for (uint s : statuses)
            expected.append(s);
        expected.append(DBG_CONTINUE);
        QCOMPARE(Statuses(d), expected);
        QCOMPARE(reported.size(), reports);
    }

    void exceptionsAreNotReadWithoutListener() {
        TFakeLayerScope layer;
        TFakeDebuggee& d = layer.Debuggee();
        d.Append(TFakeDebuggee::CreateProcess(kPid, kMain, kBase));
        // Its parameters point at nothing readable. Without an OnDebugException listener, no error
        // is shown and the symbol engine is never initialised, so the exception is not read. It is
        // still passed back.
        d.Append(TFakeDebuggee::Exception(kPid, kMain, LANGUAGE_EXCEPTION, {0, 0, 0}));
        d.Append(TFakeDebuggee::ExitProcess(kPid, kMain, 0));
        TDebugThread thread(FProgram, layer.Controls());
        int errors = 0;
        thread.OnShowError = [&](const std::exception&) { ++errors; };
        RunToEnd(thread);
        QCOMPARE(errors, 0);
        QCOMPARE(d.SymInitializeCalls(), 0);
        QCOMPARE(Statuses(d).at(1), DBG_EXCEPTION_NOT_HANDLED);
    }

    // ---- the records and tables

    void processThreadAndModuleRecords() {
        TFakeLayerScope layer;
        TFakeDebuggee& d = layer.Debuggee();
        // The name address 0x9000 holds a pointer to the library path; the next word, 0x9008,
        // holds a zero pointer.
        d.SetMemory(0x9000, Words({0xA000, 0}));             // name pointers
        d.SetMemory(0xA000, CString("/usr/lib/libdemo.so")); // name
        d.Append(TFakeDebuggee::CreateProcess(kPid, kMain, kBase));
        d.Append(TFakeDebuggee::CreateThread(kPid, 101, 0x7101));
        d.Append(TFakeDebuggee::LoadDll(kPid, kMain, 0x7f0000, 0x9000));
        // Only the first load reaches OnLoadDll. A repeated base, a missing name address and a
        // null name pointer each give no load entry and no shown error.
        d.Append(TFakeDebuggee::LoadDll(kPid, kMain, 0x7f0000, 0x9000)); // same base again
        d.Append(TFakeDebuggee::LoadDll(kPid, kMain, 0x7e0000, 0));      // no name address
        d.Append(TFakeDebuggee::LoadDll(kPid, kMain, 0x7d0000, 0x9008)); // null name pointer
        // Unloading a base that is not in the table calls no listener and shows no error.
        d.Append(TFakeDebuggee::UnloadDll(kPid, kMain, 0x123000));       // unknown base
        d.Append(TFakeDebuggee::ExitThread(kPid, 101, 7));
        d.Append(TFakeDebuggee::UnloadDll(kPid, kMain, 0x7f0000));
        d.Append(TFakeDebuggee::ExitProcess(kPid, kMain, 3));

        TDebugThread thread(FProgram, layer.Controls());
        QStringList log;
        thread.OnCreateProcess = [&](TDebugThread* sender, TDebugProcessInfo& p) {
            QCOMPARE(sender, &thread);
            QVERIFY(p.Active());
            QCOMPARE(p.Id(), kPid);
            QCOMPARE(p.Base(), kBase);
            QCOMPARE(p.MainThreadId(), kMain);
            // Before the exit event, the exit code holds the NoExitCode marker.
            QCOMPARE(p.ExitCode(), TDebugProcessInfo::NoExitCode);
            // The initial thread is registered after this event.
            QCOMPARE(thread.Threads().size(), size_t(0));
            log << QStringLiteral("process");
        };
        thread.OnCreateThread = [&](TDebugThread*, TDebugThreadInfo& t) {
            QVERIFY(t.Active());
            // The fake gives the process id as the thread's process handle.
            QCOMPARE(t.ProcessHandle(), uint64_t(kPid));
            log << QStringLiteral("thread %1").arg(t.Id());
        };
        thread.OnExitThread = [&](TDebugThread*, TDebugThreadInfo& t) {
            QVERIFY(!t.Active());
            // The thread's handle and base are already cleared when its exit is delivered.
            QCOMPARE(t.ThreadHandle(), uint64_t(0));
            QCOMPARE(t.Base(), uint64_t(0));
            // Still in the table while its event is delivered.
            QVERIFY(thread.Threads().count(t.Id()) == 1);
            log << QStringLiteral("exit thread %1 %2").arg(t.Id()).arg(t.ExitCode());
        };
        thread.OnLoadDll = [&](TDebugThread*, TDebugLibraryInfo& l) {
            QVERIFY(l.Loaded());
            log << QStringLiteral("load %1 %2").arg(l.FileName()).arg(l.Base(), 0, 16);
        };
        thread.OnUnloadDll = [&](TDebugThread*, TDebugLibraryInfo& l) {
            QVERIFY(!l.Loaded());
            log << QStringLiteral("unload %1").arg(l.FileName());
        };
        thread.OnExitProcess = [&](TDebugThread*, TDebugProcessInfo& p) {
            QVERIFY(!p.Active());
            log << QStringLiteral("exit process %1").arg(p.ExitCode());
        };
        thread.OnShowError = [&](const std::exception& e) { log << QString::fromUtf8(e.what()); };
        QVERIFY(!thread.Process().Active());
        RunToEnd(thread);

        // The initial thread 100 is reported after the process start, in the order the events
        // arrive. At process exit, the main thread's exit is reported with the process exit code 3
        // before the process's own exit.
        QCOMPARE(log, QStringList({"process", "thread 100", "thread 101",
                                   "load /usr/lib/libdemo.so 7f0000", "exit thread 101 7",
                                   "unload /usr/lib/libdemo.so", "exit thread 100 3",
                                   "exit process 3"}));
        const TDebugProcessInfo& p = thread.Process();
        QVERIFY(!p.Active());
        QCOMPARE(p.ExitCode(), 3u);
        QCOMPARE(p.Id(), kPid);
        QCOMPARE(p.MainThreadId(), kMain);
        // After the run, the process record keeps its ids and exit code, its handle and base are
        // zeroed, and the thread and library tables are empty.
        QCOMPARE(p.Handle(), uint64_t(0));
        QCOMPARE(p.Base(), uint64_t(0));
        QVERIFY(thread.Threads().empty());
        QVERIFY(thread.Libraries().empty());
        QCOMPARE(d.StartedFile(), FProgram);
        // Ten scripted events, each continued once, including the loads and unloads that were
        // skipped.
        QCOMPARE(d.Continues().size(), 10);
    }

    void debugOutputReadOnlyWhenListened() {
        // The same script runs without and with listeners: the string is read from the debuggee
        // only when OnDebugString is set.
        for (const bool listen : {false, true}) {
            TFakeLayerScope layer;
            TFakeDebuggee& d = layer.Debuggee();
            d.SetDebugString(1, QStringLiteral("Helló"));
            d.Append(TFakeDebuggee::CreateProcess(kPid, kMain, kBase));
            d.Append(TFakeDebuggee::DebugString(kPid, kMain, 1, 6));
            // A RIP event with code 5; OnRIP receives the code and a text that contains it.
            d.Append(TFakeDebuggee::Rip(kPid, kMain, 5));
            d.Append(TFakeDebuggee::ExitProcess(kPid, kMain, 0));
            TDebugThread thread(FProgram, layer.Controls());
            QStringList texts;
            if (listen) {
                thread.OnDebugString = [&](TDebugThread*, const QString& m) { texts << m; };
                thread.OnRIP = [&](TDebugThread*, uint32_t code, const QString& m) {
                    texts << QStringLiteral("%1 %2").arg(code).arg(m);
                };
            }
            RunToEnd(thread);
            QCOMPARE(d.DebugStringReads(), listen ? 1 : 0);
            QCOMPARE(texts, listen ? QStringList({"Helló", "5 Rendszerhiba 5"}) : QStringList());
        }
    }

    // ---- failures

    void failingListenerIsShownAndEventContinued() {
        TFakeLayerScope layer;
        TFakeDebuggee& d = layer.Debuggee();
        d.Append(TFakeDebuggee::CreateProcess(kPid, kMain, kBase));
        d.Append(TFakeDebuggee::CreateThread(kPid, 101, 0x7101));
        // Reported as an exception because OnDebugException is set, and that listener throws.
        d.Append(TFakeDebuggee::Exception(kPid, kMain, EXCEPTION_ACCESS_VIOLATION, {0, 0}));
        d.Append(TFakeDebuggee::ExitProcess(kPid, kMain, 0));
        TDebugThread thread(FProgram, layer.Controls());
        QStringList shown;
        thread.OnShowError = [&](const std::exception& e) { shown << QString::fromUtf8(e.what()); };
        thread.OnCreateThread = [](TDebugThread*, TDebugThreadInfo& t) {
            if (t.Id() == 101)
                throw EConvertError(QStringLiteral("szál hiba"));
        };
        thread.OnDebugException = [](TDebugThread*, TDebugExInfo&) {
            throw EConvertError(QStringLiteral("jegy hiba"));
        };
        RunToEnd(thread);
        // Both listener failures go to OnShowError in event order, and the run goes on to the
        // process exit.
        QCOMPARE(shown, QStringList({"szál hiba", "jegy hiba"}));
        // The thread is registered even though its listener failed.
        const QList<TFakeContinue> continues = d.Continues();
        // One continue for each of the four events, failures included.
        QCOMPARE(continues.size(), 4);
        QCOMPARE(continues[1].Status, DBG_CONTINUE);
        // A fault whose report failed is still passed to the program: a
        // fault continued as handled would only be raised again.
        QCOMPARE(continues[2].Status, DBG_EXCEPTION_NOT_HANDLED);
    }

    void eventForUnknownThreadIsShown() {
        TFakeLayerScope layer;
        TFakeDebuggee& d = layer.Debuggee();
        d.Append(TFakeDebuggee::CreateProcess(kPid, kMain, kBase));
        // Exit of thread 555, which was never created.
        d.Append(TFakeDebuggee::ExitThread(kPid, 555, 0));
        d.Append(TFakeDebuggee::ExitProcess(kPid, kMain, 0));
        TDebugThread thread(FProgram, layer.Controls());
        QStringList shown;
        thread.OnShowError = [&](const std::exception& e) { shown << QString::fromUtf8(e.what()); };
        RunToEnd(thread);
        QCOMPARE(shown.size(), 1);
        // The unknown thread fails an assertion, which is shown once. The event is still continued
        // as handled, and the process exit is then handled too.
        QVERIFY(shown.first().startsWith(QStringLiteral("Assertion failed")));
        QCOMPARE(d.Continues().size(), 3);
        QCOMPARE(d.Continues()[1].Status, DBG_CONTINUE);
    }

    void processThatCannotBeCreated() {
        TFakeLayerScope layer;
        // Makes starting the program fail in the fake, so no event is ever delivered.
        layer.Debuggee().FFailCreate = true;
        TDebugThread thread(FProgram, layer.Controls());
        QStringList shown;
        int events = 0;
        thread.OnShowError = [&](const std::exception& e) { shown << QString::fromUtf8(e.what()); };
        thread.OnCreateProcess = [&](TDebugThread*, TDebugProcessInfo&) { ++events; };
        RunToEnd(thread);
        QCOMPARE(shown, QStringList({"A program nem indítható."}));
        QCOMPARE(events, 0);
        QVERIFY(!thread.Process().Active());
        QCOMPARE(thread.Process().ExitCode(), TDebugProcessInfo::NoExitCode);
        // A failed start is shown through OnShowError, is not kept as a fatal exception, and
        // leaves the process inactive with no exit code.
        QVERIFY(!thread.FatalException());
    }

    void missingProgramFile() {
        try {
            // This constructor takes no control factory. The missing file is detected while the
            // thread is being built, so no thread exists afterwards.
            TDebugThread thread(FDir.filePath(QStringLiteral("Nincs")));
            QFAIL("no error");
        } catch (const TDebugThread::EDebugThread& e) {
            QCOMPARE(e.Title(), QStringLiteral("A program nem található."));
            QCOMPARE(
                e.Message(),
                QStringLiteral("A futtatandó program (\"%1\") nem található.\r\nEllenőrizze az "
                               "elérési útvonalat, vagy kérjen segítséget az üzemeltetéstől.")
                    .arg(FDir.filePath(QStringLiteral("Nincs"))));
            QCOMPARE(e.ClassName(), QStringLiteral("TDebugThread.EDebugThread"));
        }
    }

    // ---- the symbol engine follows the program

    void symbolEngineLifecycle() {
        TFakeLayerScope layer;
        TFakeDebuggee& d = layer.Debuggee();
        d.Append(TFakeDebuggee::CreateProcess(kPid, kMain, kBase));
        // Code 6 with no parameters. With a listener set, the first exception initialises the
        // symbol engine, each later one refreshes it, and the process exit cleans it up once.
        d.Append(TFakeDebuggee::Exception(kPid, kMain, 6));
        d.Append(TFakeDebuggee::Exception(kPid, kMain, 6));
        d.Append(TFakeDebuggee::Exception(kPid, kMain, 6));
        d.Append(TFakeDebuggee::ExitProcess(kPid, kMain, 0));
        TDebugThread thread(FProgram, layer.Controls());
        thread.OnDebugException = [](TDebugThread*, TDebugExInfo&) {};
        RunToEnd(thread);
        QCOMPARE(d.SymInitializeCalls(), 1);
        QCOMPARE(d.SymRefreshCalls(), 2);
        QCOMPARE(d.SymCleanupCalls(), 1);
    }

    void terminateAfterExitDoesNothing() {
        TFakeLayerScope layer;
        TFakeDebuggee& d = layer.Debuggee();
        d.Append(TFakeDebuggee::CreateProcess(kPid, kMain, kBase));
        d.Append(TFakeDebuggee::ExitProcess(kPid, kMain, 0));
        TDebugThread thread(FProgram, layer.Controls());
        RunToEnd(thread);
        // The run has ended, so TerminateProcess does not call into the layer.
        thread.TerminateProcess();
        QVERIFY(!d.TerminateCalled());
    }

    void terminateEndsRunningProgram() {
        TFakeLayerScope layer;
        TFakeDebuggee& d = layer.Debuggee();
        // No exit event is scripted, so after the start the thread keeps waiting for the next
        // event.
        d.Append(TFakeDebuggee::CreateProcess(kPid, kMain, kBase));
        TDebugThread thread(FProgram, layer.Controls());
        uint32_t exitCode = 99;
        thread.OnExitProcess = [&](TDebugThread*, TDebugProcessInfo& p) {
            exitCode = p.ExitCode();
        };
        thread.start();
        // Waits until the process start has been continued, which makes the process active.
        QVERIFY(d.WaitForContinues(1));
        QVERIFY(thread.Process().Active());
        thread.TerminateProcess();
        QVERIFY(thread.wait(5000));
        // The exit is delivered after TerminateProcess, and exitCode changes from 99 to 0, which
        // shows that OnExitProcess ran.
        QCOMPARE(exitCode, 0u);
        QVERIFY(!thread.Process().Active());
    }
};

QTEST_GUILESS_MAIN(TestDebugThread)
#include "tst_DebugThread.moc"
