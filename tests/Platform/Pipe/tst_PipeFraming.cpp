// ctest-label: unit
// The credential pipe's wire format: how payloads are cut into messages and
// how received messages are classified and collected.
#include "Platform/Pipe/PipeFraming.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

using PipeFraming::TControlKind;
using TResult = TPipeMessageCollector::TResult;

namespace {
// Builds a byte array from integer literals, each cut to one byte, so expected wire bytes can be
// written out in full.
QByteArray Bytes(std::initializer_list<int> values) {
    QByteArray bytes;
    for (int v : values)
        bytes.append(static_cast<char>(v));
    return bytes;
}
// Files of the folder this process holds open (named or not yet named).
int OpenFilesIn(const QString& folder) {
    // Counts descriptors of this process whose link target lies inside the folder. The existing
    // comment says unnamed files count as well, so a file with no directory entry is still seen.
    int count = 0;
    // The slash appended to the folder keeps a sibling such as "/tmp/abcd" from counting as inside
    // "/tmp/abc".
    for (const QFileInfo& fd :
         QDir(QStringLiteral("/proc/self/fd"))
             .entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        if (fd.symLinkTarget().startsWith(folder + QLatin1Char('/')))
            ++count;
    return count;
}
// Fills a payload where byte i is (i*7 + i/251) & 0xFF, so i=3 gives 21 and i=251 gives 1758 &
// 0xFF = 222. The i/251 term stops the values repeating every 256 bytes, so a part joined at the
// wrong offset changes the result.
QByteArray Pattern(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}
} // namespace

// Checks the message format byte for byte, then frames payloads and feeds message sequences
// through a collector, checking what comes out.
class TestPipeFraming : public QObject {
    Q_OBJECT
private slots:
    void controlMessagesOnTheWire() {
        // Both control messages are 16 bytes long and differ only in the byte at offset 8, inside
        // the four-byte middle field.
        QCOMPARE(PipeFraming::ControlMessage(TControlKind::Start),
                 Bytes({0x10, 0, 0, 0, 0x4D, 0x41, 0x47, 0x43, 0x53, 0x54, 0x4D, 0x42, 0x4D, 0x41,
                        0x47, 0x43}));
        QCOMPARE(PipeFraming::ControlMessage(TControlKind::End),
                 Bytes({0x10, 0, 0, 0, 0x4D, 0x41, 0x47, 0x43, 0x45, 0x54, 0x4D, 0x42, 0x4D, 0x41,
                        0x47, 0x43}));
    }

    void classify_data() {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<int>("kind");
        const QByteArray start = PipeFraming::ControlMessage(TControlKind::Start);
        QTest::newRow("start") << start << int(TControlKind::Start);
        QTest::newRow("end") << PipeFraming::ControlMessage(TControlKind::End)
                             << int(TControlKind::End);
        // A message that keeps the size field and both outer fields but has an unknown middle
        // still counts as a control message, of kind Other.
        QTest::newRow("other middle")
            << QByteArray(start).replace(8, 4, "XXXX") << int(TControlKind::Other);
        // Changing the size field, either outer field, or the length by one byte makes the message
        // ordinary data (None), so any mismatch in the frame disqualifies it.
        QTest::newRow("wrong size field")
            << QByteArray(start).replace(0, 1, "\x11") << int(TControlKind::None);
        QTest::newRow("wrong first magic")
            << QByteArray(start).replace(4, 4, "MAGD") << int(TControlKind::None);
        QTest::newRow("wrong last magic")
            << QByteArray(start).replace(12, 4, "magc") << int(TControlKind::None);
        QTest::newRow("one byte longer") << start + 'x' << int(TControlKind::None);
        QTest::newRow("one byte shorter") << start.left(15) << int(TControlKind::None);
        QTest::newRow("empty") << QByteArray() << int(TControlKind::None);
    }
    void classify() {
        QFETCH(QByteArray, message);
        QFETCH(int, kind);
        QCOMPARE(int(PipeFraming::Classify(message)), kind);
    }

    // Below 65535 bytes one message; from 65535 on start, 65534-byte parts,
    // end. The parts put together give the payload back.
    void frame_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<QList<int>>("dataSizes");
        // An empty payload still yields one message, itself empty.
        QTest::newRow("empty") << 0 << QList<int>{0};
        QTest::newRow("largest single") << 65534 << QList<int>{65534};
        // At the threshold the payload is sent in parts: 65535 bytes become start, 65534, 1, end.
        QTest::newRow("smallest multi-part") << 65535 << QList<int>{65534, 1};
        QTest::newRow("two whole parts") << 131068 << QList<int>{65534, 65534};
        // 140000 - 2*65534 = 8932 bytes are left for the last part.
        QTest::newRow("three parts") << 140000 << QList<int>{65534, 65534, 8932};
    }
    void frame() {
        QFETCH(int, size);
        QFETCH(QList<int>, dataSizes);
        const QByteArray payload = Pattern(size);
        QList<QByteArray> messages = PipeFraming::Frame(payload);
        // Start and end messages appear only in multi-part output. Taking them off leaves just the
        // data parts for the size and content checks.
        if (size >= PipeFraming::MultiPartThreshold) {
            QCOMPARE(PipeFraming::Classify(messages.takeFirst()), TControlKind::Start);
            QCOMPARE(PipeFraming::Classify(messages.takeLast()), TControlKind::End);
        }
        QList<int> sizes;
        QByteArray joined;
        for (const QByteArray& m : messages) {
            sizes.append(int(m.size()));
            joined += m;
        }
        QCOMPARE(sizes, dataSizes);
        QCOMPARE(joined, payload);
    }

    // What the receiver delivers for a sequence of messages.
    void collect_data() {
        QTest::addColumn<QList<QByteArray>>("messages");
        QTest::addColumn<QList<QByteArray>>("delivered");
        const QByteArray start = PipeFraming::ControlMessage(TControlKind::Start);
        const QByteArray end = PipeFraming::ControlMessage(TControlKind::End);
        // A well-framed control message with an unknown middle, classified as Other.
        const QByteArray other = QByteArray(start).replace(8, 4, "ABCD");
        const QByteArray big = Pattern(100000);
        QTest::newRow("single") << QList<QByteArray>{"abc"} << QList<QByteArray>{"abc"};
        QTest::newRow("empty single")
            << QList<QByteArray>{QByteArray()} << QList<QByteArray>{QByteArray()};
        QTest::newRow("oversize single whole") << QList<QByteArray>{big} << QList<QByteArray>{big};
        // The joined payload is delivered once, at the end message. The single message after it is
        // delivered on its own.
        QTest::newRow("multi-part once at its end")
            << QList<QByteArray>{start, "ab", "cd", end, "x"} << QList<QByteArray>{"abcd", "x"};
        // A single payload equal to the start message opens a collection instead of being
        // delivered, so nothing comes out.
        QTest::newRow("payload looking like a control message")
            << QList<QByteArray>{start} << QList<QByteArray>{};
        // An end message with no collection open is dropped, and the next message is delivered
        // normally.
        QTest::newRow("end without start")
            << QList<QByteArray>{end, "after"} << QList<QByteArray>{"after"};
        // A second start, or any other control message, discards what was collected so far. In the
        // second case the later end finds nothing open.
        QTest::newRow("new start drops the collection")
            << QList<QByteArray>{start, "lost", start, "kept", end} << QList<QByteArray>{"kept"};
        QTest::newRow("other control drops the collection")
            << QList<QByteArray>{start, "lost", other, end, "z"} << QList<QByteArray>{"z"};
        // A start followed straight by end delivers one empty payload.
        QTest::newRow("empty multi-part")
            << QList<QByteArray>{start, end} << QList<QByteArray>{QByteArray()};
    }
    void collect() {
        QFETCH(QList<QByteArray>, messages);
        QFETCH(QList<QByteArray>, delivered);
        TPipeMessageCollector collector;
        QList<QByteArray> got;
        for (const QByteArray& m : messages) {
            std::unique_ptr<QIODevice> stream;
            const TResult result = collector.Add(m, stream);
            // With the default limit none of these sequences may overflow.
            QVERIFY(result != TResult::Overflow);
            if (result == TResult::Deliver) {
                QVERIFY(stream && stream->isReadable());
                // The stream must be rewound before it is handed over, so readAll returns the
                // whole payload.
                QCOMPARE(stream->pos(), 0);
                got.append(stream->readAll());
            }
        }
        QCOMPARE(got, delivered);
    }

    // A multi-part message is collected in a file of the user's own
    // runtime folder (unnamed where the system allows, else named
    // "PMM..."), never in the machine's shared temporary folder; the file
    // goes with the delivered stream.
    void collectionInTemporaryFile() {
        QTemporaryDir shared;
        QTemporaryDir runtime;
        // The old values are saved so the variables can be put back afterwards.
        const QByteArray previousTemp = qgetenv("TMPDIR");
        const QByteArray previousRuntime = qgetenv("XDG_RUNTIME_DIR");
        // Pointing TMPDIR at a folder of its own makes any file placed in the shared temporary
        // folder visible to the checks below.
        qputenv("TMPDIR", shared.path().toLocal8Bit());
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
        TPipeMessageCollector collector;
        std::unique_ptr<QIODevice> stream;
        QCOMPARE(collector.Add(PipeFraming::ControlMessage(TControlKind::Start), stream),
                 TResult::Nothing);
        QCOMPARE(collector.Add("part", stream), TResult::Nothing);
        QCOMPARE(OpenFilesIn(runtime.path()), 1);
        QCOMPARE(OpenFilesIn(shared.path()), 0);
        // The name is checked only if the file has a directory entry; an unnamed file leaves the
        // list empty.
        for (const QString& name : QDir(runtime.path()).entryList(QDir::Files))
            QVERIFY(name.startsWith(QLatin1String("PMM")));
        QCOMPARE(collector.Add(PipeFraming::ControlMessage(TControlKind::End), stream),
                 TResult::Deliver);
        QCOMPARE(stream->readAll(), QByteArray("part"));
        // Dropping the stream must close the collection file and leave no file behind in either
        // folder.
        stream.reset();
        QCOMPARE(OpenFilesIn(runtime.path()), 0);
        QVERIFY(QDir(runtime.path()).entryList(QDir::Files).isEmpty());
        QVERIFY(QDir(shared.path()).entryList(QDir::Files).isEmpty());
        qputenv("TMPDIR", previousTemp);
        qputenv("XDG_RUNTIME_DIR", previousRuntime);
    }

    // A peer that streams without end is stopped at the limit; what was
    // collected is dropped.
    void collectionIsCapped() {
        // Builds a collector whose limit is 100000 bytes.
        TPipeMessageCollector collector(100000);
        std::unique_ptr<QIODevice> stream;
        collector.Add(PipeFraming::ControlMessage(TControlKind::Start), stream);
        const QByteArray part = Pattern(PipeFraming::DataMessageSize);
        // One part of DataMessageSize bytes fits under the limit; a second part pushes the total
        // over it.
        QCOMPARE(collector.Add(part, stream), TResult::Nothing);
        QCOMPARE(collector.Add(part, stream), TResult::Overflow);
        // After an overflow, no collection is left open and no stream is handed out.
        QVERIFY(!collector.Collecting());
        QVERIFY(!stream);
        // The limit also applies to a single message: 100001 bytes is one more than allowed.
        QCOMPARE(collector.Add(Pattern(100001), stream), TResult::Overflow);
    }
};

QTEST_GUILESS_MAIN(TestPipeFraming)
#include "tst_PipeFraming.moc"
