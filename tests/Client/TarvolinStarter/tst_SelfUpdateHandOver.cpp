// ctest-label: gui
// ctest-timeout: 180
// The real executable hands over to a new version of itself: the update
// process waits for the old starter, puts itself at the installed path, the
// cleanup process removes the temporary copy and the new starter runs.
#include "Platform/Runtime/VersionNote.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/stat.h>

namespace {

// The installed starter and its next version.
const QString Starter = QStringLiteral(TV_BINARY_DIR "/bin/TarvolinStarter");
const QString NextStarter = QStringLiteral(TV_BINARY_DIR "/bin/TarvolinStarterNext");

QByteArray ReadAll(const QString& fileName) {
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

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

int Mode(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

// One hand-over: the old starter (a process that ends when told), the
// installed program, the new one in the temporary folder, and a user copy
// that only notes that it was started, so the new starter ends at its gate.
struct THandOver {
    QTemporaryDir Dir;
    QProcess OldStarter;
    QProcess Update;
    QString Installed = Dir.filePath(QStringLiteral("opt/TarvolinStarter"));
    QString Temporary = Dir.filePath(QStringLiteral("tmp/Tarvolin/TarvolinStarter"));
    QString Marker = Dir.filePath(QStringLiteral("user copy started"));
    QByteArray OldProgram = ReadAll(Starter);
    QByteArray NewProgram = ReadAll(NextStarter);

    bool Prepare() {
        const QString userCopy =
            Dir.filePath(QStringLiteral("data/Tarvolin/Downloaded Files/TarvolinStarter"));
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
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), Dir.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("TMPDIR"), Dir.filePath(QStringLiteral("tmp")));
        Update.setProcessEnvironment(env);
        // As the old starter writes it: the file name quoted, split by the
        // receiving side into this one argument.
        Update.start(Temporary, QStringList{QStringLiteral("-update"),
                                            QStringLiteral("-PID=%1").arg(OldStarter.processId()),
                                            QStringLiteral("FileName=") + Installed});
        return Update.waitForStarted();
    }
    void EndOldStarter() {
        OldStarter.closeWriteChannel();
        OldStarter.waitForFinished();
    }
};

} // namespace

class TestSelfUpdateHandOver : public QObject {
    Q_OBJECT
private slots:
    void HandsOverToTheNewVersion() {
        THandOver handOver;
        QVERIFY(handOver.Prepare());
        // Nothing changes while the old starter runs.
        QVERIFY(!handOver.Update.waitForFinished(1500));
        QCOMPARE(ReadAll(handOver.Installed), handOver.OldProgram);

        handOver.EndOldStarter();
        QVERIFY(handOver.Update.waitForFinished(60000));
        QCOMPARE(handOver.Update.exitStatus(), QProcess::NormalExit);
        QCOMPARE(handOver.Update.exitCode(), 0);
        QCOMPARE(ReadAll(handOver.Installed), handOver.NewProgram);
        QCOMPARE(ReadFileVersionNote(handOver.Installed), ReadFileVersionNote(NextStarter));
        QVERIFY(ReadFileVersionNote(handOver.Installed) != ReadFileVersionNote(Starter));
        QCOMPARE(Mode(handOver.Installed), 0751);
        // The cleanup process removes the temporary copy; the new starter,
        // started without arguments, goes on to the user's copy.
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(handOver.Temporary), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(ReadAll(handOver.Marker), QByteArray("started \n"), 60000);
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
            QTRY_VERIFY_WITH_TIMEOUT(ReadAll(handOver.Installed) != handOver.OldProgram ||
                                         handOver.Update.state() == QProcess::NotRunning,
                                     60000);
        }
        // A process that has already ended has no id any more: kill(0) would
        // hit the whole process group, the test runner included.
        if (const qint64 pid = handOver.Update.processId(); pid > 0)
            ::kill(pid_t(pid), SIGKILL);
        QVERIFY(handOver.Update.state() == QProcess::NotRunning ||
                handOver.Update.waitForFinished(60000));
        const QByteArray installed = ReadAll(handOver.Installed);
        QVERIFY(installed == handOver.OldProgram || installed == handOver.NewProgram);
        QVERIFY(!ReadFileVersionNote(handOver.Installed).isEmpty());
        QCOMPARE(Mode(handOver.Installed), 0751);
        handOver.EndOldStarter();
    }
};

QTEST_GUILESS_MAIN(TestSelfUpdateHandOver)
#include "tst_SelfUpdateHandOver.moc"
