// ctest-label: unit
#include "Common/Debug/Debugger.h"
#include "FakeDebuggee.h"
#include "Support/ProgramPresenters.h"
#include "Support/RecordingPresenter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace DebugApi;

namespace {
// The main thread's number equals the process's, so the first test's log shows both "Program 100"
// and "Szál 100".
constexpr uint32_t kPid = 100;
constexpr uint32_t kMain = 100;
constexpr uint64_t kBase = 0x400000;

} // namespace

// Each test scripts a fake debuggee's events, runs them through a TDebugger built on that fake
// layer, and checks the handlers, the log lines and how often the debuggee was continued.
class TestDebuggedProcess : public QObject {
    Q_OBJECT

    QTemporaryDir FDir;
    QString FProgram;
    // The presenter is reached through a function and held by reference; init empties its record
    // so each test sees only the errors it caused itself.
    TRecordingPresenter& FPresenter = ProgramExceptionPresenter<TRecordingPresenter>();

private slots:
    void initTestCase() {
        // Without a display there is no window system: the tests below expect TopWindow to give 0
        // and screenshots to stay null.
        qunsetenv("DISPLAY");
        QVERIFY(FDir.isValid());
        FProgram = FDir.filePath(QStringLiteral("Tarvolin"));
        QFile file(FProgram);
        // An empty file is enough for DebugProcess to find the program; the fake layer never runs
        // it.
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    void init() { FPresenter.FShown.clear(); }

    void eventsAreLoggedAndHandedToTheMainThread() {
        TFakeLayerScope layer;
        TFakeDebuggee& d = layer.Debuggee();
        const TScriptedThrow thrown = ScriptThrow(d, "hiba");
        // The word at 0x9000 points to the path at 0xA000; LoadDll below passes 0x9000, so the
        // module name is read through that pointer into the "Modul /usr/lib/libdemo.so betöltve"
        // log line.
        d.SetMemory(0x9000, Words({0xA000}));
        d.SetMemory(0xA000, CString("/usr/lib/libdemo.so"));
        // Id 1 ties this text to the DebugString event appended below.
        d.SetDebugString(1, QStringLiteral("Helló"));
        d.Append(TFakeDebuggee::CreateProcess(kPid, kMain, kBase));
        d.Append(TFakeDebuggee::CreateThread(kPid, 101, 0x7101));
        d.Append(TFakeDebuggee::LoadDll(kPid, kMain, 0x7f0000, 0x9000));
        d.Append(TFakeDebuggee::DebugString(kPid, kMain, 1, 6));
        // Thrown on thread 101, not the main thread; the handler still runs on the application's
        // thread.
        d.Append(TFakeDebuggee::Exception(kPid, 101, LANGUAGE_EXCEPTION,
                                          {0, thrown.Object, thrown.TypeInfo}));
        d.Append(TFakeDebuggee::Rip(kPid, kMain, 5));
        d.Append(TFakeDebuggee::UnloadDll(kPid, kMain, 0x7f0000));
        d.Append(TFakeDebuggee::ExitThread(kPid, 101, 0));
        d.Append(TFakeDebuggee::ExitProcess(kPid, kMain, 0));

        TDebugger debugger(layer.Controls());
        // false leaves the program suspended until Start, which gives time to set the handlers
        // below.
        TDebuggedProcess* p = debugger.DebugProcess(FProgram, false);
        QCOMPARE(debugger.Count(), 1);
        QVERIFY(p->IsRunning()); // not started yet still counts as running
        QVERIFY(!debugger.IsActive());
        QStringList handled;
        // Every handler must run on the application's thread, so the debug thread has to hand each
        // event over rather than call it directly.
        const auto onMain = [&](const QString& what) {
            QVERIFY(QThread::currentThread() == QCoreApplication::instance()->thread());
            handled << what;
        };
        p->OnCreateProcess = [&](TDebuggedProcess* s, TDebugProcessInfo&) {
            QCOMPARE(s, p);
            onMain(QStringLiteral("process"));
        };
        p->OnException = [&](TDebuggedProcess*, TDebugExInfo& ex) {
            onMain(QStringLiteral("exception ") + ex.OrigClassName());
            // No display: the screenshot is empty.
            QVERIFY(ex.Image().isNull());
        };
        p->OnExitProcess = [&](TDebuggedProcess*, TDebugProcessInfo& info) {
            onMain(QStringLiteral("exit %1").arg(info.ExitCode()));
        };
        QTest::qWait(50);
        // After 50 ms nothing has been continued, so the event loop waits for Start.
        QCOMPARE(d.Continues().size(), 0); // suspended until started
        p->Start();
        p->Start(); // a second start does nothing
        // QTRY_ polls while running the event loop, which lets the queued hand-overs run.
        QTRY_VERIFY_WITH_TIMEOUT(!p->IsRunning(), 10000);
        // Only three handlers are set; the thread, module, string and RIP events appear only in
        // the log.
        QCOMPARE(handled, QStringList({"process", "exception TDemoError", "exit 0"}));
        QCOMPARE(
            p->DebugLines(),
            QStringList({"Program 100 elindul", "Szál 100 elindul", "Szál 101 elindul",
                         "Modul /usr/lib/libdemo.so betöltve", "Debug üzenet: Helló", "Hiba: hiba",
                         "RIP: Rendszerhiba 5", "Modul /usr/lib/libdemo.so felszabadult",
                         "Szál 101 leáll", "Szál 100 leáll", "Program 100 leáll"}));
        // After the exit Id is 0, while ProcessInfo still keeps the number 100.
        QCOMPARE(p->Id(), 0u);
        QCOMPARE(p->ProcessInfo().Id(), kPid);
        QVERIFY(p->MainThread() == nullptr);
        QVERIFY(!debugger.IsActive());
        QVERIFY(FPresenter.FShown.isEmpty());
    }

    void activeWhileTheProgramRuns() {
        TFakeLayerScope layer;
        TFakeDebuggee& d = layer.Debuggee();
        d.Append(TFakeDebuggee::CreateProcess(kPid, kMain, kBase));
        TDebugger debugger(layer.Controls());
        // true starts at once; the script has no exit, so the program stays alive until Terminate.
        TDebuggedProcess* p = debugger.DebugProcess(FProgram, true);
        // The first continue follows CreateProcess, after which Id and MainThread are filled.
        QVERIFY(d.WaitForContinues(1));
        QVERIFY(debugger.IsActive());
        QCOMPARE(p->Id(), kPid);
        QVERIFY(p->MainThread() != nullptr);
        QCOMPARE(p->MainThread()->Id(), kMain);
        // No display: no window, no screenshot.
        QCOMPARE(p->TopWindow(), TWindowHandle(0));
        QImage image(5, 5, QImage::Format_RGB32);
        QVERIFY(!p->TakeScreenShot(image));
        QVERIFY(image.isNull());
        p->SetForegroundWindow();
        p->Terminate();
        QTRY_VERIFY_WITH_TIMEOUT(!p->IsRunning(), 5000);
        QVERIFY(!debugger.IsActive());
        // A terminated program is expected to report exit code 0.
        QCOMPARE(p->ProcessInfo().ExitCode(), 0u);
        // The ended process stays in the debugger's list: the enumerator yields exactly one item.
        auto enumerator = debugger.GetEnumerator();
        QVERIFY(enumerator->MoveNext());
        QCOMPARE(enumerator->Current(), p);
        QVERIFY(!enumerator->MoveNext());
    }

    void handlerErrorsAreShownAndTheLoopGoesOn() {
        TFakeLayerScope layer;
        TFakeDebuggee& d = layer.Debuggee();
        d.Append(TFakeDebuggee::CreateProcess(kPid, kMain, kBase));
        d.Append(TFakeDebuggee::CreateThread(kPid, 101, 0x7101));
        d.Append(TFakeDebuggee::ExitProcess(kPid, kMain, 0));
        TDebugger debugger(layer.Controls());
        TDebuggedProcess* p = debugger.DebugProcess(FProgram, false);
        p->OnCreateThread = [](TDebuggedProcess*, TDebugThreadInfo& t) {
            // Only the event for thread 101 throws, so exactly one message is expected below.
            if (t.Id() == 101)
                throw EConvertError(QStringLiteral("kezelő hiba"));
        };
        p->Start();
        QTRY_VERIFY_WITH_TIMEOUT(!p->IsRunning(), 5000);
        QCOMPARE(FPresenter.FShown, QStringList({"kezelő hiba"}));
        // All three events were continued, so the handler's exception did not stop the loop.
        QCOMPARE(d.Continues().size(), 3);
    }

    void missingProgram() {
        // No layer is passed: the default one is used, and the missing file is reported before any
        // process is added, hence Count 0.
        TDebugger debugger;
        try {
            debugger.DebugProcess(FDir.filePath(QStringLiteral("Nincs")), true);
            QFAIL("no error");
        } catch (const TDebugger::EDebug& e) {
            QCOMPARE(e.Title(), QStringLiteral("A program nem található."));
            QVERIFY(e.Message().startsWith(QStringLiteral("A futtatandó program (\"")));
        }
        QCOMPARE(debugger.Count(), 0);
    }

    // The main thread destroys the debugger while a debug thread waits for
    // it to run a handler: neither may wait for the other.
    void destroyingWhileAHandOverWaits() {
        TFakeLayerScope layer;
        TFakeDebuggee& d = layer.Debuggee();
        d.Append(TFakeDebuggee::CreateProcess(kPid, kMain, kBase));
        auto debugger = std::make_unique<TDebugger>(layer.Controls());
        TDebuggedProcess* p = debugger->DebugProcess(FProgram, false);
        int ran = 0;
        p->OnCreateProcess = [&](TDebuggedProcess*, TDebugProcessInfo&) { ++ran; };
        p->OnExitProcess = [&](TDebuggedProcess*, TDebugProcessInfo&) { ++ran; };
        p->Start();
        // Give the debug thread time to post its hand-over; the main thread
        // does not run its event loop meanwhile.
        QThread::msleep(100);
        QElapsedTimer timer;
        timer.start();
        debugger.reset();
        // Destruction must not wait for the blocked hand-over; 5 s bounds what would otherwise be
        // a deadlock.
        QVERIFY(timer.elapsed() < 5000);
        QVERIFY(d.TerminateCalled());
        // The dropped hand-over, still queued, does nothing any more.
        QCoreApplication::processEvents();
        // Neither handler ran, neither during destruction nor from the late event.
        QCOMPARE(ran, 0);
    }

    void destroyingRightAfterStart() {
        // Repeated 20 times to meet the debug thread at different points of its start-up; the test
        // passes if nothing hangs or crashes.
        for (int i = 0; i < 20; ++i) {
            TFakeLayerScope layer;
            TFakeDebuggee& d = layer.Debuggee();
            d.Append(TFakeDebuggee::CreateProcess(kPid, kMain, kBase));
            auto debugger = std::make_unique<TDebugger>(layer.Controls());
            debugger->DebugProcess(FProgram, true);
            debugger.reset();
            QCoreApplication::processEvents();
        }
    }

    void destroyingANeverStartedProgram() {
        TFakeLayerScope layer;
        auto debugger = std::make_unique<TDebugger>(layer.Controls());
        debugger->DebugProcess(FProgram, false);
        debugger.reset();
        // Destroying a debugger whose program was never started does not launch it.
        QVERIFY(layer.Debuggee().StartedFile().isEmpty());
    }
};

// The GUI-less main creates a QCoreApplication, whose thread the hand-overs target.
QTEST_GUILESS_MAIN(TestDebuggedProcess)
#include "tst_DebuggedProcess.moc"
