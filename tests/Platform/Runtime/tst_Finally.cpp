// ctest-label: unit
// The one way the program undoes on failure: the action runs however the
// scope ends, its own failure propagates on a normal end, is written to the
// log and dropped while an earlier error is on its way, and a dismissed
// action does not run.
#include "Platform/Runtime/Finally.h"

#include <QRegularExpression>
#include <QTest>

#include <stdexcept>

class TestFinally : public QObject {
    Q_OBJECT

private slots:
    void runsOnEveryEnd() {
        int runs = 0;
        {
            const TFinally action([&runs] { ++runs; });
        }
        QCOMPARE(runs, 1);
        try {
            const TFinally action([&runs] { ++runs; });
            throw std::runtime_error("work");
        } catch (const std::runtime_error&) {
        }
        QCOMPARE(runs, 2);
    }

    void ownFailurePropagatesOnANormalEnd() {
        bool caught = false;
        try {
            const TFinally action([] { throw std::runtime_error("undo"); });
        } catch (const std::runtime_error& e) {
            caught = QByteArray(e.what()) == "undo";
        }
        QVERIFY(caught);
    }

    void firstErrorArrivesAndTheDroppedOneIsLogged() {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(": undo$")));
        QByteArray arrived;
        try {
            const TFinally action([] { throw std::runtime_error("undo"); });
            throw std::runtime_error("work");
        } catch (const std::runtime_error& e) {
            arrived = e.what();
        }
        QCOMPARE(arrived, QByteArray("work"));
    }

    void dismissedActionDoesNotRun() {
        int runs = 0;
        {
            TFinally action([&runs] { ++runs; });
            action.Dismiss();
        }
        try {
            TFinally action([&runs] { ++runs; });
            action.Dismiss();
            throw std::runtime_error("work");
        } catch (const std::runtime_error&) {
        }
        QCOMPARE(runs, 0);
    }
};

QTEST_GUILESS_MAIN(TestFinally)
#include "tst_Finally.moc"
