// Main-thread cost of the main window's live pictures: four supervised demo
// clients, the window's 1 s capture timer running. Prints the main thread's
// processor time per second with the timer on, the same with it off, their
// difference next to the budget (2 % of one core), the worker's time per
// pass, and what one pass would cost if captured on the main thread.
//
//   xvfb-run -a bench_ScreenShotPass [seconds]   (default 10; needs the demo
//                                                  client built and a display)
#include "Client/TarvolinStarter/Main/MainModule.h"
#include "Client/TarvolinStarter/Main/ScreenShotPass.h"
#include "Client/TarvolinStarter/Main/Ui/MainForm.h"
#include "Common/Debug/Debugger.h"
#include "Platform/Debug/X11Windows.h"
#include "Platform/Pipe/PipeServer.h"
#include "Support/TempAppData.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <ctime>

namespace {

const QString kClient = QStringLiteral(TV_BINARY_DIR "/client/Tarvolin");
constexpr int Clients = 4;

double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Main-thread processor time per second while the event loop runs.
double MainThreadMsPerSecond(int seconds) {
    const double start = ThreadCpuMs();
    QElapsedTimer wall;
    wall.start();
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    return (ThreadCpuMs() - start) / (static_cast<double>(wall.elapsed()) / 1000.0);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? qMax(2, QString::fromLocal8Bit(argv[1]).toInt()) : 10;
    if (!QFile::exists(kClient) || !HasWindowSystem()) {
        std::fprintf(stderr, "needs the demo client (%s) and a display\n", qPrintable(kClient));
        return 1;
    }
    // The window's module, with its own data folder; the clients ask it for
    // no login (without the pipe they learn at once).
    TTempAppData appData;
    TMainModule module(appData.Folders());
    module.CredentialPipeServer->SetActive(false);
    std::atomic<double> workerMs{0};
    std::atomic<int> captures{0};
    TMainForm form(module, nullptr, [&](uint32_t pid) {
        const double begin = ThreadCpuMs();
        QImage image = TScreenShotPass::CaptureProcessWindow(pid);
        workerMs = workerMs + (ThreadCpuMs() - begin);
        ++captures;
        return image;
    });
    form.show();
    QList<TDebuggedProcess*> processes;
    for (int i = 0; i < Clients; ++i) {
        TDebuggedProcess* process = Debugger().DebugProcess(kClient, true);
        processes << process;
        form.TarvolinStarted(process, QStringLiteral("kovacs"), QStringLiteral("TESZT"));
    }
    // Every client shows its window first.
    QDeadlineTimer ready(60000);
    auto allShown = [&] {
        for (TDebuggedProcess* p : processes)
            if (FindProcessTopWindow(p->Id()) == 0)
                return false;
        return true;
    };
    while (!allShown() && !ready.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    if (!allShown()) {
        std::fprintf(stderr, "the demo clients did not show their windows\n");
        return 1;
    }
    MainThreadMsPerSecond(2); // warm-up

    form.ImageCaptureTimer()->stop();
    const double idle = MainThreadMsPerSecond(seconds);
    form.ImageCaptureTimer()->start();
    workerMs = 0;
    captures = 0;
    const double running = MainThreadMsPerSecond(seconds);
    const int passes = captures / Clients;
    const double cost = running - idle;

    // For comparison: one pass captured and fitted on the calling thread.
    form.ImageCaptureTimer()->stop();
    const double begin = ThreadCpuMs();
    constexpr int Rounds = 5;
    for (int r = 0; r < Rounds; ++r)
        for (TDebuggedProcess* p : processes)
            TScreenShotPass::FitToCell(TScreenShotPass::CaptureProcessWindow(p->Id()),
                                       QSize(100, 100));
    const double synchronous = (ThreadCpuMs() - begin) / Rounds;

    std::printf("clients: %d, passes: %d in %d s\n", Clients, passes, seconds);
    std::printf("main thread, timer off: %.2f ms/s\n", idle);
    std::printf("main thread, timer on:  %.2f ms/s\n", running);
    std::printf("main-thread cost of the pictures: %.2f ms/s = %.3f %% of one core "
                "(budget 2 %% = 20 ms/s) %s\n",
                cost, cost / 10.0, cost <= 20.0 ? "within budget" : "OVER BUDGET");
    std::printf("worker thread per pass: %.2f ms\n", passes > 0 ? workerMs / passes : 0.0);
    std::printf("one pass captured on the main thread instead: %.2f ms\n", synchronous);

    for (TDebuggedProcess* p : processes) {
        p->CloseHandlers();
        p->Terminate();
    }
    QDeadlineTimer end(30000);
    for (TDebuggedProcess* p : processes)
        while (p->IsRunning() && !end.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return 0;
}
