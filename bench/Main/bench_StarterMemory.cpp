// Resident memory of the starter with one supervised client after it has sat
// idle, next to a bare Qt Widgets window measured the same way in the same
// run: VmRSS (/proc/PID/status) and Pss (/proc/PID/smaps_rollup) in MB.
//
//   bench_StarterMemory [idle seconds]        (default 60; goal: starter under 80 MB)
//
// Runs the real TarvolinStarter against the reference environment named by
// TV_REFENV_DIR (or one started in a temporary folder): the demo user's
// password is typed into its login dialog with xdotool, the packages come
// over and the client starts. Without a display it uses a virtual one of its
// own (Xvfb), with trayer as the notification area when installed.

#include "../Support/RefEnvBench.h"
#include "Support/StarterRun.h"
#include "Support/TempAppData.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QWidget>

#include <cstdio>

namespace {

constexpr int WindowWait = 120000;

// A field of a /proc file in kB ("VmRSS:   1234 kB"), or -1.
long ProcKb(qint64 pid, const char* file, const char* field) {
    QFile proc(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(file)));
    if (!proc.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : proc.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLong();
    return -1;
}

// The child of the process running that program, or 0.
qint64 ChildNamed(qint64 parent, const QByteArray& name) {
    for (const qint64 child : ChildProcesses(parent))
        if (ReadWholeFile(QStringLiteral("/proc/%1/comm").arg(child)).trimmed() == name)
            return child;
    return 0;
}

// The bare window: the baseline.
int BareWindow(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("bare"));
    window.resize(320, 240);
    window.show();
    return QApplication::exec();
}

void Print(const char* what, qint64 pid) {
    std::printf("%-44s %10.1f %10.1f\n", what, double(ProcKb(pid, "status", "VmRSS")) / 1024.0,
                double(ProcKb(pid, "smaps_rollup", "Pss")) / 1024.0);
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && qstrcmp(argv[1], "--bare-window") == 0)
        return BareWindow(argc, argv);
    const int idleSeconds = argc > 1 ? std::max(0, std::atoi(argv[1])) : 60;
    QTemporaryDir folder;
    const QString data = folder.filePath(QStringLiteral("data"));
    const QString runtime = folder.filePath(QStringLiteral("rt"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());

    // A display of our own when there is none.
    TOwnedProcess xvfb;
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        int n = 90;
        while (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)) ||
               QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)))
            ++n;
        const QString display = QStringLiteral(":%1").arg(n);
        xvfb.Process.start(QStringLiteral("Xvfb"),
                           {display, QStringLiteral("-screen"), QStringLiteral("0"),
                            QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                            QStringLiteral("tcp")});
        qputenv("DISPLAY", display.toLocal8Bit());
        if (!QTest::qWaitFor(
                [] {
                    QProcess probe;
                    probe.start(QStringLiteral("xdpyinfo"), {});
                    return probe.waitForFinished(5000) && probe.exitCode() == 0;
                },
                30000)) {
            std::fprintf(stderr, "no virtual display (Xvfb)\n");
            return 1;
        }
    }
    qunsetenv("QT_QPA_PLATFORM");
    QApplication app(argc, argv);
    // The notification area when trayer is installed.
    TTrayer trayer;
    if (!trayer.Start(WindowWait))
        std::fprintf(stderr, "no notification area (trayer)\n");
    bench::TBenchRefEnv env;
    if (!env.Ready()) {
        std::fprintf(stderr, "the reference environment is not running\n");
        return 1;
    }
    // The environment list naming the reference servers, and the demo
    // user's last login.
    const QString password = env.Value(QStringLiteral("TV_DEMO_PASSWORD"));
    PrepareStarterData(data, env.Env(), {.Password = password});

    // The client stays idle until the bench lets it end.
    const QString quitFile = folder.filePath(QStringLiteral("quit"));
    TStarterRun starter(data);
    starter.Environment.insert(QStringLiteral("TARVOLIN_DEMO_SCENARIO"),
                               QStringLiteral("until:%1,quit").arg(quitFile));
    starter.Process().setProcessChannelMode(QProcess::ForwardedErrorChannel);
    TOwnedProcess bare;
    bare.Process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--bare-window")});
    if (!starter.Start(TStarterRun::Program(), {}, WindowWait) ||
        !bare.Process.waitForStarted(WindowWait)) {
        std::fprintf(stderr, "cannot start the starter or the bare window\n");
        return 1;
    }
    const qint64 pid = starter.Pid();
    const QString login = starter.WaitForWindow(QStringLiteral("^Bejelentkezés$"), WindowWait);
    if (login.isEmpty()) {
        std::fprintf(stderr, "no login dialog\n");
        return 1;
    }
    EnterPassword(login, password);
    qint64 client = 0;
    if (!QTest::qWaitFor([&] { return (client = ChildNamed(pid, "Tarvolin")) != 0; }, 240000)) {
        std::fprintf(stderr, "the client did not start\n");
        return 1;
    }
    std::fprintf(stderr, "client %lld started; idle for %d s\n", client, idleSeconds);
    QThread::sleep(static_cast<unsigned long>(idleSeconds)); // the idle time measured

    const long starterRss = ProcKb(pid, "status", "VmRSS");
    const long bareRss = ProcKb(bare.Process.processId(), "status", "VmRSS");
    std::printf("after %d s idle with one supervised client\n", idleSeconds);
    std::printf("%-44s %10s %10s\n", "", "VmRSS MB", "Pss MB");
    Print("TarvolinStarter", pid);
    Print("bare Qt Widgets window (baseline)", bare.Process.processId());
    Print("the supervised client (Tarvolin)", client);
    std::printf("%-44s %10.1f\n", "starter minus baseline", double(starterRss - bareRss) / 1024.0);
    std::printf("goal: starter under 80 MB VmRSS: %s\n",
                starterRss >= 0 && starterRss < 80 * 1024 ? "met" : "NOT met");

    QFile(quitFile).open(QIODevice::WriteOnly);
    starter.Process().waitForFinished(60000);
    return 0;
}
