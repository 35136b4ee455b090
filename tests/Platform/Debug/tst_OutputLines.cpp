// ctest-label: unit
#include "Platform/Debug/OutputLines.h"

#include <QTest>

class TestOutputLines : public QObject {
    Q_OBJECT
private slots:
    void split_data() {
        QTest::addColumn<QByteArrayList>("chunks");
        QTest::addColumn<QByteArrayList>("lines");
        QTest::addColumn<QByteArray>("rest");

        // The CR before the LF is dropped ("cd\r\n" gives "cd") and an empty line is kept.
        QTest::newRow("lines in one read")
            << QByteArrayList{"ab\ncd\r\n\n"} << QByteArrayList{"ab", "cd", ""} << QByteArray();
        // A line without its LF is carried across Append calls; "ef" stays pending until Finish.
        QTest::newRow("line over several reads")
            << QByteArrayList{"ab", "c", "d\nef"} << QByteArrayList{"abcd"} << QByteArray("ef");
        // A line longer than the limit comes out in 8-byte pieces without waiting for its LF; the
        // rest "XY" stays pending.
        QTest::newRow("long line in pieces")
            << QByteArrayList{"0123456789abcdefXY"} << QByteArrayList{"01234567", "89abcdef"}
            << QByteArray("XY");
        // Byte-by-byte input gives the same pieces; the last one, "89", comes with the LF.
        QTest::newRow("long line byte by byte")
            << QByteArrayList{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "\n"}
            << QByteArrayList{"01234567", "89"} << QByteArray();
        // A line of exactly the limit followed by LF gives one piece, not an extra empty one.
        QTest::newRow("line of exactly the limit")
            << QByteArrayList{"01234567", "\n"} << QByteArrayList{"01234567"} << QByteArray();
        // Seven bytes plus a two-byte character make 9 > 8, so the piece is cut before the
        // character and is 7 bytes long.
        QTest::newRow("two-byte character kept whole") << QByteArrayList{"aaaaaaa\xc3\xa9"
                                                                         "b\n"}
                                                       << QByteArrayList{"aaaaaaa", "\xc3\xa9"
                                                                                    "b"}
                                                       << QByteArray();
        // The character arrives split across two chunks; 6 + 3 = 9 > 8 cuts before it, then the
        // character plus "cdefg" makes 8 and "h" stays pending.
        QTest::newRow("three-byte character kept whole")
            << QByteArrayList{"aaaaaa\xe2\x82", "\xac"
                                                "cdefgh"}
            << QByteArrayList{"aaaaaa", "\xe2\x82\xac"
                                        "cdefg"}
            << QByteArray("h");
        // 5 + 3 = 8 fits exactly, so the character ends the piece.
        QTest::newRow("character that ends a piece")
            << QByteArrayList{"aaaaa\xe2\x82\xac"
                              "b"}
            << QByteArrayList{"aaaaa\xe2\x82\xac"} << QByteArray("b");
        // Continuation bytes with no lead byte are not held together; the cut falls at the plain
        // limit of 8.
        QTest::newRow("bytes that are no characters")
            << QByteArrayList{"\x80\x80\x80\x80\x80\x80\x80\x80\x80"}
            << QByteArrayList{"\x80\x80\x80\x80\x80\x80\x80\x80"} << QByteArray("\x80");
    }

    void split() {
        QFETCH(QByteArrayList, chunks);
        QFETCH(QByteArrayList, lines);
        QFETCH(QByteArray, rest);
        // A small limit so the rows can exercise cutting.
        constexpr qsizetype limit = 8;
        TOutputLines splitter(limit);
        QByteArrayList got;
        for (const QByteArray& chunk : chunks) {
            got += splitter.Append(chunk.constData(), chunk.size());
            // Pending must stay within the limit after every Append, not only at the end.
            QVERIFY(splitter.Pending() <= limit);
        }
        for (const QByteArray& line : got)
            QVERIFY2(line.size() <= limit, line.constData());
        QCOMPARE(got, lines);
        QCOMPARE(splitter.Finish(), rest);
        // Finish empties the splitter, so a second call returns nothing.
        QCOMPARE(splitter.Finish(), QByteArray());
    }

    // 1024 blocks of 4096 bytes with no LF: every piece has exactly DefaultLimit bytes, pending
    // stays bounded, and the pieces plus Finish add up to all 4194304 bytes.
    void endlessLineHeldWithinTheLimit() {
        TOutputLines splitter;
        const QByteArray block(4096, 'x');
        qsizetype delivered = 0;
        for (int i = 0; i < 1024; ++i) {
            for (const QByteArray& piece : splitter.Append(block.constData(), block.size())) {
                QCOMPARE(piece.size(), TOutputLines::DefaultLimit);
                delivered += piece.size();
            }
            QVERIFY(splitter.Pending() <= TOutputLines::DefaultLimit);
        }
        QCOMPARE(delivered + splitter.Finish().size(), 1024 * block.size());
    }
};

QTEST_APPLESS_MAIN(TestOutputLines)
#include "tst_OutputLines.moc"
