// Shared pieces of the benchmarks that run against the reference environment:
// its values, starting and stopping it, the test data, an OpenSSH "ssh -L"
// forward through its gateway or another server, and OpenSSH's sshd on
// loopback to compare with.
#pragma once

#include "RefEnvFile.h"
#include "Support/RefEnv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QString>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bench {

// The running reference environment named by TV_REFENV_DIR, or one started in
// a temporary folder and stopped again when this goes; its values are read
// as the tests read them.
class TBenchRefEnv {
public:
    TBenchRefEnv() {
        FDir = qEnvironmentVariable("TV_REFENV_DIR");
        FStarted = FDir.isEmpty() || !QFile::exists(refenv::EnvFileName(FDir));
        if (FStarted) {
            FDir = FOwn.path();
            if (QProcess::execute(Script(), {QStringLiteral("start"), QStringLiteral("--dir"), FDir,
                                             QStringLiteral("--build"),
                                             QStringLiteral(TV_BINARY_DIR)}) != 0) {
                std::fprintf(stderr, "cannot start the reference environment\n");
                FStarted = false;
                return;
            }
        }
        FReady = FEnv.Load(FDir);
        if (!FReady)
            std::fprintf(stderr, "%s\n", qPrintable(FEnv.Error()));
    }
    ~TBenchRefEnv() {
        if (FStarted)
            QProcess::execute(Script(), {QStringLiteral("stop"), QStringLiteral("--dir"), FDir});
    }
    TBenchRefEnv(const TBenchRefEnv&) = delete;
    TBenchRefEnv& operator=(const TBenchRefEnv&) = delete;

    bool Ready() const { return FReady; }
    const TRefEnv& Env() const { return FEnv; }
    QString Value(const QString& name) const { return FEnv.Value(name); }
    uint16_t Port(const QString& name) const { return FEnv.Port(name); }

private:
    static QString Script() { return QStringLiteral(TV_SOURCE_DIR "/refenv/refenv"); }

    QTemporaryDir FOwn;
    QString FDir;
    TRefEnv FEnv;
    bool FStarted = false;
    bool FReady = false;
};

// Text-like data, about as compressible as business data (the same bytes on
// every call).
inline void FillBusinessText(char* data, std::size_t size) {
    uint32_t seed = 12345;
    for (std::size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        data[i] = static_cast<char>('a' + (seed >> 16) % 26);
        if ((seed >> 8) % 7 == 0)
            data[i] = ' ';
    }
}

// Waits until something listens on the loopback port.
inline bool WaitForPort(uint16_t port, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        close(fd);
        if (ok)
            return true;
        usleep(50 * 1000);
    }
    return false;
}

// A free loopback port (asked of the reference gateway's program).
inline uint16_t FreePort() {
    QProcess freePort;
    freePort.start(QStringLiteral(TV_BINARY_DIR "/refenv/tv_gateway"),
                   {QStringLiteral("--free-port")});
    freePort.waitForFinished(5000);
    return static_cast<uint16_t>(freePort.readAllStandardOutput().trimmed().toUInt());
}

// OpenSSH's "ssh -L" from a free local port through an SSH server on a
// loopback port to a port on the server side (password login via sshpass,
// compression on, the server's host key checked). Ended when this goes.
class TOpenSshForward {
public:
    // Through the reference gateway, as the demo user.
    TOpenSshForward(const TBenchRefEnv& env, uint16_t remotePort)
        : TOpenSshForward(env.Port(QStringLiteral("TV_SSH_PORT")),
                          env.Value(QStringLiteral("TV_SSH_HOST_KEY_PUB")),
                          env.Value(QStringLiteral("TV_DEMO_USER")),
                          env.Value(QStringLiteral("TV_DEMO_PASSWORD")), remotePort) {}
    TOpenSshForward(uint16_t sshPort, const QString& hostKeyPub, const QString& user,
                    const QString& password, uint16_t remotePort) {
        const QString known = FTmp.filePath(QStringLiteral("known_hosts"));
        {
            QFile file(known);
            QFile key(hostKeyPub);
            if (file.open(QIODevice::WriteOnly) && key.open(QIODevice::ReadOnly))
                file.write("[127.0.0.1]:" + QByteArray::number(sshPort) + " " + key.readAll());
        }
        FLocalPort = FreePort();
        QProcessEnvironment penv = QProcessEnvironment::systemEnvironment();
        penv.insert(QStringLiteral("SSHPASS"), password);
        FSsh.setProcessEnvironment(penv);
        FSsh.start(QStringLiteral("sshpass"),
                   {QStringLiteral("-e"), QStringLiteral("ssh"), QStringLiteral("-N"),
                    QStringLiteral("-L"),
                    QStringLiteral("%1:127.0.0.1:%2").arg(FLocalPort).arg(remotePort),
                    QStringLiteral("-o"), QStringLiteral("UserKnownHostsFile=") + known,
                    QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=yes"),
                    QStringLiteral("-o"), QStringLiteral("Compression=yes"), QStringLiteral("-o"),
                    QStringLiteral("PubkeyAuthentication=no"), QStringLiteral("-p"),
                    QString::number(sshPort), user + QStringLiteral("@127.0.0.1")});
        FUp = FSsh.waitForStarted(5000) && WaitForPort(FLocalPort, 10000);
    }
    ~TOpenSshForward() {
        FSsh.terminate();
        FSsh.waitForFinished(5000);
    }
    TOpenSshForward(const TOpenSshForward&) = delete;
    TOpenSshForward& operator=(const TOpenSshForward&) = delete;

    // True when the forward listens on LocalPort().
    bool Up() const { return FUp; }
    uint16_t LocalPort() const { return FLocalPort; }
    QByteArray ErrorOutput() { return FSsh.readAllStandardError(); }

private:
    QTemporaryDir FTmp;
    QProcess FSsh;
    uint16_t FLocalPort = 0;
    bool FUp = false;
};

// OpenSSH's sshd on a free loopback port with a host key of its own,
// password logins for one account of the machine, forwarding and
// compression on. The account ("tvbench", no shell, no home) is made with a
// random password when it is missing and removed again when this goes. Needs
// root; Up() tells whether the server listens.
class TOpenSshServer {
public:
    TOpenSshServer() {
        if (::geteuid() != 0) {
            FError = "sshd needs root here (system accounts and privilege separation)";
            return;
        }
        FUser = QStringLiteral("tvbench");
        FPassword = QStringLiteral("Tv%1!b").arg(QRandomGeneratorValue());
        if (QProcess::execute(QStringLiteral("id"), {QStringLiteral("-u"), FUser}) != 0) {
            if (QProcess::execute(QStringLiteral("useradd"),
                                  {QStringLiteral("--system"), QStringLiteral("--no-create-home"),
                                   QStringLiteral("--shell"), QStringLiteral("/usr/sbin/nologin"),
                                   FUser}) != 0) {
                FError = "useradd failed";
                return;
            }
            FMadeUser = true;
        }
        QProcess chpasswd;
        chpasswd.start(QStringLiteral("chpasswd"), {});
        chpasswd.waitForStarted(5000);
        chpasswd.write((FUser + QLatin1Char(':') + FPassword + QLatin1Char('\n')).toUtf8());
        chpasswd.closeWriteChannel();
        if (!chpasswd.waitForFinished(10000) || chpasswd.exitCode() != 0) {
            FError = "chpasswd failed";
            return;
        }
        const QString key = FTmp.filePath(QStringLiteral("host_ed25519"));
        if (QProcess::execute(QStringLiteral("ssh-keygen"),
                              {QStringLiteral("-q"), QStringLiteral("-t"),
                               QStringLiteral("ed25519"), QStringLiteral("-N"), QString(),
                               QStringLiteral("-f"), key}) != 0) {
            FError = "ssh-keygen failed";
            return;
        }
        FHostKeyPub = key + QStringLiteral(".pub");
        FPort = FreePort();
        const QString config = FTmp.filePath(QStringLiteral("sshd_config"));
        {
            QFile file(config);
            if (!file.open(QIODevice::WriteOnly))
                return;
            file.write(QStringLiteral("Port %1\n"
                                      "ListenAddress 127.0.0.1\n"
                                      "HostKey %2\n"
                                      "PidFile %3\n"
                                      "PasswordAuthentication yes\n"
                                      "KbdInteractiveAuthentication no\n"
                                      "PubkeyAuthentication no\n"
                                      "UsePAM no\n"
                                      "PermitRootLogin no\n"
                                      "AllowUsers %4\n"
                                      "AllowTcpForwarding yes\n"
                                      "Compression yes\n"
                                      "StrictModes no\n"
                                      "UseDNS no\n")
                           .arg(FPort)
                           .arg(key, FTmp.filePath(QStringLiteral("sshd.pid")), FUser)
                           .toUtf8());
        }
        QDir().mkpath(QStringLiteral("/run/sshd"));
        FServer.setProcessChannelMode(QProcess::MergedChannels);
        FServer.start(QStringLiteral("/usr/sbin/sshd"),
                      {QStringLiteral("-D"), QStringLiteral("-e"), QStringLiteral("-f"), config});
        FUp = FServer.waitForStarted(5000) && WaitForPort(FPort, 10000);
        if (!FUp)
            FError = "sshd did not start: " + FServer.readAll();
    }
    ~TOpenSshServer() {
        if (FServer.state() != QProcess::NotRunning) {
            FServer.terminate();
            FServer.waitForFinished(5000);
        }
        // The server's connection processes end shortly after it; until
        // then the account is still in use.
        QElapsedTimer timer;
        timer.start();
        while (FMadeUser && QProcess::execute(QStringLiteral("userdel"), {FUser}) != 0 &&
               timer.elapsed() < 10000)
            usleep(100 * 1000);
    }
    TOpenSshServer(const TOpenSshServer&) = delete;
    TOpenSshServer& operator=(const TOpenSshServer&) = delete;

    bool Up() const { return FUp; }
    const QByteArray& Error() const { return FError; }
    uint16_t Port() const { return FPort; }
    const QString& HostKeyPub() const { return FHostKeyPub; }
    const QString& User() const { return FUser; }
    const QString& Password() const { return FPassword; }

private:
    static quint32 QRandomGeneratorValue() { return QRandomGenerator::system()->generate(); }

    QTemporaryDir FTmp;
    QProcess FServer;
    QString FUser;
    QString FPassword;
    QString FHostKeyPub;
    QByteArray FError;
    uint16_t FPort = 0;
    bool FMadeUser = false;
    bool FUp = false;
};

} // namespace bench
