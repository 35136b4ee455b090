// ctest-label: unit
// The client grid's rules without a screen: the picture's fitting, the rows
// clients get and lose, and the status line.
#include "Client/TarvolinStarter/Main/ScreenShotPass.h"
#include "Client/TarvolinStarter/Main/StarterGrid.h"

#include <QSignalSpy>
#include <QTest>

#include <array>

namespace {

// Stand-ins for supervised processes: the rows only keep their addresses.
std::array<char, 4> Storage;
TDebuggedProcess* P(int i) {
    return reinterpret_cast<TDebuggedProcess*>(&Storage[static_cast<size_t>(i)]);
}

QList<int> Order(const TStarterRows& rows) {
    QList<int> order;
    for (int i = 0; i < rows.Count(); ++i)
        for (int p = 0; p < 4; ++p)
            if (rows.At(i)->Process == P(p))
                order << p;
    return order;
}

} // namespace

class TestStarterGrid : public QObject {
    Q_OBJECT

private slots:
    void fitPicture_data() {
        QTest::addColumn<QRect>("cell");
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QRect>("expected");
        // A wide cell: the height stays, the width follows the proportions.
        QTest::newRow("wide cell")
            << QRect(0, 0, 100, 50) << QSize(200, 200) << QRect(25, 0, 50, 50);
        // A tall cell: the width stays.
        QTest::newRow("tall cell")
            << QRect(0, 0, 100, 100) << QSize(400, 200) << QRect(0, 25, 100, 50);
        // Equal proportions fill the cell (the >= case keeps the height).
        QTest::newRow("same shape")
            << QRect(10, 20, 160, 100) << QSize(320, 200) << QRect(10, 20, 160, 100);
        // Rounded to the nearest pixel: 100 * 3 / 7 = 42.86 -> 43.
        QTest::newRow("rounded width")
            << QRect(0, 0, 100, 100) << QSize(3, 7) << QRect(28, 0, 43, 100);
        // 100 * 2 / 3 = 66.67 -> 67, centred with the odd pixel below.
        QTest::newRow("rounded height")
            << QRect(0, 0, 100, 100) << QSize(3, 2) << QRect(0, 16, 100, 67);
        // Offsets of the cell are kept.
        QTest::newRow("offset cell")
            << QRect(30, 200, 100, 18) << QSize(800, 600) << QRect(68, 200, 24, 18);
        // A picture smaller than the cell is stretched up.
        QTest::newRow("small picture")
            << QRect(0, 0, 100, 100) << QSize(10, 5) << QRect(0, 25, 100, 50);
        QTest::newRow("empty picture") << QRect(0, 0, 100, 100) << QSize(0, 0) << QRect();
        QTest::newRow("empty cell") << QRect(0, 0, 0, 100) << QSize(10, 10) << QRect();
        // Sizes beyond 32-bit products do not overflow.
        QTest::newRow("huge picture")
            << QRect(0, 0, 100, 100) << QSize(60000, 50000) << QRect(0, 8, 100, 83);
    }
    void fitPicture() {
        QFETCH(QRect, cell);
        QFETCH(QSize, picture);
        QFETCH(QRect, expected);
        QCOMPARE(FitPicture(cell, picture), expected);
    }

    // The first client takes the initial row, later ones add rows, in the
    // order of starting; one process never gets two rows.
    void rowsKeepTheOrderOfStarting() {
        TStarterRows rows;
        QCOMPARE(rows.GridRows(), 1);
        QVERIFY(rows.At(0) == nullptr);
        QVERIFY(!rows.Add(P(2), "a", "TESZT"));
        QCOMPARE(rows.GridRows(), 1);
        QVERIFY(rows.Add(P(0), "b", "TESZT"));
        QVERIFY(rows.Add(P(1), "c", "TESZT"));
        QVERIFY(!rows.Add(P(0), "again", "TESZT"));
        QCOMPARE(Order(rows), QList<int>({2, 0, 1}));
        QCOMPARE(rows.At(1)->UserName, QStringLiteral("b"));
        QVERIFY(rows.At(1)->Picture.isNull());
        QCOMPARE(rows.GridRows(), 3);
    }

    void exit_data() {
        QTest::addColumn<bool>("showExited");
        QTest::addColumn<int>("exiting");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("index");
        QTest::addColumn<QList<int>>("remaining");
        QTest::newRow("shown: shrinks in place")
            << true << 1 << int(TStarterRows::TExitChange::Shrink) << 1 << QList<int>{0, 1, 2};
        QTest::newRow("hidden: the middle row goes")
            << false << 1 << int(TStarterRows::TExitChange::Remove) << 1 << QList<int>{0, 2};
        QTest::newRow("hidden: the first row goes")
            << false << 0 << int(TStarterRows::TExitChange::Remove) << 0 << QList<int>{1, 2};
        QTest::newRow("unknown process: nothing")
            << false << 3 << int(TStarterRows::TExitChange::None) << -1 << QList<int>{0, 1, 2};
    }
    void exit() {
        QFETCH(bool, showExited);
        QFETCH(int, exiting);
        QFETCH(int, kind);
        QFETCH(int, index);
        QFETCH(QList<int>, remaining);
        TStarterRows rows;
        for (int i = 0; i < 3; ++i)
            rows.Add(P(i), "u", "e");
        const TStarterRows::TExitChange change = rows.Exited(P(exiting), showExited);
        QCOMPARE(int(change.Kind), kind);
        QCOMPARE(change.Index, index);
        QCOMPARE(Order(rows), remaining);
    }

    // The last client leaving keeps one empty grid row.
    void lastRowStays() {
        TStarterRows rows;
        rows.Add(P(0), "u", "e");
        QCOMPARE(rows.Exited(P(0), false).Kind, TStarterRows::TExitChange::Remove);
        QCOMPARE(rows.Count(), 0);
        QCOMPARE(rows.GridRows(), 1);
        // An exit reported twice changes nothing the second time.
        QCOMPARE(rows.Exited(P(0), false).Kind, TStarterRows::TExitChange::None);
    }

    void statusText_data() {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("env");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("expected");
        QTest::newRow("logged in")
            << true << "Teszt rendszer"
            << "kovacs"
            << "Belépve a(z) Teszt rendszer környezetben kovacs felhasználóként (Verzió: 1.2)";
        // No article fix: "a(z)" stays before a consonant and a vowel alike.
        QTest::newRow("no article fix")
            << true << "Éles"
            << "nagy"
            << "Belépve a(z) Éles környezetben nagy felhasználóként (Verzió: 1.2)";
        // Percent signs in the values are not formats.
        QTest::newRow("percent in values")
            << true << "50%s"
            << "%d"
            << "Belépve a(z) 50%s környezetben %d felhasználóként (Verzió: 1.2)";
        QTest::newRow("logged out") << false << "Teszt"
                                    << "kovacs"
                                    << "Nincsen belépve (Verzió: 1.2)";
    }
    void statusText() {
        QFETCH(bool, connected);
        QFETCH(QString, env);
        QFETCH(QString, user);
        QFETCH(QString, expected);
        QCOMPARE(StarterStatusText(connected, env, user, QStringLiteral("Verzió: 1.2")), expected);
    }

    // A pass runs off the main thread, hands back one picture per request
    // already fitted to its cell, and leaves ended or failing ones empty.
    void screenShotPass() {
        QList<uint32_t> asked;
        const Qt::HANDLE mainThread = QThread::currentThreadId();
        bool offMainThread = true;
        TScreenShotPass pass(nullptr, [&](uint32_t pid) {
            offMainThread = offMainThread && QThread::currentThreadId() != mainThread;
            asked << pid;
            if (pid == 13)
                throw std::runtime_error("no display");
            QImage image(400, 200, QImage::Format_RGB32);
            image.fill(Qt::red);
            return image;
        });
        QSignalSpy finished(&pass, &TScreenShotPass::Finished);
        const QList<TScreenShotPass::TRequest> requests{
            {P(0), 11, QSize(100, 100)}, {P(1), 0, QSize(100, 100)}, {P(2), 13, QSize(100, 100)}};
        QVERIFY(pass.Start(requests));
        // One pass at a time.
        QVERIFY(!pass.Start(requests));
        QVERIFY(finished.wait(10000));
        QVERIFY(!pass.IsRunning());
        QVERIFY(offMainThread);
        QCOMPARE(asked, QList<uint32_t>({11, 13}));
        const auto results = finished.first().first().value<QList<TScreenShotPass::TResult>>();
        QCOMPARE(results.size(), 3);
        QCOMPARE(results[0].Key, static_cast<const void*>(P(0)));
        QCOMPARE(results[0].Picture.size(), QSize(100, 50));
        QCOMPARE(results[0].Picture.pixelColor(50, 25), QColor(Qt::red));
        QVERIFY(results[1].Picture.isNull());
        QVERIFY(results[2].Picture.isNull());
    }
};

QTEST_GUILESS_MAIN(TestStarterGrid)
#include "tst_StarterGrid.moc"
