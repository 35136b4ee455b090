// ctest-label: unit
// Process ancestry from /proc: the parent of a process, whatever its name,
// and whether a process descends from one of a set.
#include "Platform/Pipe/PeerProcess.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

class TestPeerProcess : public QObject {
    Q_OBJECT
private slots:
    // The command name is free text: parentheses and spaces in it do not
    // shift the fields after it.
    void parentOfOddlyNamedChild() {
        QTemporaryDir dir;
        const QString program = dir.filePath(QStringLiteral("x) 1 2 (y"));
        QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), program));
        QProcess child;
        child.start(program, {QStringLiteral("30")});
        QVERIFY(child.waitForStarted(10000));
        const pid_t pid = pid_t(child.processId());
        QCOMPARE(ParentProcessOf(pid), ::getpid());
        QVERIFY(IsProcessOrDescendantOf(pid, {::getpid()}));
        QVERIFY(IsProcessOrDescendantOf(pid, {pid}));
        QVERIFY(!IsProcessOrDescendantOf(::getpid(), {pid}));
        QVERIFY(!IsProcessOrDescendantOf(pid, {}));
        child.kill();
        QVERIFY(child.waitForFinished(10000));
        // An ended process has no parent any more.
        QCOMPARE(ParentProcessOf(pid), pid_t(0));
        QCOMPARE(ParentProcessOf(0), pid_t(0));
    }
};

QTEST_GUILESS_MAIN(TestPeerProcess)
#include "tst_PeerProcess.moc"
