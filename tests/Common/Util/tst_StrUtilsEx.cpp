// ctest-label: unit
#include "Common/Util/StrUtilsEx.h"
#include "Platform/Runtime/Exception.h"

#include <QBuffer>
#include <QLocale>
#include <QTest>

class TestStrUtilsEx : public QObject {
    Q_OBJECT
private slots:
    // Hungarian becomes the default locale; the size texts below expect its space digit grouping
    // and decimal comma.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::Hungarian, QLocale::Hungary)); }

    void fixArticle_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        // Before a vowel the marker becomes "Az", before a consonant "A", keeping the case of the
        // marker's first letter.
        QTest::newRow("vowel") << "A(z) ablak"
                               << "Az ablak";
        QTest::newRow("lower consonant") << "a(z) kép"
                                         << "a kép";
        QTest::newRow("long vowel capital") << "A(z) Öt"
                                            << "Az Öt";
        QTest::newRow("single consonant at end") << "A(z) k"
                                                 << "A k";
        // A marker followed only by spaces has no next word and is left unchanged.
        QTest::newRow("only spaces after marker") << "x A(z)   "
                                                  << "x A(z)   ";
        // The first marker is fixed, and the trailing one with nothing after it stays.
        QTest::newRow("markers after a trailing one stay") << "A(z) alma A(z) "
                                                           << "Az alma A(z) ";
        // A digit takes the consonant form, "A".
        QTest::newRow("digit counts as consonant") << "A(z) 3"
                                                   << "A 3";
        QTest::newRow("no marker") << "Semmi"
                                   << "Semmi";
        QTest::newRow("two markers") << "A(z) ég és a(z) föld"
                                     << "Az ég és a föld";
        // A no-break space also separates the marker from the word.
        QTest::newRow("no-break space") << QString("A(z)\u00A0egér") << QString("Az\u00A0egér");
        // An upper-case marker still yields "Az", not "AZ".
        QTest::newRow("upper marker") << "A(Z) Ű"
                                      << "Az Ű";
        QTest::newRow("template") << "A(z) környezetek betöltése."
                                  << "A környezetek betöltése.";
    }
    void fixArticle() {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(FixArticle(input), expected);
    }

    void compareVersions_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("sign");
        QTest::newRow("equal") << "1.0"
                               << "1.0" << 0;
        QTest::newRow("shorter") << "1.0"
                                 << "1.0.1" << -1;
        // Letters compare without regard to case.
        QTest::newRow("folded letters") << "1.A"
                                        << "1.a" << 0;
        QTest::newRow("greater") << "1.1"
                                 << "1.0" << 1;
        // Parts of numbers compare by length first, so 10 is greater than 9.
        QTest::newRow("length wins") << "1.10"
                                     << "1.9" << 1;
        // The empty version is lower than "0".
        QTest::newRow("empty is lowest") << ""
                                         << "0" << -1;
        // With parts of equal length, the text decides: '2' is greater than '1'.
        QTest::newRow("same length as text") << "2.0"
                                             << "1.9" << 1;
    }
    void compareVersions() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, sign);
        const int r = CompareVersions(a, b);
        // Only the sign is compared: (r > 0) - (r < 0) maps 5 to 1, 0 to 0 and -3 to -1.
        QCOMPARE((r > 0) - (r < 0), sign);
    }

    void sizeToText_data() {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("forceBytes");
        QTest::addColumn<QString>("expected");
        // Below 1024 the size stays in bytes, with grouped digits.
        QTest::newRow("bytes") << qint64(1023) << false << "1 023 bájt";
        QTest::newRow("one KB") << qint64(1024) << false << "1 KB";
        // 1048575 / 1024 = 1023.999, which rounds to 1 024 in KB instead of moving up to MB.
        QTest::newRow("rounds up to 1 024 KB") << qint64(1048575) << false << "1 024 KB";
        // 1536 / 1024 = 1.5, written with a decimal comma.
        QTest::newRow("decimals") << qint64(1536) << false << "1,5 KB";
        // 5 * 1048576 + 262144 bytes are 5.25 MB.
        QTest::newRow("MB") << qint64(5 * 1048576 + 262144) << false << "5,25 MB";
        // An exact multiple shows no decimals.
        QTest::newRow("GB") << qint64(3) * 1073741824 << false << "3 GB";
        QTest::newRow("forced bytes") << qint64(1234567) << true << "1 234 567 bájt";
        // A negative size has no unit, only grouped digits.
        QTest::newRow("negative") << qint64(-1234) << false << "-1 234";
        QTest::newRow("zero") << qint64(0) << false << "0 bájt";
    }
    void sizeToText() {
        QFETCH(qint64, size);
        QFETCH(bool, forceBytes);
        QFETCH(QString, expected);
        QCOMPARE(SizeToText(size, forceBytes), expected);
    }

    void base64Lines() {
        // The bytes run from 0 to 199, so every value in that range is encoded.
        QByteArray data(200, '\0');
        for (int i = 0; i < data.size(); ++i)
            data[i] = char(i);
        const QByteArray text = Base64EncodeBytes(data);
        const QList<QByteArray> lines = text.split('\n');
        // With 57 bytes per line, 200 bytes split as 57, 57, 57 and 29, which gives 4 lines. Lines
        // are separated by CR LF, so splitting on '\n' leaves '\r' at their ends.
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines[0], data.left(57).toBase64() + '\r');
        QVERIFY(!text.endsWith("\r\n"));
        QCOMPARE(Base64DecodeBytes(text), data);
        // Decoding skips the CR LF between lines.
        QCOMPARE(Base64DecodeBytes("QUJD\r\nRA=="), QByteArray("ABCD"));
        // Missing padding is accepted: 7 characters decode to 5 bytes.
        QCOMPARE(Base64DecodeBytes("QUJDRA"), QByteArray("ABCD")); // two significant chars
        QCOMPARE(Base64DecodeBytes("QUJDREU"), QByteArray("ABCDE"));
        QCOMPARE(Base64EncodeBytes(QByteArray()), QByteArray());
    }

    // The in-memory form writes the same lines as the stream form, also at
    // the line boundaries.
    void base64FormsAgree_data() {
        QTest::addColumn<int>("size");
        // The sizes sit around the 57-byte line length and its double (114), plus one long input.
        for (int size : {1, 56, 57, 58, 114, 115, 5000})
            QTest::addRow("%d bytes", size) << size;
    }
    void base64FormsAgree() {
        QFETCH(int, size);
        QByteArray data(size, '\0');
        for (int i = 0; i < size; ++i)
            data[i] = char(i * 7 + 3);
        QBuffer input(&data);
        input.open(QIODevice::ReadOnly);
        QBuffer output;
        output.open(QIODevice::WriteOnly);
        // The stream form reads input to its end and writes into output, whose bytes must equal
        // the in-memory result.
        Base64Encode(input, output);
        QCOMPARE(Base64EncodeBytes(data), output.data());
    }

    void hex() {
        // The output is upper case; the input may use either case.
        QCOMPARE(BytesToHex(QByteArray("\x01\xab\xff", 3)), QString("01ABFF"));
        QCOMPARE(HexToBytes("01abFF"), QByteArray("\x01\xab\xff", 3));
        // "414" has one odd character, so only 0x41 is produced.
        QCOMPARE(HexToBytes("414"), QByteArray("A")); // odd last character ignored
        QVERIFY_THROWS_EXCEPTION(EConvertError, HexToBytes("4G"));
        // A sign character is rejected like any other non-hex character.
        QVERIFY_THROWS_EXCEPTION(EConvertError, HexToBytes("+1"));
    }

    void format() {
        // %.2d pads to two digits, and %u prints an unsigned value.
        QCOMPARE(Format("%.2d: %s (%u): %s", {3, "Unit", 42u, "Proc"}),
                 QString("03: Unit (42): Proc"));
        // %x prints hexadecimal in upper case.
        QCOMPARE(Format("External exception %x", {0xC0000005u}),
                 QString("External exception C0000005"));
        // %% gives a literal percent sign.
        QCOMPARE(Format("100%% %s", {"kész"}), QString("100% kész"));
    }
};

// No widgets are used, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestStrUtilsEx)
#include "tst_StrUtilsEx.moc"
