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
#include "Client/TarvolinStarter/Main/MainModule.h"
#include "Common/Config/Config.h"
#include "Common/Environments/Environments.h"
#include "Common/Session/Sessions.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>

#include <cstdio>
#include <memory>
#include <signal.h>

namespace {

constexpr int WindowWait = 120000;

QString Tool(const QString& program, const QStringList& arguments) {
    QProcess tool;
    tool.start(program, arguments);
    if (!tool.waitForFinished(10000)) {
        tool.kill();
        tool.waitForFinished(10000);
        return {};
    }
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

template <class F> bool WaitFor(F condition, int ms) {
    for (QDeadlineTimer deadline(ms); !deadline.hasExpired(); QThread::msleep(200))
        if (condition())
            return true;
    return condition();
}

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
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const qsizetype open = text.indexOf('('), close = text.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (text.mid(open + 1, close - open - 1) == name && fields.size() > 1 &&
            fields.at(1).toLongLong() == parent)
            return pid;
    }
    return 0;
}

// A process that ends with the bench.
struct TOwned {
    QProcess Process;
    ~TOwned() {
        if (Process.state() != QProcess::NotRunning) {
            Process.terminate();
            if (!Process.waitForFinished(10000)) {
                Process.kill();
                Process.waitForFinished(10000);
            }
        }
    }
};

// The bare window: the baseline.
int BareWindow(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("bare"));
    window.resize(320, 240);
    window.show();
    return QApplication::exec();
}

// The environment list naming the reference servers, and the demo user's
// last login.
void PrepareData(const bench::TBenchRefEnv& env) {
    TMainModule module;
    TEnvironment* environment = TItem::Create<TEnvironment>(module.Environments);
    environment->SetId(QStringLiteral("Referencia"));
    environment->SetSSHAddress(env.Value(QStringLiteral("TV_SSH_HOST")));
    environment->SetSSHPort(env.Port(QStringLiteral("TV_SSH_PORT")));
    environment->SetDBAddress(env.Value(QStringLiteral("TV_DB_HOST")));
    environment->SetDBPort(env.Port(QStringLiteral("TV_DB_PORT")));
    environment->SetDBService(env.Value(QStringLiteral("TV_DB_SERVICE")));
    environment->SetSID(env.Value(QStringLiteral("TV_DB_SID")));
    environment->SetDBSchema(env.Value(QStringLiteral("TV_DB_SCHEMA")));
    environment->SetDataSnapAddress(QStringLiteral("127.0.0.1"));
    environment->SetDataSnapPort(env.Port(QStringLiteral("TV_APPSERVER_PORT")));
    environment->SetUseSSHTunnels(true);
    module.Environments->Save();
    module.Sessions->ActivateSession(QStringLiteral("Referencia"),
                                     env.Value(QStringLiteral("TV_DEMO_USER")),
                                     env.Value(QStringLiteral("TV_DEMO_PASSWORD")));
    module.Sessions->Save();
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
    qputenv("XDG_DATA_HOME", data.toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());

    // A display of our own when there is none.
    TOwned xvfb;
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
        if (!WaitFor(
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
    TOwned trayer;
    trayer.Process.start(QStringLiteral("trayer"),
                         {QStringLiteral("--edge"), QStringLiteral("top"),
                          QStringLiteral("--align"), QStringLiteral("right"),
                          QStringLiteral("--widthtype"), QStringLiteral("pixel"),
                          QStringLiteral("--width"), QStringLiteral("120"),
                          QStringLiteral("--height"), QStringLiteral("24")});

    QApplication app(argc, argv);
    bench::TBenchRefEnv env;
    if (!env.Ready()) {
        std::fprintf(stderr, "the reference environment is not running\n");
        return 1;
    }
    ReloadConfiguration();
    PrepareData(env);

    // The client stays idle until the bench lets it end.
    const QString quitFile = folder.filePath(QStringLiteral("quit"));
    QProcessEnvironment starterEnv = QProcessEnvironment::systemEnvironment();
    starterEnv.insert(QStringLiteral("TARVOLIN_DEMO_SCENARIO"),
                      QStringLiteral("until:%1,quit").arg(quitFile));
    TOwned starter;
    starter.Process.setProcessEnvironment(starterEnv);
    starter.Process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    starter.Process.start(QStringLiteral(TV_BINARY_DIR "/bin/TarvolinStarter"), {});
    TOwned bare;
    bare.Process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--bare-window")});
    if (!starter.Process.waitForStarted(WindowWait) || !bare.Process.waitForStarted(WindowWait)) {
        std::fprintf(stderr, "cannot start the starter or the bare window\n");
        return 1;
    }
    const qint64 pid = starter.Process.processId();
    const QString pidText = QString::number(pid);
    QString login;
    if (!WaitFor(
            [&] {
                login = Tool(QStringLiteral("xdotool"),
                             {QStringLiteral("search"), QStringLiteral("--all"),
                              QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), pidText,
                              QStringLiteral("--name"), QStringLiteral("^Bejelentkezés$")})
                            .section(QLatin1Char('\n'), 0, 0);
                return !login.isEmpty();
            },
            WindowWait)) {
        std::fprintf(stderr, "no login dialog\n");
        return 1;
    }
    WaitFor(
        [&] {
            Tool(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), login});
            return Tool(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}) == login;
        },
        WindowWait);
    Tool(QStringLiteral("xdotool"),
         {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
          env.Value(QStringLiteral("TV_DEMO_PASSWORD"))});
    Tool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});
    qint64 client = 0;
    if (!WaitFor([&] { return (client = ChildNamed(pid, "Tarvolin")) != 0; }, 240000)) {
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
    starter.Process.waitForFinished(60000);
    return 0;
}
