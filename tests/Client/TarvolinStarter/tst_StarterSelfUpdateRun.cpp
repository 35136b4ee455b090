// ctest-label: x11
// ctest-requires: refenv
// ctest-timeout: 600
// The real executable updates itself through a login against the reference
// environment, whose application server (one of the test's own) offers the
// next version: installed in the installation folder by an administrator,
// into the user's own copy by a user who cannot write there, and in place
// when it lies anywhere else.
#include "Common/Config/Config.h"
#include "Platform/Runtime/VersionNote.h"
#include "Support/RefEnv.h"
#include "Support/StarterRun.h"
#include "Support/StarterUpdateRun.h"
#include "Support/TempAppData.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString Starter = TStarterRun::Program();

// Ends every process that runs a program below the folder.
void EndProcessesBelow(const QString& folder) {
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = pid_t(entry.toInt(&number));
        if (number && pid > 0 && pid != ::getpid() &&
            QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid))
                .startsWith(folder + QLatin1Char('/')))
            ::kill(pid, SIGKILL);
    }
}

bool Gone(pid_t pid) {
    return !QFileInfo::exists(QStringLiteral("/proc/%1/exe").arg(pid)) ||
           QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)).isEmpty();
}

} // namespace

class TestStarterSelfUpdateRun : public QObject {
    Q_OBJECT

    TRefEnv Env;

private slots:
    void initTestCase() {
        QVERIFY2(Env.Load(), qPrintable(Env.Error()));
        const QString nextVersion = ReadFileVersionNote(TOfferedStarter::Program());
        QVERIFY(!nextVersion.isEmpty());
        QVERIFY(nextVersion != ReadFileVersionNote(Starter));
    }

    // The variants: the user's data folder reached through a link (the
    // user's copy must not take itself for another and start itself again
    // and again), the installation folder reached through a link, and a
    // starter whose file was replaced on disk while it ran (the kernel then
    // names it "... (deleted)").
    void UpdatesThroughLogin_data() {
        QTest::addColumn<QString>("programFolder");
        QTest::addColumn<bool>("unprivileged");
        QTest::addColumn<QString>("variant");
        QTest::newRow("installation folder, administrator") << "opt/Tarvolin" << false << "";
        QTest::newRow("installation folder, user") << "opt/Tarvolin" << true << "";
        QTest::newRow("elsewhere") << "home/programs" << false << "";
        QTest::newRow("data folder through a link, user")
            << "opt/Tarvolin" << true << "linked data";
        QTest::newRow("installation folder through a link, user")
            << "opt/Tarvolin" << true << "linked program";
        QTest::newRow("replaced while it runs, administrator")
            << "opt/Tarvolin" << false << "replaced";
    }

    void UpdatesThroughLogin() {
        QFETCH(QString, programFolder);
        QFETCH(bool, unprivileged);
        QFETCH(QString, variant);
        if (::geteuid() != 0)
            QSKIP("Installing into a folder of the administrator and starting the starter as "
                  "another user needs root.");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        struct TEndAll {
            QString Folder;
            ~TEndAll() { EndProcessesBelow(Folder); }
        } endAll{dir.path()};

        // The application server offers the next version of the starter.
        TOfferedStarter offered;
        QVERIFY(offered.Start(Env, dir.path()));

        // The starter with its machine settings; the installation folder is
        // always the test's own.
        const QString folder = dir.filePath(programFolder);
        const QString installed = folder + QStringLiteral("/TarvolinStarter");
        const QString home = dir.filePath(QStringLiteral("home/user"));
        // The data folder is named by the configuration, or, reached
        // through a link, found in the user's data home.
        const QString data = variant == QLatin1String("linked data")
                                 ? home + QStringLiteral("/.local/share/Tarvolin")
                                 : dir.filePath(QStringLiteral("data"));
        const QString temp = dir.filePath(QStringLiteral("tmp"));
        if (variant == QLatin1String("linked program")) {
            QVERIFY(QDir().mkpath(folder + QStringLiteral("-1.0")));
            QVERIFY(QFile::link(folder + QStringLiteral("-1.0"), folder));
        }
        if (variant == QLatin1String("linked data")) {
            QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("share-real"))));
            QVERIFY(QDir().mkpath(home + QStringLiteral("/.local")));
            QVERIFY(QFile::link(dir.filePath(QStringLiteral("share-real")),
                                home + QStringLiteral("/.local/share")));
        }
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::copy(Starter, installed));
        QVERIFY(::chmod(QFile::encodeName(installed).constData(), 0755) == 0);
        const QByteArray oldProgram = ReadWholeFile(installed);
        const QString settings = folder + QStringLiteral("/Tarvolin.xml");
        {
            QFile xml(settings);
            QVERIFY(xml.open(QIODevice::WriteOnly));
            const QByteArray localAppData =
                variant == QLatin1String("linked data")
                    ? QByteArray()
                    : "<LocalAppData>" + data.toUtf8() + "</LocalAppData>";
            xml.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Tarvolin><Path>" +
                      localAppData + "<Temp>" + temp.toUtf8() + "</Temp><TarvolinStarter>" +
                      dir.filePath("opt/Tarvolin").toUtf8() +
                      "</TarvolinStarter></Path></Tarvolin>\n");
        }

        // The environment and the last login, as an earlier run leaves them.
        const TStarterSeed seed{.Password = Env.Value(QStringLiteral("TV_DEMO_PASSWORD")),
                                .AppServerPort = offered.Port()};
        if (variant == QLatin1String("linked data")) {
            PrepareStarterData(home + QStringLiteral("/.local/share"), Env, seed);
        } else {
            SeedStarterData(TPathHelper::FromFile(settings), Env, seed);
        }

        const QString runtime = dir.filePath(QStringLiteral("rt"));
        QVERIFY(QDir().mkpath(home) && QDir().mkpath(runtime) && QDir().mkpath(temp));
        QVERIFY(::chmod(QFile::encodeName(runtime).constData(), 0700) == 0);
        TStarterRun oldStarter(home + QStringLiteral("/.local/share"));
        QProcessEnvironment& env = oldStarter.Environment;
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
        env.insert(QStringLiteral("TMPDIR"), temp);
        QString program = installed;
        QStringList arguments;
        if (unprivileged) {
            // The user's own folders and a copy of the display's key it can
            // read; the program folder stays the administrator's.
            QStringList owned{data, temp, dir.filePath(QStringLiteral("home")), runtime};
            if (variant == QLatin1String("linked data"))
                owned << dir.filePath(QStringLiteral("share-real"));
            QVERIFY(TOtherUser::Prepare(env, owned, dir.path(),
                                        dir.filePath(QStringLiteral("xauthority"))));
            program = TOtherUser::Runner();
            arguments = TOtherUser::Arguments(installed);
        }

        oldStarter.Process().setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QVERIFY(oldStarter.Start(program, arguments));
        QVERIFY(oldStarter.Pid() > 0);
        if (variant == QLatin1String("replaced")) {
            // The same program put in its place, as a package manager does.
            QTRY_VERIFY(!ProcessesOf(installed).isEmpty());
            QVERIFY(QFile::copy(Starter, installed + QStringLiteral(".new")));
            QVERIFY(::chmod(QFile::encodeName(installed + QStringLiteral(".new")).constData(),
                            0755) == 0);
            QVERIFY(::rename(QFile::encodeName(installed + QStringLiteral(".new")).constData(),
                             QFile::encodeName(installed).constData()) == 0);
        }

        // The last login is offered; only the password is typed. The update
        // ends in the restart message, and the old starter once it is
        // answered.
        QVERIFY(LogInAndAcceptRestart(oldStarter, Env.Value(QStringLiteral("TV_DEMO_PASSWORD"))));

        const QString userCopy = data + QStringLiteral("/Downloaded Files/TarvolinStarter");
        const QString temporaryCopy = temp + QStringLiteral("/Tarvolin/TarvolinStarter");
        const QString running = unprivileged ? userCopy : installed;
        // Exactly one new starter runs, and it shows the login again.
        pid_t starter = WaitForLogin(running, 120000);
        QVERIFY(starter > 0);
        QCOMPARE(ReadFileVersionNote(running), offered.Version());
        if (unprivileged) {
            // The installed program stays as it was; nothing was left behind.
            QCOMPARE(ReadWholeFile(installed), oldProgram);
            QVERIFY(!QFileInfo::exists(temporaryCopy));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(temporaryCopy), 60000);
            QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden),
                     (QStringList{"Tarvolin.xml", "TarvolinStarter"}));
            QVERIFY(!QFileInfo::exists(userCopy));
        }
        // The same one, some time later: no starter that starts itself again.
        QTest::qWait(2000);
        QCOMPARE(ProcessesOf(running), QList<pid_t>{starter});
        ::kill(starter, SIGTERM);
        QTRY_VERIFY_WITH_TIMEOUT(Gone(starter), 60000);

        if (unprivileged) {
            // The installed copy, started again, hands over to the user's
            // copy without a window of its own.
            TStarterRun again;
            again.Environment = env;
            QVERIFY(again.Start(program, arguments));
            QVERIFY(again.Process().waitForFinished(90000));
            QCOMPARE(again.Process().exitStatus(), QProcess::NormalExit);
            QCOMPARE(again.Process().exitCode(), 0);
            starter = WaitForLogin(userCopy, 120000);
            QVERIFY(starter > 0);
            ::kill(starter, SIGTERM);
            QTRY_VERIFY_WITH_TIMEOUT(Gone(starter), 60000);
        }
    }
};

QTEST_MAIN(TestStarterSelfUpdateRun)
#include "tst_StarterSelfUpdateRun.moc"
