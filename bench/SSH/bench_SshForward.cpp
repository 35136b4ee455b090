// Throughput of one forwarded channel through the reference gateway, next to
// a direct loopback copy and next to OpenSSH's "ssh -L" through the same
// gateway; then both clients through OpenSSH's sshd on loopback (as root).
// The paths take turns for a few rounds; each one's best and worst MiB/s are
// printed, and the ratios of the best.
//
//   bench_SshForward [MiB [rounds]]        (defaults 256 and 3)
//
// Uses the running reference environment named by TV_REFENV_DIR, or starts
// one in a temporary folder and stops it afterwards.

#include "Platform/SSH/SshClient.h"

#include "../Support/RefEnvBench.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Counts what arrives until end of file, then answers the count (8 bytes).
class TSink {
public:
    TSink() {
        FFd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (bind(FFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(FFd, 16) != 0)
            std::perror("sink");
        getsockname(FFd, reinterpret_cast<sockaddr*>(&addr), &len);
        FPort = ntohs(addr.sin_port);
        FThread = std::thread([this] { Serve(); });
    }
    ~TSink() {
        FStop = true;
        shutdown(FFd, SHUT_RDWR);
        close(FFd);
        FThread.join();
    }
    uint16_t Port() const { return FPort; }

private:
    void Serve() {
        std::vector<char> buffer(256 * 1024);
        while (!FStop) {
            const int client = accept(FFd, nullptr, nullptr);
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
    int FFd = -1;
    uint16_t FPort = 0;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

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

// One of the measured paths: a name and where its forward listens (0: not up).
struct TPath {
    const char* Name;
    uint16_t Port = 0;
    double Best = -1; // MiB/s, the best of the rounds
    double Worst = -1;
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

    // Every path is set up first; the rounds then take turns over them, so
    // that a busy moment of the machine hits all of them alike.
    enum { Direct, Ours, OpenSsh, OursSshd, OpenSshSshd, PathCount };
    TPath paths[PathCount] = {{"direct"}, {"ours"}, {"ssh -L"}, {"ours (sshd)"}, {"ssh -L (sshd)"}};
    paths[Direct].Port = sink.Port();
    const auto ours = ForwardOurs(sshPort, user, password, sink.Port(), paths[Ours].Port);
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

    for (int round = 0; round < rounds; ++round) {
        for (TPath& path : paths) {
            if (path.Port == 0)
                continue;
            const double rate = Transfer(path.Port, bytes, block);
            if (rate < 0) {
                std::fprintf(stderr, "%s: the transfer failed\n", path.Name);
                path.Port = 0;
                path.Best = -1;
                continue;
            }
            path.Best = std::max(path.Best, rate);
            path.Worst = path.Worst < 0 ? rate : std::min(path.Worst, rate);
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

    return ourRate > 0 ? 0 : 1;
}
