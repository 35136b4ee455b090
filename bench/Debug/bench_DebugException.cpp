// Cost of supervising a throw-heavy client: the demo client throws and
// catches N C++ exceptions, once on its own and once under the debugger with
// the starter's main module handling every exception as it does for its
// clients (ignore test, ticket bound, screenshot and ticket). Two classes:
// one the starter ignores (ESocketError) and a reportable one (TDemoError,
// the same error each time, so the ticket bound holds all but the first).
//
// Prints for each class the supervised / unsupervised ratio, the cost of one
// throw and how it divides: the stops of the client, the hand-over to the
// main thread and back, the memory reads, the unwind and map lookup, the
// main module's handler, and what is left. The stops and wake-ups per throw
// are counted by the system (voluntary context switches of the client and of
// this process), the cost of one stop and of one hand-over is measured on
// its own here, and together they give the floor of a supervised throw.
//
// Every run is made several times and the fastest counts: on a busy machine
// a start of the client alone varies by seconds.
//
//   bench_DebugException [N [ROUNDS]]   (defaults 1000 and 3; needs the demo
//                                        client built)
#include "Client/TarvolinStarter/Main/MainModule.h"
#include "Common/Debug/DebugThread.h"
#include "Common/Debug/Debugger.h"
#include "Platform/Debug/X11Windows.h"
#include "Platform/Pipe/PipeServer.h"
#include "Platform/Runtime/MainThread.h"
#include "Support/TempAppData.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

const QString kClient = QStringLiteral(TV_BINARY_DIR "/client/Tarvolin");

double Ms(const QElapsedTimer& timer) {
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// Voluntary context switches: of this process's threads, and of the
// children it has waited for (the supervised client among them).
struct TSwitches {
    long Self = 0;
    long Children = 0;
    static TSwitches Now() {
        rusage self{};
        rusage children{};
        getrusage(RUSAGE_SELF, &self);
        getrusage(RUSAGE_CHILDREN, &children);
        return {self.ru_nvcsw, children.ru_nvcsw};
    }
    TSwitches operator-(const TSwitches& other) const {
        return {Self - other.Self, Children - other.Children};
    }
};

QByteArray Scenario(int throws, const char* variant) {
    return throws > 0 ? QByteArray("throws:") + QByteArray::number(throws) + variant + ",quit"
                      : QByteArray("quit");
}

struct TRun {
    double Ms = 0;
    int Reports = 0;
    double HandlerMs = 0;
    TSwitches Switches;
};

TRun Unsupervised(const QByteArray& scenario) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TARVOLIN_DEMO_SCENARIO"), QString::fromLatin1(scenario));
    process.setProcessEnvironment(env);
    const TSwitches before = TSwitches::Now();
    QElapsedTimer timer;
    timer.start();
    process.start(kClient, {});
    process.waitForFinished(600000);
    TRun run;
    run.Ms = Ms(timer);
    run.Switches = TSwitches::Now() - before;
    return run;
}

// The client under the debugger, its exceptions handled by a fresh main
// module (its own ticket folder and ticket bound), the main thread in its
// event loop as in the starter.
TRun Supervised(const QByteArray& scenario) {
    qputenv("TARVOLIN_DEMO_SCENARIO", scenario);
    TTempAppData appData;
    TMainModule module(appData.Folders());
    // The client asks for its login and gets no answer from a module that
    // did not start it: without the pipe it learns at once, as it does when
    // it runs on its own.
    module.CredentialPipeServer->SetActive(false);
    TDebugger debugger;
    TDebuggedProcess* p = debugger.DebugProcess(kClient, false);
    TRun run;
    QEventLoop loop;
    p->IgnoresException = &TMainModule::IsIgnoredClientException;
    p->OnException = [&run, &module](TDebuggedProcess* sender, TDebugExInfo& info) {
        ++run.Reports;
        QElapsedTimer handler;
        handler.start();
        module.HandleClientException(sender, info);
        run.HandlerMs += Ms(handler);
    };
    p->OnExitProcess = [&loop](TDebuggedProcess*, TDebugProcessInfo&) { loop.quit(); };
    const TSwitches before = TSwitches::Now();
    QElapsedTimer timer;
    timer.start();
    p->Start();
    loop.exec();
    run.Ms = Ms(timer);
    p->Thread().wait();
    run.Switches = TSwitches::Now() - before;
    return run;
}

template <class F> TRun Fastest(int rounds, const F& once) {
    TRun best = once();
    for (int i = 1; i < rounds; ++i) {
        const TRun run = once();
        if (run.Ms < best.Ms)
            best = run;
    }
    return best;
}

// What collecting one reported exception costs on the debug thread: every
// report is collected a second time with its pieces timed.
struct TCollect {
    int Reports = 0;
    double Reads = 0; // class name and message
    double Unwind = 0;
    double Lookup = 0;
};

TCollect Instrumented(const QByteArray& scenario) {
    qputenv("TARVOLIN_DEMO_SCENARIO", scenario);
    TCollect c;
    TDebugThread thread(kClient);
    thread.OnDebugException = [&c](TDebugThread*, TDebugExInfo& ex) {
        ++c.Reports;
        QElapsedTimer t;
        t.start();
        TDebugExInfo again;
        again.CollectErrorInfo(ex.Process(), ex.Thread(), ex.Error(),
                               [](const QString&, const QString&) { return true; });
        c.Reads += Ms(t);
        t.restart();
        const QList<uint64_t> walked = ex.Thread()->GetStackTrace();
        c.Unwind += Ms(t);
        t.restart();
        for (uint64_t address : walked) {
            TLocationInfo info;
            ex.Process()->GetLocationInfo(address, info);
        }
        c.Lookup += Ms(t);
    };
    thread.start();
    thread.wait();
    return c;
}

// One stop of a traced thread on a breakpoint, as the debugger makes it: the
// thread traps, the tracer wakes, reads and sets the registers (the
// displaced instruction carried out) and lets it go on. Milliseconds a stop.
double OneStop(int stops) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::raise(SIGSTOP);
        for (int i = 0; i < stops; ++i)
            asm volatile("int3");
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ::ptrace(PTRACE_CONT, child, nullptr, nullptr);
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < stops; ++i) {
        if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status))
            break;
        user_regs_struct regs{};
        ::ptrace(PTRACE_GETREGS, child, nullptr, &regs);
        ::ptrace(PTRACE_SETREGS, child, nullptr, &regs);
        ::ptrace(PTRACE_CONT, child, nullptr, nullptr);
    }
    const double ms = Ms(timer);
    ::waitpid(child, &status, 0);
    return ms / stops;
}

// One hand-over from a worker thread to the main thread's event loop and
// back, as the supervised process makes it for each event. Milliseconds.
double OneHandOver(int handOvers) {
    double ms = 0;
    QEventLoop loop;
    std::thread worker([&] {
        std::mutex lock;
        std::condition_variable done;
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < handOvers; ++i) {
            bool finished = false;
            PostToMainThread([&] {
                std::lock_guard<std::mutex> guard(lock);
                finished = true;
                done.notify_all();
            });
            std::unique_lock<std::mutex> wait(lock);
            done.wait(wait, [&] { return finished; });
        }
        ms = Ms(timer) / handOvers;
        PostToMainThread([&loop] { loop.quit(); });
    });
    loop.exec();
    worker.join();
    return ms;
}

struct TClassFigures {
    const char* Name;
    TRun Plain;
    TRun Watched;
    TCollect Collect;
};

void Print(const TClassFigures& f, int n, const TRun& plain0, const TRun& sup0, double stop,
           double handOver) {
    const double perThrow = ((f.Watched.Ms - sup0.Ms) - (f.Plain.Ms - plain0.Ms)) / n;
    const double stops = double(f.Watched.Switches.Children - sup0.Switches.Children -
                                (f.Plain.Switches.Children - plain0.Switches.Children)) /
                         n;
    const double wakeUps = double(f.Watched.Switches.Self - sup0.Switches.Self) / n;
    const int reports = std::max(1, f.Collect.Reports);
    const double reads = f.Collect.Reads / reports;
    const double unwind = f.Collect.Unwind / reports;
    const double lookup = f.Collect.Lookup / reports;
    const double handler = f.Watched.HandlerMs / std::max(1, f.Watched.Reports);
    const bool withStack = QByteArray(f.Name) != "ignored";
    const double collected = reads + (withStack ? unwind + lookup : 0.0);
    const double floor = stops * stop + handOver + collected;
    std::printf("\n%s class: %d throws, %d reported\n", f.Name, n, f.Watched.Reports);
    std::printf("  unsupervised: %.1f ms, supervised: %.1f ms\n", f.Plain.Ms, f.Watched.Ms);
    std::printf("ratio supervised / unsupervised, %s class: %.2f\n", f.Name,
                f.Watched.Ms / f.Plain.Ms);
    std::printf("  one throw: %.4f ms; stops of the client: %.2f, wake-ups of the debugger's "
                "threads: %.2f\n",
                perThrow, stops, wakeUps);
    std::printf("    stops (%.2f x %.4f ms):        %.4f ms\n", stops, stop, stops * stop);
    std::printf("    hand-over to the main thread:  %.4f ms\n", handOver);
    std::printf("    memory reads:                  %.4f ms\n", reads);
    if (withStack) {
        std::printf("    unwind:                        %.4f ms\n", unwind);
        std::printf("    map lookup:                    %.4f ms\n", lookup);
    }
    std::printf("    main module's handler:         %.4f ms (screenshot and ticket included)\n",
                handler);
    std::printf("    the rest:                      %.4f ms\n",
                std::max(0.0, perThrow - stops * stop - handOver - collected - handler));
    std::printf("  floor (stops, hand-over, reads): %.4f ms a throw, ratio %.2f\n", floor,
                (sup0.Ms + (f.Plain.Ms - plain0.Ms) + n * floor) / f.Plain.Ms);
}

} // namespace

int main(int argc, char** argv) {
    if (!HasWindowSystem()) {
        std::printf("No X display: the client runs offscreen, screenshots are empty.\n");
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    if (!QFile::exists(kClient)) {
        std::fprintf(stderr, "The demo client is missing: %s\n", qPrintable(kClient));
        return 1;
    }
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;

    const double stop = OneStop(20000);
    const double handOver = OneHandOver(20000);
    const TRun plain0 = Fastest(rounds, [] { return Unsupervised(Scenario(0, "")); });
    const TRun sup0 = Fastest(rounds, [] { return Supervised(Scenario(0, "")); });
    TClassFigures ignored{"ignored", {}, {}, {}};
    TClassFigures reportable{"reportable", {}, {}, {}};
    for (const auto& [f, variant] : {std::pair{&ignored, ":socket"}, std::pair{&reportable, ""}}) {
        const QByteArray scenario = Scenario(n, variant);
        f->Plain = Fastest(rounds, [&] { return Unsupervised(scenario); });
        f->Watched = Fastest(rounds, [&] { return Supervised(scenario); });
        f->Collect = Instrumented(scenario);
    }

    std::printf("start and quit alone: unsupervised %.1f ms, supervised %.1f ms\n", plain0.Ms,
                sup0.Ms);
    std::printf("one stop on a breakpoint: %.4f ms; one hand-over to the main thread and back: "
                "%.4f ms\n",
                stop, handOver);
    Print(ignored, n, plain0, sup0, stop, handOver);
    Print(reportable, n, plain0, sup0, stop, handOver);
    return 0;
}
