// ctest-label: unit
#include "Platform/Debug/ProcessControl.h"
#include "Platform/Runtime/Exception.h"

#include <QTest>

#include <cerrno>

namespace {

// Rows place text relative to a page end; e.g. offset kPage - 9 puts the 8-byte word and its zero
// on the last 9 bytes of the first page.
constexpr uint64_t kPage = 4096;

// Memory of a debuggee made of readable pages; every other address is
// unreadable, as on a real process. Counts the reads it serves.
class TPagedMemory : public IProcessControl {
public:
    TPagedMemory(uint64_t start, const QByteArray& bytes) : FStart(start), FBytes(bytes) {}
    // Counts every call, including failing ones; read() checks it against maxReads.
    int Reads = 0;

    QByteArray ReadProcessMemory(uint64_t address, int size) override {
        ++Reads;
        const uint64_t end = FStart + static_cast<uint64_t>(FBytes.size());
        // A read fails as a whole when any of its bytes lies outside the buffer, even if it starts
        // inside; e.g. with start 0x10000 and 4096 bytes, a 16-byte read at 0x10ff8 ends at
        // 0x11008 > 0x11000 and throws EFAULT.
        if (address < FStart || address + static_cast<uint64_t>(size) > end)
            throw EOSError(QStringLiteral("Érvénytelen memóriacím."), EFAULT);
        return FBytes.mid(static_cast<qsizetype>(address - FStart), size);
    }

    // The rest of IProcessControl is stubbed with empty results.
    void CreateProcess(const QString&) override {}
    void WaitForDebugEvent(TDebugEvent&) override {}
    void ContinueDebugEvent(uint32_t, uint32_t, uint32_t) override {}
    QString ReadDebugString(const TDebugEvent&) override { return {}; }
    void TerminateProcess(uint32_t) override {}
    QString SystemErrorMessage(uint32_t) override { return {}; }
    TMemoryRegionInfo QueryMemory(uint64_t) override { return {}; }
    void SymInitialize() override {}
    void SymRefreshModuleList() override {}
    void SymCleanup() override {}
    QList<uint64_t> GetStackTrace(uint32_t) override { return {}; }

private:
    uint64_t FStart;
    QByteArray FBytes;
};

} // namespace

class TestDebuggeeText : public QObject {
    Q_OBJECT
private slots:
    void read_data() {
        QTest::addColumn<int>("pages");       // readable pages from 0x10000
        QTest::addColumn<int>("offset");      // where the text starts in them
        QTest::addColumn<QByteArray>("text"); // written there (no zero added)
        QTest::addColumn<int>("maxSize");
        QTest::addColumn<QByteArray>("expected");
        // A negative value marks a row where ReadDebuggeeText must throw EOSError; the read count
        // is then not checked.
        QTest::addColumn<int>("maxReads"); // -1: the read fails

        const QByteArray word("Tarvolin");
        QTest::newRow("short text, one read") << 1 << 100 << word + '\0' << 4096 << word << 1;
        QTest::newRow("empty text") << 1 << 0 << QByteArray(1, '\0') << 4096 << QByteArray() << 1;
        // The zero sits on byte 4095, the last readable one, so the reader must stop there and not
        // ask for bytes past the page; one read at most.
        QTest::newRow("zero on the last readable byte")
            << 1 << int(kPage) - 9 << word + '\0' << 4096 << word << 1;
        // The text starts 4 bytes before the end of the first page and runs into the second, so
        // two reads are allowed.
        QTest::newRow("text over a page boundary")
            << 2 << int(kPage) - 4 << word + '\0' << 4096 << word << 2;
        // 3001 bytes within two pages: up to 12 reads are allowed, so reading in pieces is fine
        // but byte by byte is not.
        QTest::newRow("long text read in pieces")
            << 2 << 0 << QByteArray(3000, 'x') + '\0' << 4096 << QByteArray(3000, 'x') << 12;
        // maxSize 300 cuts the 600-byte text to 300 bytes, with at most two reads.
        QTest::newRow("longer than allowed: cut")
            << 1 << 0 << QByteArray(600, 'y') + '\0' << 300 << QByteArray(300, 'y') << 2;
        // The word without a zero fills the last 8 bytes of the only page, so looking for its end
        // runs past the buffer: the read throws instead of returning the bytes before it.
        QTest::newRow("runs into unreadable memory")
            << 1 << int(kPage) - 8 << word << 4096 << QByteArray() << -1;
        // With one page, offset kPage is the first address after the buffer.
        QTest::newRow("starts in unreadable memory")
            << 1 << int(kPage) << QByteArray() << 4096 << QByteArray() << -1;
    }
    void read() {
        QFETCH(int, pages);
        QFETCH(int, offset);
        QFETCH(QByteArray, text);
        QFETCH(int, maxSize);
        QFETCH(QByteArray, expected);
        QFETCH(int, maxReads);

        const uint64_t start = 0x10000;
        // The 0xAA filler holds no zero, so the only terminator is the one a row writes.
        QByteArray bytes(pages * int(kPage), '\xAA');
        bytes.replace(offset, text.size(), text);
        // Keeps the buffer exactly pages * kPage long, whatever replace did, so the readable area
        // ends on a page boundary.
        bytes.truncate(pages * int(kPage));
        TPagedMemory memory(start, bytes);
        const uint64_t address = start + static_cast<uint64_t>(offset);
        if (maxReads < 0) {
            QVERIFY_THROWS_EXCEPTION(EOSError, ReadDebuggeeText(memory, address, maxSize));
            return;
        }
        QCOMPARE(ReadDebuggeeText(memory, address, maxSize), expected);
        // An upper bound only; the failure message shows the actual count.
        QVERIFY2(memory.Reads <= maxReads, qPrintable(QString::number(memory.Reads)));
    }
};

QTEST_GUILESS_MAIN(TestDebuggeeText)
#include "tst_DebuggeeText.moc"
