// Round trips on the credential pipe ("RequestCredentials" to the starter's
// main module and its reply) next to round trips of the same sizes on a raw
// SOCK_SEQPACKET echo, both on this machine's loopback. Prints microseconds
// per round trip and the ratio.
//
//   bench_CredentialPipe [round trips]        (default 20000)

#include "Client/TarvolinStarter/Main/MainModule.h"
#include "Common/Config/Config.h"
#include "Common/Session/Sessions.h"
#include "Platform/Pipe/PipeClient.h"
#include "Platform/Pipe/PipeServer.h"
#include "Platform/Pipe/UniqueFd.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <future>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

QByteArray Utf16(const QString& text) {
    QByteArray bytes;
    for (const QChar c : text) {
        bytes.append(static_cast<char>(c.unicode() & 0xFF));
        bytes.append(static_cast<char>(c.unicode() >> 8));
    }
    return bytes;
}

// The starter's module, logged in, with this process as its client.
class TBenchModule : public TMainModule {
public:
    bool Connected() const override { return true; }
    QList<pid_t> SupervisedProcessIds() const override { return {::getpid()}; }
};

// Microseconds per round trip of the request on the client.
double Measure(TPipeClient& client, const QByteArray& request, int rounds, int& replyBytes) {
    QByteArray reply;
    for (int i = 0; i < rounds / 10; ++i) // warm-up
        client.Request(request, reply, 5000);
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < rounds; ++i)
        if (!client.Request(request, reply, 5000)) {
            std::fprintf(stderr, "round trip failed: %s\n", qPrintable(client.LastError()));
            return -1;
        }
    replyBytes = int(reply.size());
    return double(timer.nsecsElapsed()) / 1000.0 / rounds;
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
    qputenv("XDG_RUNTIME_DIR", folder.filePath(QStringLiteral("rt")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", folder.filePath(QStringLiteral("data")).toLocal8Bit());
    QDir().mkpath(folder.filePath(QStringLiteral("rt")));
    QFile::setPermissions(folder.filePath(QStringLiteral("rt")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20000;
    Config();
    PathHelper();

    TBenchModule module;
    module.Sessions->ActivateSession(QStringLiteral("TESZT"), QStringLiteral("kovacs"),
                                     QStringLiteral("titok"));
    const QByteArray request = Utf16(QStringLiteral("RequestCredentials"));

    int replyBytes = 0;
    // The module answers on the main thread; the client asks from another.
    auto pipe = std::async(std::launch::async, [&] {
        TPipeClient client;
        if (!client.Connect(module.CredentialPipeServer->PipePath()))
            return -1.0;
        return Measure(client, request, rounds, replyBytes);
    });
    while (pipe.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const double pipeMicros = pipe.get();

    // The same server with a handler that only echoes: the server's own share.
    double echoMicros = -1;
    {
        TPipeServer server;
        server.SetPipeName(QStringLiteral("ECHO"));
        const QByteArray fixedReply(replyBytes, 'e');
        server.OnPipeMessage = [&fixedReply](TPipeServer* sender, uint32_t id, QIODevice&) {
            sender->Write(id, fixedReply.constData(), fixedReply.size());
        };
        server.SetActive(true);
        auto echo = std::async(std::launch::async, [&] {
            TPipeClient client;
            int echoReply = 0;
            if (!client.Connect(server.PipePath()))
                return -1.0;
            return Measure(client, request, rounds, echoReply);
        });
        while (echo.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        echoMicros = echo.get();
    }

    const QString rawPath = folder.filePath(QStringLiteral("rt/raw"));
    double rawMicros = -1;
    {
        TRawEcho echo(rawPath, replyBytes);
        TPipeClient client;
        int rawReply = 0;
        if (client.Connect(rawPath))
            rawMicros = Measure(client, request, rounds, rawReply);
        client.Close();
    }

    std::printf("%d round trips, request %d bytes, reply %d bytes\n", rounds, int(request.size()),
                replyBytes);
    std::printf("%-38s %10.2f us\n", "credential pipe (RequestCredentials)", pipeMicros);
    std::printf("%-38s %10.2f us\n", "pipe server, echoing handler", echoMicros);
    std::printf("%-38s %10.2f us\n", "raw SOCK_SEQPACKET echo", rawMicros);
    std::printf("%-38s %10.2f x (goal under 2 x)\n", "ratio", pipeMicros / rawMicros);
    return pipeMicros > 0 && rawMicros > 0 ? 0 : 1;
}
