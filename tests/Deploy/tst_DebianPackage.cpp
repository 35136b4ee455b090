// ctest-label: x11
// ctest-requires: refenv
// ctest-timeout: 900
// The Debian package as an administrator deploys it: scripts/package builds
// it from this build, apt-get installs it, the installed starter logs in
// against the reference environment and updates itself (in place when root
// runs it, into the user's own copy for anyone else), and apt-get purge
// leaves nothing of it behind but the users' own data.
#include "Platform/Crypto/LibCrypto.h"
#include "Platform/Debug/LibDw.h"
#include "Platform/Runtime/VersionNote.h"
#include "Platform/SSH/LibSsh.h"
#include "Support/RefEnv.h"
#include "Support/StarterRun.h"
#include "Support/StarterUpdateRun.h"
#include "Support/TempAppData.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString Package = QStringLiteral("tarvolin-starter");
const QString InstallFolder = QStringLiteral(TV_INSTALL_DIR);
const QString Installed = QStringLiteral(TV_INSTALL_DIR "/TarvolinStarter");

struct TCommand {
    int ExitCode = -1;
    // Standard output and error, one after the other.
    QString Output;
    bool Ok() const { return ExitCode == 0; }
};

TCommand
RunCommand(const QString& program, const QStringList& arguments,
           const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
           int waitMs = 600000) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    TCommand result;
    if (!process.waitForFinished(waitMs)) {
        process.kill();
        process.waitForFinished(30000);
        result.Output = QStringLiteral("%1 did not end in time").arg(program);
        return result;
    }
    result.Output =
        QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
    if (process.exitStatus() == QProcess::NormalExit)
        result.ExitCode = process.exitCode();
    return result;
}

QStringList Lines(const QString& text) {
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// apt-get without questions, waiting for another package tool to finish.
TCommand AptGet(const QStringList& arguments) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DEBIAN_FRONTEND"), QStringLiteral("noninteractive"));
    return RunCommand(QStringLiteral("apt-get"),
                      QStringList{QStringLiteral("-y"), QStringLiteral("-q"), QStringLiteral("-o"),
                                  QStringLiteral("DPkg::Lock::Timeout=300")} +
                          arguments,
                      environment);
}

// Every package dpkg knows, with its version and state.
QStringList PackageStates() {
    QStringList states =
        Lines(RunCommand(QStringLiteral("dpkg-query"),
                         {QStringLiteral("-W"),
                          QStringLiteral("-f=${binary:Package} ${Version} ${db:Status-Abbrev}\\n")})
                  .Output);
    states.sort();
    return states;
}

bool IsInstalled(const QString& package) {
    const TCommand status =
        RunCommand(QStringLiteral("dpkg-query"),
                   {QStringLiteral("-W"), QStringLiteral("-f=${db:Status-Abbrev}"), package});
    return status.Ok() && status.Output.startsWith(QLatin1String("ii"));
}

// The package names of a relation field ("a (>= 1), b | c:any"), every
// alternative.
QStringList RelationNames(const QString& field) {
    QStringList names;
    static const QRegularExpression separator(QStringLiteral("[,|]"));
    for (const QString& part : field.split(separator, Qt::SkipEmptyParts)) {
        QString name = part.trimmed();
        name = name.left(name.indexOf(QRegularExpression(QStringLiteral("[ (:\\[]"))));
        if (!name.isEmpty())
            names << name;
    }
    return names;
}

// The installed packages the package needs: what its Depends and
// Pre-Depends name, directly or through those packages' own, every
// alternative, virtual names through the packages that provide them.
QSet<QString> DependencyClosure(const QString& package) {
    QHash<QString, QStringList> needs;
    QHash<QString, QStringList> providers;
    for (const QString& line :
         Lines(RunCommand(QStringLiteral("dpkg-query"),
                          {QStringLiteral("-W"),
                           QStringLiteral("-f=${db:Status-Abbrev}\\t${Package}\\t${Provides}\\t"
                                          "${Depends}, ${Pre-Depends}\\n")})
                   .Output)) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() != 4 || !fields[0].startsWith(QLatin1String("ii")))
            continue;
        needs[fields[1]] += RelationNames(fields[3]);
        for (const QString& provided : RelationNames(fields[2]))
            providers[provided] << fields[1];
    }
    QSet<QString> closure;
    QStringList pending{package};
    while (!pending.isEmpty()) {
        const QString name = pending.takeLast();
        QStringList real = providers.value(name);
        if (needs.contains(name))
            real << name;
        for (const QString& found : real)
            if (!closure.contains(found)) {
                closure.insert(found);
                pending += needs.value(found);
            }
    }
    return closure;
}

// The same file reached through the other of /lib and /usr/lib (one is a
// link to the other on a merged /usr, and dpkg knows a file by the path its
// package gave); empty for other files.
QString OtherLibPath(const QString& file) {
    if (file.startsWith(QLatin1String("/usr/lib/")))
        return file.mid(4);
    if (file.startsWith(QLatin1String("/lib/")))
        return QStringLiteral("/usr") + file;
    return {};
}

// The packages that own the files (without architecture), by file.
QHash<QString, QStringList> Owners(const QStringList& files) {
    QStringList asked;
    for (const QString& file : files) {
        asked << file;
        if (const QString other = OtherLibPath(file); !other.isEmpty())
            asked << other;
    }
    QHash<QString, QStringList> owners;
    const TCommand search = RunCommand(QStringLiteral("dpkg-query"), QStringList{"-S"} + asked);
    static const QRegularExpression ownerLine(QStringLiteral("^(.+): (/.*)$"));
    for (const QString& line : Lines(search.Output)) {
        const QRegularExpressionMatch match = ownerLine.match(line);
        if (!match.hasMatch())
            continue;
        QString file = match.captured(2);
        if (!files.contains(file))
            file = OtherLibPath(file);
        for (const QString& owner : match.captured(1).split(QStringLiteral(", ")))
            owners[file] << owner.section(QLatin1Char(':'), 0, 0);
    }
    return owners;
}

// Where the dynamic loader finds the library of that soname.
QString LibraryFile(const QString& soname) {
    for (const QString& line :
         Lines(RunCommand(QStringLiteral("/sbin/ldconfig"), {QStringLiteral("-p")}).Output)) {
        const QString entry = line.trimmed();
        if (entry.startsWith(soname + QLatin1Char(' ')) && entry.contains(QLatin1String("x86-64")))
            return entry.section(QStringLiteral(" => "), 1);
    }
    return {};
}

// The libraries the program loaded itself (dlopen from its own code), and
// the libraries those need in turn, from the dynamic loader's report
// (LD_DEBUG=files): their files, the ones named by soname where the
// loader's cache has them. Libraries that other libraries load on their
// own (Qt's plugins, say) are not among them.
QStringList LibrariesLoadedBy(const QString& program, const QString& loaderReport) {
    QFile report(loaderReport);
    if (!report.open(QIODevice::ReadOnly))
        return {};
    // file=NAME [0];  needed by LOADER [0]  /  dynamically loaded by LOADER
    static const QRegularExpression load(
        QStringLiteral("file=(\\S+) \\[\\d+\\];\\s+(needed|dynamically loaded) by (\\S+) \\["));
    const auto key = [](const QString& name) { return QFileInfo(name).fileName(); };
    QHash<QString, QStringList> loads;
    QStringList pending;
    for (const QByteArray& line : report.readAll().split('\n')) {
        const QRegularExpressionMatch match = load.match(QString::fromUtf8(line));
        if (!match.hasMatch())
            continue;
        if (match.captured(3) == program && match.captured(2) == QLatin1String("needed"))
            continue;
        if (match.captured(3) == program)
            pending << match.captured(1);
        else
            loads[key(match.captured(3))] << match.captured(1);
    }
    QSet<QString> files;
    QSet<QString> seen;
    while (!pending.isEmpty()) {
        const QString name = pending.takeLast();
        if (seen.contains(key(name)))
            continue;
        seen.insert(key(name));
        pending += loads.value(key(name));
        const QString file = name.startsWith(QLatin1Char('/')) ? name : LibraryFile(name);
        if (!file.isEmpty())
            files.insert(file);
    }
    return files.values();
}

// The names of every library opened with dlopen in the loader's report,
// whoever opened it (in a sanitized build the sanitizer's runtime stands
// between the program and dlopen).
QStringList DynamicallyLoaded(const QString& loaderReport) {
    QFile report(loaderReport);
    if (!report.open(QIODevice::ReadOnly))
        return {};
    static const QRegularExpression load(
        QStringLiteral("file=(\\S+) \\[\\d+\\];\\s+dynamically loaded by "));
    QStringList names;
    for (const QByteArray& line : report.readAll().split('\n')) {
        const QRegularExpressionMatch match = load.match(QString::fromUtf8(line));
        if (match.hasMatch())
            names << QFileInfo(match.captured(1)).fileName();
    }
    return names;
}

// The paths the package holds, from its archive: "/opt/..." for "./opt/...";
// folders end with "/".
QStringList PackagePaths(const QString& deb) {
    QStringList paths;
    for (const QString& line :
         Lines(RunCommand(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), deb}).Output)) {
        const QString path =
            line.section(QStringLiteral(" ./"), 1).section(QStringLiteral(" -> "), 0, 0);
        if (!path.isEmpty())
            paths << QLatin1Char('/') + path;
    }
    return paths;
}

// The package installed for the time of the object; a package left
// installed by a failed step is purged.
class TInstallation {
public:
    explicit TInstallation(QString deb) : FDeb(std::move(deb)) {}
    ~TInstallation() {
        if (FInstalled)
            Purge();
    }
    TInstallation(const TInstallation&) = delete;
    TInstallation& operator=(const TInstallation&) = delete;

    // Recommended packages stay out: the machine keeps what it had.
    TCommand Install() {
        FInstalled = true;
        return AptGet({QStringLiteral("install"), QStringLiteral("--no-install-recommends"), FDeb});
    }
    TCommand Purge() {
        FInstalled = false;
        return AptGet({QStringLiteral("purge"), Package});
    }

private:
    QString FDeb;
    bool FInstalled = false;
};

// Ends what still runs from the installation folder or below the test's
// folder when the test ends.
struct TEndStarters {
    QString Folder;
    ~TEndStarters() {
        for (const QString& below : {InstallFolder, Folder})
            for (const pid_t pid : ProcessesBelow(below))
                if (pid != ::getpid())
                    ::kill(pid, SIGKILL);
    }
};

// The per-user folders of a starter run below one folder: data home,
// runtime, settings, cache and temporary folder.
void SetUserFolders(QProcessEnvironment& env, const QString& home, const QString& runtime,
                    const QString& temp) {
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("TMPDIR"), temp);
}

} // namespace

class TestDebianPackage : public QObject {
    Q_OBJECT

    TRefEnv Env;
    QTemporaryDir PackageDir;
    QString Deb;

    // The user's folders below the test's own folder; false when one cannot
    // be made.
    static bool MakeUserFolders(const QTemporaryDir& dir, QString& home, QString& runtime,
                                QString& temp) {
        home = dir.filePath(QStringLiteral("home/user"));
        runtime = dir.filePath(QStringLiteral("rt"));
        temp = dir.filePath(QStringLiteral("tmp"));
        return QDir().mkpath(home) && QDir().mkpath(runtime) && QDir().mkpath(temp) &&
               ::chmod(QFile::encodeName(runtime).constData(), 0700) == 0;
    }

private slots:
    void initTestCase() {
        if (::geteuid() != 0)
            QSKIP("Installing a Debian package needs root.");
        if (QStandardPaths::findExecutable(QStringLiteral("apt-get")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("dpkg-query")).isEmpty())
            QSKIP("apt-get cannot be used here: it is not installed.");
        if (IsInstalled(Package) || QFileInfo::exists(InstallFolder))
            QSKIP("The starter is already installed on this machine; the test leaves an "
                  "installation it did not make alone.");
        QVERIFY2(Env.Load(), qPrintable(Env.Error()));

        QVERIFY(PackageDir.isValid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TV_BUILD_DIR"), QStringLiteral(TV_BINARY_DIR));
        const TCommand package = RunCommand(
            QStringLiteral(TV_SOURCE_DIR "/scripts/package"),
            {QStringLiteral("--output"), PackageDir.path(), QStringLiteral("--no-lintian")},
            environment);
        QVERIFY2(package.Ok(), qPrintable(package.Output));
        Deb = Lines(package.Output).value(Lines(package.Output).size() - 1).trimmed();
        QVERIFY2(Deb.endsWith(QLatin1String(".deb")) && QFileInfo::exists(Deb),
                 qPrintable(package.Output));
    }

    // The package holds the program, its desktop integration and what Debian
    // asks for, nothing more; it names the libraries the program opens
    // itself among its dependencies.
    void packageHoldsWhatTheAdministratorNeeds() {
        QStringList files;
        for (const QString& path : PackagePaths(Deb))
            if (!path.endsWith(QLatin1Char('/')))
                files << path;
        files.sort();
        QStringList expected{
            Installed,
            QStringLiteral("/usr/share/applications/TarvolinStarter.desktop"),
            QStringLiteral("/usr/share/doc/tarvolin-starter/changelog.gz"),
            QStringLiteral("/usr/share/doc/tarvolin-starter/copyright"),
            QStringLiteral("/usr/share/icons/hicolor/scalable/apps/"
                           "TarvolinStarter.svg"),
            QStringLiteral("/usr/share/metainfo/hu.tarvolin.starter.metainfo.xml")};
        if (InstallFolder.startsWith(QLatin1String("/opt/")))
            expected << QStringLiteral("/usr/share/lintian/overrides/tarvolin-starter");
        expected.sort();
        QCOMPARE(files, expected);

        // The version is the program's own.
        const QString version = ReadFileVersionNote(TStarterRun::Program());
        QCOMPARE(RunCommand(QStringLiteral("dpkg-deb"),
                            {QStringLiteral("-f"), Deb, QStringLiteral("Version")})
                     .Output.trimmed(),
                 version);

        const QStringList depends =
            RelationNames(RunCommand(QStringLiteral("dpkg-deb"),
                                     {QStringLiteral("-f"), Deb, QStringLiteral("Depends")})
                              .Output);
        const QStringList opened{
            QLatin1String(TLibSsh::DefaultFileName), QLatin1String(TLibCrypto::DefaultFileName),
            QLatin1String(TLibDw::DwLibraryName), QLatin1String(TLibDw::ElfLibraryName),
            QStringLiteral("libpq.so.5")};
        for (const QString& soname : opened) {
            const QString file = LibraryFile(soname);
            QVERIFY2(!file.isEmpty(), qPrintable(soname));
            const QStringList owners = Owners({file}).value(file);
            QVERIFY2(!owners.isEmpty(), qPrintable(file));
            QVERIFY2(depends.contains(owners.first()),
                     qPrintable(QStringLiteral("%1 (%2) is not among %3")
                                    .arg(soname, owners.first(), depends.join(QLatin1Char(' ')))));
        }
        // 7-Zip comes from the application server's package.
        QVERIFY(!depends.contains(QStringLiteral("7zip")));
    }

    // Installed with apt-get, the starter logs the user in and starts the
    // client; every library it has loaded by then comes from a package it
    // depends on. Purged, nothing of it is left but the user's data.
    void installedStarterLogsInAndPurgeLeavesNothing() {
        const QStringList packagesBefore = PackageStates();
        const QStringList paths = PackagePaths(Deb);
        QSet<QString> existedBefore;
        for (const QString& path : paths)
            if (QFileInfo::exists(path))
                existedBefore.insert(path);

        TInstallation installation(Deb);
        const TCommand install = installation.Install();
        QVERIFY2(install.Ok(), qPrintable(install.Output));
        // apt-get brought nothing else.
        QStringList expectedPackages = packagesBefore;
        const QString version = ReadFileVersionNote(TStarterRun::Program());
        expectedPackages << QStringLiteral("%1 %2 ii ").arg(Package, version);
        expectedPackages.sort();
        QCOMPARE(PackageStates(), expectedPackages);
        // The installed program: the administrator's, stripped, of the
        // build's version.
        QFileInfo program(Installed);
        QVERIFY(program.isExecutable());
        QCOMPARE(program.ownerId(), 0U);
        QCOMPARE(FileMode(Installed) & 07777, 0755);
        QCOMPARE(ReadFileVersionNote(Installed), version);
        QVERIFY(!RunCommand(QStringLiteral("readelf"), {QStringLiteral("-S"), Installed})
                     .Output.contains(QLatin1String(".debug_info")));

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        TEndStarters endStarters{dir.path()};
        QString home;
        QString runtime;
        QString temp;
        QVERIFY(MakeUserFolders(dir, home, runtime, temp));
        const QString dataHome = home + QStringLiteral("/.local/share");
        const TStarterData data =
            PrepareStarterData(dataHome, Env,
                               {.Password = Env.Value(QStringLiteral("TV_DEMO_PASSWORD")),
                                .ExitAfterLastProcessExit = true});
        const QString clientMayEnd = dir.filePath(QStringLiteral("client-may-end"));
        TStarterRun run(dataHome);
        SetUserFolders(run.Environment, home, runtime, temp);
        run.Environment.insert(QStringLiteral("TARVOLIN_DEMO_SCENARIO"),
                               QStringLiteral("until:%1,quit").arg(clientMayEnd));
        // The dynamic loader reports what each process loads, and who loads it.
        const QString loaderReport = dir.filePath(QStringLiteral("loaded"));
        run.Environment.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
        run.Environment.insert(QStringLiteral("LD_DEBUG_OUTPUT"), loaderReport);
        run.Process().setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QVERIFY(run.Start(Installed));

        const QString login = run.WaitForWindow(QStringLiteral("^Bejelentkezés$"), 90000);
        QVERIFY(!login.isEmpty());
        EnterPassword(login, Env.Value(QStringLiteral("TV_DEMO_PASSWORD")));
        const QString client = data.DownloadedFiles + Env.Value(QStringLiteral("TV_SSH_HOST")) +
                               QLatin1Char('/') + Env.Value(QStringLiteral("TV_DB_SCHEMA")) +
                               QStringLiteral("/Tarvolin");
        QTRY_VERIFY_WITH_TIMEOUT(ProcessesOf(client).size() == 1, 180000);

        // Logged in, the starter has opened its SSH library itself (libcrypto
        // is there from the start, through the HTTP transport's library):
        // each library it opened, and what that needs, comes from a package
        // the starter's package needs.
        const QSet<QString> closure = DependencyClosure(Package);
        const QStringList libraries =
            LibrariesLoadedBy(Installed, loaderReport + QStringLiteral(".%1").arg(run.Pid()));
        const QHash<QString, QStringList> owners = Owners(libraries);
        QStringList uncovered;
        for (const QString& library : libraries) {
            const QStringList libraryOwners = owners.value(library);
            if (!libraryOwners.isEmpty() &&
                std::none_of(libraryOwners.begin(), libraryOwners.end(),
                             [&](const QString& owner) { return closure.contains(owner); }))
                uncovered << QStringLiteral("%1 (%2)").arg(library, libraryOwners.join(", "));
        }
        QVERIFY2(uncovered.isEmpty(), qPrintable(uncovered.join(QLatin1Char('\n'))));
        const QStringList opened =
            DynamicallyLoaded(loaderReport + QStringLiteral(".%1").arg(run.Pid()));
        QVERIFY2(std::any_of(opened.begin(), opened.end(),
                             [&](const QString& library) {
                                 return library.startsWith(QLatin1String(TLibSsh::DefaultFileName));
                             }),
                 TLibSsh::DefaultFileName);

        // The client ends, and with it the starter.
        WriteWholeFile(clientMayEnd, QByteArray());
        QVERIFY(run.Process().waitForFinished(120000));
        QCOMPARE(run.Process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.Process().exitCode(), 0);

        const TCommand purge = installation.Purge();
        QVERIFY2(purge.Ok(), qPrintable(purge.Output));
        QVERIFY(!IsInstalled(Package));
        QCOMPARE(PackageStates(), packagesBefore);
        for (const QString& path : paths)
            QVERIFY2(QFileInfo::exists(path) == existedBefore.contains(path), qPrintable(path));
        QVERIFY(!QFileInfo::exists(InstallFolder));
        // The user's own data stays.
        QVERIFY(QFileInfo::exists(client));
        QVERIFY(QFileInfo::exists(dataHome + QStringLiteral("/Tarvolin/Sessions.xml")));
    }

    // A newer starter on the application server: root updates the installed
    // program in place, which stays the package's (modified) file; any
    // other user gets a copy of its own, and the installed program stays
    // as the package put it.
    void installedStarterUpdatesItself_data() {
        QTest::addColumn<bool>("otherUser");
        QTest::newRow("administrator") << false;
        QTest::newRow("user") << true;
    }

    void installedStarterUpdatesItself() {
        QFETCH(bool, otherUser);
        TInstallation installation(Deb);
        const TCommand install = installation.Install();
        QVERIFY2(install.Ok(), qPrintable(install.Output));
        const QByteArray packaged = ReadWholeFile(Installed);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        TEndStarters endStarters{dir.path()};
        TOfferedStarter offered;
        QVERIFY(offered.Start(Env, dir.path()));
        QString home;
        QString runtime;
        QString temp;
        QVERIFY(MakeUserFolders(dir, home, runtime, temp));
        const QString dataHome = home + QStringLiteral("/.local/share");
        PrepareStarterData(dataHome, Env,
                           {.Password = Env.Value(QStringLiteral("TV_DEMO_PASSWORD")),
                            .AppServerPort = offered.Port()});

        TStarterRun oldStarter(dataHome);
        SetUserFolders(oldStarter.Environment, home, runtime, temp);
        QString program = Installed;
        QStringList arguments;
        if (otherUser) {
            QVERIFY(TOtherUser::Prepare(oldStarter.Environment,
                                        {dir.filePath(QStringLiteral("home")), runtime, temp},
                                        dir.path(), dir.filePath(QStringLiteral("xauthority"))));
            program = TOtherUser::Runner();
            arguments = TOtherUser::Arguments(Installed);
        }
        oldStarter.Process().setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QVERIFY(oldStarter.Start(program, arguments));
        QVERIFY(LogInAndAcceptRestart(oldStarter, Env.Value(QStringLiteral("TV_DEMO_PASSWORD"))));

        const QString userCopy =
            dataHome + QStringLiteral("/Tarvolin/Downloaded Files/TarvolinStarter");
        const QString running = otherUser ? userCopy : Installed;
        const pid_t starter = WaitForLogin(running, 120000);
        QVERIFY(starter > 0);
        QCOMPARE(ReadFileVersionNote(running), offered.Version());
        const TCommand owner =
            RunCommand(QStringLiteral("dpkg-query"), {QStringLiteral("-S"), Installed});
        QCOMPARE(owner.Output.trimmed(), QStringLiteral("%1: %2").arg(Package, Installed));
        const QStringList changed =
            Lines(RunCommand(QStringLiteral("dpkg"), {QStringLiteral("--verify"), Package}).Output);
        if (otherUser) {
            // The package's program is as it was.
            QVERIFY2(changed.isEmpty(), qPrintable(changed.join(QLatin1Char('\n'))));
            QCOMPARE(ReadWholeFile(Installed), packaged);
        } else {
            // Only the program's contents changed; it is still the
            // administrator's, and nothing else was left in its folder.
            QCOMPARE(changed.size(), 1);
            QVERIFY2(changed.first().endsWith(QLatin1Char(' ') + Installed) &&
                         changed.first().mid(2, 1) == QLatin1String("5"),
                     qPrintable(changed.first()));
            QCOMPARE(QFileInfo(Installed).ownerId(), 0U);
            QCOMPARE(FileMode(Installed) & 07777, 0755);
            QTRY_VERIFY_WITH_TIMEOUT(
                QDir(InstallFolder).entryList(QDir::Files | QDir::Hidden | QDir::System) ==
                    QStringList{QStringLiteral("TarvolinStarter")},
                60000);
            QVERIFY(!QFileInfo::exists(userCopy));
        }
        ::kill(starter, SIGTERM);
        QTRY_VERIFY_WITH_TIMEOUT(ProcessesOf(running).isEmpty(), 60000);

        // Purged, the updated program goes with the package; the user's own
        // copy stays.
        const TCommand purge = installation.Purge();
        QVERIFY2(purge.Ok(), qPrintable(purge.Output));
        QVERIFY(!QFileInfo::exists(InstallFolder));
        QCOMPARE(QFileInfo::exists(userCopy), otherUser);
    }
};

QTEST_MAIN(TestDebianPackage)
#include "tst_DebianPackage.moc"
