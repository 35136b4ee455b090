// ctest-label: unit
// A folder of the user's own is taken only when nobody else can change it
// or what leads to it; the program file of a process is named without the
// kernel's mark of a replaced file.
#include "Platform/Runtime/OwnFolder.h"
#include "Platform/Runtime/ProgramFile.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

// Registers both enum types with Qt's meta-type system so they can be data columns that Opens
// reads back with QFETCH.
Q_DECLARE_METATYPE(TOwnFolderFault)
Q_DECLARE_METATYPE(TOwnFolderUse)

namespace {

// Gives the permission bits, including the set-id and sticky bits, or -1 when nothing is at the
// path. lstat reports a link's own mode, not its target's, so a caller wanting the target resolves
// the link first. A folder made with 0755 gives 493, which is 0755.
int ModeOf(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777)
                                                                    : -1;
}

// mkpath makes any missing parents with its default mode, and only the last folder gets the chmod,
// so a row's parents keep what the case folder gives them. The result is false if either step
// fails.
bool MakeFolder(const QString& path, int mode) {
    return QDir().mkpath(path) && ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

// Another user of the machine: nobody.
constexpr uid_t OtherUser = 65534;

} // namespace

// Every case works below one QTemporaryDir held for the object's lifetime, so each row's folders,
// links and copied programs go when the test object does.
class TestOwnFolder : public QObject {
    Q_OBJECT

    QTemporaryDir FDir;

    // Joins rel onto the temporary folder as given, so "case3/" keeps its trailing slash and later
    // text can be appended directly.
    QString Path(const QString& rel) const { return FDir.filePath(rel); }

private slots:
    void initTestCase() {
        QVERIFY(FDir.isValid());
        // The test's folder itself is reached through folders nobody else
        // can change (the machine's temporary folder is sticky).
        QVERIFY(::chmod(QFile::encodeName(FDir.path()).constData(), 0700) == 0);
    }

    // Each row prepares its place below "case<n>" and opens "case<n>/<path>".
    void Opens_data() {
        // A setup is a comma-separated list of steps. "own:<path>:<octal mode>" and
        // "foreign:<path>:<octal mode>" make a folder, and "link:<path>:<target>" and
        // "foreignlink:<path>:<target>" make a symbolic link. Each path is relative to the row's
        // case folder.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("path");
        QTest::addColumn<TOwnFolderUse>("use");
        QTest::addColumn<TOwnFolderFault>("fault");
        QTest::addColumn<int>("mode");  // of the folder afterwards; -1: not made
        QTest::addColumn<bool>("root"); // the row needs root

        using F = TOwnFolderFault;
        using U = TOwnFolderUse;
        QTest::newRow("made with its parents")
            << ""
            << "a/b/Tarvolin" << U::Create << F::None << 0700 << false;
        QTest::newRow("own folder open to others is tightened")
            << "own:Tarvolin:0755"
            << "Tarvolin" << U::Create << F::None << 0700 << false;
        // The owner can always change the mode of its own folder, so even 0000 ends up as 0700.
        QTest::newRow("own folder closed to its owner is opened")
            << "own:Tarvolin:0000"
            << "Tarvolin" << U::Create << F::None << 0700 << false;
        QTest::newRow("existing private folder") << "own:rt:0700"
                                                 << "rt" << U::Existing << F::None << 0700 << false;
        QTest::newRow("existing folder open to others is not taken")
            << "own:rt:0755"
            << "rt" << U::Existing << F::NotPrivate << 0755 << false;
        QTest::newRow("missing, not to be made")
            << ""
            << "rt" << U::Existing << F::Missing << -1 << false;
        // The link is refused even though its target belongs to the user. The expected 0777 is the
        // target's mode, untouched, because the mode check follows a link.
        QTest::newRow("a link in the folder's place")
            << "own:target:0777,link:Tarvolin:target"
            << "Tarvolin" << U::Create << F::NotFolder << 0777 << false;
        QTest::newRow("a link on the way, in an own folder")
            << "own:real:0700,link:data:real"
            << "data/Tarvolin" << U::Create << F::None << 0700 << false;
        // Under a parent that others may write, nothing is made, so the expected mode is -1.
        QTest::newRow("a folder on the way others may write")
            << "own:shared:0777"
            << "shared/Tarvolin" << U::Create << F::Reachable << -1 << false;
        // A private folder is refused because of its parent, and it keeps its 0700.
        QTest::newRow("an own folder in a folder others may write")
            << "own:shared:0777,own:shared/Tarvolin:0700"
            << "shared/Tarvolin" << U::Create << F::Reachable << 0700 << false;
        // The sticky bit in 01777 stops others from removing or renaming entries they don't own,
        // so the own folder inside is accepted.
        QTest::newRow("an own folder in a sticky shared folder")
            << "own:tmp:01777,own:tmp/Tarvolin:0700"
            << "tmp/Tarvolin" << U::Create << F::None << 0700 << false;
        QTest::newRow("another user's folder in a sticky shared folder")
            << "own:tmp:01777,foreign:tmp/Tarvolin:0777"
            << "tmp/Tarvolin" << U::Create << F::Foreign << 0777 << true;
        // The link sits in a sticky folder but belongs to another user, who could repoint it. The
        // path through it is refused and no Tarvolin is made under real.
        QTest::newRow("another user's link in a sticky shared folder")
            << "own:tmp:01777,own:real:0700,foreignlink:tmp/data:../real"
            << "tmp/data/Tarvolin" << U::Create << F::Reachable << -1 << true;
        QTest::newRow("another user's folder on the way")
            << "foreign:home:0755"
            << "home/Tarvolin" << U::Create << F::Reachable << -1 << true;
        QTest::newRow("another user's folder")
            << "foreign:Tarvolin:0700"
            << "Tarvolin" << U::Create << F::Foreign << 0700 << true;
    }

    void Opens() {
        QFETCH(QString, setup);
        QFETCH(QString, path);
        QFETCH(TOwnFolderUse, use);
        QFETCH(TOwnFolderFault, fault);
        QFETCH(int, mode);
        QFETCH(bool, root);
        // chown and lchown to another user fail without root, so these rows would fail in setup
        // rather than test OpenOwnFolder.
        if (root && ::geteuid() != 0)
            QSKIP("Giving a folder or a link to another user needs root.");
        // The static counter outlives each row, so the rows get case1, case2 and so on in turn and
        // never share a place.
        static int counter = 0;
        const QString base = Path(QStringLiteral("case%1/").arg(++counter));
        QVERIFY(MakeFolder(base, 0700));
        for (const QString& step : setup.split(u',', Qt::SkipEmptyParts)) {
            const QStringList part = step.split(u':');
            const QString& kind = part.at(0);
            const QString at = base + part.at(1);
            if (kind == QLatin1String("own") || kind == QLatin1String("foreign")) {
                // The mode is parsed in base 8: "0755" gives 493, and "01777" gives 1023 with the
                // sticky bit set.
                QVERIFY(MakeFolder(at, part.at(2).toInt(nullptr, 8)));
                if (kind == QLatin1String("foreign"))
                    QVERIFY(::chown(QFile::encodeName(at).constData(), OtherUser, OtherUser) == 0);
            } else {
                // The target is stored as written, so a relative target such as "../real" resolves
                // from the link's own folder.
                QVERIFY(QFile::link(part.at(2), at));
                if (kind == QLatin1String("foreignlink"))
                    QVERIFY(::lchown(QFile::encodeName(at).constData(), OtherUser, OtherUser) == 0);
            }
        }
        const QString folder = base + path;
        TOwnFolder own = OpenOwnFolder(folder, use);
        QCOMPARE(own.Fault, fault);
        // A descriptor is held exactly when there is no fault, and never beside a refusal.
        QCOMPARE(own.Fd.Valid(), fault == TOwnFolderFault::None);
        if (fault == TOwnFolderFault::None) {
            // The descriptor is the folder's.
            struct stat opened {};
            struct stat named {};
            QVERIFY(::fstat(own.Fd.Get(), &opened) == 0);
            QVERIFY(::stat(QFile::encodeName(folder).constData(), &named) == 0);
            // stat follows links on the way, so equal inodes show the descriptor is the folder the
            // name reaches now, as in the row with a link on the way.
            QCOMPARE(opened.st_ino, named.st_ino);
        } else {
            // A refusal names the point on the path where it stopped.
            QVERIFY(!own.Where.isEmpty());
        }
        // A refused folder is left as it was.
        QCOMPARE(ModeOf(QFileInfo(folder).isSymLink() ? QFileInfo(folder).symLinkTarget() : folder),
                 mode);
    }

    void RefusesWhatIsNoPrivateFolder_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("empty") << "";
        QTest::newRow("relative") << "Tarvolin";
        QTest::newRow("the root") << "/";
    }
    void RefusesWhatIsNoPrivateFolder() {
        QFETCH(QString, path);
        // Every row, including the root itself, must be refused as Invalid before anything is
        // made.
        const TOwnFolder own = OpenOwnFolder(path, TOwnFolderUse::Create);
        QCOMPARE(own.Fault, TOwnFolderFault::Invalid);
        // The relative row must not have created Tarvolin in the working folder.
        QVERIFY(!QFileInfo::exists(QDir::current().filePath(QStringLiteral("Tarvolin"))));
    }

    void CreatesNewFilesOnly() {
        const QString folder = Path(QStringLiteral("files"));
        // This folder does not exist yet, so Create makes it below the private test folder.
        TOwnFolder own = OpenOwnFolder(folder, TOwnFolderUse::Create);
        QVERIFY(own.Ok());
        const QString victim = Path(QStringLiteral("victim.txt"));
        QFile notes(victim);
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.write("jegyzetek");
        notes.close();
        // The link takes the name a new file would use and points outside the folder at a file
        // with known content.
        QVERIFY(QFile::link(victim, folder + QStringLiteral("/planted.tmp")));
        // The create must refuse an existing name, link or not, instead of following it and
        // truncating the victim.
        QVERIFY(!CreateNewFileAt(own.Fd.Get(), QStringLiteral("planted.tmp"), 0600).Valid());
        QCOMPARE(errno, EEXIST);
        const TUniqueFd made = CreateNewFileAt(own.Fd.Get(), QStringLiteral("new.tmp"), 0600);
        QVERIFY(made.Valid());
        // Masking with 0077 keeps only the group and other bits. A file made with 0600 gives 0.
        QCOMPARE(ModeOf(folder + QStringLiteral("/new.tmp")) & 0077, 0);
        QVERIFY(notes.open(QIODevice::ReadOnly));
        // The victim still holds its text, so nothing was written through the planted link.
        QCOMPARE(notes.readAll(), QByteArray("jegyzetek"));
    }

    // A running program whose file is replaced or removed is still named by
    // the path it was started from.
    void ProgramFileOfReplacedProgram_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("as started") << "none";
        QTest::newRow("replaced") << "replace";
        QTest::newRow("removed") << "remove";
        // The file's real name ends in the text the kernel appends to a replaced file, so it must
        // not be trimmed.
        QTest::newRow("its own name ends like the mark") << "named";
    }
    void ProgramFileOfReplacedProgram() {
        QFETCH(QString, change);
        // Each row runs its own copy, so a replace or remove in one row leaves the others'
        // programs alone.
        const QString folder = Path(QStringLiteral("program-") + change);
        QVERIFY(QDir().mkpath(folder));
        const QString program =
            folder + (change == QLatin1String("named") ? QStringLiteral("/sleep (deleted)")
                                                       : QStringLiteral("/sleep"));
        // A copy of the system program can be replaced or removed without touching the original.
        QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), program));
        QProcess process;
        // Sleeping 60 keeps the process alive through every check, and it is killed afterwards.
        process.start(program, {QStringLiteral("60")});
        QVERIFY(process.waitForStarted());
        const pid_t pid = pid_t(process.processId());
        // This is retried because the process's executable link may not show the copy at once
        // after the start.
        QTRY_COMPARE(ProgramFileOf(pid), program);
        if (change == QLatin1String("replace")) {
            // Renaming over the name swaps the directory entry, while the running process keeps
            // the old file, so the kernel marks its exe link.
            QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), program + QStringLiteral(".new")));
            QVERIFY(::rename(QFile::encodeName(program + QStringLiteral(".new")).constData(),
                             QFile::encodeName(program).constData()) == 0);
        } else if (change == QLatin1String("remove")) {
            QVERIFY(QFile::remove(program));
        }
        // For the "named" row the link ends with the mark only because of the file's real name.
        QVERIFY(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid))
                    .endsWith(QLatin1String(" (deleted)")) == (change != QLatin1String("none")));
        // Whatever happened to the file, the name it was started from comes back.
        QCOMPARE(ProgramFileOf(pid), program);
        process.kill();
        process.waitForFinished();
        QVERIFY(!RunningProgramFile().isEmpty());
        // The running test's own program is compared with the canonical path, with links resolved.
        QCOMPARE(RunningProgramFile(),
                 QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
    }
};

QTEST_GUILESS_MAIN(TestOwnFolder)
#include "tst_OwnFolder.moc"
