// Round trips on the credential pipe ("RequestCredentials" to the starter's
// main module and its reply) next to round trips of the same sizes on a raw
// SOCK_SEQPACKET echo, both on this machine's loopback. Prints microseconds
// per round trip and the ratio: the median of the blocks' means, and the
// median of all single round trips, which a busy machine disturbs less.
//
// Everything is measured three times: with both ends of every connection on
// one CPU, with the two ends on two CPUs (when the machine has two), and
// where the scheduler puts them. The first two show what the code costs with
// the same placement for all; on a virtual machine whose idle CPUs halt,
// waking a thread on another CPU costs tens of microseconds, so in the third
// whether the two ends happen to share a CPU decides the figure more than
// any code does (for the raw echo too).
//
//   bench_CredentialPipe [round trips] [blocks]     (default 20000, 9)

#include "Client/TarvolinStarter/Main/MainModule.h"
#include "Common/Config/Config.h"
#include "Common/Session/Sessions.h"
#include "Platform/Pipe/PipeClient.h"
#include "Platform/Pipe/PipeServer.h"
#include "Platform/Runtime/UniqueFd.h"
#include "Support/Utf16.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The starter's module, logged in, with this process as its client.
class TBenchModule : public TMainModule {
public:
    using TMainModule::TMainModule;
    bool Connected() const override { return true; }
    QList<pid_t> SupervisedProcessIds() const override { return {::getpid()}; }
};

// Microseconds per round trip of the request on the client, over the block;
// every single round trip is added to the singles.
double Measure(TPipeClient& client, const QByteArray& request, int rounds, int& replyBytes,
               std::vector<double>& singles) {
    QByteArray reply;
    for (int i = 0; i < rounds / 10; ++i) // warm-up
        client.Request(request, reply, 5000);
    QElapsedTimer timer;
    timer.start();
    qint64 last = 0;
    for (int i = 0; i < rounds; ++i) {
        if (!client.Request(request, reply, 5000)) {
            std::fprintf(stderr, "round trip failed: %s\n", qPrintable(client.LastError()));
            return -1;
        }
        const qint64 now = timer.nsecsElapsed();
        singles.push_back(double(now - last) / 1000.0);
        last = now;
    }
    replyBytes = int(reply.size());
    return double(last) / 1000.0 / rounds;
}

double Median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t half = values.size() / 2;
    return values.size() % 2 != 0 ? values[half] : (values[half - 1] + values[half]) / 2;
}

// A raw SOCK_SEQPACKET server that answers every message with a reply of
// the given size, on a thread of its own.
class TRawEcho {
public:
    TRawEcho(const QString& path, int replySize) : FReply(replySize, 'r') {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray native = path.toLocal8Bit();
        std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
        FListen.Reset(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        if (::bind(FListen.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(FListen.Get(), 4) != 0)
            std::perror("raw echo");
        FThread = std::thread([this] {
            TUniqueFd peer(::accept(FListen.Get(), nullptr, nullptr));
            char buffer[4096];
            for (;;) {
                const ssize_t got = ::recv(peer.Get(), buffer, sizeof buffer, 0);
                if (got <= 0)
                    return;
                ::send(peer.Get(), FReply.constData(), size_t(FReply.size()), MSG_NOSIGNAL);
            }
        });
    }
    ~TRawEcho() { FThread.join(); }
    pthread_t Thread() { return FThread.native_handle(); }

private:
    QByteArray FReply;
    TUniqueFd FListen;
    std::thread FThread;
};

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir folder;
    const QString runtime = folder.filePath(QStringLiteral("rt"));
    qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    qputenv("XDG_DATA_HOME", folder.filePath(QStringLiteral("data")).toLocal8Bit());
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20000;
    TBenchModule module(TPathHelper::FromFile());
    module.Sessions->ActivateSession(QStringLiteral("TESZT"), QStringLiteral("kovacs"),
                                     QStringLiteral("titok"));
    const QByteArray request = Utf16Bytes(QStringLiteral("RequestCredentials"));
    const QByteArray credentials =
        TMainModule::PipeReply({{QStringLiteral("Environment"), QStringLiteral("TESZT")},
                                {QStringLiteral("UserName"), QStringLiteral("kovacs")},
                                {QStringLiteral("Password"), QStringLiteral("titok")}});

    // The same server with a handler that only answers: the server's share.
    TPipeServer echoServer;
    echoServer.SetPipeName(QStringLiteral("ECHO"));
    echoServer.OnPipeMessage = [&credentials](TPipeServer* sender, uint32_t id, QIODevice&) {
        sender->Write(id, credentials.constData(), credentials.size());
    };
    echoServer.SetActive(true);
    const QString rawPath = runtime + QStringLiteral("/RAW");
    TRawEcho raw(rawPath, int(credentials.size()));

    // The three are measured in turns, in blocks, so that the load of a busy
    // machine falls on all of them alike; the median block of each counts.
    const int blocks = std::max(1, argc > 2 ? std::atoi(argv[2]) : 9);
    const QString paths[3] = {module.CredentialPipeServer->PipePath(), echoServer.PipePath(),
                              rawPath};
    // [placement][server]: both ends on one CPU, on two CPUs, where the
    // scheduler puts them.
    enum { OneCpu, TwoCpus, Free, Placements };
    std::vector<double> figures[Placements][3];
    std::vector<double> singles[Placements][3];
    int replyBytes = 0;
    bool failed = false;
    const pthread_t mainThread = ::pthread_self();
    const pthread_t rawThread = raw.Thread();
    std::thread measuring([&] {
        // The main thread answers the pipe, the raw echo's thread the echo,
        // this thread asks.
        const pthread_t threads[3] = {mainThread, rawThread, ::pthread_self()};
        const int home = std::max(0, ::sched_getcpu());
        int other = -1;
        {
            cpu_set_t allowed;
            if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0)
                for (int cpu = 0; cpu < CPU_SETSIZE && other < 0; ++cpu)
                    if (cpu != home && CPU_ISSET(cpu, &allowed))
                        other = cpu;
        }
        auto place = [&threads, home, other](int placement) {
            // The servers' threads first, the asking thread last.
            for (int t = 0; t < 3; ++t) {
                cpu_set_t cpus;
                CPU_ZERO(&cpus);
                if (placement == OneCpu)
                    CPU_SET(home, &cpus);
                else if (placement == TwoCpus)
                    CPU_SET(t == 2 ? home : other, &cpus);
                else
                    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
                        CPU_SET(cpu, &cpus);
                ::pthread_setaffinity_np(threads[t], sizeof cpus, &cpus);
            }
        };
        TPipeClient clients[3];
        for (int k = 0; k < 3; ++k)
            if (!clients[k].Connect(paths[k])) {
                std::fprintf(stderr, "%s\n", qPrintable(clients[k].LastError()));
                failed = true;
                break;
            }
        for (int placement = 0; placement < Placements && !failed; ++placement) {
            if (placement == TwoCpus && other < 0)
                continue;
            place(placement);
            for (int block = 0; block < blocks; ++block)
                for (int k = 0; k < 3; ++k) {
                    int bytes = 0;
                    const double micros = Measure(clients[k], request, std::max(1, rounds / blocks),
                                                  bytes, singles[placement][k]);
                    if (micros < 0)
                        failed = true;
                    else
                        figures[placement][k].push_back(micros);
                    if (k == 0)
                        replyBytes = bytes;
                }
        }
        place(Free);
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    // The module answers on the main thread's event loop, as in the program.
    QCoreApplication::exec();
    measuring.join();
    if (failed)
        return 1;

    std::printf("%d round trips each, request %d bytes, reply %d bytes, %d blocks\n", rounds,
                int(request.size()), replyBytes, blocks);
    const char* placements[Placements] = {"both ends on one CPU", "the two ends on two CPUs",
                                          "where the scheduler puts them"};
    const char* names[3] = {"credential pipe (RequestCredentials)",
                            "pipe server, handler that only answers", "raw SOCK_SEQPACKET echo"};
    for (int placement = 0; placement < Placements; ++placement) {
        if (figures[placement][0].empty())
            continue;
        std::printf("\n%-40s %14s %14s\n", placements[placement], "block median", "single median");
        double block[3];
        double single[3];
        for (int k = 0; k < 3; ++k) {
            block[k] = Median(figures[placement][k]);
            single[k] = Median(singles[placement][k]);
            std::printf("%-40s %11.2f us %11.2f us\n", names[k], block[k], single[k]);
        }
        std::printf("%-40s %11.2f x  %11.2f x%s\n", "ratio credential pipe / raw echo",
                    block[0] / block[2], single[0] / single[2],
                    placement != Free ? "   (goal under 2 x)" : "");
    }
    return 0;
}
