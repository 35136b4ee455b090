// Throughput of one forwarded channel through the reference gateway, next to
// a direct loopback copy and next to OpenSSH's "ssh -L" through the same
// gateway; then both clients through OpenSSH's sshd on loopback (as root).
// The paths take turns for a few rounds; each one's best and worst MiB/s are
// printed, and the ratios of the best. Since the rates swing with whatever
// else the machine runs, the CPU time per MiB on the client's and on the
// server's side is printed too (the least of the rounds), and the round-trip
// times of one byte on a second channel of our client while it transfers.
//
//   bench_SshForward [MiB [rounds]]        (defaults 256 and 3)
//
// Uses the running reference environment named by TV_REFENV_DIR, or starts
// one in a temporary folder and stops it afterwards.

#include "Platform/SSH/SshClient.h"
#include "Support/Loopback.h"

#include "../Support/RefEnvBench.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Counts what arrives until end of file, then answers the count (8 bytes).
class TSink {
public:
    TSink() {
        FFd = ListenOnLoopback(FPort);
        if (!FFd.Valid())
            std::perror("sink");
        FThread = std::thread([this] { Serve(); });
    }
    ~TSink() {
        FStop = true;
        // Ends the accept that the thread waits in.
        shutdown(FFd.Get(), SHUT_RDWR);
        FThread.join();
    }
    uint16_t Port() const { return FPort; }

private:
    void Serve() {
        std::vector<char> buffer(256 * 1024);
        while (!FStop) {
            const int client = accept(FFd.Get(), nullptr, nullptr);
            if (client < 0)
                return;
            uint64_t total = 0;
            for (;;) {
                const ssize_t n = read(client, buffer.data(), buffer.size());
                if (n <= 0)
                    break;
                total += static_cast<uint64_t>(n);
            }
            [[maybe_unused]] const auto w = write(client, &total, sizeof total);
            close(client);
        }
    }
    TUniqueFd FFd;
    uint16_t FPort = 0;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

// Sends back what arrives, one connection after the other.
class TEcho {
public:
    TEcho() {
        FFd = ListenOnLoopback(FPort);
        if (!FFd.Valid())
            std::perror("echo");
        FThread = std::thread([this] {
            char buffer[4096];
            for (;;) {
                const int client = accept(FFd.Get(), nullptr, nullptr);
                if (client < 0)
                    return;
                for (;;) {
                    const ssize_t n = read(client, buffer, sizeof buffer);
                    if (n <= 0 ||
                        send(client, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n)
                        break;
                }
                close(client);
            }
        });
    }
    ~TEcho() {
        // Ends the accept that the thread waits in.
        shutdown(FFd.Get(), SHUT_RDWR);
        FThread.join();
    }
    uint16_t Port() const { return FPort; }

private:
    TUniqueFd FFd;
    uint16_t FPort = 0;
    std::thread FThread;
};

// Round trips of one byte through the port every few milliseconds while it
// runs; the times in ms.
class TProbe {
public:
    explicit TProbe(uint16_t port) {
        FFd = ConnectToLoopback(port);
        if (!FFd.Valid())
            return;
        const int one = 1;
        setsockopt(FFd.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        FThread = std::thread([this] {
            while (!FStop) {
                QElapsedTimer timer;
                timer.start();
                char byte = 'x';
                if (send(FFd.Get(), &byte, 1, MSG_NOSIGNAL) != 1 || read(FFd.Get(), &byte, 1) != 1)
                    return;
                FTimes.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    ~TProbe() { Stop(); }
    std::vector<double> Stop() {
        FStop = true;
        if (FThread.joinable())
            FThread.join();
        FFd.Reset();
        return FTimes;
    }

private:
    TUniqueFd FFd;
    std::atomic<bool> FStop{false};
    std::vector<double> FTimes;
    std::thread FThread;
};

double Percentile(std::vector<double> values, double share) {
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(share * values.size()))];
}

// Sends the amount to the port, half-closes and waits for the count; answers
// MiB/s, or a negative value on failure.
double Transfer(uint16_t port, uint64_t bytes, const std::vector<char>& block) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    QElapsedTimer timer;
    timer.start();
    uint64_t sent = 0;
    while (sent < bytes) {
        const std::size_t chunk = std::min<uint64_t>(block.size(), bytes - sent);
        const ssize_t n = send(fd, block.data(), chunk, MSG_NOSIGNAL);
        if (n <= 0) {
            close(fd);
            return -1;
        }
        sent += static_cast<uint64_t>(n);
    }
    shutdown(fd, SHUT_WR);
    uint64_t received = 0;
    std::size_t got = 0;
    while (got < sizeof received) {
        const ssize_t n = read(fd, reinterpret_cast<char*>(&received) + got, sizeof received - got);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    close(fd);
    if (received != bytes)
        return -1;
    return static_cast<double>(bytes) / (1024.0 * 1024.0) / seconds;
}

// CPU seconds this process has used so far (the sending and counting
// threads, and our client's connection thread).
double OwnCpu() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A process's name, parent and CPU seconds so far, from /proc.
struct TProcStat {
    std::string Name;
    pid_t Parent = -1;
    double Cpu = 0;
};
TProcStat ReadProcStat(pid_t pid) {
    TProcStat stat;
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return stat;
    stat.Name = text.substr(open + 1, close - open - 1);
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    double ticks = 0;
    // From the state on: the parent is field 4 of the line, utime and stime
    // fields 14 and 15.
    for (int i = 0; i < 13 && fields >> field; ++i) {
        if (i == 1)
            stat.Parent = static_cast<pid_t>(std::strtol(field.c_str(), nullptr, 10));
        else if (i >= 11)
            ticks += std::strtod(field.c_str(), nullptr);
    }
    stat.Cpu = ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
    return stat;
}

double ProcessCpu(const std::vector<pid_t>& pids) {
    double sum = 0;
    for (const pid_t pid : pids)
        sum += ReadProcStat(pid).Cpu;
    return sum;
}

// Every process of the machine with its command line split up.
std::vector<std::pair<pid_t, std::vector<std::string>>> Processes() {
    std::vector<std::pair<pid_t, std::vector<std::string>>> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0])))
            continue;
        std::ifstream file(entry.path() / "cmdline");
        std::string line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::vector<std::string> args;
        for (std::size_t at = 0; at < line.size();) {
            const auto end = line.find('\0', at);
            args.push_back(line.substr(at, end == std::string::npos ? end : end - at));
            at = end == std::string::npos ? line.size() : end + 1;
        }
        found.emplace_back(static_cast<pid_t>(std::stol(name)), std::move(args));
    }
    return found;
}

// The reference gateway's process that listens on the port.
std::vector<pid_t> GatewayProcess(uint16_t port) {
    for (const auto& [pid, args] : Processes()) {
        if (args.empty() || args[0].find("tv_gateway") == std::string::npos)
            continue;
        for (std::size_t i = 0; i + 1 < args.size(); ++i)
            if (args[i] == "--port" && args[i + 1] == std::to_string(port))
                return {pid};
    }
    return {};
}

// The sshd processes started by this program (the server and its connections).
std::vector<pid_t> OwnSshdProcesses() {
    std::vector<pid_t> found;
    for (const auto& [pid, args] : Processes()) {
        TProcStat stat = ReadProcStat(pid);
        if (stat.Name != "sshd")
            continue;
        for (pid_t up = stat.Parent; up > 1; up = ReadProcStat(up).Parent) {
            if (up == getpid()) {
                found.push_back(pid);
                break;
            }
        }
    }
    return found;
}

// The "ssh" process that forwards from the local port.
std::vector<pid_t> SshForwarder(uint16_t localPort) {
    const std::string forward = std::to_string(localPort) + ":127.0.0.1:";
    for (const auto& [pid, args] : Processes()) {
        if (args.empty() || args[0] != "ssh")
            continue;
        for (const auto& arg : args)
            if (arg.rfind(forward, 0) == 0)
                return {pid};
    }
    return {};
}

// One of the measured paths: a name and where its forward listens (0: not up).
struct TPath {
    const char* Name;
    uint16_t Port = 0;
    std::vector<pid_t> Client; // processes of the client besides this one
    std::vector<pid_t> Server; // processes of the SSH server
    double Best = -1;          // MiB/s, the best of the rounds
    double Worst = -1;
    double Cpu = -1;       // client-side CPU ms per MiB, the least of the rounds
    double ServerCpu = -1; // the same for the server
};

// Our client with a forward through an SSH server on the port; null when the
// login or the forward failed.
std::unique_ptr<TSshClient> ForwardOurs(uint16_t sshPort, const QString& login,
                                        const QString& secret, uint16_t sinkPort, uint16_t& local) {
    auto client = std::make_unique<TSshClient>();
    client->SetHost(QStringLiteral("127.0.0.1"));
    client->SetPort(sshPort);
    client->SetUser(login);
    client->SetPassword(secret);
    client->OnServerKeyValidate = [](const QByteArray&) { return true; };
    try {
        client->Connect();
        local = client->OpenForward(0, QStringLiteral("127.0.0.1"), sinkPort);
        return client;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "our client: %s\n", e.what());
    }
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const uint64_t bytes = mib * 1024 * 1024;

    const bench::TBenchRefEnv env;
    if (!env.Ready())
        return 1;
    const QString user = env.Value(QStringLiteral("TV_DEMO_USER"));
    const QString password = env.Value(QStringLiteral("TV_DEMO_PASSWORD"));
    const uint16_t sshPort = env.Port(QStringLiteral("TV_SSH_PORT"));

    std::vector<char> block(1024 * 1024);
    bench::FillBusinessText(block.data(), block.size());
    TSink sink;
    TEcho echo;

    // Every path is set up first; the rounds then take turns over them, so
    // that a busy moment of the machine hits all of them alike.
    enum { Direct, Ours, OpenSsh, OursSshd, OpenSshSshd, PathCount };
    TPath paths[PathCount] = {{"direct"}, {"ours"}, {"ssh -L"}, {"ours (sshd)"}, {"ssh -L (sshd)"}};
    paths[Direct].Port = sink.Port();
    const auto ours = ForwardOurs(sshPort, user, password, sink.Port(), paths[Ours].Port);
    // A second channel of the same connection, for small exchanges.
    uint16_t echoPort = 0;
    try {
        if (ours)
            echoPort = ours->OpenForward(0, QStringLiteral("127.0.0.1"), echo.Port());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "our client: %s\n", e.what());
    }
    std::vector<double> idleTimes;
    std::vector<double> busyTimes;
    if (echoPort != 0) {
        TProbe probe(echoPort);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        idleTimes = probe.Stop();
    }
    bench::TOpenSshForward openssh(env, sink.Port());
    if (openssh.Up())
        paths[OpenSsh].Port = openssh.LocalPort();
    else
        std::fprintf(stderr, "ssh -L did not start: %s\n", openssh.ErrorOutput().constData());

    // The same through OpenSSH's sshd on loopback.
    const bench::TOpenSshServer sshd;
    std::unique_ptr<TSshClient> oursSshd;
    std::unique_ptr<bench::TOpenSshForward> opensshSshd;
    if (sshd.Up()) {
        oursSshd = ForwardOurs(sshd.Port(), sshd.User(), sshd.Password(), sink.Port(),
                               paths[OursSshd].Port);
        opensshSshd = std::make_unique<bench::TOpenSshForward>(
            sshd.Port(), sshd.HostKeyPub(), sshd.User(), sshd.Password(), sink.Port());
        if (opensshSshd->Up())
            paths[OpenSshSshd].Port = opensshSshd->LocalPort();
        else
            std::fprintf(stderr, "ssh -L via sshd did not start: %s\n",
                         opensshSshd->ErrorOutput().constData());
    } else {
        std::fprintf(stderr, "no sshd: %s\n", sshd.Error().constData());
    }

    for (int p : {OpenSsh, OpenSshSshd})
        if (paths[p].Port != 0 && (paths[p].Client = SshForwarder(paths[p].Port)).empty())
            std::fprintf(stderr, "%s: its ssh process is not found\n", paths[p].Name);
    paths[Ours].Server = paths[OpenSsh].Server = GatewayProcess(sshPort);
    paths[OursSshd].Server = paths[OpenSshSshd].Server = OwnSshdProcesses();

    for (int round = 0; round < rounds; ++round) {
        for (TPath& path : paths) {
            if (path.Port == 0)
                continue;
            const double clientBefore = OwnCpu() + ProcessCpu(path.Client);
            const double serverBefore = ProcessCpu(path.Server);
            std::unique_ptr<TProbe> probe;
            if (&path == &paths[Ours] && echoPort != 0)
                probe = std::make_unique<TProbe>(echoPort);
            const double rate = Transfer(path.Port, bytes, block);
            if (probe) {
                const std::vector<double> times = probe->Stop();
                busyTimes.insert(busyTimes.end(), times.begin(), times.end());
            }
            const double cpu = (OwnCpu() + ProcessCpu(path.Client) - clientBefore) * 1000.0 /
                               static_cast<double>(mib);
            const double serverCpu =
                (ProcessCpu(path.Server) - serverBefore) * 1000.0 / static_cast<double>(mib);
            if (rate < 0) {
                std::fprintf(stderr, "%s: the transfer failed\n", path.Name);
                path.Port = 0;
                path.Best = -1;
                continue;
            }
            path.Best = std::max(path.Best, rate);
            path.Worst = path.Worst < 0 ? rate : std::min(path.Worst, rate);
            path.Cpu = path.Cpu < 0 ? cpu : std::min(path.Cpu, cpu);
            path.ServerCpu = path.ServerCpu < 0 ? serverCpu : std::min(path.ServerCpu, serverCpu);
        }
    }

    const double direct = paths[Direct].Best;
    const double ourRate = paths[Ours].Best;
    const double opensshRate = paths[OpenSsh].Best;
    const double oursSshdRate = paths[OursSshd].Best;
    const double opensshSshdRate = paths[OpenSshSshd].Best;
    std::printf("data: %llu MiB through one channel (compression on), best of %d rounds\n",
                static_cast<unsigned long long>(mib), rounds);
    std::printf("direct loopback copy:        %10.1f MiB/s\n", direct);
    std::printf("our client via the gateway:  %10.1f MiB/s  (worst %.1f)\n", ourRate,
                paths[Ours].Worst);
    std::printf("ssh -L via the gateway:      %10.1f MiB/s  (worst %.1f)\n", opensshRate,
                paths[OpenSsh].Worst);
    if (direct > 0 && ourRate > 0)
        std::printf("ours / direct:               %10.3f\n", ourRate / direct);
    if (opensshRate > 0 && ourRate > 0)
        std::printf("ours / ssh -L:               %10.3f\n", ourRate / opensshRate);
    std::printf("our client via sshd:         %10.1f MiB/s  (worst %.1f)\n", oursSshdRate,
                paths[OursSshd].Worst);
    std::printf("ssh -L via sshd:             %10.1f MiB/s  (worst %.1f)\n", opensshSshdRate,
                paths[OpenSshSshd].Worst);
    if (opensshSshdRate > 0 && oursSshdRate > 0)
        std::printf("ours / ssh -L (sshd):        %10.3f\n", oursSshdRate / opensshSshdRate);
    if (oursSshdRate > 0 && ourRate > 0)
        std::printf("gateway / sshd (our client): %10.3f\n", ourRate / oursSshdRate);
    if (opensshSshdRate > 0 && opensshRate > 0)
        std::printf("gateway / sshd (ssh -L):     %10.3f\n", opensshRate / opensshSshdRate);

    std::printf("1-byte round trip on a second channel of our client (gateway), ms:\n");
    std::printf("  idle: median %.2f, 99%% %.2f; during the transfer: median %.2f, 99%% %.2f\n",
                Percentile(idleTimes, 0.5), Percentile(idleTimes, 0.99), Percentile(busyTimes, 0.5),
                Percentile(busyTimes, 0.99));
    // On a busy machine the rates vary with what else runs; the CPU each
    // client spends per MiB much less so.
    std::printf("client-side CPU, ms per MiB (sending and counting included):\n");
    std::printf("  direct %.1f, ours %.1f, ssh -L %.1f, ours (sshd) %.1f, ssh -L (sshd) %.1f\n",
                paths[Direct].Cpu, paths[Ours].Cpu, paths[OpenSsh].Cpu, paths[OursSshd].Cpu,
                paths[OpenSshSshd].Cpu);
    if (paths[Ours].Cpu > 0 && paths[OpenSsh].Cpu > 0)
        std::printf("CPU ssh -L / ours:           %10.3f\n", paths[OpenSsh].Cpu / paths[Ours].Cpu);
    if (paths[OursSshd].Cpu > 0 && paths[OpenSshSshd].Cpu > 0)
        std::printf("CPU ssh -L / ours (sshd):    %10.3f\n",
                    paths[OpenSshSshd].Cpu / paths[OursSshd].Cpu);
    std::printf("server-side CPU, ms per MiB:\n");
    std::printf("  gateway: ours %.1f, ssh -L %.1f; sshd: ours %.1f, ssh -L %.1f\n",
                paths[Ours].ServerCpu, paths[OpenSsh].ServerCpu, paths[OursSshd].ServerCpu,
                paths[OpenSshSshd].ServerCpu);
    if (paths[OpenSsh].ServerCpu > 0 && paths[OpenSshSshd].ServerCpu > 0)
        std::printf("CPU sshd / gateway (ssh -L): %10.3f\n",
                    paths[OpenSshSshd].ServerCpu / paths[OpenSsh].ServerCpu);

    return ourRate > 0 ? 0 : 1;
}
