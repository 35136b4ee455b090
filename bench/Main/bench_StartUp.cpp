// Time from exec to the first visible window, on a virtual display of its
// own: a bare Qt Widgets program with one label next to the starter showing
// its login dialog (no saved session; the per-user data of an earlier start). "Visible" is the
// window's MapNotify, seen by a watcher on the root window. Prints every run, the medians and their
// ratio.
//
// Then, against the reference environment, the starter to its main window:
// the login dialog comes up with the last login (environment and user; the
// password is not stored), the bench types the password and Return as soon as
// the dialog maps, and the main window's map ends the run.
//
//   bench_StartUp [runs] [baseline]     (default 10 runs)
//
// With a baseline (the TarvolinStarter executable of an earlier build), each
// run also times that starter to its login dialog, in a per-user data folder
// of its own, and its figures are printed beside this build's.

#include "../Support/RefEnvBench.h"
#include "Support/RefEnv.h"
#include "Support/StarterRun.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <poll.h>
#include <vector>

namespace {

constexpr int WindowWait = 15000;

// Xvfb on the first free display number from 150 on; ended when this goes.
class TVirtualDisplay {
public:
    TVirtualDisplay() {
        for (int n = 150; n < 250; ++n) {
            if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)) ||
                QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)))
                continue;
            FName = QStringLiteral(":%1").arg(n);
            FServer.start(QStringLiteral("Xvfb"),
                          {FName, QStringLiteral("-screen"), QStringLiteral("0"),
                           QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                           QStringLiteral("tcp")});
            break;
        }
        if (!FServer.waitForStarted(10000))
            return;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 20000 && FServer.state() == QProcess::Running) {
            xcb_connection_t* c = xcb_connect(FName.toLatin1().constData(), nullptr);
            if (!xcb_connection_has_error(c)) {
                FConnection = c;
                return;
            }
            xcb_disconnect(c);
            FServer.waitForFinished(50);
        }
    }
    ~TVirtualDisplay() {
        if (FConnection != nullptr)
            xcb_disconnect(FConnection);
        FServer.terminate();
        FServer.waitForFinished(10000);
    }
    TVirtualDisplay(const TVirtualDisplay&) = delete;
    TVirtualDisplay& operator=(const TVirtualDisplay&) = delete;

    xcb_connection_t* Connection() const { return FConnection; }
    const QString& Name() const { return FName; }

private:
    QProcess FServer;
    QString FName;
    xcb_connection_t* FConnection = nullptr;
};

struct TFreeEvent {
    // xcb hands out its events from malloc.
    void operator()(void* p) const { std::free(p); } // NOLINT(cppcoreguidelines-no-malloc)
};

QByteArray WindowTitle(xcb_connection_t* c, xcb_window_t window) {
    static const xcb_atom_t netWmName = [c] {
        std::unique_ptr<xcb_intern_atom_reply_t, TFreeEvent> reply(
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 12, "_NET_WM_NAME"), nullptr));
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_WM_NAME);
    }();
    std::unique_ptr<xcb_get_property_reply_t, TFreeEvent> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, netWmName, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr));
    if (!reply)
        return {};
    return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
                      xcb_get_property_value_length(reply.get()));
}

// Waits up to pollMs for the next event of the display; answers the window
// of a top-level window's map, else XCB_NONE (broken set when the connection
// failed).
xcb_window_t NextMappedWindow(xcb_connection_t* c, int pollMs, bool& broken) {
    std::unique_ptr<xcb_generic_event_t, TFreeEvent> event(xcb_poll_for_event(c));
    if (!event) {
        broken = xcb_connection_has_error(c) != 0;
        pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
        if (!broken)
            ::poll(&fd, 1, pollMs);
        return XCB_NONE;
    }
    if ((event->response_type & 0x7f) != XCB_MAP_NOTIFY)
        return XCB_NONE;
    const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event.get());
    return map->override_redirect ? XCB_NONE : map->window;
}

// The title of a window mapped at the time (ms), shown with TV_BENCH_TRACE.
QByteArray MappedTitle(xcb_connection_t* c, xcb_window_t window, double at) {
    QByteArray title = WindowTitle(c, window);
    if (qEnvironmentVariableIsSet("TV_BENCH_TRACE"))
        std::fprintf(stderr, "%.1f ms: \"%s\" mapped\n", at, title.constData());
    return title;
}

// Starts the program on the display and answers the milliseconds until a
// top-level window with the title (any title when empty) is mapped, or -1.
// The first mapped window's time goes to firstWindow.
double TimeToWindow(const TVirtualDisplay& display, const QString& program,
                    const QProcessEnvironment& env, const QByteArray& title, double& firstWindow) {
    xcb_connection_t* c = display.Connection();
    // Anything left from the previous run is read away.
    while (std::unique_ptr<xcb_generic_event_t, TFreeEvent>(xcb_poll_for_event(c)))
        ;
    QProcess process;
    process.setProcessEnvironment(env);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(program, {});
    double result = -1;
    firstWindow = -1;
    bool broken = false;
    while (result < 0 && !broken && timer.elapsed() < WindowWait) {
        const xcb_window_t window = NextMappedWindow(c, 100, broken);
        if (window == XCB_NONE)
            continue;
        const double at = double(timer.nsecsElapsed()) / 1e6;
        if (firstWindow < 0)
            firstWindow = at;
        if (MappedTitle(c, window, at).startsWith(title))
            result = at;
    }
    process.terminate();
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(30000);
    }
    return result;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? -1 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Child mode "--seed-last-login DIR": writes into XDG_DATA_HOME what an
// earlier run of the starter leaves: the reference environment running in DIR
// ("Referencia"), the demo user's last login on it, and the setting that ends
// the starter with its last client.
int SeedLastLogin(int argc, char** argv) {
    QApplication app(argc, argv);
    TRefEnv env;
    if (!env.Load(QString::fromLocal8Bit(argv[2])))
        return 1;
    TStarterSeed seed;
    seed.Password = env.Value(QStringLiteral("TV_DEMO_PASSWORD"));
    seed.ExitAfterLastProcessExit = true;
    SeedStarterData(TPathHelper::FromFile(), env, seed);
    return 0;
}

struct TMainWindowRun {
    double Dialog = -1; // exec -> login dialog mapped
    double Return = -1; // exec -> the password typed, Return pressed
    double Main = -1;   // exec -> main window mapped
};

// One start of the starter: the password and Return go to the login dialog as
// soon as it maps (xdotool, watched here without waiting for it); the main
// window's map ends the run.
TMainWindowRun TimeToMainWindow(const TVirtualDisplay& display, const QProcessEnvironment& env,
                                const QString& password, const QString& quitFile) {
    xcb_connection_t* c = display.Connection();
    while (std::unique_ptr<xcb_generic_event_t, TFreeEvent>(xcb_poll_for_event(c)))
        ;
    QFile::remove(quitFile);
    QProcess process;
    process.setProcessEnvironment(env);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // Typing, then Return: xdotool's "type" takes every later word as text.
    QProcess typing;
    QProcess confirm;
    typing.setProcessEnvironment(env);
    confirm.setProcessEnvironment(env);
    TMainWindowRun run;
    QElapsedTimer timer;
    timer.start();
    process.start(TStarterRun::Program(), {});
    bool broken = false;
    while (run.Main < 0 && !broken && timer.elapsed() < 4 * WindowWait) {
        if (run.Dialog >= 0 && confirm.state() == QProcess::NotRunning && run.Return < 0 &&
            typing.waitForFinished(0)) {
            confirm.start(QStringLiteral("xdotool"),
                          {QStringLiteral("key"), QStringLiteral("Return")});
            confirm.waitForFinished(30000);
            run.Return = double(timer.nsecsElapsed()) / 1e6;
        }
        const xcb_window_t mapped =
            NextMappedWindow(c, run.Dialog >= 0 && run.Return < 0 ? 2 : 100, broken);
        if (mapped == XCB_NONE)
            continue;
        const double at = double(timer.nsecsElapsed()) / 1e6;
        const QByteArray title = MappedTitle(c, mapped, at);
        if (run.Dialog < 0 && title.startsWith("Bejelentkezés")) {
            run.Dialog = at;
            const QString window = QString::number(mapped);
            typing.start(QStringLiteral("xdotool"),
                         {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window,
                          QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("0"),
                          password});
        } else if (title == "Tarvolin - Indítópult") {
            run.Main = at;
        }
    }
    typing.waitForFinished(30000);
    // The client started after the login ends, and with it the starter.
    QFile quit(quitFile);
    quit.open(QIODevice::WriteOnly);
    quit.close();
    if (!process.waitForFinished(30000)) {
        process.terminate();
        if (!process.waitForFinished(30000)) {
            process.kill();
            process.waitForFinished(30000);
        }
    }
    return run;
}

// (c): exec -> the main window after the login with the last session, which
// includes the connection (SSH tunnel, application server, package checks,
// database) and the start of the client under the debugger.
void MeasureToMainWindow(const TVirtualDisplay& display, const QProcessEnvironment& base,
                         int runs) {
    const bench::TBenchRefEnv refenv;
    QTemporaryDir folder;
    if (!refenv.Ready() || !folder.isValid()) {
        std::printf("  (c) starter to its main window: not measured (no reference environment)\n");
        return;
    }
    const QString data = folder.filePath(QStringLiteral("data"));
    const QString runtime = folder.filePath(QStringLiteral("run"));
    const QString seedRuntime = folder.filePath(QStringLiteral("seed-run"));
    for (const QString& dir : {data, runtime, seedRuntime}) {
        QDir().mkpath(dir);
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                       QFileDevice::ExeOwner);
    }
    QProcess seed;
    QProcessEnvironment seedEnv = QProcessEnvironment::systemEnvironment();
    seedEnv.insert(QStringLiteral("XDG_DATA_HOME"), data);
    seedEnv.insert(QStringLiteral("XDG_RUNTIME_DIR"), seedRuntime);
    seedEnv.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    seed.setProcessEnvironment(seedEnv);
    seed.setProcessChannelMode(QProcess::ForwardedChannels);
    seed.start(
        QCoreApplication::applicationFilePath(),
        {QStringLiteral("--seed-last-login"), refenv.Value(QStringLiteral("TV_REFENV_DIR"))});
    if (!seed.waitForFinished(120000) || seed.exitCode() != 0) {
        std::printf("  (c) starter to its main window: not measured (the last login not saved)\n");
        return;
    }

    QProcessEnvironment env = base;
    env.insert(QStringLiteral("XDG_DATA_HOME"), data);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    const QString quitFile = folder.filePath(QStringLiteral("quit"));
    const QString password = refenv.Value(QStringLiteral("TV_DEMO_PASSWORD"));
    env.insert(QStringLiteral("TARVOLIN_DEMO_SCENARIO"),
               QStringLiteral("until:%1,quit").arg(quitFile));
    // The first login brings the packages over; it is timed on its own.
    const TMainWindowRun first = TimeToMainWindow(display, env, password, quitFile);
    std::vector<double> mains;
    std::vector<double> afterDialog;
    std::vector<double> afterReturn;
    for (int r = 0; r < runs; ++r) {
        const TMainWindowRun run = TimeToMainWindow(display, env, password, quitFile);
        std::printf("run %2d: starter to main window %7.1f ms (login dialog %7.1f ms, Return %7.1f "
                    "ms)\n",
                    r + 1, run.Main, run.Dialog, run.Return);
        std::fflush(stdout);
        if (run.Main < 0 || run.Dialog < 0 || run.Return < 0)
            continue;
        mains.push_back(run.Main);
        afterDialog.push_back(run.Main - run.Dialog);
        afterReturn.push_back(run.Main - run.Return);
    }
    std::printf("  %-40s %7.1f ms (median of %zu runs; goal under 300 ms)\n",
                "(c) starter to its main window", Median(mains), mains.size());
    std::printf("  %-40s %7.1f ms (median; password and Return typed by xdotool)\n",
                "    of it, login dialog -> main window", Median(afterDialog));
    std::printf("  %-40s %7.1f ms (median)\n", "    of that, Return pressed -> main window",
                Median(afterReturn));
    std::printf("  %-40s %7.1f ms (one run, packages installed)\n",
                "    first login to its main window", first.Main);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && qstrcmp(argv[1], "--seed-last-login") == 0)
        return SeedLastLogin(argc, argv);
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const QString baselineStarter = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    const TVirtualDisplay display;
    if (display.Connection() == nullptr) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    xcb_connection_t* c = display.Connection();
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);

    QProcessEnvironment base = QProcessEnvironment::systemEnvironment();
    base.insert(QStringLiteral("DISPLAY"), display.Name());
    base.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    base.remove(QStringLiteral("WAYLAND_DISPLAY"));

    struct TSeries {
        const char* Name;
        std::vector<double> Times;
        std::vector<double> First;
    };
    TSeries bare{"(a) bare Qt window (one label)", {}, {}};
    TSeries login{"(b) starter to its login dialog", {}, {}};
    TSeries baseline{"(b0) baseline starter to its login", {}, {}};
    // The per-user data folder of a starter that ran before but saved no
    // session (nobody logged in); the first start, which creates the
    // folder's files, is timed on its own.
    QTemporaryDir data;
    QProcessEnvironment env = base;
    env.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
    double first = -1;
    const double firstStart =
        TimeToWindow(display, TStarterRun::Program(), env, "Bejelentkezés", first);
    QTemporaryDir baselineData;
    QProcessEnvironment baselineEnv = base;
    baselineEnv.insert(QStringLiteral("XDG_DATA_HOME"), baselineData.path());
    if (!baselineStarter.isEmpty())
        TimeToWindow(display, baselineStarter, baselineEnv, "Bejelentkezés", first);
    for (int r = 0; r < runs; ++r) {
        bare.Times.push_back(TimeToWindow(display,
                                          QStringLiteral(TV_BINARY_DIR "/bench/bench_BareLabel"),
                                          base, QByteArray(), first));
        bare.First.push_back(first);
        login.Times.push_back(
            TimeToWindow(display, TStarterRun::Program(), env, "Bejelentkezés", first));
        login.First.push_back(first);
        std::printf("run %2d: bare %7.1f ms, starter login %7.1f ms (first window %7.1f ms)", r + 1,
                    bare.Times.back(), login.Times.back(), first);
        if (!baselineStarter.isEmpty()) {
            baseline.Times.push_back(
                TimeToWindow(display, baselineStarter, baselineEnv, "Bejelentkezés", first));
            baseline.First.push_back(first);
            std::printf(", baseline login %7.1f ms", baseline.Times.back());
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    const double a = Median(bare.Times);
    const double b = Median(login.Times);
    std::printf("median of %d runs, exec to visible window:\n", runs);
    std::printf("  %-40s %7.1f ms\n", bare.Name, a);
    std::printf("  %-40s %7.1f ms (its first window %7.1f ms)\n", login.Name, b,
                Median(login.First));
    std::printf("  %-40s %7.2f\n", "(b) / (a)", b / a);
    if (!baselineStarter.isEmpty()) {
        const double b0 = Median(baseline.Times);
        std::printf("  %-40s %7.1f ms (its first window %7.1f ms)\n", baseline.Name, b0,
                    Median(baseline.First));
        std::printf("  %-40s %7.2f   (this build: %.2f)\n", "(b0) / (a)", b0 / a, b / a);
    }
    std::printf("  %-40s %7.1f ms (one run)\n", "starter's first start to its login", firstStart);
    MeasureToMainWindow(display, base, runs);
    return 0;
}
