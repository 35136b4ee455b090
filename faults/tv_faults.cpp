// The fault campaigns' driver: the production libraries against the running
// reference environment (TV_REFENV_DIR), one campaign per call. Each prints
// one line "ROW|campaign|runs|survived|lost or broken" for scripts/faults,
// with details on standard error.
//
//   tv_faults killsync RUNS          package sync killed at a random moment
//   tv_faults gateway RUNS           gateway killed under a logged-in user
//   tv_faults appserver RUNS         application server killed mid-transfer
//   tv_faults fulldisk DIR           every save on a full disk (DIR: small tmpfs)
//   tv_faults supervised             hostile supervised clients
//   tv_faults users RUNS             two users of the machine, in turn and at
//                                    once, another one planting links first
//   tv_faults linked RUNS            a data folder reached through a link:
//                                    syncs killed, the starter's hand-over
//   tv_faults sync DATA PKG          (child) one sync of PKG into DATA
//   tv_faults usersync HOST PORT USER PASSWORD CONFIG PKG...
//                                    (child) one sync with the user's folders
#include "Client/Common/DataSnap/DataSnapClientModule.h"
#include "Client/Common/Main/MainDataModuleBase.h"
#include "Client/Common/Packages/PackagesClientService.h"
#include "Client/TarvolinStarter/Error/TicketSender.h"
#include "Common/Config/Config.h"
#include "Common/Debug/DebuggedProcess.h"
#include "Common/Debug/Debugger.h"
#include "Common/Environments/Environments.h"
#include "Common/Error/CustomException.h"
#include "Common/Packages/PackageDeployer.h"
#include "Common/Session/Sessions.h"
#include "Platform/DataSnap/DSConnection.h"
#include "Support/ArchiveMaker.h"
#include "Support/ProgramPresenters.h"
#include "Support/RecordingPresenter.h"
#include "Support/RefEnv.h"
#include "Support/RefEnvLogin.h"
#include "Support/ServerPackageSync.h"
#include "Support/TempAppData.h"
#include "Support/TicketFixtures.h"

#include <QAction>
#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <array>
#include <csignal>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

namespace {

// The one package every campaign publishes, syncs and checks; PackageFolder, CheckUserPackage and
// Linked append it with a slash to a download folder.
const QString kPackage = QStringLiteral("Hibateszt");
// A sync child's line telling a step of its install.
constexpr char kStepLine[] = "step ";
// Each generation holds this many files, fajl00.bin to fajl11.bin. Users also expects exactly this
// many links in the planted folder.
constexpr int kPackageFiles = 12;

// Details go to standard error, so standard output carries only the ROW lines and, in a sync
// child, its step lines. RunChildSync and RunAs forward a child's standard error to this
// process's.
void Log(const QString& text) {
    std::fprintf(stderr, "%s\n", qPrintable(text));
}

// The broken reasons are joined with "; ", and "-" stands for none. The flush puts the line into a
// pipe at once instead of leaving it in the stdio buffer until exit.
void Row(const QString& campaign, int runs, int survived, const QStringList& broken) {
    std::printf("ROW|%s|%d|%d|%s\n", qPrintable(campaign), runs, survived,
                broken.isEmpty() ? "-" : qPrintable(broken.join(QStringLiteral("; "))));
    std::fflush(stdout);
}

// Lowercase hex, because toHex writes lowercase. CheckInstalled therefore compares with the
// catalogue's checksums without regard to case.
QString Md5(const QByteArray& data) {
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

// The file is streamed into the hash rather than read whole. A file that cannot be opened gives an
// empty string, which counts as a mismatch against any non-empty checksum.
QString Md5OfFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Md5);
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}

// The content of one file of the campaign package's generation: text that
// 7-Zip cannot shrink much, different in every generation.
QByteArray GenerationFile(int generation, int index, qint64 size) {
    // Deterministic, so GenerationHashes can work out the expected MD5s without reading anything
    // back from the server.
    QByteArray data(size, Qt::Uninitialized);
    // Each pair of generation and index gets its own seed, so generation n and n+1 differ in every
    // file. For example, generation 3 and index 2 give 3*7919 + 2*104729 + 1 = 233216.
    quint32 seed = quint32(generation * 7919 + index * 104729 + 1);
    for (qint64 i = 0; i < size; ++i) {
        // A linear congruential step; each byte is the low byte of state >> 16. From seed 1 the
        // state becomes 1103527590, and >> 16 gives 16838, whose low byte is 198.
        seed = seed * 1103515245u + 12345u;
        data[i] = char(seed >> 16);
    }
    return data;
}

// The index is zero-padded to two digits, so 7 gives fajl07.bin and the names sort in the same
// order as their numbers in a QMap.
QString GenerationFileName(int index) {
    return QStringLiteral("fajl%1.bin").arg(index, 2, 10, QLatin1Char('0'));
}

// File name -> MD5 of a generation.
QMap<QString, QString> GenerationHashes(int generation, qint64 size) {
    // Equality with a FolderHashes result then means the same names with the same contents and no
    // extra files.
    QMap<QString, QString> hashes;
    for (int i = 0; i < kPackageFiles; ++i)
        hashes.insert(GenerationFileName(i), Md5(GenerationFile(generation, i, size)));
    return hashes;
}

// The files are placed under a folder named after the package in a temporary tree and published as
// version "1.0.<generation>", so generation 5 becomes 1.0.5. The temporary folder goes only after
// PublishPackage has returned.
bool Publish(const QString& serverData, int generation, qint64 size) {
    TFileTree files;
    for (int i = 0; i < kPackageFiles; ++i)
        files.insert(kPackage + QLatin1Char('/') + GenerationFileName(i),
                     GenerationFile(generation, i, size));
    QTemporaryDir from;
    WriteTree(from.path(), files);
    return PublishPackage(serverData, kPackage, QStringLiteral("1.0.%1").arg(generation),
                          from.path(), QStringLiteral("hibateszt"));
}

// The program folders with the per-user and temporary folders in DATA.
TPathHelper UseDataFolder(const QString& data) {
    // The parent and the sync child both call this on the same folder, so both read the same
    // per-user, shared and temporary paths. The folder's path is HTML-escaped so that characters
    // such as & or < keep Tarvolin.xml well formed.
    QDir().mkpath(data);
    const QString config = data + QStringLiteral("/Tarvolin.xml");
    WriteWholeFile(config, QStringLiteral("<Tarvolin><Path><LocalAppData>%1/user/</LocalAppData>"
                                          "<AppData>%1/shared/</AppData>"
                                          "<Temp>%1/temp/</Temp></Path></Tarvolin>")
                               .arg(data.toHtmlEscaped())
                               .toUtf8());
    return TPathHelper::FromFile(config);
}

// The folder the checks hash: the download folder the settings give, followed by the package name.
QString PackageFolder(const TPathHelper& folders) {
    return folders.GetPath(TPathHelper::piDownloadedFiles) + kPackage + QLatin1Char('/');
}

// File name -> MD5 of what the package's folder holds.
QMap<QString, QString> FolderHashes(const QString& folder) {
    // Keys are the names ReadTree gives. In the allowed lists of KillSync and Linked, an empty
    // result stands for nothing installed.
    QMap<QString, QString> hashes;
    const TFileTree files = ReadTree(folder);
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        hashes.insert(it.key(), Md5(it.value()));
    return hashes;
}

// The "sync DATA" child. It returns 3 when the reference environment does not load, 1 when the
// sync throws and 0 when it ends normally; RunChildSync hands that code back to the campaign.
int ChildSync(const QString& data) {
    const TPathHelper folders = UseDataFolder(data);
    TRefEnv env;
    if (!env.Load())
        return 3;
    try {
        TServerPackageSync sync(folders, env.Value(QStringLiteral("TV_APPSERVER_HOST")),
                                env.Port(QStringLiteral("TV_APPSERVER_PORT")),
                                env.Value(QStringLiteral("TV_DEMO_USER")),
                                env.Value(QStringLiteral("TV_DEMO_PASSWORD")));
        // Each step of the install, one line on its own (one write: the
        // settle tells its steps on a thread of its own).
        sync.Manager->OnInstallStep = [](TInstallStep step) {
            // The line goes out through the descriptor rather than stdio's buffer. Once a step is
            // told, it is already in the pipe, and a SIGKILL right after cannot drop it. This is
            // why the parent's last step is accurate.
            const QByteArray line = QByteArray(kStepLine) + InstallStepName(step) + '\n';
            (void)!::write(STDOUT_FILENO, line.constData(), size_t(line.size()));
        };
        // The whole download and install happen here. Any exception is reported on standard error
        // and turned into exit code 1.
        sync.Manager->UpdateClientPackage(kPackage);
    } catch (const std::exception& e) {
        Log(QStringLiteral("sync: %1").arg(QString::fromUtf8(e.what())));
        return 1;
    }
    return 0;
}

// What a new start finds: the catalogue loads, the package's folder holds
// one complete generation, and the catalogue's checksums match the files.
QString CheckInstalled(const TPathHelper& folders, const QList<QMap<QString, QString>>& allowed,
                       bool mustBeInCatalogue) {
    // Returns an empty string when all is well, otherwise one sentence describing the first thing
    // found wrong.
    try {
        // The start puts right what an interrupted install left.
        auto manager = TItem::Create<TClientPackageManager>();
        // Load has to come before the folder is hashed, because the check judges the folder as a
        // new start would leave it.
        manager->SetFolders(folders);
        manager->Load();
        const QMap<QString, QString> found = FolderHashes(PackageFolder(folders));
        // The folder must equal one allowed generation exactly. Otherwise, for each allowed map,
        // the files with a matching hash are counted. For example, "(12 files, matching 0/7)"
        // means 12 files, none like the first allowed map and 7 like the second.
        if (!allowed.contains(found)) {
            QStringList versions;
            for (const auto& generation : allowed) {
                int same = 0;
                for (auto it = found.cbegin(); it != found.cend(); ++it)
                    same += generation.value(it.key()) == it.value() ? 1 : 0;
                versions << QString::number(same);
            }
            return QStringLiteral("a package folder with a mixed or partial version (%1 files, "
                                  "matching %2)")
                .arg(found.size())
                .arg(versions.join(QLatin1Char('/')));
        }
        // With no catalogue entry the result is acceptable only when the catalogue is not required
        // and the folder is empty.
        const QList<TPackage*> packages = manager->FindByName(kPackage);
        if (packages.isEmpty())
            return mustBeInCatalogue || !found.isEmpty()
                       ? QStringLiteral("installed files the catalogue does not know")
                       : QString();
        // Every file the newest catalogue entry lists must hash to its recorded checksum, compared
        // without regard to case.
        for (TPackageFile* file : manager->FindLatestByName(kPackage)->Files())
            if (Md5OfFile(file->Path()).compare(file->MD5Hash(), Qt::CaseInsensitive) != 0)
                return QStringLiteral("the catalogue's checksum differs from %1").arg(file->Path());
    } catch (const std::exception& e) {
        return QStringLiteral("the catalogue does not load: %1").arg(QString::fromUtf8(e.what()));
    }
    return QString();
}

// The driver's own path, so that children run this same program with a child command.
QString Self() {
    return QCoreApplication::applicationFilePath();
}

// Runs one sync in a child process, killed after killAfterMs (unless
// negative); lastStep (if given) gets the last step of the install the
// child told, or none.
int RunChildSync(const QString& data, int killAfterMs, bool& killed,
                 std::optional<TInstallStep>* lastStep = nullptr) {
    // Only standard error is forwarded to this process; standard output stays in the QProcess,
    // where the step lines are read after the child ends.
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(Self(), {QStringLiteral("sync"), data});
    // A child that does not start within 30 s gives -1, before killed has been reset.
    if (!child.waitForStarted(30000))
        return -1;
    killed = false;
    // waitForFinished returns false only while the child is still running. A child that ends
    // before the moment is therefore not killed, and killed stays false.
    if (killAfterMs >= 0 && !child.waitForFinished(killAfterMs)) {
        if (child.processId() > 0)
            ::kill(pid_t(child.processId()), SIGKILL);
        killed = true;
    }
    // Up to ten minutes for the child to end, whether it was killed or not.
    child.waitForFinished(600000);
    if (lastStep != nullptr) {
        lastStep->reset();
        // Every step line is parsed and the last one wins, so lastStep holds the final step the
        // child reported before it ended or was killed.
        for (const QByteArray& line : child.readAllStandardOutput().split('\n'))
            if (line.startsWith(kStepLine))
                *lastStep = InstallStepByName(line.mid(qsizetype(qstrlen(kStepLine))));
    }
    // A crash, which includes the SIGKILL above, gives -2; a normal exit gives the child's own
    // exit code.
    return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -2;
}

// ---- package sync killed

int KillSync(int runs) {
    TRefEnv env;
    if (!env.Load()) {
        Log(env.Error());
        return 2;
    }
    const QString serverData = env.Value(QStringLiteral("TV_APPSERVER_DATA"));
    constexpr qint64 size = 256 * 1024;
    QTemporaryDir work;
    // A base version far from earlier campaigns' bases. For example, 1234567 s gives 34567 * 1000
    // = 34567000, published as 1.0.34567000; update runs then add one each.
    int generation = int(QDateTime::currentSecsSinceEpoch() % 100000) * 1000;
    if (!Publish(serverData, generation, size)) {
        Log(QStringLiteral("cannot publish"));
        return 2;
    }
    // How long an undisturbed first sync takes: the moments are drawn from it.
    bool killed = false;
    QElapsedTimer timer;
    timer.start();
    // The probe syncs into its own folder, undisturbed, and is timed. A failure here aborts the
    // campaign with 2.
    if (RunChildSync(work.filePath(QStringLiteral("probe")), -1, killed) != 0) {
        Log(QStringLiteral("an undisturbed sync fails"));
        return 2;
    }
    // With a probe of 820 ms, span is 870 and the kill moments are drawn from 0 to 869 ms.
    const int span = int(timer.elapsed()) + 50;
    Log(QStringLiteral("killsync: an undisturbed sync takes %1 ms").arg(span));

    int survived = 0;
    int interrupted = 0;
    QStringList broken;
    // How many kills came after each step of the install (the last one the
    // child told; the last entry: killed before the install's first step).
    std::array<int, kInstallStepCount + 1> killedAfter{};
    for (int run = 0; run < runs; ++run) {
        // Odd runs kill an update: an undisturbed sync first installs the current generation, then
        // the next one is published. Even runs kill a first install into an empty folder.
        const bool update = run % 2 == 1;
        const QString data = work.filePath(QStringLiteral("run%1").arg(run));
        QList<QMap<QString, QString>> allowed;
        // Taken before any increment below, so it describes the generation already on the server.
        const QMap<QString, QString> current = GenerationHashes(generation, size);
        if (update) {
            // The old version installed, a new one on the server.
            if (RunChildSync(data, -1, killed) != 0) {
                broken << QStringLiteral("run %1: the first sync fails").arg(run);
                continue;
            }
            ++generation;
            if (!Publish(serverData, generation, size)) {
                broken << QStringLiteral("run %1: cannot publish").arg(run);
                continue;
            }
            // After a killed update, either the old or the new generation is acceptable.
            allowed << current << GenerationHashes(generation, size);
        } else {
            // After a killed first install, either nothing or the whole current generation is
            // acceptable.
            allowed << QMap<QString, QString>() << current;
        }
        // bounded(span) yields 0 to span - 1.
        const int moment = int(QRandomGenerator::global()->bounded(span));
        std::optional<TInstallStep> lastStep;
        RunChildSync(data, moment, killed, &lastStep);
        interrupted += killed ? 1 : 0;
        // The slot is the step's value, or the extra last slot when the child told no step. at()
        // checks the index against the array's size.
        if (killed)
            ++killedAfter.at(lastStep ? std::size_t(*lastStep) : kInstallStepCount);
        const TPathHelper folders = UseDataFolder(data);
        // An update run requires a catalogue entry, since the old version had been installed
        // whole.
        QString fault = CheckInstalled(folders, allowed, update);
        if (fault.isEmpty()) {
            // Only when the killed state passed does an undisturbed sync have to bring exactly the
            // newest generation, allowed.last().
            if (RunChildSync(data, -1, killed) != 0)
                fault = QStringLiteral("the next sync fails");
            else
                fault = CheckInstalled(folders, {allowed.last()}, true);
        }
        if (fault.isEmpty())
            ++survived;
        else
            broken << QStringLiteral("run %1 (%2, killed at %3 ms): %4")
                          .arg(run)
                          .arg(update ? QStringLiteral("update") : QStringLiteral("first"))
                          .arg(moment)
                          .arg(fault);
        // Each run's data folder is removed, so the work folder does not grow over hundreds of
        // runs.
        QDir(data).removeRecursively();
    }
    Log(QStringLiteral("killsync: %1 of %2 syncs were killed before they ended")
            .arg(interrupted)
            .arg(runs));
    // The summary starts with the kills that came before the first step, followed by each step
    // that had at least one kill.
    QStringList after{QStringLiteral("before the install %1").arg(killedAfter.back())};
    for (std::size_t i = 0; i < kInstallStepCount; ++i)
        if (killedAfter.at(i) > 0)
            after << QStringLiteral("%1 %2")
                         .arg(QLatin1String(InstallStepName(TInstallStep(i))))
                         .arg(killedAfter.at(i));
    Log(QStringLiteral("killsync: killed after the step: %1")
            .arg(after.join(QStringLiteral(", "))));
    // The caption names SIGKILL because that is the signal RunChildSync sends.
    Row(QStringLiteral("package sync killed (SIGKILL)"), runs, survived, broken);
    return 0;
}

// ---- gateway killed

struct TShown {
    // The caption and the title or error text of one presented error or message, in the order they
    // were shown.
    QString Caption;
    QString Title;
};

// Keeps every error and message presented to it, so that Gateway can count exactly what a user
// would have seen.
class TRecordingShown : public IExceptionPresenter {
public:
    void Present(const std::exception& error, const QString& caption, const QString&,
                 const QString&) override {
        Shown.push_back({caption, QString::fromUtf8(error.what())});
    }
    void PresentMessage(const QString& caption, const QString& title, const QString&) override {
        Shown.push_back({caption, title});
    }
    QList<TShown> Shown;
};

// Ending the application only increments Terminated here, so a request to end shows up as a count
// instead of ending the campaign.
class TCampaignModule : public TMainDataModuleBase {
public:
    using TMainDataModuleBase::TMainDataModuleBase;

protected:
    // Gateway treats any count above zero as an unclean logout.
    void TerminateApplication() override { ++Terminated; }

public:
    int Terminated = 0;
};

// QTest::qWaitFor processes events while it polls, so the module's connection signals are handled
// during the wait.
bool WaitFor(const std::function<bool()>& condition, int ms) {
    return QTest::qWaitFor(condition, ms);
}

// Kills the gateway under a logged-in module once per run and expects exactly one break message
// and a clean logout.
int Gateway(int runs) {
    TRefEnv env;
    if (!env.Load()) {
        Log(env.Error());
        return 2;
    }
    TTempAppData data;
    // One campaign a process: its presenter is the program's.
    TRecordingShown& presenter = ProgramExceptionPresenter<TRecordingShown>();
    // The login object that the module's login prompt points at below.
    TRefEnvLogin login(env);
    TCampaignModule module(data.Folders());
    // The module's logins ask this object.
    module.Ui().LoginPrompt = &login;
    // Through the gateway of each run (its port set there).
    TEnvironment* environment = AddReferenceEnvironment(module, env);

    int survived = 0;
    QStringList broken;
    // A fresh gateway object for every run; after a kill the object is replaced below rather than
    // restarted.
    auto gateway = std::make_unique<TPrivateGateway>();
    for (int run = 0; run < runs; ++run) {
        QString fault;
        presenter.Shown.clear();
        if (!gateway->Start(env)) {
            broken << QStringLiteral("run %1: the gateway does not start").arg(run);
            continue;
        }
        // Each run's gateway may get another port, so the environment is pointed at it before the
        // login.
        environment->SetSSHPort(gateway->Port());
        try {
            // A login counts only when ConnectWithRetry succeeds and the module reports itself
            // connected.
            if (!module.ConnectWithRetry(false) || !module.Connected())
                fault = QStringLiteral("the login fails");
        } catch (const std::exception& e) {
            fault = QStringLiteral("the login fails: %1").arg(QString::fromUtf8(e.what()));
        }
        if (fault.isEmpty()) {
            // Some time logged in, then the gateway ends.
            QTest::qWait(int(QRandomGenerator::global()->bounded(300)));
            gateway->Kill();
            // The disconnect action being disabled is taken as the sign that the module has logged
            // out. The wait allows up to 60 s.
            if (!WaitFor([&] { return !module.ActionDisconnect->isEnabled(); }, 60000))
                fault = QStringLiteral("still logged in after the gateway ended");
            // Late reports of the other connections would add messages.
            QTest::qWait(1500);
            // Exactly one message may be shown, and it must carry the break caption. Anything else
            // is listed as "caption / title".
            int breaks = 0;
            for (const TShown& s : presenter.Shown)
                breaks += s.Caption == QStringLiteral("Megszakadt a kapcsolat.") ? 1 : 0;
            if (fault.isEmpty() && (breaks != 1 || presenter.Shown.size() != 1)) {
                QStringList captions;
                for (const TShown& s : presenter.Shown)
                    captions << s.Caption + QStringLiteral(" / ") + s.Title;
                fault = QStringLiteral("%1 messages: %2")
                            .arg(presenter.Shown.size())
                            .arg(captions.join(QStringLiteral(", ")));
            }
            // Still connected, or a request to end the application, makes the logout unclean even
            // with the right message.
            if (fault.isEmpty() && (module.Connected() || module.Terminated != 0))
                fault = QStringLiteral("not logged out cleanly");
        }
        // Replacing the pointer destroys the killed gateway and prepares an unstarted one for the
        // next run or the final login.
        gateway = std::make_unique<TPrivateGateway>();
        if (fault.isEmpty())
            ++survived;
        else
            broken << QStringLiteral("run %1: %2").arg(run).arg(fault);
        // Leaves the module logged out so that the next run starts the same way.
        if (module.Connected())
            module.Disconnect();
    }
    // The last login after the last break works too.
    presenter.Shown.clear();
    // One more login after the last kill must still work; a gateway that does not start here adds
    // no entry.
    if (gateway->Start(env)) {
        environment->SetSSHPort(gateway->Port());
        try {
            if (!module.ConnectWithRetry(false))
                broken << QStringLiteral("the login after the last break fails");
            module.Disconnect();
        } catch (const std::exception& e) {
            broken << QStringLiteral("the login after the last break fails: %1")
                          .arg(QString::fromUtf8(e.what()));
        }
    }
    Row(QStringLiteral("gateway killed while logged in"), runs, survived, broken);
    return 0;
}

// ---- application server killed

// Kills the server once this many bytes went through.
class TKillingDevice : public QIODevice {
public:
    // Opens itself in the inner device's mode so that reads and writes reach readData and
    // writeData, which count every byte.
    TKillingDevice(QIODevice& inner, qint64 after, std::function<void()> kill)
        : FInner(inner), FAfter(after), FKill(std::move(kill)) {
        open(inner.openMode());
    }
    bool isSequential() const override { return FInner.isSequential(); }
    qint64 size() const override { return FInner.size(); }
    // Moves the wrapper's own position and the inner device's together, so the two stay in step.
    bool seek(qint64 pos) override { return QIODevice::seek(pos) && FInner.seek(pos); }
    // Bytes waiting in the inner device plus any held in QIODevice's own buffer.
    qint64 bytesAvailable() const override {
        return FInner.bytesAvailable() + QIODevice::bytesAvailable();
    }
    bool Killed() const { return FKilled; }

protected:
    // Counted after the read, so the kill follows bytes that have already arrived.
    qint64 readData(char* data, qint64 max) override {
        const qint64 n = FInner.read(data, max);
        Count(n);
        return n;
    }
    // Counted before passing on: once the threshold is reached the kill fires and only then are
    // the bytes written. With After 300000 and 65536-byte writes, the fifth write (327680 bytes in
    // all) triggers it.
    qint64 writeData(const char* data, qint64 length) override {
        Count(length);
        return FInner.write(data, length);
    }

private:
    // A negative return, such as a failed read's -1, adds nothing. FKilled makes the kill fire
    // only once; with After 0 the first call triggers it, even with no bytes.
    void Count(qint64 n) {
        FDone += qMax<qint64>(0, n);
        if (!FKilled && FDone >= FAfter) {
            FKilled = true;
            FKill();
        }
    }
    QIODevice& FInner;
    qint64 FAfter;
    qint64 FDone = 0;
    bool FKilled = false;
    std::function<void()> FKill;
};

// Kills the server during the download of one of the package's files:
// before its request or after a part of it came over.
class TKillingService : public TPackagesClientService {
public:
    using TPackagesClientService::TPackagesClientService;
    std::function<void()> Kill;
    int AtFile = 0;
    qint64 After = -1; // -1: before the request
    bool Killed = false;
    void DownLoadFile(const QString& name, const QString& version, const QString& fileName,
                      QIODevice& dest) override {
        // FFiles counts every call. With AtFile 3, calls 0 to 2 download normally, and on the
        // fourth FFiles++ < AtFile is 3 < 3, which is false, so that call kills. After the kill
        // every call passes straight through.
        if (Killed || !Kill || FFiles++ < AtFile) {
            TPackagesClientService::DownLoadFile(name, version, fileName, dest);
            return;
        }
        // After < 0 kills before the request is sent, so the request meets a server that is
        // already gone.
        if (After < 0) {
            Killed = true;
            Kill();
            TPackagesClientService::DownLoadFile(name, version, fileName, dest);
            return;
        }
        // Otherwise the destination is wrapped, so the kill comes once After bytes of this file
        // have arrived.
        TKillingDevice killing(dest, After, Kill);
        Killed = true;
        TPackagesClientService::DownLoadFile(name, version, fileName, killing);
    }

private:
    int FFiles = 0;
};

// Passes each call to the wrapped server. While Kill is set, an upload's source is wrapped so the
// server is killed once After bytes of the ticket have been read.
class TKillingTicketServer : public ITicketServer {
public:
    explicit TKillingTicketServer(ITicketServer& inner) : FInner(inner) {}
    bool CanUpload() override { return FInner.CanUpload(); }
    void UpLoadFile(const QString& fileName, QIODevice* source) override {
        if (!Kill) {
            FInner.UpLoadFile(fileName, source);
            return;
        }
        TKillingDevice killing(*source, After, Kill);
        FInner.UpLoadFile(fileName, &killing);
    }
    void EndPass() override { FInner.EndPass(); }
    std::function<void()> Kill;
    qint64 After = 0;

private:
    ITicketServer& FInner;
};

// The .xml tickets still waiting in the sender's folder, sorted by name; an empty list means every
// ticket was sent.
QStringList LocalTickets(const TTicketSender& sender) {
    return QDir(sender.TicketFolder())
        .entryList({QStringLiteral("*.xml")}, QDir::Files, QDir::Name);
}

// True when a connection-layer phrase appears (matched with case) or one of the program's words
// appears (matched without case). An empty text matches neither and counts as unclear.
bool IsClearError(const QString& text) {
    // The program's own words or the connection layer's named failures, not
    // an empty text or a bare library message.
    for (const char* connection :
         {"Connection Closed Gracefully.", "Connection refused", "Connection reset by peer",
          "Connection timed out", "No space left on device", "Socket Error"})
        if (text.contains(QLatin1String(connection)))
            return true;
    static const QStringList words = {QStringLiteral("nem"),        QStringLiteral("hiba"),
                                      QStringLiteral("kapcsolat"),  QStringLiteral("szerver"),
                                      QStringLiteral("sikertelen"), QStringLiteral("megszakadt")};
    for (const QString& w : words)
        if (text.contains(w, Qt::CaseInsensitive))
            return true;
    return false;
}

// Two phases, each killing a private application server: one in the middle of a package download,
// the other in the middle of a ticket upload. Each run counts once in its phase.
int AppServer(int runs) {
    TRefEnv env;
    if (!env.Load()) {
        Log(env.Error());
        return 2;
    }
    const QString user = env.Value(QStringLiteral("TV_DEMO_USER"));
    const QString password = env.Value(QStringLiteral("TV_DEMO_PASSWORD"));
    // The server's data lives in its own temporary folder, not in the reference environment's.
    QTemporaryDir serverData;
    constexpr qint64 size = 1024 * 1024;
    TPrivateAppServer server;
    QStringList broken;
    int survived = 0;

    // A download: the old version installed, the new one on the server, the
    // server killed after a part of a file came over.
    for (int run = 0; run < runs; ++run) {
        TTempAppData data;
        QString fault;
        // Each run gets its own pair of generations; run 2, for instance, installs 4 and is then
        // offered 5.
        const int oldGeneration = run * 2;
        const int newGeneration = run * 2 + 1;
        if (!Publish(serverData.path(), oldGeneration, size) ||
            !server.Start(env, serverData.path())) {
            broken << QStringLiteral("download run %1: no server").arg(run);
            continue;
        }
        try {
            TServerPackageSync sync(data.Folders(), QStringLiteral("127.0.0.1"), server.Port(),
                                    user, password);
            sync.Manager->UpdateClientPackage(kPackage);
        } catch (const std::exception& e) {
            broken << QStringLiteral("download run %1: the first sync fails: %2")
                          .arg(run)
                          .arg(QString::fromUtf8(e.what()));
            continue;
        }
        // The new generation is published while the server is running, so the next sync sees an
        // update.
        Publish(serverData.path(), newGeneration, size);
        QString error;
        bool completed = false;
        try {
            TServerPackageSync sync(data.Folders(), QStringLiteral("127.0.0.1"), server.Port(),
                                    user, password);
            auto* service = new TKillingService(&sync.Proxy, sync.Manager.get());
            // The kill lands at a random file from 0 to 11.
            service->AtFile = int(QRandomGenerator::global()->bounded(kPackageFiles));
            // Even runs kill before that file's request; odd runs kill after 0 to size - 1 bytes
            // of it have come over.
            service->After =
                run % 2 == 0 ? -1 : qint64(QRandomGenerator::global()->bounded(int(size)));
            // Captured by reference and called from inside the download, on this thread.
            service->Kill = [&server] { server.Kill(); };
            sync.Manager->SetClient(service);
            sync.Manager->UpdateClientPackage(kPackage);
            // Reported as done: then the new version must be there whole
            // (the server's last answer may have been on its way already).
            const QString installed =
                CheckInstalled(data.Folders(), {GenerationHashes(newGeneration, size)}, true);
            // Reaching this line means the sync did not throw. That is acceptable only if the new
            // generation is whole and a kill was actually started.
            if (!installed.isEmpty() || !service->Killed)
                fault = QStringLiteral("the sync reported success without its server: %1")
                            .arg(installed.isEmpty() ? QStringLiteral("no kill") : installed);
            completed = fault.isEmpty();
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
            // The program's own exception message is preferred over what(), because that is the
            // text a user would see.
            if (const auto* own = dynamic_cast<const Exception*>(&e))
                error = own->Message();
        }
        server.Reap();
        // A sync that failed must fail with a clear error.
        if (!completed && fault.isEmpty() && !IsClearError(error))
            fault = QStringLiteral("an unclear error: \"%1\"").arg(error);
        // After a failed sync the old generation must still be installed whole and listed in the
        // catalogue.
        const QString installed =
            CheckInstalled(data.Folders(), {GenerationHashes(oldGeneration, size)}, true);
        if (!completed && fault.isEmpty() && !installed.isEmpty())
            fault = installed;
        // Whatever the outcome, the temporary folder must be empty: no partly downloaded file may
        // remain.
        if (fault.isEmpty() && !QDir(data.Folders().GetPath(TPathHelper::piTempData))
                                    .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                                    .isEmpty())
            fault = QStringLiteral("a partial download left in the temporary folder");
        // Only after the checks pass does a restarted server and a plain sync have to bring the
        // new generation whole.
        if (fault.isEmpty()) {
            // With the server back the new version comes over.
            try {
                if (!server.Start(env, serverData.path()))
                    throw std::runtime_error("no server");
                TServerPackageSync sync(data.Folders(), QStringLiteral("127.0.0.1"), server.Port(),
                                        user, password);
                sync.Manager->UpdateClientPackage(kPackage);
                fault =
                    CheckInstalled(data.Folders(), {GenerationHashes(newGeneration, size)}, true);
            } catch (const std::exception& e) {
                fault = QStringLiteral("the sync after the restart fails: %1")
                            .arg(QString::fromUtf8(e.what()));
            }
        }
        // The server is stopped at the end of every run, so the next run's Start begins from
        // nothing.
        server.Kill();
        server.Reap();
        if (fault.isEmpty())
            ++survived;
        else
            broken << QStringLiteral("download run %1: %2").arg(run).arg(fault);
        Log(QStringLiteral("appserver: download run %1: %2")
                .arg(run)
                .arg(completed ? QStringLiteral("the last answer was complete") : error));
    }

    // A ticket upload.
    TRecordingPresenter& presenter = ProgramExceptionPresenter<TRecordingPresenter>();
    // Each upload run starts from a fresh application folder and a cleared list of shown messages.
    for (int run = 0; run < runs; ++run) {
        TTempAppData data;
        TInjectedSysInfo sysInfo(QStringList{QStringLiteral("Gép=hibateszt")});
        presenter.FShown.clear();
        QString fault;
        if (!server.Start(env, serverData.path())) {
            broken << QStringLiteral("upload run %1: no server").arg(run);
            continue;
        }
        // A direct DataSnap connection to the private server's port, with no SSH tunnel in
        // between.
        auto environment = TItem::Create<TEnvironment>();
        environment->SetUseSSHTunnels(false);
        environment->SetDataSnapAddress(QStringLiteral("127.0.0.1"));
        environment->SetDataSnapPort(server.Port());
        TDataSnapClientModule module;
        module.Connect(user, password, environment.get());
        TDataSnapTicketServer ticketServer(module, [] { return true; });
        TKillingTicketServer killing(ticketServer);
        TTicketSender sender(killing, data.Folders(), 3600 * 1000);
        const TFixedExInfo info(QStringLiteral("EHibateszt"), QString(),
                                QStringLiteral("Hozzáférési hiba."),
                                {QStringLiteral("01: MainWindow (120): TMainWindow.SaveClick")},
                                QDateTime::currentDateTime(), SampleImage(1600, 1200));
        // The ticket file is written locally, and its bytes are kept to compare with the file
        // later and with the server's copy.
        const QString ticket = sender.CreateNewTicketFile(info);
        const QByteArray bytes = ReadWholeFile(ticket);
        // The kill comes after 0 to size - 1 bytes of the upload. qMax keeps the bound at least 1,
        // so an empty file gives 0.
        killing.After =
            qint64(QRandomGenerator::global()->bounded(int(qMax<qsizetype>(1, bytes.size()))));
        killing.Kill = [&server] { server.Kill(); };
        try {
            // The pass itself should not throw; a lost upload must reach the user as a presented
            // message instead.
            sender.UploadPass();
        } catch (const std::exception& e) {
            fault = QStringLiteral("the pass raised: %1").arg(QString::fromUtf8(e.what()));
        }
        server.Reap();
        // Exactly one message, and a clear one.
        if (fault.isEmpty() &&
            (presenter.FShown.size() != 1 || !IsClearError(presenter.FShown.value(0))))
            fault = QStringLiteral("%1 messages: %2")
                        .arg(presenter.FShown.size())
                        .arg(presenter.FShown.join(QStringLiteral(" | ")));
        // After the failed upload, the ticket must still be on disk, byte for byte unchanged.
        if (fault.isEmpty() && (!QFile::exists(ticket) || ReadWholeFile(ticket) != bytes))
            fault = QStringLiteral("the ticket was not kept as it was");
        module.Disconnect();
        if (fault.isEmpty()) {
            // Cleared so that the next pass uploads through the unwrapped server.
            killing.Kill = nullptr;
            if (!server.Start(env, serverData.path()) ||
                !module.Connect(user, password, environment.get()))
                fault = QStringLiteral("no server after the restart");
            else {
                sender.UploadPass();
                // After the restart, one pass must send the kept ticket: nothing is left locally,
                // and the server's tickets/ copy equals the original bytes.
                if (!LocalTickets(sender).isEmpty())
                    fault = QStringLiteral("the kept ticket was not sent by the next pass");
                else if (ReadWholeFile(serverData.filePath(QStringLiteral("tickets/") +
                                                           QFileInfo(ticket).fileName())) != bytes)
                    fault = QStringLiteral("the server's copy differs");
                module.Disconnect();
            }
        }
        server.Kill();
        server.Reap();
        if (fault.isEmpty())
            ++survived;
        else
            broken << QStringLiteral("upload run %1: %2").arg(run).arg(fault);
        // The first run's message is logged so a reader can see what the user is told.
        if (run == 0)
            Log(QStringLiteral("appserver: the upload's error: %1")
                    .arg(presenter.FShown.join(QStringLiteral(" | "))));
    }
    // runs * 2 because each run counts once for the download phase and once for the upload phase.
    Row(QStringLiteral("app server killed (download, upload)"), runs * 2, survived, broken);
    return 0;
}

// ---- full disk

// Fills the file system of the folder; the filler goes with the object.
class TFiller {
public:
    // The filler file sits in the folder being tested, named "filler", which FilesBelow leaves
    // out.
    explicit TFiller(const QString& folder)
        : FName(QFile::encodeName(folder + QStringLiteral("/filler"))) {
        const int fd = ::open(FName.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0)
            return;
        const QByteArray block(64 * 1024, 'x');
        // Writes 64 KiB blocks until a write fails, then 4096-byte pieces, then single bytes. With
        // 70000 bytes free, one block takes 65536, one piece brings it to 69632, and 368 single
        // bytes fill the rest.
        for (qsizetype size : {block.size(), qsizetype(4096), qsizetype(1)})
            while (::write(fd, block.constData(), size_t(size)) > 0) {
            }
        ::fsync(fd);
        ::close(fd);
        // The free space left after filling is logged, as f_bavail * f_bsize.
        struct statvfs fs {};
        if (::statvfs(QFile::encodeName(folder).constData(), &fs) == 0)
            Log(QStringLiteral("fulldisk: %1 bytes left")
                    .arg(qulonglong(fs.f_bavail) * fs.f_bsize));
    }
    // Removing the filler gives the room back once the object goes, before the next save is tried
    // with room.
    ~TFiller() { ::unlink(FName.constData()); }
    TFiller(const TFiller&) = delete;
    TFiller& operator=(const TFiller&) = delete;

private:
    QByteArray FName;
};

// The files below the folder, the filler left out.
TFileTree FilesBelow(const QString& folder) {
    // The before snapshot is taken without the filler, so the filler must also be left out of the
    // comparison made while it exists.
    TFileTree files = ReadTree(folder);
    files.remove(QStringLiteral("filler"));
    return files;
}

// DIR is a small file system passed on the command line. It is both the data folder and the one
// filled. Each kind of save is tried once with room and once on a full disk.
int FullDisk(const QString& mount) {
    const TPathHelper folders = UseDataFolder(mount);
    TRecordingPresenter& presenter = ProgramExceptionPresenter<TRecordingPresenter>();
    QStringList broken;
    int runs = 0;
    int survived = 0;
    TCampaignModule module(folders);
    TInjectedSysInfo sysInfo(QStringList{QStringLiteral("Gép=hibateszt")});
    // CanUpload returns false, so the sender keeps tickets local and needs no server.
    struct TNoServer : ITicketServer {
        bool CanUpload() override { return false; }
        void UpLoadFile(const QString&, QIODevice*) override {}
        void EndPass() override {}
    } noServer;
    TTicketSender sender(noServer, folders, 3600 * 1000);
    int round = 0;
    // Creates a ticket named after the current round, so each call writes a new file.
    const auto ticket = [&] {
        const TFixedExInfo info(QStringLiteral("ETeli%1").arg(round), QString(),
                                QStringLiteral("Hozzáférési hiba."),
                                {QStringLiteral("01: MainWindow (120): TMainWindow.SaveClick")},
                                QDateTime::currentDateTime(), SampleImage(200, 100));
        sender.CreateNewTicketFile(info);
    };
    // Each save changes something first, so that a save has bytes to write.
    const QList<std::pair<QString, std::function<void()>>> saves = {
        {QStringLiteral("environments"),
         [&] {
             TEnvironment* e = TItem::Create<TEnvironment>(module.Environments);
             e->SetId(QStringLiteral("Környezet %1").arg(round));
             module.Environments->Save();
         }},
        {QStringLiteral("sessions"),
         [&] {
             TSession* s = TItem::Create<TSession>(module.Sessions);
             s->SetId(QStringLiteral("Munkamenet %1").arg(round));
             module.Sessions->Save();
         }},
        {QStringLiteral("settings"), [&] { module.SaveSettings(); }},
        {QStringLiteral("catalogue"),
         [&] {
             module.PackageManager->Add(QStringLiteral("Csomag%1").arg(round),
                                        QStringLiteral("1.%1").arg(round), QString(), TDateTime(),
                                        TDateTime());
             module.PackageManager->Save();
         }},
        {QStringLiteral("tickets"), ticket},
    };
    // round is incremented before each save, so each save writes new ids: round 1 with room, round
    // 2 on the full disk, round 3 for the next entry.
    for (const auto& [name, save] : saves) {
        ++runs;
        QString fault;
        try {
            ++round;
            save(); // the previous file
        } catch (const std::exception& e) {
            fault = QStringLiteral("the save with room fails: %1").arg(QString::fromUtf8(e.what()));
        }
        // Snapshot of every file's bytes after the save with room, to be compared after the
        // full-disk attempt.
        const TFileTree before = FilesBelow(mount);
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            Log(QStringLiteral("fulldisk: before the %1 save: %2 (%3 bytes)")
                    .arg(name, it.key())
                    .arg(it.value().size()));
        QString error;
        if (fault.isEmpty()) {
            // The disk is full only inside this block; the filler's destructor frees the room
            // before the checks below.
            const TFiller filler(mount);
            try {
                ++round;
                save();
                // Reaching this line means the save did not throw, and that counts as a fault.
                fault = QStringLiteral("the save on a full disk reported success");
            } catch (const std::exception& e) {
                error = QString::fromUtf8(e.what());
                if (const auto* own = dynamic_cast<const Exception*>(&e))
                    error = own->Message();
            }
            // The ticket save may report through the presenter instead of throwing; the shown
            // messages then serve as its error text.
            if (name == QStringLiteral("tickets") && fault.isEmpty() && error.isEmpty())
                error = presenter.FShown.join(QStringLiteral(" | "));
        }
        // Both a fault and a missing error skip straight to the result, and an empty error counts
        // as unclear.
        if (fault.isEmpty() && !IsClearError(error))
            fault = QStringLiteral("an unclear error: \"%1\"").arg(error);
        // Names and bytes must match the snapshot, so a truncated or partly written file is a
        // fault.
        if (fault.isEmpty() && FilesBelow(mount) != before)
            fault = QStringLiteral("the files on the disk changed");
        Log(QStringLiteral("fulldisk: %1: %2").arg(name, error));
        if (fault.isEmpty())
            ++survived;
        else
            broken << name + QStringLiteral(": ") + fault;
    }
    Row(QStringLiteral("full disk (every save)"), runs, survived, broken);
    return 0;
}

// ---- supervised clients

long PeakRssKb() {
    // On Linux, ru_maxrss is the peak resident size in kilobytes over this process's whole life.
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

long CurrentRssKb() {
    // Reads the "VmRSS:" line, for example "VmRSS:   123456 kB" gives 123456. It returns 0 when
    // the file or the line is missing.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

// Runs the demo client under this program's debugger once per scenario. It checks that each run
// ends, that enough exception reports arrive, and that memory does not grow between the two 10
// 000-exception runs.
int Supervised() {
    const QString client = QStringLiteral(TV_BINARY_DIR "/client/Tarvolin");
    struct TScenario {
        QString Name;
        QByteArray Steps;
        // Milliseconds after the first report (or after the end) before a SIGKILL.
        int KillAfterMs; // -1: it ends by itself
        // The fewest exception reports the run must deliver.
        int MinReports;
    };
    // The two "dies" scenarios throw far longer than they are allowed to live: 1500 ms must still
    // deliver at least one report, while the 300 ms one requires none.
    const QList<TScenario> scenarios = {
        {QStringLiteral("forks"), "fork,fork,quit", -1, 0},
        {QStringLiteral("execs"), "exec", -1, 0},
        {QStringLiteral("100 threads"), "threads:100,quit", -1, 0},
        {QStringLiteral("10 000 exceptions"), "throws:10000,quit", -1, 10000},
        {QStringLiteral("dies in a reported event"), "throws:100000000,quit", 1500, 1},
        {QStringLiteral("dies in a reported event (early)"), "throws:100000000,quit", 300, 0},
        {QStringLiteral("10 000 exceptions again"), "throws:10000,quit", -1, 10000},
    };
    QStringList broken;
    int survived = 0;
    long afterFirstThrows = 0;
    long lastRss = 0;
    for (const TScenario& s : scenarios) {
        // Set in this process's environment before each start.
        qputenv("TARVOLIN_DEMO_SCENARIO", s.Steps);
        QString fault;
        int reports = 0;
        bool exited = false;
        try {
            TDebugger debugger;
            TDebuggedProcess* p = debugger.DebugProcess(client, false);
            // The callbacks run on this thread, and WaitFor's event processing lets them run
            // during the waits.
            p->OnException = [&reports](TDebuggedProcess*, TDebugExInfo&) { ++reports; };
            p->OnExitProcess = [&exited](TDebuggedProcess*, TDebugProcessInfo&) { exited = true; };
            p->Start();
            if (s.KillAfterMs >= 0) {
                // Waits up to 60 s for the first report or the end, then the scenario's delay, and
                // only then kills.
                WaitFor([&] { return !p->IsRunning() || reports > 0; }, 60000);
                QTest::qWait(s.KillAfterMs);
                if (p->Id() > 0)
                    ::kill(pid_t(p->Id()), SIGKILL);
            }
            // Up to five minutes for the client to end, whether killed or not.
            if (!WaitFor([&] { return !p->IsRunning(); }, 300000))
                fault = QStringLiteral("the client never ended");
        } catch (const std::exception& e) {
            fault = QStringLiteral("the supervisor raised: %1").arg(QString::fromUtf8(e.what()));
        }
        if (fault.isEmpty() && reports < s.MinReports)
            fault = QStringLiteral("%1 reports of %2").arg(reports).arg(s.MinReports);
        // Pending events are handled before the resident size is read.
        QCoreApplication::processEvents();
        lastRss = CurrentRssKb();
        // The size after the first 10 000-exception run is kept as the baseline. The final
        // scenario's size may exceed it by at most 64 MiB.
        if (s.Name == QStringLiteral("10 000 exceptions"))
            afterFirstThrows = lastRss;
        Log(QStringLiteral("supervised: %1: %2 reports, exit seen %3, RSS %4 MiB")
                .arg(s.Name)
                .arg(reports)
                .arg(exited)
                .arg(lastRss / 1024));
        if (fault.isEmpty())
            ++survived;
        else
            broken << s.Name + QStringLiteral(": ") + fault;
    }
    // A second batch of the same reports may not keep what the first left.
    if (afterFirstThrows > 0 && lastRss > afterFirstThrows + 64 * 1024)
        broken << QStringLiteral("memory grows: %1 MiB after the first 10 000 reports, %2 MiB "
                                 "at the end")
                      .arg(afterFirstThrows / 1024)
                      .arg(lastRss / 1024);
    // The peak comes from getrusage, in kilobytes, divided by 1024 for MiB.
    Row(QStringLiteral("hostile supervised client (peak RSS %1 MiB)").arg(PeakRssKb() / 1024),
        int(scenarios.size()), survived, broken);
    return 0;
}

// ---- two users of the machine, and a data folder reached through a link

struct TMachineUser {
    // The same number is used as the group id in MakeHome and RunAs.
    uid_t Uid = 0;
    QString Home;
};

// The driver where every user of the machine can run it.
QString SharedDriver(const QString& folder) {
    // The old copy is removed first, because QFile::copy does not overwrite an existing file. The
    // result is empty when copying or chmod fails.
    QString copy = folder + QStringLiteral("/bin/tv_faults");
    QDir().mkpath(folder + QStringLiteral("/bin"));
    QFile::remove(copy);
    if (!QFile::copy(Self(), copy) || ::chmod(QFile::encodeName(copy).constData(), 0755) != 0)
        return {};
    return copy;
}

// True only when the program exits normally with code 0 within 60 s.
bool RunQuietly(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// A home of the user's own with a runtime folder in it.
bool MakeHome(const TMachineUser& user) {
    // The runtime folder is made private with 0700 before the whole home is given to uid:uid.
    const QString runtime = user.Home + QStringLiteral("/rt");
    return QDir().mkpath(runtime) && ::chmod(QFile::encodeName(runtime).constData(), 0700) == 0 &&
           RunQuietly(QStringLiteral("chown"),
                      {QStringLiteral("-R"), QStringLiteral("%1:%1").arg(user.Uid), user.Home});
}

QProcessEnvironment UserEnvironment(const TMachineUser& user, const QString& shared) {
    // A fresh environment rather than this process's, so the child sees only these variables.
    QProcessEnvironment env;
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    env.insert(QStringLiteral("HOME"), user.Home);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), user.Home + QStringLiteral("/rt"));
    // Both users' temporary files point into the same folder, as a machine's /tmp would be.
    env.insert(QStringLiteral("TMPDIR"), shared);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

// Runs the program as the user (through setpriv for another user than
// root); killed after killAfterMs when that is not negative.
int RunAs(uid_t uid, const QProcessEnvironment& env, const QString& program,
          const QStringList& arguments, int killAfterMs, bool& killed) {
    // Both standard streams behave as in RunChildSync: standard error is forwarded and the kill
    // logic is the same. Note that killed is reset here before the start check.
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // For uid 0 the program runs directly. For any other uid, setpriv sets the real and effective
    // user and group to uid and drops supplementary groups.
    if (uid == 0)
        child.start(program, arguments);
    else
        child.start(QStringLiteral("setpriv"),
                    QStringList{QStringLiteral("--reuid=%1").arg(uid),
                                QStringLiteral("--regid=%1").arg(uid),
                                QStringLiteral("--clear-groups"), QStringLiteral("--"), program} +
                        arguments);
    // Reset before the start check, so a failed start reports not killed.
    killed = false;
    if (!child.waitForStarted(30000))
        return -1;
    // The child has ended if waitForFinished returns true within the moment, and then no kill is
    // sent.
    if (killAfterMs >= 0 && !child.waitForFinished(killAfterMs)) {
        // setpriv became the driver: the process is the sync itself.
        if (child.processId() > 0)
            ::kill(pid_t(child.processId()), SIGKILL);
        killed = true;
    }
    child.waitForFinished(600000);
    return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -2;
}

// The argument order matches the usersync command: HOST PORT USER PASSWORD CONFIG PKG. CONFIG
// stays empty unless a settings file is given.
QStringList UserSyncArguments(const TRefEnv& env, const QString& config = QString()) {
    return {QStringLiteral("usersync"),
            env.Value(QStringLiteral("TV_APPSERVER_HOST")),
            env.Value(QStringLiteral("TV_APPSERVER_PORT")),
            env.Value(QStringLiteral("TV_DEMO_USER")),
            env.Value(QStringLiteral("TV_DEMO_PASSWORD")),
            config,
            kPackage};
}

// Every entry below the folder belongs to the user; the first that does
// not, else empty.
QString ForeignEntry(const QString& folder, uid_t uid) {
    // lstat is used so that a link's own owner counts, not its target's. Hidden and system entries
    // are included.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QString path = it.next();
        struct stat info {};
        if (::lstat(QFile::encodeName(path).constData(), &info) == 0 && info.st_uid != uid)
            return path;
    }
    return {};
}

// What a user's start finds: the package whole in the user's own folders,
// the user's temporary folder the user's alone and empty.
QString CheckUserPackage(const TMachineUser& user, const QString& downloaded,
                         const QList<QMap<QString, QString>>& allowed) {
    // Three checks: the user's package equals an allowed generation; the user's temporary folder
    // exists, belongs to the user and has mode exactly 0700 (the 07777 mask also catches setuid
    // and sticky bits); and nothing in the home belongs to anyone else.
    const QMap<QString, QString> found = FolderHashes(downloaded + kPackage + QLatin1Char('/'));
    if (!allowed.contains(found))
        return QStringLiteral("the package of user %1 is not whole (%2 files)")
            .arg(user.Uid)
            .arg(found.size());
    const QString temp = user.Home + QStringLiteral("/.cache/Tarvolin");
    struct stat info {};
    if (::lstat(QFile::encodeName(temp).constData(), &info) != 0 || info.st_uid != user.Uid ||
        (info.st_mode & 07777) != 0700)
        return QStringLiteral("the temporary folder of user %1 is not the user's alone")
            .arg(user.Uid);
    if (const QString foreign = ForeignEntry(user.Home, user.Uid); !foreign.isEmpty())
        return QStringLiteral("%1 in the home of user %2 is somebody else's")
            .arg(foreign)
            .arg(user.Uid);
    return {};
}

int Users(int runs) {
    // Without root, a ROW with 0 runs and the reason is still printed, and the exit code is 0.
    if (::geteuid() != 0) {
        Row(QStringLiteral("two users of the machine"), 0, 0,
            {QStringLiteral("skipped: a second user needs root (setpriv)")});
        return 0;
    }
    TRefEnv env;
    if (!env.Load()) {
        Log(env.Error());
        return 2;
    }
    const QString serverData = env.Value(QStringLiteral("TV_APPSERVER_DATA"));
    constexpr qint64 size = 256 * 1024;
    QTemporaryDir work;
    ::chmod(QFile::encodeName(work.path()).constData(), 0755);
    const QString driver = SharedDriver(work.path());
    // The machine's temporary folder, which every user shares.
    const QString shared = work.filePath(QStringLiteral("tmp"));
    QDir().mkpath(shared);
    ::chmod(QFile::encodeName(shared).constData(), 01777);
    // The first user is root and the second is uid 65534. The second gets its own home under the
    // work folder.
    const TMachineUser first{0, work.filePath(QStringLiteral("home-root"))};
    const TMachineUser second{65534, work.filePath(QStringLiteral("home-nobody"))};
    if (driver.isEmpty() || !MakeHome(first) || !MakeHome(second)) {
        Log(QStringLiteral("users: cannot prepare the users"));
        return 2;
    }
    // A file of the first user whose content must never change, whatever the planted links point
    // at.
    const QString notes = first.Home + QStringLiteral("/jegyzetek.txt");
    WriteWholeFile(notes, "saját jegyzetek");
    const auto downloadedOf = [](const TMachineUser& user) {
        return user.Home + QStringLiteral("/.local/share/Tarvolin/Downloaded Files/");
    };
    // +500 keeps this campaign's versions apart from KillSync's base (+0) and Linked's (+700) when
    // they start in the same second.
    int generation = int(QDateTime::currentSecsSinceEpoch() % 100000) * 1000 + 500;
    if (!Publish(serverData, generation, size))
        return 2;
    // How long an undisturbed sync takes: the moments are drawn from it.
    bool killed = false;
    QElapsedTimer timer;
    timer.start();
    // Timed as root, undisturbed. The result sets the range of the kill moment for the second
    // user's syncs.
    if (RunAs(first.Uid, UserEnvironment(first, shared), driver, UserSyncArguments(env), -1,
              killed) != 0) {
        Log(QStringLiteral("users: an undisturbed sync fails"));
        return 2;
    }
    const int span = int(timer.elapsed()) + 50;

    int survived = 0;
    int kills = 0;
    QStringList broken;
    for (int run = 0; run < runs; ++run) {
        QString fault;
        // Another user of the machine makes the folder the program once
        // shared, open to all, with a link to the first user's notes where
        // a download goes.
        const QString planted = shared + QStringLiteral("/Tarvolin");
        RunQuietly(QStringLiteral("rm"), {QStringLiteral("-rf"), planted});
        // As uid 65534, a shell makes the folder with mode 0777 and, for each file name of the
        // current generation, a link "<name>.tmp" to the notes, such as fajl00.bin.tmp. The names
        // are passed space-joined in $3 and split by the unquoted loop.
        RunQuietly(QStringLiteral("setpriv"),
                   {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                    QStringLiteral("--clear-groups"), QStringLiteral("--"),
                    QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                    QStringLiteral("mkdir -m 0777 \"$1\" && for f in $3; do ln -s \"$2\" "
                                   "\"$1/$f.tmp\"; done"),
                    QStringLiteral("sh"), planted, notes,
                    GenerationHashes(generation, size).keys().join(u' ')});
        // Published after planting, so each sync downloads into a place where the links are
        // waiting.
        ++generation;
        if (!Publish(serverData, generation, size)) {
            broken << QStringLiteral("run %1: cannot publish").arg(run);
            continue;
        }
        const QMap<QString, QString> after = GenerationHashes(generation, size);
        // Odd runs sync both users at once. Runs where run % 4 is 3 (3, 7, 11 and so on) also kill
        // the second user's sync.
        const bool atOnce = run % 2 == 1;
        // Now and then the second user's sync is killed at a random moment.
        const int killAt =
            atOnce && run % 4 == 3 ? int(QRandomGenerator::global()->bounded(span)) : -1;
        int firstCode = 0;
        int secondCode = 0;
        bool secondKilled = false;
        if (atOnce) {
            int code = 0;
            // The first user's sync runs on a thread while the second's runs here. code is read
            // only after join.
            std::thread other([&] {
                bool k = false;
                code = RunAs(first.Uid, UserEnvironment(first, shared), driver,
                             UserSyncArguments(env), -1, k);
            });
            secondCode = RunAs(second.Uid, UserEnvironment(second, shared), driver,
                               UserSyncArguments(env), killAt, secondKilled);
            other.join();
            firstCode = code;
        } else {
            firstCode = RunAs(first.Uid, UserEnvironment(first, shared), driver,
                              UserSyncArguments(env), -1, killed);
            secondCode = RunAs(second.Uid, UserEnvironment(second, shared), driver,
                               UserSyncArguments(env), -1, killed);
        }
        // A killed second sync is run once more, undisturbed, and its code replaces the killed
        // one's.
        if (secondKilled) {
            ++kills;
            // Its next login puts right what the kill left (the catalogue's
            // load finishes or undoes the install) and brings the new version.
            secondCode = RunAs(second.Uid, UserEnvironment(second, shared), driver,
                               UserSyncArguments(env), -1, killed);
        }
        // Checks run in order, and the first one that fails is the one reported.
        if (fault.isEmpty() && firstCode != 0)
            fault = QStringLiteral("the first user's sync fails (%1)").arg(firstCode);
        if (fault.isEmpty() && secondCode != 0)
            fault = QStringLiteral("the second user's sync fails (%1)").arg(secondCode);
        if (fault.isEmpty())
            fault = CheckUserPackage(first, downloadedOf(first), {after});
        if (fault.isEmpty())
            fault = CheckUserPackage(second, downloadedOf(second), {after});
        if (fault.isEmpty() && ReadWholeFile(notes) != QByteArray("saját jegyzetek"))
            fault = QStringLiteral("the first user's notes changed");
        // The shared folder may hold only the planted folder. That folder must still belong wholly
        // to 65534 and hold exactly the 12 links.
        if (fault.isEmpty()) {
            // Nothing of either user in the machine's temporary folder.
            QStringList left = QDir(shared).entryList(QDir::AllEntries | QDir::Hidden |
                                                      QDir::System | QDir::NoDotAndDotDot);
            left.removeAll(QStringLiteral("Tarvolin"));
            if (!left.isEmpty() || ForeignEntry(planted, 65534).size() > 0 ||
                QDir(planted)
                        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                   QDir::NoDotAndDotDot)
                        .size() != kPackageFiles)
                fault = QStringLiteral("the machine's temporary folder changed");
        }
        if (fault.isEmpty())
            ++survived;
        else
            broken << QStringLiteral("run %1 (%2): %3")
                          .arg(run)
                          .arg(atOnce ? QStringLiteral("at once") : QStringLiteral("in turn"))
                          .arg(fault);
    }
    // In-turn runs are the even ones: 20 runs give 10 in turn and 10 at once, and 5 runs give 3
    // and 2.
    Log(QStringLiteral("users: %1 runs in turn, %2 at once, %3 syncs killed")
            .arg((runs + 1) / 2)
            .arg(runs / 2)
            .arg(kills));
    Row(QStringLiteral("two users of the machine (%1 killed)").arg(kills), runs, survived, broken);
    return 0;
}

// The program file a process runs; empty when it is gone.
QString ExeOf(pid_t pid) {
    // The kernel appends " (deleted)" to the link of a removed program file; chop(10) takes off
    // exactly those ten characters. A missing process gives an empty string.
    QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    if (exe.endsWith(QLatin1String(" (deleted)")))
        exe.chop(10);
    return exe;
}

// /proc/<pid>/stat reads "pid (comm) state ppid …", and comm may contain spaces or parentheses, so
// the fields are taken after the last ')'. For example, "123 (a b) S 45 …" becomes "S 45 …" and
// then 45. The result is 0 when the file cannot be read.
pid_t ParentOf(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close < 0 ? 0 : pid_t(line.mid(close + 2).split(' ').value(1).toInt());
}

// The starters started below the folder (their program files' links
// resolved): processes that run a program file there, leaving out the
// copies a starter forks on its way to start another program.
QSet<pid_t> StartersBelow(const QString& folder) {
    // The trailing slash stops "run1/" from also matching "run10/". A process whose parent also
    // runs from below is left out as a fork.
    QSet<pid_t> found;
    const QString canonical = QFileInfo(folder).canonicalFilePath() + QLatin1Char('/');
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = pid_t(entry.toInt(&number));
        if (number && ExeOf(pid).startsWith(canonical) &&
            !ExeOf(ParentOf(pid)).startsWith(canonical))
            found.insert(pid);
    }
    return found;
}

// Every process that runs a program file below the folder.
QSet<pid_t> ProcessesBelow(const QString& folder) {
    // Unlike StartersBelow, forks are included, so every process can be killed at the end of a
    // run.
    QSet<pid_t> found;
    const QString canonical = QFileInfo(folder).canonicalFilePath() + QLatin1Char('/');
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = pid_t(entry.toInt(&number));
        if (number && ExeOf(pid).startsWith(canonical))
            found.insert(pid);
    }
    return found;
}

// The variables of another user's start, for the time of the object (this
// process's folders are read from them).
class TVariables {
public:
    // For each of the four variables, the current state (set or unset, and its value) is saved.
    // The variable is then set from vars or unset when vars lacks it. The destructor restores the
    // saved state in the same way.
    explicit TVariables(const QProcessEnvironment& vars) {
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
            FSaved.append({name, qEnvironmentVariableIsSet(name), qgetenv(name)});
            const QString value = vars.value(QString::fromLatin1(name));
            if (vars.contains(QString::fromLatin1(name)))
                qputenv(name, QFile::encodeName(value));
            else
                qunsetenv(name);
        }
    }
    ~TVariables() {
        for (const TSaved& saved : FSaved) {
            if (saved.Set)
                qputenv(saved.Name, saved.Value);
            else
                qunsetenv(saved.Name);
        }
    }
    TVariables(const TVariables&) = delete;
    TVariables& operator=(const TVariables&) = delete;

private:
    struct TSaved {
        const char* Name;
        bool Set;
        QByteArray Value;
    };
    QList<TSaved> FSaved;
};

// Each run reaches the data folder through a link in one of three ways. A sync is killed, then
// checked as a new start would find it, then synced undisturbed, and finally the starter's
// hand-over to the user's copy is watched.
int Linked(int runs) {
    TRefEnv env;
    if (!env.Load()) {
        Log(env.Error());
        return 2;
    }
    const QString serverData = env.Value(QStringLiteral("TV_APPSERVER_DATA"));
    constexpr qint64 size = 128 * 1024;
    QTemporaryDir work;
    const QString driver = SharedDriver(work.path());
    const QString starter = QStringLiteral(TV_BINARY_DIR "/bin/TarvolinStarter");
    int generation = int(QDateTime::currentSecsSinceEpoch() % 100000) * 1000 + 700;
    if (driver.isEmpty() || !Publish(serverData, generation, size))
        return 2;
    // The variants take turns: run 0 uses XDG_DATA_HOME, run 1 HOME, run 2 Tarvolin.xml, run 3
    // XDG_DATA_HOME again, and so on.
    const QStringList variants = {QStringLiteral("XDG_DATA_HOME"), QStringLiteral("HOME"),
                                  QStringLiteral("Tarvolin.xml")};
    // Running as this user's own uid: as root RunAs starts the driver directly, otherwise through
    // setpriv with the same uid.
    const TMachineUser self{::geteuid(), QString()};
    int survived = 0;
    int starts = 0;
    int interrupted = 0;
    QStringList broken;
    QElapsedTimer timer;
    int span = 0;
    for (int run = 0; run < runs; ++run) {
        const QString& variant = variants.at(run % variants.size());
        const QString base = work.filePath(QStringLiteral("run%1").arg(run));
        // The real folders, and the links the user's settings name.
        const QString real = base + QStringLiteral("/real");
        const QString home = base + QStringLiteral("/home");
        QDir().mkpath(real);
        QDir().mkpath(home + QStringLiteral("/rt"));
        ::chmod(QFile::encodeName(home + QStringLiteral("/rt")).constData(), 0700);
        // The runtime folder made above is the one the base environment names, except in the HOME
        // variant, which points both variables through the link.
        QProcessEnvironment vars = UserEnvironment({self.Uid, home}, work.path());
        QString config;
        QString data;
        if (variant == QLatin1String("XDG_DATA_HOME")) {
            QFile::link(real, base + QStringLiteral("/share"));
            vars.insert(QStringLiteral("XDG_DATA_HOME"), base + QStringLiteral("/share"));
            data = base + QStringLiteral("/share/Tarvolin/");
        } else if (variant == QLatin1String("HOME")) {
            // The home itself is reached through a link.
            QDir().mkpath(real + QStringLiteral("/rt"));
            ::chmod(QFile::encodeName(real + QStringLiteral("/rt")).constData(), 0700);
            QFile::link(real, base + QStringLiteral("/home-link"));
            vars.insert(QStringLiteral("HOME"), base + QStringLiteral("/home-link"));
            vars.insert(QStringLiteral("XDG_RUNTIME_DIR"), base + QStringLiteral("/home-link/rt"));
            data = base + QStringLiteral("/home-link/.local/share/Tarvolin/");
        } else {
            QFile::link(real, base + QStringLiteral("/data"));
            data = base + QStringLiteral("/data/");
        }
        // The installation folder with its machine settings.
        const QString opt = base + QStringLiteral("/opt");
        QDir().mkpath(opt);
        // Every variant names opt as the starter's folder; only the Tarvolin.xml variant also sets
        // LocalAppData to the linked data folder.
        const QString settings =
            QStringLiteral(
                "<Tarvolin><Path>%1<TarvolinStarter>%2</TarvolinStarter></Path></Tarvolin>")
                .arg(variant == QLatin1String("Tarvolin.xml")
                         ? QStringLiteral("<LocalAppData>%1</LocalAppData>").arg(data)
                         : QString(),
                     opt);
        WriteWholeFile(opt + QStringLiteral("/Tarvolin.xml"), settings.toUtf8());
        config = opt + QStringLiteral("/Tarvolin.xml");
        const QString downloaded = data + QStringLiteral("Downloaded Files/");

        // A sync killed at a random moment, then one undisturbed.
        QString fault;
        bool killed = false;
        const QList<QMap<QString, QString>> allowed = {QMap<QString, QString>(),
                                                       GenerationHashes(generation, size)};
        // Run 0 is the timed, undisturbed sync that sets span. Every later run is killed at a
        // moment drawn from it, which is why the summary divides by runs - 1.
        if (span == 0) {
            timer.start();
            if (RunAs(self.Uid, vars, driver, UserSyncArguments(env, config), -1, killed) != 0)
                fault = QStringLiteral("an undisturbed sync fails");
            span = int(timer.elapsed()) + 50;
        } else {
            RunAs(self.Uid, vars, driver, UserSyncArguments(env, config),
                  int(QRandomGenerator::global()->bounded(span)), killed);
            interrupted += killed ? 1 : 0;
            // What a new start finds once the catalogue's load has finished
            // or undone the interrupted install: nothing or the whole package.
            {
                // While this object lives, this process resolves the same folders the child did.
                // The manager is reset inside the block, so it goes before the variables are
                // restored.
                const TVariables linkedUser(vars);
                auto manager = TItem::Create<TClientPackageManager>();
                manager->SetFolders(TPathHelper::FromFile(config));
                try {
                    manager->Load();
                } catch (const std::exception& e) {
                    fault =
                        QStringLiteral("the catalogue does not load: %1").arg(ExceptionMessage(e));
                }
                manager.reset();
            }
            const QMap<QString, QString> found =
                FolderHashes(downloaded + kPackage + QLatin1Char('/'));
            // A load that failed is already a fault. Otherwise the folder must hold nothing or the
            // whole generation.
            if (fault.isEmpty() && !allowed.contains(found))
                fault = QStringLiteral("a killed sync left a partial package");
            if (fault.isEmpty() &&
                RunAs(self.Uid, vars, driver, UserSyncArguments(env, config), -1, killed) != 0)
                fault = QStringLiteral("the sync after the kill fails");
        }
        // Every run, killed or not, must end with the whole current generation in the linked
        // folder.
        if (fault.isEmpty() && FolderHashes(downloaded + kPackage + QLatin1Char('/')) !=
                                   GenerationHashes(generation, size))
            fault = QStringLiteral("the package is not whole in the linked folder");

        // The installed starter hands over to the user's copy in the linked
        // folder once, and the copy runs: no starter that starts itself.
        if (fault.isEmpty()) {
            // The installed copy in opt gets 0755, and the user's copy in the download folder gets
            // 0700.
            QFile::copy(starter, opt + QStringLiteral("/TarvolinStarter"));
            ::chmod(QFile::encodeName(opt + QStringLiteral("/TarvolinStarter")).constData(), 0755);
            QFile::copy(starter, downloaded + QStringLiteral("TarvolinStarter"));
            ::chmod(QFile::encodeName(downloaded + QStringLiteral("TarvolinStarter")).constData(),
                    0700);
            QProcess installed;
            installed.setProcessEnvironment(vars);
            installed.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            installed.start(opt + QStringLiteral("/TarvolinStarter"), QStringList());
            QSet<pid_t> seen;
            QElapsedTimer watch;
            watch.start();
            // Polls every 20 ms for 4 s and collects every distinct starter seen, so a starter
            // that keeps restarting itself shows up as many process ids.
            while (watch.elapsed() < 4000) {
                seen.unite(StartersBelow(base));
                QTest::qWait(20);
            }
            const QSet<pid_t> running = StartersBelow(base);
            starts += int(seen.size());
            QStringList runningExes;
            for (pid_t pid : running)
                runningExes << QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
            // At most two starters may be seen: the installed one and the user's copy. Exactly one
            // may still be running, and it must be the user's copy, compared by canonical path.
            if (seen.size() > 2)
                fault = QStringLiteral("%1 starter processes in 4 s").arg(seen.size());
            else if (running.size() != 1 ||
                     runningExes.first() !=
                         QFileInfo(downloaded + QStringLiteral("TarvolinStarter"))
                             .canonicalFilePath())
                fault = QStringLiteral("not the user's copy alone runs: %1")
                            .arg(runningExes.join(QStringLiteral(", ")));
            // Every process running a program below the run's folder is killed before the folder
            // is removed.
            for (pid_t pid : ProcessesBelow(base))
                ::kill(pid, SIGKILL);
            installed.waitForFinished(10000);
            Log(QStringLiteral("linked: run %1 (%2): %3 starter processes seen")
                    .arg(run)
                    .arg(variant)
                    .arg(seen.size()));
        }
        if (fault.isEmpty())
            ++survived;
        else
            broken << QStringLiteral("run %1 (%2): %3").arg(run).arg(variant, fault);
        // Removed whether the run passed or not, so later runs find no leftovers.
        QDir(base).removeRecursively();
    }
    Log(QStringLiteral("linked: %1 of %2 syncs were killed before they ended; %3 starter "
                       "processes in all")
            .arg(interrupted)
            .arg(runs - 1)
            .arg(starts));
    Row(QStringLiteral("data folder through a link (%1 starts)").arg(starts), runs, survived,
        broken);
    return 0;
}
} // namespace

int main(int argc, char** argv) {
    // Without a display, an unset platform would stop QApplication from starting; offscreen is
    // used unless the caller chose another.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const QString command = args.value(0);
    // Argument 1 as a number, 0 when missing or not numeric. Each campaign then falls back to its
    // own default count.
    const int runs = args.value(1).toInt();
    if (command == QStringLiteral("sync"))
        return ChildSync(args.value(1));
    // Everything after the command word is passed on unchanged.
    if (command == QStringLiteral("usersync"))
        return SyncAsThisUser(args.mid(1));
    if (command == QStringLiteral("users"))
        return Users(runs > 0 ? runs : 20);
    if (command == QStringLiteral("linked"))
        return Linked(runs > 0 ? runs : 30);
    if (command == QStringLiteral("killsync"))
        return KillSync(runs > 0 ? runs : 100);
    if (command == QStringLiteral("gateway"))
        return Gateway(runs > 0 ? runs : 50);
    if (command == QStringLiteral("appserver"))
        return AppServer(runs > 0 ? runs : 5);
    // Argument 1 is the full-disk folder here, not a count.
    if (command == QStringLiteral("fulldisk"))
        return FullDisk(args.value(1));
    if (command == QStringLiteral("supervised"))
        return Supervised();
    // An unknown or missing command prints the usage and exits with 2, the same code as a failed
    // setup.
    std::fprintf(stderr,
                 "usage: tv_faults killsync|gateway|appserver|fulldisk DIR|supervised|users|"
                 "linked\n");
    return 2;
}
