// ctest-label: unit
// The ticket file: the exact form the server's ticket store and the support
// team receive, and reading it back into the ticket's fields.
#include "Client/Common/Error/Ticket.h"
#include "Support/TempAppData.h"
#include "Support/TestSupport.h"
#include "Support/TicketFixtures.h"

#include <QBuffer>
#include <QImageReader>
#include <QRegularExpression>
#include <QTest>

namespace {

// A fixed time with milliseconds makes the time field in the written file and the read-back time
// string deterministic; 37 ms is written as three digits, "037".
QDateTime FixedTime() {
    return QDateTime(QDate(2012, 3, 15), QTime(14, 5, 9, 37));
}

// Serialises the error through a fresh ticket into memory and returns the bytes.
QByteArray Write(const TExceptionInfo& info) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    TTicket().SaveToStream(buffer, info);
    return buffer.data();
}

// Copies the data because QBuffer needs a non-const array, and leaves the buffer positioned at its
// end, so LoadFromStream must not rely on the caller's position.
void Read(TTicket& ticket, const QByteArray& data) {
    QByteArray copy = data;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    buffer.seek(buffer.size()); // reading starts from the beginning anyway
    ticket.LoadFromStream(buffer);
}

// Returns the bytes between the first CDATA opening and the first "]]>", skipping the 9 characters
// of "<![CDATA["; e.g. "<![CDATA[abc]]>" gives begin 0, end 12 and mid(9, 3), "abc". It is empty
// when either marker is missing or they are out of order.
QByteArray ScreenShotText(const QByteArray& ticket) {
    const qsizetype begin = ticket.indexOf("<![CDATA[");
    const qsizetype end = ticket.indexOf("]]>");
    if (begin < 0 || end < begin)
        return {};
    return ticket.mid(begin + 9, end - begin - 9);
}

} // namespace

class TestTicket : public QObject {
    Q_OBJECT

private slots:
    // The whole file for a fixed error, byte for byte; the screenshot is a
    // baseline JPEG of the picture's size in Base64 lines of 76 characters.
    void writesTheGoldenFile() {
        // The system information holds characters that XML must escape, and the golden file fixes
        // how they appear.
        const TInjectedSysInfo sysInfo({QStringLiteral("[Program]"),
                                        QStringLiteral("Verzió=1.0.0.1"),
                                        QStringLiteral("Felhasználó=tvdemo & <társai>")});
        const TFixedExInfo info(
            QStringLiteral("EAccessViolation"), QString(),
            QStringLiteral("Access violation at address 004A1B2C in module 'Tarvolin.exe'.\r\n"
                           "Read of address 00000000"),
            {QStringLiteral("01: MainWindow (120): TMainWindow.SaveClick"),
             QStringLiteral("02: ismeretlen")},
            FixedTime(), SampleImage(40, 30));
        const QByteArray written = Write(info);

        const QByteArray base64 = ScreenShotText(written);
        QVERIFY(base64.startsWith("/9j/"));
        const QList<QByteArray> lines = base64.split('\n');
        QVERIFY(lines.size() > 2);
        // Splitting on '\n' leaves the '\r' on every full line, so each line but the last has 76
        // Base64 characters plus that '\r', 77 bytes; the last holds 1 to 76 characters and no
        // line break.
        for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
            QCOMPARE(lines.at(i).size(), 77);
            QVERIFY(lines.at(i).endsWith('\r'));
        }
        QVERIFY(lines.last().size() <= 76 && !lines.last().isEmpty());
        QVERIFY(!lines.last().endsWith('\r'));

        QByteArray jpeg = Base64DecodeBytes(base64);
        QBuffer jpegBuffer(&jpeg);
        jpegBuffer.open(QIODevice::ReadOnly);
        QImageReader reader(&jpegBuffer, "jpeg");
        QCOMPARE(reader.size(), QSize(40, 30));
        // Start of frame 0 (baseline), not 2 (progressive).
        QVERIFY(jpeg.contains("\xFF\xC0"));
        QVERIFY(!jpeg.contains("\xFF\xC2"));

        // The picture bytes are checked above and replaced by a placeholder, so the golden file
        // compares everything else byte for byte.
        QByteArray masked = written;
        masked.replace(base64, "BASE64");
        const QByteArray golden = ReadWholeFile(TestDataPath(QStringLiteral("Error/Ticket.xml")));
        QVERIFY(!golden.isEmpty());
        // Comparing as strings makes a mismatch print readable text.
        QCOMPARE(QString::fromUtf8(masked), QString::fromUtf8(golden));
    }

    // Only the parts with content are written.
    void writesOnlyWhatTheErrorHas_data() {
        QTest::addColumn<int>("callStackLines");
        QTest::addColumn<int>("sysInfoLines");
        QTest::addColumn<QSize>("imageSize");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");
        const QStringList all{QStringLiteral("<CallStack>"), QStringLiteral("<SysInfo>"),
                              QStringLiteral("<ScreenShot>")};
        QTest::newRow("error only") << 0 << 0 << QSize() << QStringList() << all;
        QTest::newRow("call stack")
            << 2 << 0 << QSize() << QStringList{all[0]} << QStringList{all[1], all[2]};
        QTest::newRow("system information")
            << 0 << 3 << QSize() << QStringList{all[1]} << QStringList{all[0], all[2]};
        // QSize(0, 10) is valid, so an image is built, but with no width it is null and must be
        // left out like a missing picture.
        QTest::newRow("zero-wide image") << 0 << 0 << QSize(0, 10) << QStringList() << all;
        QTest::newRow("image") << 0 << 0 << QSize(8, 8) << QStringList{all[2]}
                               << QStringList{all[0], all[1]};
    }
    void writesOnlyWhatTheErrorHas() {
        QFETCH(int, callStackLines);
        QFETCH(int, sysInfoLines);
        QFETCH(QSize, imageSize);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        QStringList stack;
        for (int i = 0; i < callStackLines; ++i)
            stack << QStringLiteral("%1: sor").arg(i);
        QStringList sys;
        for (int i = 0; i < sysInfoLines; ++i)
            sys << QStringLiteral("Adat%1=%1").arg(i);
        const TInjectedSysInfo sysInfo(sys);
        // A default QSize is invalid and gives a null image, so that row writes no picture.
        const QImage image =
            imageSize.isValid() ? QImage(imageSize, QImage::Format_RGB32) : QImage();
        const TFixedExInfo info(QStringLiteral("EHiba"), QStringLiteral("Cím"),
                                QStringLiteral("Üzenet"), stack, FixedTime(), image);
        const QString written = QString::fromUtf8(Write(info));
        QVERIFY(written.contains(QStringLiteral("<ErrorInfo>")));
        for (const QString& tag : present)
            QVERIFY2(written.contains(tag), qPrintable(tag));
        for (const QString& tag : absent)
            QVERIFY2(!written.contains(tag), qPrintable(tag));
    }

    // 1001 lines: the last child is Sor_1000, and reading numbers them again.
    void namesOneThousandAndOneLines() {
        const TInjectedSysInfo sysInfo({});
        QStringList stack;
        for (int i = 0; i < 1001; ++i)
            stack << QStringLiteral("%1: hívás").arg(i + 1);
        const TFixedExInfo info(QStringLiteral("EHiba"), QString(), QStringLiteral("Üzenet"), stack,
                                FixedTime());
        const QByteArray written = Write(info);
        QVERIFY(written.contains("<Sor_999>1000: hívás</Sor_999>"));
        QVERIFY(written.contains("<Sor_1000>1001: hívás</Sor_1000>"));
        QVERIFY(!written.contains("<Sor_1001>"));
        TTicket ticket;
        Read(ticket, written);
        QCOMPARE(ticket.CallStackLines().size(), 1001);
        // Read-back call-stack lines take the form name=text, e.g. "Sor_000=1: hívás".
        QCOMPARE(ticket.CallStackLines().first(), QStringLiteral("Sor_000=1: hívás"));
        QCOMPARE(ticket.CallStackLines().last(), QStringLiteral("Sor_1000=1001: hívás"));
    }

    // Reading back fills every field; call-stack lines carry their Sor_
    // prefix, system-information lines do not.
    void readsBackEveryField() {
        const TInjectedSysInfo sysInfo({QStringLiteral("[Program]"), QStringLiteral("Név=Érték")});
        // The message mixes XML special characters with CRLF and bare LF breaks; reading it back
        // splits it into three lines with the characters restored.
        const TFixedExInfo info(QStringLiteral("EAccessViolation"), QStringLiteral("Saját cím"),
                                QStringLiteral("Első sor <a> & \"b\"\r\nMásodik sor\nHarmadik sor"),
                                {QStringLiteral("01: MainWindow (120): TMainWindow.SaveClick"),
                                 QStringLiteral("02: ismeretlen")},
                                FixedTime(), SampleImage(64, 48));
        TTicket ticket;
        Read(ticket, Write(info));
        QVERIFY(ticket.Loaded());
        QCOMPARE(ticket.ErrorClass(), QStringLiteral("EAccessViolation"));
        QCOMPARE(ticket.ErrorCaption(), QStringLiteral("Saját cím"));
        // The time is read back as text: the date parts separated by dots, the time by colons,
        // with the milliseconds after a last colon.
        QCOMPARE(ticket.ErrorTime(), QStringLiteral("2012.03.15 14:05:09:037"));
        QCOMPARE(ticket.ErrorMessage(),
                 QStringList({QStringLiteral("Első sor <a> & \"b\""), QStringLiteral("Második sor"),
                              QStringLiteral("Harmadik sor")}));
        QCOMPARE(ticket.CallStackLines(),
                 QStringList({QStringLiteral("Sor_000=01: MainWindow (120): TMainWindow.SaveClick"),
                              QStringLiteral("Sor_001=02: ismeretlen")}));
        QCOMPARE(ticket.SysInfo(),
                 QStringList({QStringLiteral("[Program]"), QStringLiteral("Név=Érték")}));
        QCOMPARE(ticket.ScreenShot().size(), QSize(64, 48));
        // A quality-100 JPEG keeps the colours close.
        const QColor corner = ticket.ScreenShot().pixelColor(63, 47);
        QVERIFY(qAbs(corner.red() - 255) < 12 && qAbs(corner.green() - 255) < 12 &&
                qAbs(corner.blue() - 200) < 12);

        // Clearing the loaded flag also empties every field, the picture included.
        ticket.SetLoaded(false);
        QVERIFY(!ticket.Loaded());
        QVERIFY(ticket.ErrorClass().isEmpty() && ticket.CallStackLines().isEmpty() &&
                ticket.SysInfo().isEmpty() && ticket.ErrorMessage().isEmpty() &&
                ticket.ScreenShot().isNull());
    }

    // Texts from a crashed program may hold characters XML cannot carry: the
    // ticket is still written, with the replacement character in their place.
    void replacesWhatXmlCannotCarry_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("readBack");
        const QString r(QChar::ReplacementCharacter);
        // The literal is split after \x01 because "\x01b" would be read as the single hex escape
        // 0x1b; the tab is legal in XML and is kept, while \x01, \x0c and \x1f are each replaced.
        QTest::newRow("control characters") << QStringLiteral("a\x01"
                                                              "b\x0c\x1f\tc")
                                            << QStringLiteral("a%1b%1%1\tc").arg(r);
        // Each unpaired high or low surrogate becomes one replacement character.
        QTest::newRow("lone surrogates")
            << (QStringLiteral("x") + QChar(0xD800) + QStringLiteral("y") + QChar(0xDC00))
            << QStringLiteral("x%1y%1").arg(r);
        QTest::newRow("non-characters") << (QStringLiteral("p") + QChar(0xFFFE) + QChar(0xFFFF))
                                        << QStringLiteral("p%1%1").arg(r);
        // A valid surrogate pair is a legal character and must survive unchanged.
        QTest::newRow("a pair stays")
            << QStringLiteral("emoji \U0001F600 ok") << QStringLiteral("emoji \U0001F600 ok");
    }
    void replacesWhatXmlCannotCarry() {
        QFETCH(QString, message);
        QFETCH(QString, readBack);
        const TInjectedSysInfo sysInfo({message});
        // The same text goes into every field, so each writing path is checked; the call-stack
        // line reads back with its Sor_000= prefix.
        const TFixedExInfo info(message, message, message, {message}, FixedTime());
        TTicket ticket;
        Read(ticket, Write(info));
        QVERIFY(ticket.Loaded());
        QCOMPARE(ticket.ErrorClass(), readBack);
        QCOMPARE(ticket.ErrorCaption(), readBack);
        QCOMPARE(ticket.ErrorMessage(), QStringList{readBack});
        QCOMPARE(ticket.CallStackLines(), QStringList{QStringLiteral("Sor_000=") + readBack});
        QCOMPARE(ticket.SysInfo(), QStringList{readBack});
    }

    // Files that are not whole tickets.
    void readsIncompleteTickets_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<QString>("errorClass");
        QTest::addColumn<QString>("errorTime");
        // A ticket without a time still loads, with an empty time.
        QTest::newRow("no time")
            << QByteArray(
                   "<?xml version=\"1.0\"?><TarvolinError><ErrorInfo><ClassName>E</ClassName>"
                   "<Caption/><Message>m</Message></ErrorInfo></TarvolinError>")
            << true << QStringLiteral("E") << QString();
        // A different root element is not loaded even though its error info looks valid.
        QTest::newRow("other root")
            << QByteArray("<?xml version=\"1.0\"?><Other><ErrorInfo><ClassName>E</ClassName>"
                          "</ErrorInfo></Other>")
            << false << QString() << QString();
        // A ticket root without error info loads, with empty error fields.
        QTest::newRow("no error info")
            << QByteArray("<TarvolinError><CallStack><X>a</X></CallStack></TarvolinError>") << true
            << QString() << QString();
    }
    void readsIncompleteTickets() {
        QFETCH(QByteArray, data);
        QFETCH(bool, loaded);
        QFETCH(QString, errorClass);
        QFETCH(QString, errorTime);
        TTicket ticket;
        Read(ticket, data);
        QCOMPARE(ticket.Loaded(), loaded);
        QCOMPARE(ticket.ErrorClass(), errorClass);
        QCOMPARE(ticket.ErrorTime(), errorTime);
    }

    // A file that is no ticket raises, and a ticket read before is gone.
    void refusesWhatIsNoTicket_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("text") << QByteArray("Ez nem hibajegy.\r\n");
        QTest::newRow("truncated")
            << QByteArray("<?xml version=\"1.0\"?><TarvolinError><ErrorInfo>");
        QTest::newRow("broken picture") << QByteArray(
            "<TarvolinError><ScreenShot><![CDATA[/9j/AAAA]]></ScreenShot></TarvolinError>");
    }
    void refusesWhatIsNoTicket() {
        QFETCH(QByteArray, data);
        const TInjectedSysInfo sysInfo({});
        // A valid ticket is read first so the slot can show that a failed read clears what was
        // loaded before.
        const TFixedExInfo info(QStringLiteral("EHiba"), QString(), QStringLiteral("Üzenet"),
                                {QStringLiteral("01: a")}, FixedTime());
        TTicket ticket;
        Read(ticket, Write(info));
        QVERIFY(ticket.Loaded());
        // Plain text, XML cut off midway and a picture that is not a decodable JPEG all raise
        // ETicket.
        QVERIFY_THROWS_EXCEPTION(ETicket, Read(ticket, data));
        QVERIFY(!ticket.Loaded());
        QVERIFY(ticket.ErrorClass().isEmpty());
        QVERIFY(ticket.CallStackLines().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestTicket)
#include "tst_Ticket.moc"
