// ctest-label: unit
// The bound on a client's tickets, on a clock the test moves: identical
// errors within the window become one ticket and a count, a client gets at
// most its tickets a minute, each client is bounded on its own, and what
// was held back is handed out once, when its window closes or its client
// ends.
#include "Client/TarvolinStarter/Error/TicketBound.h"
#include "Support/TicketFixtures.h"

#include <QTest>

namespace {

using TVerdicts = QList<int>;

const TTicketBound::TClient kFirst = reinterpret_cast<TTicketBound::TClient>(0x1000);
const TTicketBound::TClient kSecond = reinterpret_cast<TTicketBound::TClient>(0x2000);

TFixedExInfo Error(const QString& message, const QStringList& stack = {"01: ismeretlen"},
                   const QString& className = QStringLiteral("TDemoError")) {
    return TFixedExInfo(className, QString(), message, stack, QDateTime::currentDateTime());
}

// "repeats:CLASS:MESSAGE:COUNT" or "over:COUNT", one per summary.
QStringList Told(const QList<TTicketBound::TSummary>& summaries) {
    QStringList lines;
    for (const TTicketBound::TSummary& s : summaries)
        lines << (s.Kind == TTicketBound::TSummary::skRepeats
                      ? QStringLiteral("repeats:%1:%2:%3").arg(s.ClassName, s.Message).arg(s.Count)
                      : QStringLiteral("over:%1").arg(s.Count));
    return lines;
}

} // namespace

class TestTicketBound : public QObject {
    Q_OBJECT
private slots:
    void verdicts_data() {
        QTest::addColumn<QStringList>("errors"); // "time:message" or "time:message:stack"
        QTest::addColumn<TVerdicts>("verdicts");
        const int w = TTicketBound::bvWrite;
        const int r = TTicketBound::bvRepeat;
        QTest::newRow("identical errors in a burst")
            << QStringList{"0:a", "1:a", "2:a", "3:a"} << TVerdicts{w, r, r, r};
        QTest::newRow("another message is another error")
            << QStringList{"0:a", "1:b", "2:a", "3:b"} << TVerdicts{w, w, r, r};
        QTest::newRow("another call stack is another error")
            << QStringList{"0:a:x", "1:a:y", "2:a:x"} << TVerdicts{w, w, r};
        QTest::newRow("after the window a new ticket")
            << QStringList{"0:a", "59999:a", "60000:a", "60001:a"} << TVerdicts{w, r, w, r};
    }
    void verdicts() {
        QFETCH(QStringList, errors);
        QFETCH(TVerdicts, verdicts);
        TTicketBound bound;
        TVerdicts got;
        for (const QString& error : errors) {
            const QStringList parts = error.split(u':');
            const QStringList stack{parts.value(2, QStringLiteral("01: ismeretlen"))};
            got << bound.Admit(kFirst, Error(parts.at(1), stack), parts.at(0).toLongLong());
        }
        QCOMPARE(got, verdicts);
    }

    // A class of its own is another error too.
    void classCounts() {
        TTicketBound bound;
        QCOMPARE(bound.Admit(kFirst, Error("a", {}, "EOne"), 0), TTicketBound::bvWrite);
        QCOMPARE(bound.Admit(kFirst, Error("a", {}, "ETwo"), 1), TTicketBound::bvWrite);
        QCOMPARE(bound.Admit(kFirst, Error("a", {}, "EOne"), 2), TTicketBound::bvRepeat);
    }

    // Different errors in a loop: MaxPerMinute tickets within any minute,
    // the rest counted; the minute is a sliding one.
    void limitPerMinute() {
        TTicketBound bound({60000, 3});
        TVerdicts got;
        for (int i = 0; i < 5; ++i)
            got << bound.Admit(kFirst, Error(QString::number(i)), i * 1000);
        QCOMPARE(got,
                 (TVerdicts{TTicketBound::bvWrite, TTicketBound::bvWrite, TTicketBound::bvWrite,
                            TTicketBound::bvOverLimit, TTicketBound::bvOverLimit}));
        // The first ticket leaves the minute at 60000: one more may go.
        QCOMPARE(bound.Admit(kFirst, Error("x"), 59999), TTicketBound::bvOverLimit);
        QCOMPARE(bound.Admit(kFirst, Error("y"), 60000), TTicketBound::bvWrite);
        QCOMPARE(bound.Admit(kFirst, Error("z"), 60001), TTicketBound::bvOverLimit);
        // An error identical to a written one stays a repeat over the limit too.
        QCOMPARE(bound.Admit(kFirst, Error("y"), 60002), TTicketBound::bvRepeat);
    }

    // Each client has its own windows and its own limit.
    void clientsApart() {
        TTicketBound bound({60000, 1});
        QCOMPARE(bound.Admit(kFirst, Error("a"), 0), TTicketBound::bvWrite);
        QCOMPARE(bound.Admit(kSecond, Error("a"), 1), TTicketBound::bvWrite);
        QCOMPARE(bound.Admit(kFirst, Error("b"), 2), TTicketBound::bvOverLimit);
        QCOMPARE(bound.Admit(kSecond, Error("a"), 3), TTicketBound::bvRepeat);
    }

    // The count of a window is told once, when it has closed, in the order
    // the windows closed; windows without repeats tell nothing.
    void toldWhenTheWindowCloses() {
        TTicketBound bound({10000, 10});
        QCOMPARE(bound.NextClose(), qint64(-1));
        bound.Admit(kFirst, Error("a"), 0);
        bound.Admit(kFirst, Error("b"), 100);
        QCOMPARE(bound.NextClose(), qint64(-1)); // nothing held back yet
        for (int i = 1; i <= 4; ++i)
            bound.Admit(kFirst, Error("b"), 100 + i);
        bound.Admit(kSecond, Error("a"), 200);
        bound.Admit(kSecond, Error("a"), 300);
        bound.Admit(kFirst, Error("a"), 400);
        QCOMPARE(bound.NextClose(), qint64(10000));
        QVERIFY(bound.TakeClosed(9999).isEmpty());
        QCOMPARE(Told(bound.TakeClosed(10150)),
                 QStringList({"repeats:TDemoError:a:1", "repeats:TDemoError:b:4"}));
        QCOMPARE(bound.NextClose(), qint64(10200));
        QCOMPARE(Told(bound.TakeClosed(20000)), QStringList({"repeats:TDemoError:a:1"}));
        QVERIFY(bound.TakeClosed(30000).isEmpty());
        QCOMPARE(bound.NextClose(), qint64(-1));
        // A window closed by a later error of its client is told all the same.
        bound.Admit(kFirst, Error("c"), 40000);
        bound.Admit(kFirst, Error("c"), 40001);
        bound.Admit(kFirst, Error("d"), 55000);
        QCOMPARE(bound.NextClose(), qint64(50000));
        QCOMPARE(Told(bound.TakeClosed(56000)), QStringList({"repeats:TDemoError:c:1"}));
    }

    // The count of the errors over the limit is told when the minute of
    // the oldest ticket is over.
    void overLimitTold() {
        TTicketBound bound({60000, 2});
        bound.Admit(kFirst, Error("a"), 0);
        bound.Admit(kFirst, Error("b"), 1000);
        for (int i = 0; i < 7; ++i)
            bound.Admit(kFirst, Error(QString::number(i)), 2000 + i);
        QCOMPARE(bound.NextClose(), qint64(60000));
        QVERIFY(bound.TakeClosed(59999).isEmpty());
        QCOMPARE(Told(bound.TakeClosed(60000)), QStringList({"over:7"}));
        QCOMPARE(bound.NextClose(), qint64(-1));
    }

    // A client that ends: everything it held back is told at once, nothing
    // of another client, and the client is forgotten.
    void clientEnds() {
        TTicketBound bound({60000, 1});
        bound.Admit(kFirst, Error("a"), 0);
        bound.Admit(kFirst, Error("a"), 1);
        bound.Admit(kFirst, Error("a"), 2);
        bound.Admit(kFirst, Error("b"), 3);
        bound.Admit(kSecond, Error("a"), 4);
        bound.Admit(kSecond, Error("a"), 5);
        QCOMPARE(Told(bound.TakeClient(kFirst)), QStringList({"repeats:TDemoError:a:2", "over:1"}));
        QVERIFY(bound.TakeClient(kFirst).isEmpty());
        QCOMPARE(bound.Admit(kFirst, Error("a"), 6), TTicketBound::bvWrite);
        QCOMPARE(Told(bound.TakeClosed(120000)), QStringList({"repeats:TDemoError:a:1"}));
    }
};

QTEST_APPLESS_MAIN(TestTicketBound)
#include "tst_TicketBound.moc"
