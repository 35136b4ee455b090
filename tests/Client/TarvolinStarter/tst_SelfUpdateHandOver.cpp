// ctest-label: gui
// ctest-timeout: 400
// The real executable hands over to a new version of itself: the update
// process waits for the old starter, puts itself at the installed path, the
// cleanup process removes the temporary copy and the new starter runs.
#include "Platform/Runtime/VersionNote.h"
#include "Support/StarterRun.h"
#include "Support/TempAppData.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <csignal>
#include <set>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The installed starter and its next version.
const QString Starter = TStarterRun::Program();
const QString NextStarter = QStringLiteral(TV_BINARY_DIR "/bin/TarvolinStarterNext");

bool WriteExecutable(const QString& fileName, const QByteArray& content, mode_t mode) {
    if (!QDir().mkpath(QFileInfo(fileName).absolutePath()))
        return false;
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(content) != content.size())
        return false;
    file.close();
    return ::chmod(QFile::encodeName(fileName).constData(), mode) == 0;
}

// One hand-over: the old starter (a process that ends when told), the
// installed program, the new one in the temporary folder, and a user copy
// that only notes that it was started, so the new starter ends at its gate.
struct THandOver {
    QTemporaryDir Dir;
    QProcess OldStarter;
    TStarterRun Update;
    qint64 OldStarterId = 0;
    QString Installed = Dir.filePath(QStringLiteral("opt/TarvolinStarter"));
    // The user's temporary folder, in the user's cache folder.
    QString Temporary = Dir.filePath(QStringLiteral("cache/Tarvolin/TarvolinStarter"));
    QString Marker = Dir.filePath(QStringLiteral("user copy started"));
    QByteArray OldProgram = ReadWholeFile(Starter);
    QByteArray NewProgram = ReadWholeFile(NextStarter);

    QString UserCopy =
        Dir.filePath(QStringLiteral("data/Tarvolin/Downloaded Files/TarvolinStarter"));

    bool Prepare(bool startUpdate = true) {
        const QString& userCopy = UserCopy;
        if (OldProgram.isEmpty() || NewProgram.isEmpty() || OldProgram == NewProgram ||
            !WriteExecutable(Installed, OldProgram, 0751) ||
            !WriteExecutable(Temporary, NewProgram, 0700) ||
            !WriteExecutable(
                userCopy, "#!/bin/sh\necho \"started $*\" > '" + QFile::encodeName(Marker) + "'\n",
                0700))
            return false;
        OldStarter.start(QStringLiteral("cat"), QStringList{});
        if (!OldStarter.waitForStarted())
            return false;
        OldStarterId = OldStarter.processId();
        if (!startUpdate)
            return true;
        Update.Environment = Environment();
        return Update.Start(Temporary, Arguments());
    }
    QProcessEnvironment Environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), Dir.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), Dir.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("TMPDIR"), Dir.filePath(QStringLiteral("tmp")));
        return env;
    }
    // As the old starter writes them: the file name quoted, split by the
    // receiving side into this one argument.
    QStringList Arguments() const {
        return QStringList{QStringLiteral("-update"), QStringLiteral("-PID=%1").arg(OldStarterId),
                           QStringLiteral("FileName=") + Installed};
    }
    void EndOldStarter() {
        OldStarter.closeWriteChannel();
        OldStarter.waitForFinished();
    }
    // Whatever the hand-over started and left running (a cleanup process or
    // a new starter of a hand-over cut short) ends with the test's folder:
    // it would wait there for good, holding the test runner's output.
    ~THandOver() {
        for (const pid_t pid : ProcessesBelow(Dir.path()))
            ::kill(pid, SIGKILL);
    }
    THandOver() = default;
    THandOver(const THandOver&) = delete;
    THandOver& operator=(const THandOver&) = delete;
};

// The update process run step by step under ptrace: it stops at the entry
// of every system call of its main thread, so it can be ended before any
// chosen one. Its first step of work is the wait for the old starter.
class TTracedUpdate {
public:
    TTracedUpdate(const QString& program, const QStringList& arguments,
                  QProcessEnvironment environment) {
        // A sanitized build's leak check stops the process with ptrace of
        // its own at the end, which a traced process cannot.
        const QString sanitizer = environment.value(QStringLiteral("ASAN_OPTIONS"));
        environment.insert(QStringLiteral("ASAN_OPTIONS"), sanitizer +
                                                               (sanitizer.isEmpty() ? "" : ":") +
                                                               QStringLiteral("detect_leaks=0"));
        QList<QByteArray> strings{QFile::encodeName(program)};
        for (const QString& argument : arguments)
            strings << QFile::encodeName(argument);
        QList<QByteArray> variables;
        for (const QString& variable : environment.toStringList())
            variables << variable.toLocal8Bit();
        std::vector<char*> argv;
        std::vector<char*> envp;
        for (QByteArray& text : strings)
            argv.push_back(text.data());
        argv.push_back(nullptr);
        for (QByteArray& text : variables)
            envp.push_back(text.data());
        envp.push_back(nullptr);
        FPid = ::fork();
        if (FPid == 0) {
            ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
            ::raise(SIGSTOP);
            ::execve(argv.front(), argv.data(), envp.data());
            ::_exit(127);
        }
        int status = 0;
        if (FPid < 0 || ::waitpid(FPid, &status, 0) != FPid || !WIFSTOPPED(status) ||
            ::ptrace(PTRACE_SETOPTIONS, FPid, nullptr,
                     PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACEEXEC) != 0)
            End();
    }
    ~TTracedUpdate() { End(); }
    TTracedUpdate(const TTracedUpdate&) = delete;
    TTracedUpdate& operator=(const TTracedUpdate&) = delete;

    bool Running() const { return FPid > 0; }
    // Runs to the next entry into a system call; its number, or -1 once the
    // process has ended.
    long NextSyscall() {
        int signal = 0;
        while (FPid > 0) {
            int status = 0;
            if (::ptrace(PTRACE_SYSCALL, FPid, nullptr, signal) != 0 ||
                ::waitpid(FPid, &status, 0) != FPid) {
                End();
                break;
            }
            signal = 0;
            if (WIFEXITED(status) || WIFSIGNALED(status)) {
                FExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                FPid = 0;
                break;
            }
            if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
                __ptrace_syscall_info info{};
                if (::ptrace(PTRACE_GET_SYSCALL_INFO, FPid, sizeof info, &info) > 0 &&
                    info.op == PTRACE_SYSCALL_INFO_ENTRY)
                    return long(info.entry.nr);
            } else if (status >> 16 == 0) {
                // A signal for the process, not a ptrace event: deliver it.
                signal = WSTOPSIG(status);
            }
        }
        return -1;
    }
    // Runs to the entry of the given system call; false when it ended first.
    bool RunTo(long number) {
        for (long call = NextSyscall(); call >= 0; call = NextSyscall())
            if (call == number)
                return true;
        return false;
    }
    void Kill() { End(); }
    int ExitCode() const { return FExitCode; }

private:
    void End() {
        if (FPid > 0) {
            ::kill(FPid, SIGKILL);
            int status = 0;
            while (::waitpid(FPid, &status, 0) < 0 && errno == EINTR) {
            }
            FExitCode = 128 + SIGKILL;
        }
        FPid = 0;
    }
    pid_t FPid = 0;
    int FExitCode = -1;
};

} // namespace

class TestSelfUpdateHandOver : public QObject {
    Q_OBJECT
private slots:
    void HandsOverToTheNewVersion() {
        THandOver handOver;
        QVERIFY(handOver.Prepare());
        // Nothing changes while the old starter runs.
        QVERIFY(!handOver.Update.Process().waitForFinished(1500));
        QCOMPARE(ReadWholeFile(handOver.Installed), handOver.OldProgram);

        handOver.EndOldStarter();
        QVERIFY(handOver.Update.Process().waitForFinished(60000));
        QCOMPARE(handOver.Update.Process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(handOver.Update.Process().exitCode(), 0);
        QCOMPARE(ReadWholeFile(handOver.Installed), handOver.NewProgram);
        QCOMPARE(ReadFileVersionNote(handOver.Installed), ReadFileVersionNote(NextStarter));
        QVERIFY(ReadFileVersionNote(handOver.Installed) != ReadFileVersionNote(Starter));
        QCOMPARE(FileMode(handOver.Installed), 0751);
        // The cleanup process removes the temporary copy; the new starter,
        // started without arguments, goes on to the user's copy.
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(handOver.Temporary), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(ReadWholeFile(handOver.Marker), QByteArray("started \n"), 60000);
        QCOMPARE(QDir(QFileInfo(handOver.Installed).absolutePath())
                     .entryList(QDir::Files | QDir::Hidden),
                 QStringList{"TarvolinStarter"});
    }

    // However the update process is stopped, the installed path holds a
    // whole program: the old one or the new one.
    void KilledUpdateLeavesWholeProgram_data() {
        QTest::addColumn<int>("moment");
        QTest::newRow("while waiting for the old starter") << 0;
        QTest::newRow("as the old starter ends") << 1;
        QTest::newRow("while the new program is put in place") << 2;
    }
    void KilledUpdateLeavesWholeProgram() {
        QFETCH(int, moment);
        THandOver handOver;
        QVERIFY(handOver.Prepare());
        if (moment >= 1)
            handOver.EndOldStarter();
        if (moment == 2) {
            // Until the installed program changes or the process ends.
            QTRY_VERIFY_WITH_TIMEOUT(ReadWholeFile(handOver.Installed) != handOver.OldProgram ||
                                         handOver.Update.Process().state() == QProcess::NotRunning,
                                     60000);
        }
        // A process that has already ended has no id any more: kill(0) would
        // hit the whole process group, the test runner included.
        if (const qint64 pid = handOver.Update.Process().processId(); pid > 0)
            ::kill(pid_t(pid), SIGKILL);
        QVERIFY(handOver.Update.Process().state() == QProcess::NotRunning ||
                handOver.Update.Process().waitForFinished(60000));
        const QByteArray installed = ReadWholeFile(handOver.Installed);
        QVERIFY(installed == handOver.OldProgram || installed == handOver.NewProgram);
        QVERIFY(!ReadFileVersionNote(handOver.Installed).isEmpty());
        QCOMPARE(FileMode(handOver.Installed), 0751);
        handOver.EndOldStarter();
    }

    // An update process that never did its work leaves the new program in
    // the temporary folder: the next start of the installed program hands
    // over to it once more.
    void NextStartRetriesFailedHandOver() {
        THandOver handOver;
        QVERIFY(handOver.Prepare());
        if (const qint64 pid = handOver.Update.Process().processId(); pid > 0)
            ::kill(pid_t(pid), SIGKILL);
        QVERIFY(handOver.Update.Process().waitForFinished(60000));
        handOver.EndOldStarter();
        QCOMPARE(ReadWholeFile(handOver.Installed), handOver.OldProgram);
        // Without a user copy the new starter runs on.
        QVERIFY(QFile::remove(handOver.UserCopy));

        TStarterRun installed;
        installed.Environment = handOver.Environment();
        QVERIFY(installed.Start(handOver.Installed));
        QVERIFY(installed.Process().waitForFinished(60000));
        QCOMPARE(installed.Process().exitCode(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(ReadWholeFile(handOver.Installed), handOver.NewProgram, 60000);
        QList<pid_t> starters;
        QTRY_VERIFY_WITH_TIMEOUT((starters = ProcessesOf(handOver.Installed)).size() == 1, 60000);
        ::kill(starters.first(), SIGKILL);
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(handOver.Temporary + ".retry"), 60000);
        QVERIFY(!QFileInfo::exists(handOver.Temporary));
    }

    // Ended before any one of its system calls from the wait for the old
    // starter to its own end, the update process leaves a whole program at
    // the installed path. The moments are taken from a first, undisturbed
    // run: where one kind of call follows another, spread over the run.
    void KilledAtAnyStepLeavesWholeProgram() {
        std::vector<long> calls;
        {
            THandOver handOver;
            QVERIFY(handOver.Prepare(false));
            handOver.EndOldStarter();
            TTracedUpdate update(handOver.Temporary, handOver.Arguments(), handOver.Environment());
            QVERIFY(update.Running());
            QVERIFY(update.RunTo(SYS_pidfd_open));
            for (long call = SYS_pidfd_open; call >= 0; call = update.NextSyscall())
                calls.push_back(call);
            QCOMPARE(update.ExitCode(), 0);
            QCOMPARE(ReadWholeFile(handOver.Installed), handOver.NewProgram);
            QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(handOver.Temporary), 60000);
        }
        // Every call up to the rename that puts the new program in place,
        // apart from the copying reads and writes, then moments spread over
        // the copying and the rest of the run.
        constexpr size_t Moments = 20;
        const auto rename = std::find(calls.begin(), calls.end(), long(SYS_rename));
        QVERIFY(rename != calls.end());
        std::set<size_t> moments;
        for (size_t i = 0; i <= size_t(rename - calls.begin()) + 1 && moments.size() < Moments; ++i)
            if (calls[i] != SYS_read && calls[i] != SYS_write)
                moments.insert(i);
        // Steps of a large prime land all over the run.
        for (size_t k = 0; moments.size() < Moments && k < calls.size(); ++k)
            moments.insert((k * 7919) % calls.size());
        QCOMPARE(moments.size(), Moments);
        QStringList chosen;
        for (const size_t moment : moments)
            chosen << QStringLiteral("%1:%2").arg(moment).arg(calls[moment]);
        qInfo("%zu calls; ended before %s", calls.size(), qPrintable(chosen.join(u' ')));

        for (const size_t moment : moments) {
            THandOver handOver;
            QVERIFY(handOver.Prepare(false));
            handOver.EndOldStarter();
            TTracedUpdate update(handOver.Temporary, handOver.Arguments(), handOver.Environment());
            QVERIFY(update.RunTo(SYS_pidfd_open));
            for (size_t step = 0; step < moment; ++step)
                QVERIFY(update.NextSyscall() >= 0);
            update.Kill();
            const QByteArray installed = ReadWholeFile(handOver.Installed);
            const QByteArray message = "killed before call " + QByteArray::number(moment) + " (" +
                                       QByteArray::number(calls[moment]) + ")";
            QVERIFY2(installed == handOver.OldProgram || installed == handOver.NewProgram,
                     message.constData());
            QVERIFY2(!ReadFileVersionNote(handOver.Installed).isEmpty(), message.constData());
            QCOMPARE(FileMode(handOver.Installed), 0751);
        }
    }
};

QTEST_GUILESS_MAIN(TestSelfUpdateHandOver)
#include "tst_SelfUpdateHandOver.moc"
