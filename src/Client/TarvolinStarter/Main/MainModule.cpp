#include "Client/TarvolinStarter/Main/MainModule.h"

#include "Client/TarvolinStarter/Error/TicketSender.h"
#include "Common/Debug/Debugger.h"
#include "Common/Error/CustomException.h"
#include "Common/Session/Sessions.h"
#include "Platform/Pipe/PeerProcess.h"
#include "Platform/Pipe/PipeServer.h"

#include <QCoreApplication>
#include <QIODevice>

std::unique_ptr<TMainModule> MainModule;

TMainModule::TMainModule(QObject* owner) : TMainDataModuleBase(owner) {
    // Actions take their images from the shared big image list (by index).
    auto action = [this](const char* name, const char* caption, int image = -1) {
        auto* a = new QAction(QCoreApplication::translate("TMainModule", caption), this);
        a->setObjectName(QLatin1String(name));
        a->setProperty("ImageIndex", image);
        return a;
    };
    ActionStartTarvolin = action("ActionStartTarvolin", "Új Tarvolin kliens indítása", 14);
    ActionShowMain = action("ActionShowMain", "Indítópult mutatása");
    ActionTicketInfo = action("ActionTicketInfo", "Hibajegyek");
    ActionExit = action("ExitMenu", "Kilépés");
    // Starting a client needs a login first.
    connect(ActionStartTarvolin, &QAction::triggered, this, [this] {
        if (!Connected())
            ActionConnect->trigger();
    });
    connect(ActionExit, &QAction::triggered, this, [] { QCoreApplication::quit(); });
    CredentialPipeServer = new TPipeServer(this);
    CredentialPipeServer->setObjectName(QStringLiteral("CredentialPipeServer"));
    CredentialPipeServer->SetPipeName(QStringLiteral("TARVOLIN"));
    CredentialPipeServer->OnPipeMessage = [this](TPipeServer* sender, uint32_t pipe,
                                                 QIODevice& stream) {
        try {
            CredentialPipeServerPipeMessage(sender, pipe, stream);
        } catch (...) {
            HandleCurrentException();
        }
    };
    Loaded();
    // The settings are read; the clients may ask from now on. A pipe that
    // cannot be opened is reported, and the starter goes on without it (its
    // clients then ask the user themselves).
    try {
        CredentialPipeServer->SetActive(true);
    } catch (const std::exception& e) {
        ShowException(e);
    }
    // The sender uploads only while logged in and not in the middle of a disconnect.
    FTicketServer = std::make_unique<TDataSnapTicketServer>(
        *DataSnapModule(), [this] { return Connected() && !IsDisconnecting(); });
    FTicketSender = std::make_unique<TTicketSender>(*FTicketServer);
}

TMainModule::~TMainModule() {
    // The sender ends first (a running pass is finished); no request is
    // answered during the tear-down; then the connections go.
    FTicketSender.reset();
    FTicketServer.reset();
    CredentialPipeServer->SetActive(false);
    try {
        Disconnect();
    } catch (...) {
        // Disconnect shows its own failures; nothing may escape a destructor.
    }
}

const TPersistClass& TMainModule::StaticClass() {
    using S = TMainModule;
    static const TPersistClass& cls =
        TClassBuilder<S>(QStringLiteral("TMainModule"), &TMainDataModuleBase::StaticClass())
            .Mark(PersistVersion{QStringLiteral("1.0")})
            .Property(QStringLiteral("ShowExitedProcesses"), &S::ShowExitedProcesses,
                      &S::SetShowExitedProcesses, PersistMember{})
            .Property(QStringLiteral("ExitAfterLastProcessExit"), &S::ExitAfterLastProcessExit,
                      &S::SetExitAfterLastProcessExit, PersistMember{})
            .Property(QStringLiteral("AutoStartTarvolin"), &S::AutoStartTarvolin,
                      &S::SetAutoStartTarvolin, PersistMember{})
            .Register();
    return cls;
}

void TMainModule::SetDefaults() {
    TMainDataModuleBase::SetDefaults();
    SetShowExitedProcesses(false);
    SetExitAfterLastProcessExit(true);
    SetAutoStartTarvolin(true);
}

// A changed setting is saved at once (not while the file is being read).
void TMainModule::ChangeSetting(bool& field, bool value) {
    if (field == value)
        return;
    field = value;
    Save();
    emit SettingsChanged();
}

void TMainModule::SetAutoStartTarvolin(bool value) {
    ChangeSetting(FAutoStartTarvolin, value);
}

void TMainModule::SetShowExitedProcesses(bool value) {
    ChangeSetting(FShowExitedProcesses, value);
}

void TMainModule::SetExitAfterLastProcessExit(bool value) {
    ChangeSetting(FExitAfterLastProcessExit, value);
}

QByteArray TMainModule::PipeReply(const QList<std::pair<QString, QString>>& lines) {
    QString text;
    for (const auto& [name, value] : lines)
        if (!value.isEmpty())
            text += name + QLatin1Char('=') + value + QStringLiteral("\r\n");
    QByteArray bytes(text.size() * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text.at(i).unicode();
        bytes[2 * i] = static_cast<char>(unit & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(unit >> 8);
    }
    return bytes;
}

QList<pid_t> TMainModule::SupervisedProcessIds() const {
    QList<pid_t> ids;
    for (const auto& process : Debugger())
        if (process->IsRunning() && process->Id() != 0)
            ids.append(static_cast<pid_t>(process->Id()));
    return ids;
}

bool TMainModule::IsSupervisedPeer(const TPipePeer& peer) const {
    return IsProcessOrDescendantOf(peer.Pid, SupervisedProcessIds());
}

void TMainModule::CredentialPipeServerPipeMessage(TPipeServer* sender, uint32_t pipe,
                                                  QIODevice& stream) {
    // UTF-16 little-endian; an odd last byte is dropped.
    const QByteArray bytes = stream.readAll();
    QString text(bytes.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        text[i] = QChar(static_cast<char16_t>(static_cast<uchar>(bytes[2 * i]) |
                                              (static_cast<uchar>(bytes[2 * i + 1]) << 8)));
    const bool credentials = text == QLatin1String("RequestCredentials");
    if (!credentials && text != QLatin1String("RequestMasterPassword"))
        return;
    // The passwords go to the clients this starter runs, and to nobody else.
    TPipePeer peer;
    if (!sender->Peer(pipe, peer) || !IsSupervisedPeer(peer))
        return;
    QByteArray reply;
    if (credentials) {
        TSession* current = Sessions->Current();
        if (current == nullptr || !Connected())
            return;
        reply = PipeReply({{QStringLiteral("Environment"), current->EnvName()},
                           {QStringLiteral("UserName"), current->UserName()},
                           {QStringLiteral("Password"), current->Password()}});
    } else {
        reply = PipeReply({{QStringLiteral("Password"), Sessions->MasterPassword()}});
    }
    sender->Write(pipe, reply.constData(), reply.size());
}
