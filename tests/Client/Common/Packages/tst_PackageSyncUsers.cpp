// ctest-label: integration
// ctest-timeout: 300
// Two users of one machine bring their packages over from the reference
// application server, in turn and at the same time: each in folders of
// their own, the machine's shared temporary folder untouched. Another user
// of the machine who made the folder the program once shared (and put a
// link to a file of the victim's in it) changes nothing of the victim's:
// the victim's sync succeeds in a folder of the victim's own, or, when the
// configuration names that folder, stops with a clear error.
#include "Common/Config/Config.h"
#include "Support/ArchiveMaker.h"
#include "Support/FolderTree.h"
#include "Support/RefEnv.h"
#include "Support/ServerPackageSync.h"
#include "Support/StarterRun.h"
#include "Support/TempAppData.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The second user of the machine: nobody.
constexpr uint OtherUser = 65534;
const QString Engine = QStringLiteral("7Zip");

struct TUser {
    uint Uid = 0;
    QString Home;
};

struct TFileFacts {
    bool Regular = false;
    uint Owner = 0;
    int Mode = -1;
};

TFileFacts FactsOf(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    return {S_ISREG(info.st_mode) || S_ISDIR(info.st_mode), info.st_uid, int(info.st_mode & 07777)};
}

} // namespace

class TestPackageSyncUsers : public QObject {
    Q_OBJECT

    TRefEnv FEnv;
    std::unique_ptr<QTemporaryDir> FDir;
    QString FProgram;
    // The machine's temporary folder, shared by every user (as /tmp is).
    QString FShared;
    QString FPackage;
    TFileTree FPackageFiles;

    // A user with a home of their own (and a runtime folder in it).
    TUser MakeUser(uint uid) {
        TUser user{uid, FDir->filePath(QStringLiteral("home-%1").arg(uid))};
        const QString runtime = user.Home + QStringLiteral("/rt");
        if (!QDir().mkpath(runtime) || ::chmod(QFile::encodeName(runtime).constData(), 0700) != 0 ||
            !RunSucceeds(QStringLiteral("chown"),
                         {QStringLiteral("-R"), QStringLiteral("%1:%1").arg(uid), user.Home}))
            qWarning("cannot make the home of %u", uid);
        return user;
    }

    std::unique_ptr<QProcess> StartSync(const TUser& user, const QString& config = QString()) {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env;
        env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
        env.insert(QStringLiteral("HOME"), user.Home);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), user.Home + QStringLiteral("/rt"));
        env.insert(QStringLiteral("TMPDIR"), FShared);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process->setProcessEnvironment(env);
        process->setProcessChannelMode(QProcess::MergedChannels);
        QStringList arguments{QStringLiteral("--sync"),
                              FEnv.Value(QStringLiteral("TV_APPSERVER_HOST")),
                              FEnv.Value(QStringLiteral("TV_APPSERVER_PORT")),
                              FEnv.Value(QStringLiteral("TV_DEMO_USER")),
                              FEnv.Value(QStringLiteral("TV_DEMO_PASSWORD")),
                              config,
                              Engine,
                              FPackage};
        if (user.Uid == 0) {
            process->start(FProgram, arguments);
        } else {
            process->start(QStringLiteral("setpriv"),
                           QStringList{QStringLiteral("--reuid=%1").arg(user.Uid),
                                       QStringLiteral("--regid=%1").arg(user.Uid),
                                       QStringLiteral("--clear-groups"), QStringLiteral("--"),
                                       FProgram} +
                               arguments);
        }
        return process;
    }

    // What the child said, once it has ended.
    static QString Finish(QProcess& process) {
        if (!process.waitForFinished(180000))
            return QStringLiteral("(still running)");
        return QString::fromUtf8(process.readAll());
    }

    // The user's packages are whole, the user's own, and nothing waits in
    // the user's temporary folder, which is the user's alone.
    void CheckUser(const TUser& user, const QString& said) {
        QVERIFY2(said.contains(QStringLiteral("\nOK")), qPrintable(said));
        const QString temp = user.Home + QStringLiteral("/.cache/Tarvolin");
        QVERIFY2(said.contains(QStringLiteral("TEMP=") + temp + u'/'), qPrintable(said));
        const TFileFacts tempFacts = FactsOf(temp);
        QCOMPARE(tempFacts.Owner, user.Uid);
        QCOMPARE(tempFacts.Mode, 0700);
        QCOMPARE(Entries(temp), QStringList());
        const QString downloaded =
            user.Home + QStringLiteral("/.local/share/Tarvolin/Downloaded Files/");
        const TFileFacts engine = FactsOf(downloaded + QStringLiteral("7Zip/7zz"));
        QVERIFY(engine.Regular);
        QCOMPARE(engine.Owner, user.Uid);
        QCOMPARE(engine.Mode, 0700);
        for (auto it = FPackageFiles.cbegin(); it != FPackageFiles.cend(); ++it) {
            QCOMPARE(FactsOf(downloaded + it.key()).Owner, user.Uid);
            QCOMPARE(ReadWholeFile(downloaded + it.key()), it.value());
        }
    }

private slots:
    void initTestCase() {
        if (::geteuid() != 0)
            QSKIP("Two users of the machine need root (setpriv to another user).");
        QVERIFY2(FEnv.Load(), qPrintable(FEnv.Error()));
        FDir = std::make_unique<QTemporaryDir>();
        QVERIFY(FDir->isValid());
        // Every user passes through; each one's home is theirs alone.
        QVERIFY(::chmod(QFile::encodeName(FDir->path()).constData(), 0755) == 0);
        // This program, where the other user can run it.
        FProgram = FDir->filePath(QStringLiteral("bin/sync"));
        QVERIFY(QDir().mkpath(FDir->filePath(QStringLiteral("bin"))));
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), FProgram));
        QVERIFY(::chmod(QFile::encodeName(FProgram).constData(), 0755) == 0);
        FShared = FDir->filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(FShared));
        QVERIFY(::chmod(QFile::encodeName(FShared).constData(), 01777) == 0);
        // A package of the test's own beside the compression engine.
        FPackage =
            QStringLiteral("Felhasznalok-") + QUuid::createUuid().toString(QUuid::Id128).left(8);
        FPackageFiles = {{FPackage + QStringLiteral("/adat.bin"), QByteArray(300000, 'a')},
                         {FPackage + QStringLiteral("/leiras.txt"), "két felhasználó"}};
        QTemporaryDir from;
        WriteTree(from.path(), FPackageFiles);
        QVERIFY(PublishPackage(FEnv.Value(QStringLiteral("TV_APPSERVER_DATA")), FPackage,
                               QStringLiteral("1.0"), from.path(), QStringLiteral("teszt")));
    }
    void cleanupTestCase() { FDir.reset(); }

    void TwoUsersLogInInTurnAndAtOnce_data() {
        QTest::addColumn<bool>("atOnce");
        QTest::newRow("in turn") << false;
        QTest::newRow("at the same time") << true;
    }
    void TwoUsersLogInInTurnAndAtOnce() {
        QFETCH(bool, atOnce);
        const TUser first = MakeUser(0);
        const TUser second = MakeUser(OtherUser);
        QString firstSaid;
        QString secondSaid;
        if (atOnce) {
            auto a = StartSync(first);
            auto b = StartSync(second);
            firstSaid = Finish(*a);
            secondSaid = Finish(*b);
        } else {
            auto a = StartSync(first);
            firstSaid = Finish(*a);
            auto b = StartSync(second);
            secondSaid = Finish(*b);
        }
        CheckUser(first, firstSaid);
        CheckUser(second, secondSaid);
        QCOMPARE(ReadWholeFile(first.Home +
                               QStringLiteral("/.local/share/Tarvolin/Downloaded Files/7Zip/7zz")),
                 ReadWholeFile(second.Home +
                               QStringLiteral("/.local/share/Tarvolin/Downloaded Files/7Zip/7zz")));
        // The machine's temporary folder holds nothing of theirs.
        QCOMPARE(Entries(FShared), QStringList());
        QVERIFY(QDir(first.Home).removeRecursively());
        QVERIFY(QDir(second.Home).removeRecursively());
    }

    void AnotherUserPlantsALinkFirst_data() {
        QTest::addColumn<bool>("configured");
        QTest::newRow("the user's own temporary folder") << false;
        QTest::newRow("the configuration names the shared place") << true;
    }
    void AnotherUserPlantsALinkFirst() {
        QFETCH(bool, configured);
        const TUser victim = MakeUser(0);
        const QString notes = victim.Home + QStringLiteral("/jegyzetek.txt");
        WriteWholeFile(notes, "a felhasználó saját jegyzetei");
        // The other user makes the folder the program once shared, open to
        // all, with a link to the victim's notes where a download goes.
        const QString planted = FShared + QStringLiteral("/Tarvolin");
        QVERIFY(RunSucceeds(QStringLiteral("setpriv"),
                            {QStringLiteral("--reuid=%1").arg(OtherUser),
                             QStringLiteral("--regid=%1").arg(OtherUser),
                             QStringLiteral("--clear-groups"), QStringLiteral("--"),
                             QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                             QStringLiteral("mkdir -m 0777 \"$1\" && ln -s \"$2\" \"$1/7zz.tmp\""),
                             QStringLiteral("sh"), planted, notes}));
        QCOMPARE(FactsOf(planted).Owner, OtherUser);
        QString config;
        if (configured) {
            config = FDir->filePath(QStringLiteral("Tarvolin.xml"));
            WriteWholeFile(config, "<Tarvolin><Path><Temp>" + planted.toUtf8() +
                                       "</Temp></Path></Tarvolin>");
        }
        auto sync = StartSync(victim, config);
        const QString said = Finish(*sync);

        // Nothing of the victim's changed, and the victim put nothing in
        // the other user's folder.
        QCOMPARE(ReadWholeFile(notes), QByteArray("a felhasználó saját jegyzetei"));
        QCOMPARE(Entries(planted), QStringList{QStringLiteral("7zz.tmp")});
        QVERIFY(QFileInfo(planted + QStringLiteral("/7zz.tmp")).isSymLink());
        const QString engine =
            victim.Home + QStringLiteral("/.local/share/Tarvolin/Downloaded Files/7Zip/7zz");
        if (!configured) {
            CheckUser(victim, said);
        } else {
            // A clear error in the user's words that names the folder; no
            // package installed.
            QVERIFY2(said.contains(QStringLiteral("ERROR=")) &&
                         said.contains(planted + QStringLiteral(": a mappa nem a bejelentkezett "
                                                                "felhasználóé")),
                     qPrintable(said));
            QVERIFY(!QFileInfo::exists(engine) && !QFileInfo(engine).isSymLink());
        }
        QVERIFY(RunSucceeds(QStringLiteral("rm"), {QStringLiteral("-rf"), planted, victim.Home}));
    }
};

int main(int argc, char** argv) {
    if (argc >= 2 && qstrcmp(argv[1], "--sync") == 0) {
        QCoreApplication app(argc, argv);
        return SyncAsThisUser(app.arguments().mid(2));
    }
    QCoreApplication app(argc, argv);
    TestPackageSyncUsers test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_PackageSyncUsers.moc"
