// ctest-label: unit
// A termination signal ends the event loop in order; the signal pipe is the
// object's own and goes with it.
#include "Platform/Runtime/Exception.h"
#include "Platform/Runtime/TerminationSignals.h"

#include <QCoreApplication>
#include <QDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <memory>

namespace {
// The descriptors this process has open.
int OpenDescriptors() {
    return static_cast<int>(QDir(QStringLiteral("/proc/self/fd"))
                                .entryList(QDir::NoDotAndDotDot | QDir::AllEntries)
                                .size());
}
} // namespace

class TestTerminationSignals : public QObject {
    Q_OBJECT

private slots:
    // One at a time: a second one is refused and the first keeps working;
    // the signal ends the running loop; the pipe closes with its object.
    void signalEndsTheLoopAndNothingLeaks() {
        const int before = OpenDescriptors();
        {
            TTerminationSignals terminations;
            QVERIFY_THROWS_EXCEPTION(EAssertionFailed, TTerminationSignals());
            QVERIFY(!TTerminationSignals::Requested());
            QTimer::singleShot(0, [] { ::raise(SIGTERM); });
            // The loop would run on past the bound if the signal got lost.
            QTimer::singleShot(60000, [] { QCoreApplication::exit(1); });
            QCOMPARE(QCoreApplication::exec(), 0);
            QVERIFY(TTerminationSignals::Requested());
        }
        QCOMPARE(OpenDescriptors(), before);
        // A new one can be made once the first has gone.
        TTerminationSignals again;
    }
};

QTEST_GUILESS_MAIN(TestTerminationSignals)
#include "tst_TerminationSignals.moc"
