/*
 * Owns one SSH client and two forwarding channels that share it by reference. The channels work
 * through the client created in the constructor. DoConnect sets the credentials and the host,
 * connects, fetches the session identity, opens both tunnels when the environment asks for them,
 * and only then stores the identity. DoDisconnect closes the channels before the client, and each
 * step runs even when an earlier one failed. Connected and the tunnel-port getters report the
 * tunnels only while they are in use.
 */
#include "Client/Common/SSH/SSHClientModule.h"

#include "Common/Error/CustomException.h"
#include "Platform/Runtime/Finally.h"

void TSshForwardChannel::Connect() {
    // OpenForward gives back the local port it listens on, which is also the port chosen by the
    // system when the source port is 0.
    FListenPort = FClient.OpenForward(FSourcePort, FDestHost, FDestPort);
}

void TSshForwardChannel::Disconnect() {
    // A listen port of 0 means nothing was opened, so there is nothing to close.
    if (FListenPort != 0)
        FClient.CloseForward(FListenPort);
    FListenPort = 0;
}

bool TSshForwardChannel::Connected() const {
    // A stored port is not enough: the client must still be connected and still forward that port.
    return FListenPort != 0 && FClient.Connected() && FClient.IsForwarding(FListenPort);
}

// The members are set up in the order they are declared, so FSSHClient exists before the channels
// bind to it.
TSSHClientModule::TSSHClientModule(QObject* owner)
    : TClientModule(owner), FSSHClient(std::make_unique<TSshClient>()),
      FSSHOraChannel(std::make_unique<TSshForwardChannel>(*FSSHClient)),
      FSSHDataSnapChannel(std::make_unique<TSshForwardChannel>(*FSSHClient)) {
    FSSHClient->SetTimeout(60);
    FSSHClient->SetKeepAliveInterval(60);
    FSSHClient->SetChannelTimeout(15);
    // One data packet in four is followed by an ignore message.
    FSSHClient->SetMsgIgnoreRate(25);
    // Adapts the out-parameter form of the check to the callback's return value.
    FSSHClient->OnServerKeyValidate = [this](const QByteArray& key) {
        bool accept = false;
        SSHClientServerKeyValidate(key, accept);
        return accept;
    };
}

TSSHClientModule::~TSSHClientModule() {
    Destroying();
}

void TSSHClientModule::SSHClientServerKeyValidate(const QByteArray& newServerKey, bool& accept) {
    const QString name = QString::fromLatin1(TrustedKeyName);
    // The trusted key is looked up by its fixed name in the module's own virtual key storage.
    TSshKey* key = FVirtualStorage.FindKey(name);
    if (key == nullptr) {
        key = FVirtualStorage.AddKey(name);
        // A key that cannot be loaded is not kept half made.
        TUndoOnError forget([this] { FVirtualStorage.Clear(); });
        TSSHUtils::LoadKeyFromResource(key);
    }
    // Any other key, or an error while loading, leaves the server rejected.
    accept = key->Equals(newServerKey);
}

bool TSSHClientModule::Connected() const {
    return FSSHClient->Connected() &&
           (!FUseSSHTunnels || (FSSHOraChannel->Connected() && FSSHDataSnapChannel->Connected()));
}

uint16_t TSSHClientModule::OracleTunnelPort() const {
    // The result is 0 when tunnels are off, and ListenPort itself is 0 while the channel is down.
    return FUseSSHTunnels ? FSSHOraChannel->ListenPort() : 0;
}

uint16_t TSSHClientModule::DataSnapTunnelPort() const {
    return FUseSSHTunnels ? FSSHDataSnapChannel->ListenPort() : 0;
}

QString TSSHClientModule::RequestSessionId(uint16_t sshPort) {
    const QString request = QStringLiteral("RequestSessionId");
    // The request is sent as the string's raw UTF-16 code units: 16 characters make 32 bytes, in
    // the host's byte order.
    const QByteArray bytes(reinterpret_cast<const char*>(request.utf16()), request.size() * 2);
    const QByteArray answer =
        FSSHClient->Exchange(QStringLiteral("localhost"), sshPort, bytes, 76, 15000);
    return DecodeSessionId(answer);
}

QString TSSHClientModule::DecodeSessionId(const QByteArray& answer) {
    // One character per byte pair, so an odd trailing byte is left out: 7 bytes give 3 characters.
    QString text(answer.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        text[i] = QChar(char16_t(uchar(answer[2 * i]) | (uchar(answer[2 * i + 1]) << 8)));
    return text;
}

void TSSHClientModule::DoConnect(const QString& user, const QString& password,
                                 const TEnvironment& env) {
    FSSHClient->SetUser(user);
    FSSHClient->SetPassword(password);
    FSSHClient->SetHost(env.SSHAddress());
    FSSHClient->SetPort(env.SSHPort());
    try {
        FSSHClient->Connect();
    } catch (const ESshError& e) {
        // Only the client's authentication-failure text becomes EAuthFailed; every other SSH error
        // is rethrown unchanged.
        if (e.Message() == TSshClient::AuthFailedText)
            throw EAuthFailed(QStringLiteral("A bejelentkezés sikertelen."), e.Message());
        throw;
    }
    // The identity of the last successful connect stays until this one
    // has succeeded as a whole.
    const QString sessionId = RequestSessionId(env.SSHPort());
    FUseSSHTunnels = env.UseSSHTunnels();
    if (FUseSSHTunnels) {
        // With the fixed flag, the local port equals the database port; otherwise 0 lets the
        // system pick a free one.
        FSSHOraChannel->SetSourcePort(FixedOracleTunnelPort ? env.DBPort() : 0);
        FSSHOraChannel->SetDestPort(env.DBPort());
        FSSHOraChannel->SetDestHost(env.DBAddress());
        FSSHOraChannel->Connect();
        FSSHDataSnapChannel->SetSourcePort(FixedDataSnapTunnelPort ? env.DataSnapPort() : 0);
        FSSHDataSnapChannel->SetDestPort(env.DataSnapPort());
        FSSHDataSnapChannel->SetDestHost(env.DataSnapAddress());
        FSSHDataSnapChannel->Connect();
    }
    FSessionId = sessionId;
}

void TSSHClientModule::DoDisconnect() {
    // Every step runs; errors of the SSH library are of no interest here,
    // any other is shown.
    auto step = [](const std::function<void()>& work) {
        try {
            work();
        } catch (const ESshError&) {
        } catch (...) {
            ShowCurrentException(QStringLiteral("Hiba történt"));
        }
    };
    // The channels close their forwards through the client, so they are closed before the client
    // disconnects.
    step([this] { FSSHOraChannel->Disconnect(); });
    step([this] { FSSHDataSnapChannel->Disconnect(); });
    step([this] { FSSHClient->Disconnect(); });
}

// Only the progress caption is added; the connect itself runs through the module's DoConnect.
TSSHConnectTask::TSSHConnectTask(TSSHClientModule* module, const QString& userName,
                                 const QString& password, const TEnvironment* env)
    : TModuleConnectTask(module, QStringLiteral("Biztonságos kapcsolat kiépítése."), userName,
                         password, env) {}
