// ctest-label: unit
// ctest-timeout: 120
#include "Client/TarvolinStarter/Packages/TarvolinStarterSelfUpdater.h"
#include "Common/Installer/SelfUpdater.h"
#include "Common/Util/MessageDialogs.h"
#include "Platform/Process/HandOver.h"
#include "Platform/Runtime/Exception.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Records what the updater asks of the system; touches nothing.
class TRecordingSystem : public IHandOverSystem {
public:
    // Each request the updater makes is kept as one string; start and elevated requests join the
    // program and its arguments with '|', so one entry holds a whole command, e.g.
    // "start|/a/T.exe|-cleanup|-PID=4711|FileName=EXE", and arguments with blanks stay whole.
    QStringList Calls;
    // What IsElevated answers; a test sets it to stand for a process that already runs as
    // administrator.
    bool Elevated = false;
    // When set, StartElevatedProcess throws EOSError with code 126 before anything is recorded, so
    // a refused elevation leaves Calls empty.
    bool RefuseElevation = false;

    // Only recorded, never waited on, so the gate goes on at once after "wait 12".
    void WaitForProcess(pid_t pid) override { Calls << QStringLiteral("wait %1").arg(pid); }
    void StartProcess(const QString& file, const QStringList& arguments) override {
        Calls << (QStringList{QStringLiteral("start"), file} + arguments).join(QLatin1Char('|'));
    }
    void StartElevatedProcess(const QString& file, const QStringList& arguments) override {
        // The throw comes first: the refused start leaves no "elevated" entry behind.
        if (RefuseElevation)
            throw EOSError(QStringLiteral("refused"), 126);
        Calls << (QStringList{QStringLiteral("elevated"), file} + arguments).join(QLatin1Char('|'));
    }
    // The replace is recorded as "replace source -> target"; no file is moved, so files on disk
    // stay as the test wrote them.
    void ReplaceFile(const QString& source, const QString& target) override {
        Calls << QStringLiteral("replace %1 -> %2").arg(source, target);
    }
    void DeleteFile(const QString& path) override { Calls << QStringLiteral("delete ") + path; }
    bool IsElevated() const override { return Elevated; }
};

// Every yes/no question is answered no; each information message is kept as "title\ntext" in
// Shown, in the order shown, so a test can compare the exact list of dialogs.
class TScriptedDialogs : public IMessageDialogs {
public:
    QStringList Shown;
    bool AskYesNo(const QString&, const QString&) override { return false; }
    void ShowInformation(const QString& title, const QString& text) override {
        Shown << title + QLatin1Char('\n') + text;
    }
};

// One temporary folder per test, with the recording system and the dialogs the contexts point to;
// Terminations counts calls of the context's Terminate, which stands in for ending the process.
struct TFixture {
    QTemporaryDir Dir;
    TRecordingSystem System;
    // The dialogs the updater tells the user through.
    TScriptedDialogs Dialogs;
    int Terminations = 0;

    // Builds a context rooted in Dir: installation folder opt/, temporary folder tmp/, user copy
    // folder user/Downloaded Files/, and the fixed process id 4711, which is why every expected
    // command line carries -PID=4711.
    TSelfUpdaterContext Context(const QString& commandLine = QString(),
                                const QString& executable = QString()) {
        TSelfUpdaterContext context;
        context.Arguments = TSelfUpdateCommandLine::Split(commandLine);
        // An empty executable means the installed copy in opt/; tests pass another path to act as
        // the user's copy or a program elsewhere.
        context.ExecutablePath = executable.isEmpty()
                                     ? Dir.filePath(QStringLiteral("opt/TarvolinStarter.exe"))
                                     : executable;
        context.InstallationFolder = Dir.filePath(QStringLiteral("opt/"));
        context.TempFolder = Dir.filePath(QStringLiteral("tmp/"));
        context.UserCopyFolder = Dir.filePath(QStringLiteral("user/Downloaded Files/"));
        context.ProcessId = 4711;
        context.System = &System;
        context.Dialogs = &Dialogs;
        // Captures this: a context must not outlive its fixture.
        context.Terminate = [this] { ++Terminations; };
        return context;
    }
};

// Answers an empty array when the file cannot be opened, so a missing file reads the same as an
// empty one.
QByteArray ReadAll(const QString& fileName) {
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent folders first; the mode is set by chmod after writing so it is exactly the
// one asked for and not narrowed by the process umask.
void WriteFile(const QString& fileName, const QByteArray& content, mode_t mode) {
    QDir().mkpath(QFileInfo(fileName).absolutePath());
    QFile file(fileName);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    file.close();
    QCOMPARE(::chmod(QFile::encodeName(fileName).constData(), mode), 0);
}

// Masks with 07777 to keep permission, setuid, setgid and sticky bits and drop the file type, e.g.
// 0100751 becomes 0751; answers 0 when stat fails.
mode_t ModeOf(const QString& fileName) {
    struct stat st {};
    return ::stat(QFile::encodeName(fileName).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

} // namespace

class TestSelfUpdater : public QObject {
    Q_OBJECT
private slots:
    void Gate_data();
    void Gate();
    void BuildCommandLine_data();
    void BuildCommandLine();
    void ChooseUpdateWay_data();
    void ChooseUpdateWay();
    void UserCopyRedirect();
    void PathsComparedByWhatTheyLeadTo_data();
    void PathsComparedByWhatTheyLeadTo();
    void UserCopyGetsTheMachineConfiguration();
    void RetriesFailedHandOver_data();
    void RetriesFailedHandOver();
    void UpdateSelfHandsOver_data();
    void UpdateSelfHandsOver();
    void UserFolderUpdate();
    void WaitsForRunningProcessOnly_data();
    void WaitsForRunningProcessOnly();
    void ReplaceFileKeepsModeAndLeavesNoTrace();
    void FailedReplaceKeepsTarget();
    void StartsDetachedProcesses();
    void ElevatedStart_data();
    void ElevatedStart();
};

// What the gate does for a command line: the calls it makes on the system,
// or "EConvertError" when it refuses the command line.
void TestSelfUpdater::Gate_data() {
    // "runs" is what CanRunApplication answers; "calls" are the recorded system requests, with the
    // name of an exception appended when one is thrown.
    QTest::addColumn<QString>("commandLine");
    QTest::addColumn<bool>("runs");
    QTest::addColumn<QStringList>("calls");
    // The context's executable is "EXE", so the expected sequence is: wait for the old pid,
    // replace the named file by EXE, start the named file with -cleanup, this pid and
    // FileName=EXE, then start it plain.
    QTest::newRow("upper-case update, quoted file")
        << "-UPDATE -PID=12 FileName=\"/opt/Tarvolin/TarvolinStarter.exe\"" << false
        << QStringList{"wait 12", "replace EXE -> /opt/Tarvolin/TarvolinStarter.exe",
                       "start|/opt/Tarvolin/TarvolinStarter.exe|-cleanup|-PID=4711|FileName=EXE",
                       "start|/opt/Tarvolin/TarvolinStarter.exe"};
    QTest::newRow("slash update, whole argument quoted")
        << "/update PID=12 \"FileName=/opt/Tar volin/T.exe\"" << false
        << QStringList{"wait 12", "replace EXE -> /opt/Tar volin/T.exe",
                       "start|/opt/Tar volin/T.exe|-cleanup|-PID=4711|FileName=EXE",
                       "start|/opt/Tar volin/T.exe"};
    // With both switches only the update sequence appears; no delete is recorded.
    QTest::newRow("both switches: update only")
        << "-cleanup -update -PID=12 FileName=\"/a/T.exe\"" << false
        << QStringList{"wait 12", "replace EXE -> /a/T.exe",
                       "start|/a/T.exe|-cleanup|-PID=4711|FileName=EXE", "start|/a/T.exe"};
    // A switch longer than the name ("/updated") is taken, blanks around '=' inside a quoted
    // argument are allowed, and doubled quotes inside a quoted value come out as one quote.
    QTest::newRow("longer switch, blanks and embedded quote")
        << "/updated \"-PID = 12\" FileName=\"/a b/say \"\"hi\"\".exe\"" << false
        << QStringList{"wait 12", "replace EXE -> /a b/say \"hi\".exe",
                       "start|/a b/say \"hi\".exe|-cleanup|-PID=4711|FileName=EXE",
                       "start|/a b/say \"hi\".exe"};
    // Names match in any letter case and, when repeated, the first value is used: pid 12 and file
    // /first.
    QTest::newRow("first value wins")
        << "-update -pid=12 -PID=13 filename=/first FileName=/second" << false
        << QStringList{"wait 12", "replace EXE -> /first",
                       "start|/first|-cleanup|-PID=4711|FileName=EXE", "start|/first"};
    // A cleanup waits for the pid and deletes the file; nothing is started.
    QTest::newRow("cleanup") << "-Cleanup -PID=7 FileName=\"/tmp/Tarvolin/T.exe\"" << false
                             << QStringList{"wait 7", "delete /tmp/Tarvolin/T.exe"};
    // The pid must be decimal: "0x12" and a missing pid raise EConvertError.
    QTest::newRow("non-decimal pid")
        << "-update -PID=0x12 FileName=\"/a/T.exe\"" << false << QStringList{"EConvertError"};
    QTest::newRow("missing pid") << "-cleanup FileName=\"/a/T.exe\"" << false
                                 << QStringList{"EConvertError"};
    // A pid of 0 and a missing file name raise EAssertionFailed instead.
    QTest::newRow("pid 0") << "-update -PID=0 FileName=\"/a/T.exe\"" << false
                           << QStringList{"EAssertionFailed"};
    QTest::newRow("no file name") << "-cleanup -PID=12" << false << QStringList{"EAssertionFailed"};
    // Without a recognised switch (none, one shorter than the name, or one lacking '-' or '/') the
    // application runs and nothing is requested.
    QTest::newRow("no switch") << "-PID=12 FileName=\"/a/T.exe\"" << true << QStringList{};
    QTest::newRow("switch too short") << "-updat -clean -PID=12" << true << QStringList{};
    QTest::newRow("switch without prefix") << "update -PID=12 FileName=/a" << true << QStringList{};
}

void TestSelfUpdater::Gate() {
    QFETCH(QString, commandLine);
    QFETCH(bool, runs);
    QFETCH(QStringList, calls);
    TFixture fixture;
    TSelfUpdater updater(fixture.Context(commandLine, QStringLiteral("EXE")));
    bool answer = true;
    try {
        // answer starts true so a row that throws is only told apart by the false set in the
        // handlers.
        answer = updater.CanRunApplication();
    } catch (const EConvertError&) {
        fixture.System.Calls << QStringLiteral("EConvertError");
        answer = false;
    } catch (const EAssertionFailed&) {
        fixture.System.Calls << QStringLiteral("EAssertionFailed");
        answer = false;
    }
    QCOMPARE(fixture.System.Calls, calls);
    QCOMPARE(answer, runs);
    // No row of the gate shows a dialog.
    QVERIFY(fixture.Dialogs.Shown.isEmpty());
}

void TestSelfUpdater::BuildCommandLine_data() {
    QTest::addColumn<QString>("switchName");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("expected");
    // Expected: '-' before the switch, the context's pid, FileName quoted because of its blank.
    QTest::newRow("update with file")
        << "update"
        << "/opt/Tarvolin/Tarvolin Starter.exe"
        << "-update -PID=4711 FileName=\"/opt/Tarvolin/Tarvolin Starter.exe\"";
    // An empty file name leaves FileName out altogether.
    QTest::newRow("cleanup without file") << "cleanup"
                                          << ""
                                          << "-cleanup -PID=4711";
    // An embedded quote is doubled inside the quoted value, as the gate's parser expects.
    QTest::newRow("embedded quote doubled") << "update"
                                            << "/a/\"b\".exe"
                                            << "-update -PID=4711 FileName=\"/a/\"\"b\"\".exe\"";
}

void TestSelfUpdater::BuildCommandLine() {
    QFETCH(QString, switchName);
    QFETCH(QString, fileName);
    QFETCH(QString, expected);
    TFixture fixture;
    TSelfUpdater updater(fixture.Context());
    const QString line = updater.BuildCommandLine(switchName, fileName);
    QCOMPARE(line, expected);
    // What one starter writes, the next one reads back unchanged.
    const TSelfUpdateCommandLine parsed(TSelfUpdateCommandLine::Split(line));
    QVERIFY(parsed.HasSwitch(switchName));
    QCOMPARE(parsed.ProcessId(), pid_t(4711));
    QCOMPARE(parsed.Value(QStringLiteral("FileName")), fileName);
}

void TestSelfUpdater::ChooseUpdateWay_data() {
    QTest::addColumn<QString>("executable");
    QTest::addColumn<bool>("admin");
    QTest::addColumn<int>("way");
    using W = TSelfUpdater::TUpdateWay;
    // Inside the installation folder: administrator gets UpdateSelfElevated, a user gets
    // UserFolder; the second row shows folders match in any letter case.
    QTest::newRow("installed, administrator")
        << "/opt/Tarvolin/TarvolinStarter.exe" << true << int(W::UpdateSelfElevated);
    QTest::newRow("installed, other letter case")
        << "/OPT/tarvolin/TarvolinStarter.exe" << true << int(W::UpdateSelfElevated);
    QTest::newRow("installed, user")
        << "/opt/Tarvolin/TarvolinStarter.exe" << false << int(W::UserFolder);
    // Outside the installation folder the way is UpdateSelf, whether or not the process is
    // administrator.
    QTest::newRow("user copy, user")
        << "/home/u/.local/share/Tarvolin/Downloaded Files/TarvolinStarter.exe" << false
        << int(W::UpdateSelf);
    QTest::newRow("elsewhere, administrator")
        << "/srv/TarvolinStarter.exe" << true << int(W::UpdateSelf);
    // /opt/Tarvolin2 begins with the text /opt/Tarvolin but is not inside it, so the comparison is
    // by folder, not by text prefix.
    QTest::newRow("sibling folder with the same beginning")
        << "/opt/Tarvolin2/TarvolinStarter.exe" << false << int(W::UpdateSelf);
}

void TestSelfUpdater::ChooseUpdateWay() {
    QFETCH(QString, executable);
    QFETCH(bool, admin);
    QFETCH(int, way);
    // The installation folder is given without a trailing slash.
    QCOMPARE(int(TSelfUpdater::ChooseUpdateWay(executable, QStringLiteral("/opt/Tarvolin"), admin)),
             way);
}

void TestSelfUpdater::UserCopyRedirect() {
    TFixture fixture;
    const QString userCopy =
        fixture.Dir.filePath(QStringLiteral("user/Downloaded Files/TarvolinStarter.exe"));
    {
        // No user copy exists yet, so the installed copy runs.
        TTarvolinStarterSelfUpdater installed(fixture.Context());
        QVERIFY(installed.CanRunApplication());
    }
    // Once the copy exists, the installed copy starts it without arguments and does not run
    // itself.
    WriteFile(userCopy, "new", 0700);
    {
        TTarvolinStarterSelfUpdater installed(fixture.Context());
        QVERIFY(!installed.CanRunApplication());
        QCOMPARE(fixture.System.Calls, QStringList{QStringLiteral("start|") + userCopy});
    }
    fixture.System.Calls.clear();
    {
        // The copy itself, started without arguments, runs and requests nothing.
        TTarvolinStarterSelfUpdater copy(fixture.Context(QString(), userCopy));
        QVERIFY(copy.CanRunApplication());
        QVERIFY(fixture.System.Calls.isEmpty());
    }
    // Started by the starter it replaces: runs once that one has ended.
    TTarvolinStarterSelfUpdater copy(fixture.Context(QStringLiteral("-PID=99"), userCopy));
    QVERIFY(copy.CanRunApplication());
    // Only the wait for pid 99 is recorded: a pid without a switch is waited for and nothing else
    // is done.
    QCOMPARE(fixture.System.Calls, QStringList{"wait 99"});
    QVERIFY(fixture.Dialogs.Shown.isEmpty());
}

// Folders reached through links: the user's copy started through the link
// of its data folder is this program and runs (it does not start itself
// again and again), and an installation folder reached through a link
// holds the program all the same.
void TestSelfUpdater::PathsComparedByWhatTheyLeadTo_data() {
    QTest::addColumn<QString>("linked");
    // The named folder is made a symbolic link to a real folder "<name>-real"; the context still
    // uses the link's name.
    QTest::newRow("data folder through a link") << "user";
    QTest::newRow("installation folder through a link") << "opt";
}

void TestSelfUpdater::PathsComparedByWhatTheyLeadTo() {
    QFETCH(QString, linked);
    TFixture fixture;
    // The folder's real place, and the link the configuration names.
    const QString real = fixture.Dir.filePath(linked + QStringLiteral("-real"));
    QVERIFY(QDir().mkpath(real));
    // QFile::link makes Dir/<linked> a link to the real folder.
    QVERIFY(QFile::link(real, fixture.Dir.filePath(linked)));
    if (linked == QLatin1String("user")) {
        const QString userCopy =
            fixture.Dir.filePath(QStringLiteral("user/Downloaded Files/TarvolinStarter.exe"));
        WriteFile(userCopy, "copy", 0700);
        // The copy's own path, links resolved, as the system names it.
        const QString running = real + QStringLiteral("/Downloaded Files/TarvolinStarter.exe");
        TTarvolinStarterSelfUpdater copy(fixture.Context(QString(), running));
        QVERIFY(copy.CanRunApplication());
        // No start is recorded: the copy does not hand over to itself.
        QCOMPARE(fixture.System.Calls, QStringList());
        // The installed copy still hands over to it.
        TTarvolinStarterSelfUpdater installed(fixture.Context());
        QVERIFY(!installed.CanRunApplication());
        QCOMPARE(fixture.System.Calls, QStringList{QStringLiteral("start|") + userCopy});
    } else {
        // The program lies in opt-real while the installation folder is named through the opt
        // link; the way is chosen as for a program inside it.
        const QString running = real + QStringLiteral("/TarvolinStarter.exe");
        WriteFile(running, "installed", 0755);
        const QString folder = fixture.Dir.filePath(QStringLiteral("opt"));
        using W = TSelfUpdater::TUpdateWay;
        QCOMPARE(int(TSelfUpdater::ChooseUpdateWay(running, folder, false)), int(W::UserFolder));
        QCOMPARE(int(TSelfUpdater::ChooseUpdateWay(running, folder, true)),
                 int(W::UpdateSelfElevated));
        // A path outside, here one that does not exist, still gets UpdateSelf.
        QCOMPARE(int(TSelfUpdater::ChooseUpdateWay(
                     fixture.Dir.filePath(QStringLiteral("elsewhere/TarvolinStarter.exe")), folder,
                     false)),
                 int(W::UpdateSelf));
    }
}

// The user's copy finds the folders the installed copy finds: it gets the
// machine configuration beside it, and loses one the machine no longer has.
void TestSelfUpdater::UserCopyGetsTheMachineConfiguration() {
    TFixture fixture;
    const QString userFolder = fixture.Dir.filePath(QStringLiteral("user/Downloaded Files/"));
    WriteFile(userFolder + QStringLiteral("TarvolinStarter.exe"), "copy", 0700);
    const QByteArray settings = "<Tarvolin><Path><LocalAppData>/srv/x</LocalAppData></Path>"
                                "</Tarvolin>";
    // The machine configuration lies beside the installed program in opt/.
    WriteFile(fixture.Dir.filePath(QStringLiteral("opt/Tarvolin.xml")), settings, 0644);
    {
        TTarvolinStarterSelfUpdater installed(fixture.Context());
        // Handing over to the user's copy also copies the configuration into the copy's folder,
        // byte for byte.
        QVERIFY(!installed.CanRunApplication());
    }
    QCOMPARE(ReadAll(userFolder + QStringLiteral("Tarvolin.xml")), settings);
    // After the machine's configuration is removed, the next hand-over removes the copy in the
    // user's folder too.
    QVERIFY(QFile::remove(fixture.Dir.filePath(QStringLiteral("opt/Tarvolin.xml"))));
    {
        TTarvolinStarterSelfUpdater installed(fixture.Context());
        QVERIFY(!installed.CanRunApplication());
    }
    QVERIFY(!QFileInfo::exists(userFolder + QStringLiteral("Tarvolin.xml")));
}

// The starter and its next version, as the build makes them.
void TestSelfUpdater::RetriesFailedHandOver_data() {
    QTest::addColumn<QString>("place");
    QTest::addColumn<QString>("leftOver");
    QTest::addColumn<int>("leftOverMode");
    QTest::addColumn<bool>("root");
    QTest::addColumn<QString>("outcome");
    // TV_BINARY_DIR points at the build's binaries: TarvolinStarterNext is a newer starter,
    // TarvolinStarter this one.
    const QString next = QStringLiteral(TV_BINARY_DIR "/bin/TarvolinStarterNext");
    const QString same = QStringLiteral(TV_BINARY_DIR "/bin/TarvolinStarter");
    // A newer leftover is retried from a home folder, or from the installation folder as
    // administrator; it is kept when a user runs from the installation folder, when its mode lets
    // others write it (0722), or when it is no program; a leftover of the own version is deleted.
    QTest::newRow("newer, elsewhere") << "home" << next << 0700 << false << "retry";
    QTest::newRow("newer, installation folder, administrator")
        << "opt" << next << 0700 << true << "retry";
    QTest::newRow("newer, installation folder, user") << "opt" << next << 0700 << false << "keep";
    QTest::newRow("newer, others may write it") << "home" << next << 0722 << false << "keep";
    QTest::newRow("own version") << "home" << same << 0700 << false << "delete";
    QTest::newRow("no version") << "home" << QString() << 0700 << false << "keep";
}

void TestSelfUpdater::RetriesFailedHandOver() {
    QFETCH(QString, place);
    QFETCH(QString, leftOver);
    QFETCH(int, leftOverMode);
    QFETCH(bool, root);
    QFETCH(QString, outcome);
    TFixture fixture;
    fixture.System.Elevated = root;
    const QString executable = fixture.Dir.filePath(place + QStringLiteral("/TarvolinStarter"));
    const QString temporary = fixture.Dir.filePath(QStringLiteral("tmp/TarvolinStarter"));
    // The running starter is a copy of the real built binary, so the leftover can be compared with
    // it.
    WriteFile(executable, ReadAll(QStringLiteral(TV_BINARY_DIR "/bin/TarvolinStarter")), 0755);
    const QByteArray program = leftOver.isEmpty() ? QByteArray("no program") : ReadAll(leftOver);
    // The leftover sits in tmp/ with the row's mode, 0700 or 0722.
    WriteFile(temporary, program, mode_t(leftOverMode));

    TTarvolinStarterSelfUpdater updater(fixture.Context(QString(), executable));
    // Only a retry stops this start.
    QCOMPARE(updater.CanRunApplication(), outcome != QStringLiteral("retry"));
    QStringList calls;
    // Expected on a retry, in order: a delete of the ".retry" name, then a start of it with
    // -update, this pid and the running executable as FileName.
    if (outcome == QStringLiteral("retry"))
        calls << "delete " + temporary + ".retry"
              << QStringList{"start", temporary + ".retry", "-update", "-PID=4711",
                             "FileName=" + executable}
                     .join('|');
    if (outcome == QStringLiteral("delete"))
        calls << "delete " + temporary;
    QCOMPARE(fixture.System.Calls, calls);
    // The recording system deletes nothing, so after "delete" the leftover is still there; after a
    // retry it has gone under its ".retry" name.
    QCOMPARE(QFileInfo::exists(temporary), outcome != QStringLiteral("retry"));
    if (outcome == QStringLiteral("retry")) {
        QCOMPARE(ReadAll(temporary + ".retry"), program);
        // Once only: the next start runs.
        fixture.System.Calls.clear();
        // With the leftover moved away there is nothing to retry, so the second start runs and
        // requests nothing.
        TTarvolinStarterSelfUpdater again(fixture.Context(QString(), executable));
        QVERIFY(again.CanRunApplication());
        QVERIFY(fixture.System.Calls.isEmpty());
    }
    QVERIFY(fixture.Dialogs.Shown.isEmpty());
}

void TestSelfUpdater::UpdateSelfHandsOver_data() {
    QTest::addColumn<bool>("elevated");
    QTest::addColumn<bool>("alreadyRoot");
    QTest::addColumn<bool>("refuse");
    QTest::addColumn<QString>("start");
    // Asked for elevation while already administrator, the plain start is used; a refused
    // elevation raises EOSError.
    QTest::newRow("not elevated") << false << false << false << "start";
    QTest::newRow("elevated by authentication") << true << false << false << "elevated";
    QTest::newRow("already administrator") << true << true << false << "start";
    QTest::newRow("elevation refused") << true << false << true << "";
}

void TestSelfUpdater::UpdateSelfHandsOver() {
    QFETCH(bool, elevated);
    QFETCH(bool, alreadyRoot);
    QFETCH(bool, refuse);
    QFETCH(QString, start);
    TFixture fixture;
    fixture.System.Elevated = alreadyRoot;
    fixture.System.RefuseElevation = refuse;
    TSelfUpdater updater(fixture.Context());
    // 100000 bytes stand for the new program.
    const QByteArray program(100000, 'x');
    QBuffer source;
    source.setData(program);
    QVERIFY(source.open(QIODevice::ReadOnly));
    const QString temporary = fixture.Dir.filePath(QStringLiteral("tmp/TarvolinStarter.exe"));
    const QString installed = fixture.Dir.filePath(QStringLiteral("opt/TarvolinStarter.exe"));

    bool raised = false;
    try {
        // Writes the program to tmp/, shows the restart message, plus the elevation message when
        // elevation is asked for and the process is not administrator, then hands over and
        // terminates.
        updater.UpdateSelf(&source, program.size(), elevated);
    } catch (const EOSError&) {
        raised = true;
    }
    QCOMPARE(raised, refuse);
    // The temporary program is written and executable even when the elevation is then refused.
    QCOMPARE(ReadAll(temporary), program);
    QVERIFY(QFileInfo(temporary).isExecutable());
    QStringList shown{TSelfUpdater::RestartTitle + '\n' + TSelfUpdater::RestartText};
    if (elevated && !alreadyRoot)
        shown << TSelfUpdater::ElevationTitle + '\n' + TSelfUpdater::ElevationText;
    QCOMPARE(fixture.Dialogs.Shown, shown);
    // On a refusal nothing is started and Terminate is not called, so the process keeps running.
    if (refuse) {
        QVERIFY(fixture.System.Calls.isEmpty());
        QCOMPARE(fixture.Terminations, 0);
        return;
    }
    const QString expected =
        QStringList{start, temporary, "-update", "-PID=4711", "FileName=" + installed}.join('|');
    QCOMPARE(fixture.System.Calls, QStringList{expected});
    // Exactly one start, then exactly one termination.
    QCOMPARE(fixture.Terminations, 1);
}

void TestSelfUpdater::UserFolderUpdate() {
    TFixture fixture;
    const QString userCopy =
        fixture.Dir.filePath(QStringLiteral("user/Downloaded Files/TarvolinStarter.exe"));
    TTarvolinStarterSelfUpdater updater(fixture.Context());
    const QByteArray program(70000, 'n');
    QBuffer source;
    source.setData(program);
    QVERIFY(source.open(QIODevice::ReadOnly));
    // Writes the copy into the user's folder with mode 0700, starts it with -PID=4711 and
    // terminates.
    updater.UpdateToUserFolderAndStart(&source, program.size());
    QCOMPARE(ReadAll(userCopy), program);
    QCOMPARE(ModeOf(userCopy), mode_t(0700));
    QCOMPARE(fixture.System.Calls, QStringList{"start|" + userCopy + "|-PID=4711"});
    QCOMPARE(fixture.Terminations, 1);

    // A download that breaks off leaves the earlier copy whole.
    QBuffer shortSource;
    // The source holds 10 bytes while 20 are promised.
    shortSource.setData(QByteArray(10, 's'));
    QVERIFY(shortSource.open(QIODevice::ReadOnly));
    // The short download throws; the earlier copy keeps its content, no other file is left in its
    // folder, and Terminate is not called again.
    QVERIFY_THROWS_EXCEPTION(std::exception, updater.UpdateToUserFolderAndStart(&shortSource, 20));
    QCOMPARE(ReadAll(userCopy), program);
    QCOMPARE(QDir(QFileInfo(userCopy).absolutePath()).entryList(QDir::Files | QDir::Hidden),
             QStringList{"TarvolinStarter.exe"});
    QCOMPARE(fixture.Terminations, 1);
}

// Through a process descriptor and, as on kernels without them, by polling
// the process table.
void TestSelfUpdater::WaitsForRunningProcessOnly_data() {
    QTest::addColumn<bool>("descriptors");
    QTest::newRow("process descriptor") << true;
    QTest::newRow("process table") << false;
}

void TestSelfUpdater::WaitsForRunningProcessOnly() {
    QFETCH(bool, descriptors);
    // The real Linux system, with process descriptors switched on or off per row.
    TLinuxHandOverSystem system;
    system.ProcessDescriptors = descriptors;
    // A process that ends when its input closes.
    QProcess child;
    // cat runs until its input closes, so the test decides when the process ends.
    child.start(QStringLiteral("cat"), QStringList{});
    QVERIFY(child.waitForStarted());
    std::atomic<bool> returned = false;
    // WaitForProcess blocks, so it runs on its own thread.
    std::thread waiter([&] {
        system.WaitForProcess(static_cast<pid_t>(child.processId()));
        returned = true;
    });
    // Joins the waiter on every way out of the function, early returns of a failed check included;
    // a joinable std::thread destroyed unjoined would call std::terminate.
    struct TJoin {
        std::thread& Thread;
        ~TJoin() { Thread.join(); }
    } join{waiter};
    // After 300 ms the wait must still be blocked on the living process.
    QTest::qWait(300);
    QVERIFY(!returned);
    // Closing cat's input ends it, which must end the wait.
    child.closeWriteChannel();
    QTRY_VERIFY_WITH_TIMEOUT(returned, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(child.state(), QProcess::NotRunning, 30000);

    // A process that is already gone is not waited for.
    const pid_t gone = ::fork();
    // The forked child ends at once.
    if (gone == 0)
        ::_exit(0);
    // Ended but not yet collected by its parent: it does not run any more.
    siginfo_t info{};
    // WNOWAIT waits for the exit but leaves the child unreaped, so its pid still names a zombie
    // when WaitForProcess is called.
    QCOMPARE(::waitid(P_PID, id_t(gone), &info, WEXITED | WNOWAIT), 0);
    system.WaitForProcess(gone);
    int status = 0;
    // Once reaped the pid names nothing; waiting on it must return as well.
    QCOMPARE(::waitpid(gone, &status, 0), gone);
    system.WaitForProcess(gone);
    // No process is named by 0 or a negative number.
    QVERIFY_THROWS_EXCEPTION(EOSError, system.WaitForProcess(0));
    QVERIFY_THROWS_EXCEPTION(EOSError, system.WaitForProcess(-1));
}

void TestSelfUpdater::ReplaceFileKeepsModeAndLeavesNoTrace() {
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("opt/TarvolinStarter.exe"));
    const QString source = dir.filePath(QStringLiteral("tmp/TarvolinStarter.exe"));
    WriteFile(target, "old program", 0751);
    WriteFile(source, QByteArray(200000, 'N'), 0700);
    TLinuxHandOverSystem system;
    // The target keeps its own mode 0751, not the source's 0700, and no temporary file is left in
    // opt/.
    system.ReplaceFile(source, target);
    QCOMPARE(ReadAll(target), QByteArray(200000, 'N'));
    QCOMPARE(ModeOf(target), mode_t(0751));
    QCOMPARE(QDir(dir.filePath(QStringLiteral("opt"))).entryList(QDir::Files | QDir::Hidden),
             QStringList{"TarvolinStarter.exe"});
    // The source stays for the cleanup step.
    QVERIFY(QFileInfo::exists(source));
    system.DeleteFile(source);
    QVERIFY(!QFileInfo::exists(source));
}

void TestSelfUpdater::FailedReplaceKeepsTarget() {
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("opt/TarvolinStarter.exe"));
    WriteFile(target, "old program", 0755);
    TLinuxHandOverSystem system;
    // A missing source raises EOSError and leaves the target as it was.
    QVERIFY_THROWS_EXCEPTION(EOSError,
                             system.ReplaceFile(dir.filePath(QStringLiteral("missing")), target));
    // A folder where the program should be cannot be replaced by a file.
    const QString folderTarget = dir.filePath(QStringLiteral("opt/Folder.exe"));
    // The folder target holds a child folder, so it is not empty.
    QVERIFY(QDir().mkpath(folderTarget + QStringLiteral("/inner")));
    QVERIFY_THROWS_EXCEPTION(EOSError, system.ReplaceFile(target, folderTarget));
    QCOMPARE(ReadAll(target), QByteArray("old program"));
    QVERIFY(QFileInfo(folderTarget).isDir());
    QCOMPARE(QDir(dir.filePath(QStringLiteral("opt"))).entryList(QDir::Files | QDir::Hidden),
             QStringList{"TarvolinStarter.exe"});
}

void TestSelfUpdater::StartsDetachedProcesses() {
    QTemporaryDir dir;
    // Blanks and quotes in the marker's name check that arguments reach the program without being
    // split by a shell.
    const QString marker = dir.filePath(QStringLiteral("with blank \"and quote\""));
    TLinuxHandOverSystem system;
    // Under sh -c, $0 is "started" and $1 the marker path.
    system.StartProcess(QStringLiteral("/bin/sh"),
                        QStringList{"-c", "echo \"$0\" > \"$1\"", "started", marker});
    // The process runs detached, so the file is polled for until it appears.
    QTRY_COMPARE_WITH_TIMEOUT(ReadAll(marker), QByteArray("started\n"), 30000);
    // Starting a program that does not exist raises EOSError.
    QVERIFY_THROWS_EXCEPTION(EOSError,
                             system.StartProcess(dir.filePath(QStringLiteral("missing")), {}));
}

// The authentication program is stood in for by a script: one that lets the
// program run, one that refuses.
void TestSelfUpdater::ElevatedStart_data() {
    QTest::addColumn<QByteArray>("asker");
    QTest::addColumn<bool>("granted");
    // The granting script runs the command it is given; the refusing one exits with 126.
    QTest::newRow("granted") << QByteArray("#!/bin/sh\nexec \"$@\"\n") << true;
    QTest::newRow("refused") << QByteArray("#!/bin/sh\nexit 126\n") << false;
}

void TestSelfUpdater::ElevatedStart() {
    QFETCH(QByteArray, asker);
    QFETCH(bool, granted);
    QTemporaryDir dir;
    const QString askerFile = dir.filePath(QStringLiteral("asker"));
    WriteFile(askerFile, asker, 0700);
    const QString marker = dir.filePath(QStringLiteral("ran"));
    TLinuxHandOverSystem system;
    // The script is used in place of the system's authentication program.
    system.ElevationProgram = askerFile;
    bool raised = false;
    try {
        system.StartElevatedProcess(QStringLiteral("/bin/sh"),
                                    QStringList{"-c", "echo ok > \"$0\"", marker});
    } catch (const EOSError& e) {
        raised = true;
        // The asker's exit code 126 comes back as the error's code.
        QCOMPARE(e.ErrorCode(), 126);
    }
    QCOMPARE(raised, !granted);
    if (granted)
        QTRY_COMPARE_WITH_TIMEOUT(ReadAll(marker), QByteArray("ok\n"), 30000);
    else
        QVERIFY(!QFileInfo::exists(marker));
}

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestSelfUpdater)
#include "tst_SelfUpdater.moc"
