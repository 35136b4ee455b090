// ctest-label: unit
// Archives that unpack to far more than they are (many entries, or sizes
// far beyond the archive's own) are refused from their listing, before the
// engine writes anything.

#include "Platform/Archive/SevenZip.h"

#include <QtTest>

#include <limits>

namespace {

QList<TArchiveEntry> Files(qsizetype count, qint64 size) {
    QList<TArchiveEntry> entries;
    entries.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        TArchiveEntry entry;
        entry.Path = QStringLiteral("d/f%1").arg(i);
        entry.Size = size;
        entries.append(entry);
    }
    return entries;
}

} // namespace

class tst_ArchiveLimits : public QObject {
    Q_OBJECT

private slots:
    void listingsBeyondTheLimitsAreRefused_data() {
        QTest::addColumn<qsizetype>("count");
        QTest::addColumn<qint64>("size");        // of each entry
        QTest::addColumn<qint64>("archiveSize"); // negative: not known
        QTest::addColumn<QString>("refusal");    // part of the message; empty: accepted
        using A = TSevenZipArchive;
        const qint64 mib = 1024 * 1024;
        QTest::newRow("ordinary package") << qsizetype(300) << 100 * 1024LL << 4 * mib << QString();
        QTest::newRow("at the entry limit") << A::MaxEntries << 0LL << 1024LL << QString();
        QTest::newRow("past the entry limit")
            << A::MaxEntries + 1 << 0LL << 1024LL << QStringLiteral("túl sok bejegyzést");
        QTest::newRow("small archive within the allowance")
            << qsizetype(2) << A::MinUnpackAllowance / 2 << 1024LL << QString();
        QTest::newRow("small archive, bomb")
            << qsizetype(2) << A::MinUnpackAllowance << 1024LL << QStringLiteral("túl nagy");
        QTest::newRow("ratio kept") << qsizetype(1) << 900 * mib << 1 * mib << QString();
        QTest::newRow("ratio exceeded")
            << qsizetype(1) << 1001 * mib << 1 * mib << QStringLiteral("túl nagy");
        QTest::newRow("sizes that overflow when added")
            << qsizetype(3) << std::numeric_limits<qint64>::max() / 2 << -1LL
            << QStringLiteral("túl nagy");
        QTest::newRow("negative size")
            << qsizetype(1) << -5LL << -1LL << QStringLiteral("túl nagy");
        QTest::newRow("unknown archive size, absolute cap")
            << qsizetype(1) << A::MaxUnpackedSize + 1 << -1LL << QStringLiteral("túl nagy");
    }
    void listingsBeyondTheLimitsAreRefused() {
        QFETCH(qsizetype, count);
        QFETCH(qint64, size);
        QFETCH(qint64, archiveSize);
        QFETCH(QString, refusal);
        const QList<TArchiveEntry> entries = Files(count, size);
        try {
            TSevenZipArchive::CheckEntries(entries, archiveSize);
            QVERIFY2(refusal.isEmpty(), "accepted");
        } catch (const EArchiveError& e) {
            QVERIFY2(!refusal.isEmpty() && e.Message().contains(refusal), qPrintable(e.Message()));
            QVERIFY2(e.Message().endsWith(QStringLiteral("A fájl nem lett kibontva.")),
                     qPrintable(e.Message()));
        }
    }
};

QTEST_GUILESS_MAIN(tst_ArchiveLimits)
#include "tst_ArchiveLimits.moc"
