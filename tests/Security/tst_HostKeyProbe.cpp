// ctest-label: unit
// ctest-timeout: 120
// A gateway that shows a host key other than the trusted one is refused
// before the password leaves the program: a stand-in SSH server with the
// foreign key records every password it is offered.

#include "Platform/SSH/SshClient.h"

#include <QFile>
#include <QtTest>

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>

namespace {

// Starts a one-connection libssh server on loopback that always presents the foreign host key and
// records whether a password reaches it. It then points TSshClient at that server with a validator
// that accepts exactly one public key line. In one row the trusted line is a different key, so the
// client must refuse before authenticating and report a host key error. In the other row the
// trusted line matches the server's key, so the server does receive the password, which it always
// denies. Server state crosses threads through atomics, and the test waits for Finished before
// checking what was offered.
QString KeyFile(const char* name) {
    return QStringLiteral(TV_SOURCE_DIR "/refenv/keys/") + QLatin1String(name);
}

// The "type base64" part of a public key file, as the client's validator sees it.
QByteArray KeyLine(const QString& publicKeyFile) {
    QFile file(publicKeyFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Splitting on spaces drops any trailing comment field and leaves the type and base64 text; a
    // missing or malformed file yields an empty line, which the test rejects.
    const QList<QByteArray> parts = file.readAll().trimmed().split(' ');
    return parts.size() >= 2 ? parts[0] + ' ' + parts[1] : QByteArray();
}

// One connection's worth of SSH server, holding the given host key; records
// whether any password reached it.
class TRecordingServer {
public:
    explicit TRecordingServer(const QString& hostKeyFile) {
        FBind.reset(ssh_bind_new());
        const QByteArray key = hostKeyFile.toLocal8Bit();
        int port = 0;
        ssh_bind_options_set(FBind.get(), SSH_BIND_OPTIONS_BINDADDR, "127.0.0.1");
        // Port 0 lets the system pick a free port, which is read back below with getsockname.
        ssh_bind_options_set(FBind.get(), SSH_BIND_OPTIONS_BINDPORT, &port);
        ssh_bind_options_set(FBind.get(), SSH_BIND_OPTIONS_HOSTKEY, key.constData());
        // If listening fails, FPort stays 0 and no thread starts, which the test reports as a
        // server that does not listen.
        if (ssh_bind_listen(FBind.get()) != SSH_OK)
            return;
        sockaddr_in address{};
        socklen_t length = sizeof address;
        if (getsockname(ssh_bind_get_fd(FBind.get()), reinterpret_cast<sockaddr*>(&address),
                        &length) == 0)
            FPort = ntohs(address.sin_port);
        // The thread starts only after FPort is known, so Port() is final once the constructor
        // returns.
        FThread = std::thread([this] { Serve(); });
    }
    ~TRecordingServer() {
        FStop = true;
        if (FThread.joinable())
            FThread.join();
    }
    quint16 Port() const { return FPort; }
    bool PasswordOffered() const { return FPasswordOffered; }
    bool Accepted() const { return FAccepted; }
    bool Finished() const { return FFinished; }

private:
    struct TBindFree {
        void operator()(ssh_bind bind) const { ssh_bind_free(bind); }
    };
    struct TSessionFree {
        void operator()(ssh_session session) const { ssh_free(session); }
    };
    struct TEventFree {
        void operator()(ssh_event event) const { ssh_event_free(event); }
    };

    // Every password is denied, so no login ever succeeds; only the fact that one arrived is
    // recorded.
    static int OnPassword(ssh_session, const char*, const char*, void* userdata) {
        static_cast<TRecordingServer*>(userdata)->FPasswordOffered = true;
        return SSH_AUTH_DENIED;
    }

    void Serve() {
        std::unique_ptr<ssh_session_struct, TSessionFree> session(ssh_new());
        if (ssh_bind_accept(FBind.get(), session.get()) == SSH_OK) {
            FAccepted = true;
            ssh_server_callbacks_struct callbacks{};
            callbacks.userdata = this;
            callbacks.auth_password_function = OnPassword;
            ssh_callbacks_init(&callbacks);
            ssh_set_server_callbacks(session.get(), &callbacks);
            ssh_set_auth_methods(session.get(), SSH_AUTH_METHOD_PASSWORD);
            if (ssh_handle_key_exchange(session.get()) == SSH_OK) {
                std::unique_ptr<ssh_event_struct, TEventFree> event(ssh_event_new());
                ssh_event_add_session(event.get(), session.get());
                // The 30-second deadline and the 100 ms poll keep the loop bounded if the client
                // never closes.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                // Until the client hangs up (or gives up after its one try).
                while (!FStop && std::chrono::steady_clock::now() < deadline &&
                       ssh_event_dopoll(event.get(), 100) != SSH_ERROR &&
                       (ssh_get_status(session.get()) & (SSH_CLOSED | SSH_CLOSED_ERROR)) == 0) {
                }
                ssh_event_remove_session(event.get(), session.get());
            }
            ssh_disconnect(session.get());
        }
        // Set on every path, including a failed accept or key exchange, so the test's wait on
        // Finished ends once Serve returns.
        FFinished = true;
    }

    std::unique_ptr<ssh_bind_struct, TBindFree> FBind;
    quint16 FPort = 0;
    std::thread FThread;
    std::atomic<bool> FStop{false};
    std::atomic<bool> FPasswordOffered{false};
    std::atomic<bool> FAccepted{false};
    std::atomic<bool> FFinished{false};
};

} // namespace

class tst_HostKeyProbe : public QObject {
    Q_OBJECT

private slots:
    void passwordGoesOnlyToTheTrustedKey_data() {
        QTest::addColumn<QString>("trustedKey");
        QTest::addColumn<bool>("passwordSent");
        // The server always shows the foreign key. Trusting it shows that the
        // server does see a password when one is sent.
        QTest::newRow("changed host key") << KeyFile("gateway_host_key.pub") << false;
        // Trusting the key the server actually holds lets the client reach authentication.
        QTest::newRow("trusted host key") << KeyFile("foreign_host_key.pub") << true;
    }
    void passwordGoesOnlyToTheTrustedKey() {
        QFETCH(QString, trustedKey);
        QFETCH(bool, passwordSent);
        const QByteArray trusted = KeyLine(trustedKey);
        QVERIFY(!trusted.isEmpty());
        // This is the private key paired with foreign_host_key.pub, so the server always shows the
        // foreign key.
        TRecordingServer server(KeyFile("foreign_host_key"));
        QVERIFY2(server.Port() != 0, "the stand-in server does not listen");

        TSshClient client;
        client.SetHost(QStringLiteral("127.0.0.1"));
        client.SetPort(server.Port());
        client.SetUser(QStringLiteral("tvdemo"));
        client.SetPassword(QStringLiteral("titkos jelszó"));
        client.SetTimeout(20);
        // Captures the expected line by value, so the validator holds its own copy.
        client.OnServerKeyValidate = [trusted](const QByteArray& key) { return key == trusted; };
        QString error;
        try {
            client.Connect();
        } catch (const Exception& e) {
            error = e.Message();
        }
        // Neither row ends connected: a refused key stops before authentication, and the server
        // denies every password.
        QVERIFY(!client.Connected());
        // Closing the client side lets the server's poll loop see the session closed and finish.
        client.Disconnect();
        QTRY_VERIFY_WITH_TIMEOUT(server.Finished(), 30000);
        QVERIFY(server.Accepted());
        QCOMPARE(server.PasswordOffered(), passwordSent);
        // Only the refused-key row has a defined error text to check.
        if (!passwordSent)
            QVERIFY2(error.contains(QStringLiteral("Host key")), qPrintable(error));
    }
};

QTEST_GUILESS_MAIN(tst_HostKeyProbe)
#include "tst_HostKeyProbe.moc"
