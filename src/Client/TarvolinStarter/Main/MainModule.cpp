#include "Client/TarvolinStarter/Main/MainModule.h"

#include "Client/Common/DataSnap/DataSnapClientModule.h"
#include "Client/TarvolinStarter/Error/TicketSender.h"
#include "Client/TarvolinStarter/Main/StarterWindow.h"
#include "Common/Config/Config.h"
#include "Common/Debug/Debugger.h"
#include "Common/Environments/Environments.h"
#include "Common/Error/CustomException.h"
#include "Common/Error/ExImgInfo.h"
#include "Common/Files/FileUtils.h"
#include "Common/Packages/PackageDeployer.h"
#include "Common/Rights/Rights.h"
#include "Common/Session/Sessions.h"
#include "Platform/Pipe/PeerProcess.h"
#include "Platform/Pipe/PipeServer.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QIODevice>
#include <QProcess>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

std::unique_ptr<TMainModule> MainModule;

namespace {

QString Tr(const char* text) {
    return QCoreApplication::translate("TMainModule", text);
}

// Runs an action's work; what it raises goes to the central handler.
template <class F> void Guarded(TMainDataModuleBase& module, F work) {
    try {
        work();
    } catch (...) {
        module.HandleCurrentException();
    }
}

const QString kClientPkg = QStringLiteral("Tarvolin");
const QString kHelpPkg = QStringLiteral("TarvolinHelp");
const QString kAdminPkg = QStringLiteral("TarvolinAdmin");
// The executables of the client and the administration tool.
const QString kClientFile = QStringLiteral("Tarvolin");
const QString kAdminFile = QStringLiteral("TarvolinAdmin");
// The right that entitles to the administration tool.
constexpr int AdminToolRight = 75;

} // namespace

TMainModule::TMainModule(const TPathHelper& folders, QObject* owner)
    : TMainDataModuleBase(folders, owner) {
    // Actions take their images from the shared big image list (by index).
    auto action = [this](const char* name, const char* caption, int image = -1) {
        auto* a = new QAction(Tr(caption), this);
        a->setObjectName(QLatin1String(name));
        a->setProperty("ImageIndex", image);
        return a;
    };
    // Logged in, the login action starts a client as another user.
    ActionConnect->setText(Tr("Tarvolin kliens indítása másik felhasználóval"));
    ActionConnect->setProperty("ImageIndex", 14);
    disconnect(ActionConnect, &QAction::triggered, this, nullptr);
    ActionStartTarvolin = action("ActionStartTarvolin", "Új Tarvolin kliens indítása", 14);
    ActionNetworkSetup = action("ActionNetworkSetup", "Hálózati tulajdonságok", 20);
    ActionTicketInfo = action("ActionTicketInfo", "Hibajegyek", 18);
    ActionSystemInfo = action("ActionSystemInfo", "Rendszerinformáció", 17);
    ActionDebugView = action("ActionDebugView", "Futási állapot");
    ActionShowMain = action("ActionShowMain", "Indítópult mutatása");
    ActionOpenLocalFolder = action("ActionOpenLocalFolder", "Helyi mappa megnyitása", 9);
    ActionStartAdmin = action("ActionStartAdmin", "Rendszerfelügyelet futtatása", 19);
    ActionExit = action("ExitMenu", "Kilépés");
    FTrayMenuActions = {ActionStartTarvolin,
                        ActionShowMain,
                        nullptr,
                        ActionOpenLocalFolder,
                        nullptr,
                        ActionNetworkSetup,
                        ActionSystemInfo,
                        ActionTicketInfo,
                        nullptr,
                        ActionExit};
    FDisplays.OpenFolder = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    FTicketClock.start();
    FTicketBoundTimer = new QTimer(this);
    FTicketBoundTimer->setSingleShot(true);
    connect(FTicketBoundTimer, &QTimer::timeout, this, [this] { TicketBoundTimeout(); });

    connect(ActionConnect, &QAction::triggered, this, [this] {
        Guarded(*this, [this] {
            if (ConnectWithRetry(false))
                StartClient();
        });
    });
    // Starting a client needs a login first.
    connect(ActionStartTarvolin, &QAction::triggered, this, [this] {
        Guarded(*this, [this] {
            if (Connected())
                StartClient();
            else
                ActionConnect->trigger();
        });
    });
    connect(ActionShowMain, &QAction::triggered, this, [this] {
        if (FStarterWindow != nullptr)
            FStarterWindow->ShowMain();
    });
    connect(ActionOpenLocalFolder, &QAction::triggered, this,
            [this] { Guarded(*this, [this] { OpenLocalFolderExecute(); }); });
    connect(ActionStartAdmin, &QAction::triggered, this,
            [this] { Guarded(*this, [this] { StartAdminExecute(); }); });
    connect(ActionNetworkSetup, &QAction::triggered, this, [this] {
        Guarded(*this, [this] {
            if (FDisplays.NetworkSetup)
                FDisplays.NetworkSetup(*Environments);
        });
    });
    connect(ActionSystemInfo, &QAction::triggered, this, [this] {
        Guarded(*this, [this] {
            if (FDisplays.SystemInfo)
                FDisplays.SystemInfo();
        });
    });
    connect(ActionDebugView, &QAction::triggered, this, [this] {
        Guarded(*this, [this] {
            if (FDisplays.DebugView)
                FDisplays.DebugView();
        });
    });
    connect(ActionExit, &QAction::triggered, this, [this] { ExitExecute(); });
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
    // The catalogue tells whether an administration tool is at hand.
    try {
        PackageManager->Load();
    } catch (const std::exception& e) {
        ShowException(e);
    }
    UpdateStartAdmin();
    // The sender uploads only while logged in and not in the middle of a disconnect.
    FTicketServer = std::make_unique<TDataSnapTicketServer>(
        *DataSnapModule(), [this] { return Connected() && !IsDisconnecting(); });
    FTicketSender = std::make_unique<TTicketSender>(*FTicketServer, Folders());
}

TMainModule::~TMainModule() {
    // Clients that outlive the module report to nobody.
    for (const auto& process : Debugger())
        if (FClients.contains(process.get()))
            process->CloseHandlers();
    // The sender ends first (a running pass is finished); no request is
    // answered during the tear-down; then the connections go.
    FTicketSender.reset();
    FTicketServer.reset();
    // The window is gone or going: the tear-down tells it nothing.
    FStarterWindow = nullptr;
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

// ---- connection lifecycle

bool TMainModule::Connect(bool forceReLoading) {
    const bool result = TMainDataModuleBase::Connect(forceReLoading);
    // Logged in, starting a client as another user stays available.
    ActionConnect->setEnabled(true);
    UpdateStartAdmin();
    if (FStarterWindow != nullptr)
        FStarterWindow->RefreshUI();
    return result;
}

void TMainModule::Disconnect() {
    TMainDataModuleBase::Disconnect();
    ActionConnect->setEnabled(true);
    if (FStarterWindow != nullptr)
        FStarterWindow->RefreshUI();
}

void TMainModule::LoadSettings() {
    TMainDataModuleBase::LoadSettings();
    if (FStarterWindow != nullptr)
        FStarterWindow->RefreshUI();
}

void TMainModule::SaveSettings() {
    TMainDataModuleBase::SaveSettings();
    if (FStarterWindow != nullptr)
        FStarterWindow->RefreshUI();
}

void TMainModule::SetDisplays(TStarterDisplays displays) {
    auto openFolder = std::move(FDisplays.OpenFolder);
    FDisplays = std::move(displays);
    if (!FDisplays.OpenFolder)
        FDisplays.OpenFolder = std::move(openFolder);
}

void TMainModule::UpdateStartAdmin() {
    ActionStartAdmin->setEnabled(!PackageManager->FindByName(kAdminPkg).isEmpty());
}

// ---- update tasks

void TMainModule::AddUpdateTasks(TTasks& tasks) {
    // The inherited tasks include the starter's own update ("A program
    // frissítése.", UpdateSelf).
    TMainDataModuleBase::AddUpdateTasks(tasks);
    ISubProgress* owner = SubProgressOf(tasks);
    tasks.AddNew<TStartupTask>(owner, Tr("Az Tarvolin kliens frissítése."),
                               [this] { UpdateClient(); });
    tasks.AddNew<TStartupTask>(owner, Tr("Az Tarvolin súgó frissítése."), [this] { UpdateHelp(); });
}

void TMainModule::AddConnectTasks(TTasks& tasks) {
    TMainDataModuleBase::AddConnectTasks(tasks);
    tasks.AddNew<TStartupTask>(SubProgressOf(tasks), Tr("Rendszerfelügyelet frissítése."),
                               [this] { UpdateAdminTool(); });
}

void TMainModule::UpdateClient() {
    TV_ASSERT(Sessions->Current() != nullptr);
    PackageManager->UpdateClientPackage(
        TClientPackageManager::ServerSpecificPkgName(kClientPkg, *SessionEnvironment()));
}

void TMainModule::UpdateHelp() {
    // Without the help the client still works: the failure is told, the
    // login goes on.
    try {
        TV_ASSERT(Sessions->Current() != nullptr);
        PackageManager->UpdateClientPackage(
            TClientPackageManager::ServerSpecificPkgName(kHelpPkg, *SessionEnvironment()));
    } catch (const std::exception& e) {
        ShowException(
            e, Tr("A sugú telepítése nem sikerült"),
            Tr("A súgó telepítése nem sikerült, ezért a programban a súgó nem lesz elérhető."),
            Tr("A súgó telepítése közben %s hiba történt, a súgót nem sikerült feltelepíteni. Az "
               "Tarvolin kliensből nem lesz elérhető a súgó. Az Indítópult a küvetkező "
               "indításkor ismét meg fogja próbálni a súgót telepíteni."));
    }
}

void TMainModule::UpdateAdminTool() {
    if (Rights()[AdminToolRight].HasAny())
        PackageManager->UpdateClientPackage(kAdminPkg);
}

// ---- clients

QString TMainModule::ClientFileName(const QString& downloadedFiles, const QString& sshAddress,
                                    const QString& schema) {
    // Each server address and schema has a folder of its own directly under
    // the downloaded files.
    for (const QString& part : {sshAddress, schema})
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..") ||
            part.contains(u'/') || part.contains(u'\\') || part.contains(QChar(u'\0')))
            throw EArgumentException(QStringLiteral("Invalid characters in path"));
    return CombinePath(CombinePath(CombinePath(downloadedFiles, sshAddress), schema), kClientFile);
}

void TMainModule::StartClient() {
    if (FStarterWindow != nullptr)
        FStarterWindow->AddSystemLog(Tr("Tarvolin indítása"));
    TSession* session = Sessions->Current();
    TV_ASSERT(session != nullptr && Connected());
    TEnvironment* env = SessionEnvironment();
    TV_ASSERT(env != nullptr);
    const QString fileName = ClientFileName(Folders().GetPath(TPathHelper::piDownloadedFiles),
                                            env->SSHAddress(), env->DBSchema());
    TDebuggedProcess* process = Debugger().DebugProcess(fileName, false);
    process->OnException = [this](TDebuggedProcess* sender, TDebugExInfo& info) {
        HandleClientException(sender, info);
    };
    process->OnExitProcess = [this](TDebuggedProcess* sender, TDebugProcessInfo&) {
        ClientExited(sender);
    };
    // The exceptions the handler ignores cost the client no call stack.
    process->IgnoresException = &TMainModule::IsIgnoredClientException;
    FClients.append(process);
    if (FStarterWindow != nullptr)
        FStarterWindow->TarvolinStarted(process, session->UserName(), env->Description());
    process->Start();
}

bool TMainModule::IsIgnoredClientException(const QString& className, const QString& message) {
    // Network failures, user errors, aborts, locked files and automation
    // errors are no faults of the client.
    static const QStringList always = {
        QStringLiteral("ESocketError"),    QStringLiteral("EIdSocketError"),
        QStringLiteral("SocketException"), QStringLiteral("EIdConnClosedGracefully"),
        QStringLiteral("EAbort"),          QStringLiteral("EExternalException"),
        QStringLiteral("EUser"),           QStringLiteral("EFileLocked"),
        QStringLiteral("EOleException"),   QStringLiteral("EOleSysError"),
        QStringLiteral("EOleError")};
    if (always.contains(className))
        return true;
    if (className == QLatin1String("EOraError"))
        return IsOracleNetworkError(message);
    if (className == QLatin1String("EScError"))
        return message.contains(QLatin1String("Authentication failed"), Qt::CaseInsensitive);
    return false;
}

void TMainModule::HandleClientException(TDebuggedProcess* process, TExceptionInfo& info) {
    // The supervision goes on whatever happens here.
    Guarded(*this, [&] {
        if (!info.IsExternal() ||
            IsIgnoredClientException(info.OrigClassName(), info.OrigMessage()))
            return;
        const TTicketBound::TVerdict verdict =
            FTicketBound.Admit(process, info, FTicketClock.elapsed());
        ScheduleTicketBound();
        if (verdict != TTicketBound::bvWrite)
            return;
        if (FStarterWindow != nullptr)
            FStarterWindow->AddSystemLog(Format(Tr("Tarvolin \"%s\" (%s) hiba mentése"),
                                                {info.OrigMessage(), info.OrigClassName()}));
        // The client still waits: the picture shows it at its error.
        if (auto* withImage = dynamic_cast<TExImgInfo*>(&info); withImage && process) {
            QImage image;
            process->TakeScreenShot(image);
            withImage->SetImage(image);
        }
        FTicketSender->CreateNewTicketFile(info);
    });
}

void TMainModule::SetTicketBound(const TTicketBound::TSettings& settings) {
    FTicketBound = TTicketBound(settings);
    FTicketBoundTimer->stop();
}

void TMainModule::TellHeldBack(const QList<TTicketBound::TSummary>& summaries) {
    if (FStarterWindow == nullptr)
        return;
    for (const TTicketBound::TSummary& summary : summaries) {
        if (summary.Kind == TTicketBound::TSummary::skRepeats)
            FStarterWindow->AddSystemLog(
                Format(Tr("Tarvolin \"%s\" (%s) hiba további %d alkalommal ismétlődött, "
                          "ezekről nem készült hibajegy"),
                       {summary.Message, summary.ClassName, summary.Count}));
        else
            FStarterWindow->AddSystemLog(
                Format(Tr("Tarvolin: további %d hibáról nem készült hibajegy (legfeljebb %d "
                          "hibajegy percenként)"),
                       {summary.Count, FTicketBound.Settings().MaxPerMinute}));
    }
}

void TMainModule::TicketBoundTimeout() {
    TellHeldBack(FTicketBound.TakeClosed(FTicketClock.elapsed()));
    ScheduleTicketBound();
}

void TMainModule::ScheduleTicketBound() {
    const qint64 next = FTicketBound.NextClose();
    if (next < 0) {
        FTicketBoundTimer->stop();
        return;
    }
    const qint64 wait = std::max<qint64>(0, next - FTicketClock.elapsed());
    // Rounded up: the timer never fires before the window has closed.
    const int interval = static_cast<int>(std::min<qint64>(wait + 1, 60000 + 1));
    if (!FTicketBoundTimer->isActive() || FTicketBoundTimer->remainingTime() > interval)
        FTicketBoundTimer->start(interval);
}

void TMainModule::ClientExited(TDebuggedProcess* process) {
    // What its last windows held back comes before its end.
    TellHeldBack(FTicketBound.TakeClient(process));
    ScheduleTicketBound();
    if (FStarterWindow != nullptr) {
        FStarterWindow->AddSystemLog(Tr("Tarvolin kilépett"));
        FStarterWindow->ProcessExited(process);
    }
    if (ExitAfterLastProcessExit() && !ClientsActive())
        TerminateApplication();
}

bool TMainModule::SendTicketsBeforeExit(const std::function<void()>& waiting) {
    if (!FTicketSender || FTicketSender->SendBeforeExit(FinalUploadBound, waiting))
        return true;
    // The application server did not answer within the bound: the
    // disconnect that follows does not wait for it either (its farewell
    // calls are a courtesy; the server forgets idle sessions by itself).
    DataSnapModule()->SrvConn().Abort();
    return false;
}

void TMainModule::DisconnectBeforeExit() {
    TDSConnection& connection = DataSnapModule()->SrvConn();
    std::mutex lock;
    std::condition_variable_any wake;
    // Ends, and is waited for, as soon as the disconnect has returned.
    std::jthread watchdog([&](const std::stop_token& stop) {
        std::unique_lock guard(lock);
        const auto waitFor = [&](std::chrono::milliseconds time) {
            wake.wait_for(guard, stop, time, [] { return false; });
            return !stop.stop_requested();
        };
        if (!waitFor(FinalUploadBound))
            return;
        // An exchange that was only about to begin is caught by the next
        // call.
        do
            connection.Abort();
        while (waitFor(std::chrono::milliseconds(20)));
    });
    Disconnect();
}

bool TMainModule::ClientsActive() const {
    return Debugger().IsActive();
}

// ---- other actions

void TMainModule::ExitExecute() {
    // The starter stays while it supervises a client.
    if (!ClientsActive())
        TerminateApplication();
}

void TMainModule::StartAdminExecute() {
    if (PackageManager->FindByName(kAdminPkg).isEmpty())
        return;
    const TPackage* package = PackageManager->FindLatestByName(kAdminPkg);
    for (const TPackageFile* file : package->Files()) {
        if (file->FileName() != kAdminFile)
            continue;
        const QString path = file->Path();
        // The tool runs on its own, not under the debugger.
        if (!QProcess::startDetached(path, {}, QFileInfo(path).absolutePath()))
            throw ECustom(Tr("A rendszerfelügyelet nem indítható."),
                          Format(Tr("A rendszerfelügyeleti program (%s) nem indítható el."),
                                 {QDir::toNativeSeparators(path)}));
        return;
    }
}

void TMainModule::OpenLocalFolderExecute() {
    const QString folder = Folders().GetPath(TPathHelper::piLocalAppData);
    if (!QDir(folder).exists() || !FDisplays.OpenFolder)
        return;
    // The desktop opens folders with a program of its own; a machine without
    // one is told so.
    if (!FDisplays.OpenFolder(QUrl::fromLocalFile(folder)))
        throw ECustom(Tr("A helyi mappa nem nyitható meg."),
                      Format(Tr("A helyi mappát (%s) nem sikerült megnyitni, mert a gépen nincs "
                                "olyan program telepítve, amely mappákat meg tud nyitni. "
                                "Telepítsen egy fájlkezelőt, vagy nyissa meg a mappát kézzel."),
                             {QDir::toNativeSeparators(folder)}));
}
