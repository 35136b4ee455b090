// ctest-label: unit
// The 7-Zip engine: which names are archives, which engine runs, and
// archives that try to write outside their folder or unpack to far more than
// they are are refused while the engine runs, with the engine stopped.

#include "Common/Util/SysUtilsEx.h"
#include "Platform/Archive/SevenZip.h"
#include "Support/ArchiveMaker.h"
#include "Support/TempAppData.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A folder outside every extraction folder, one per test process.
QString OutsideFolder() {
    return QDir::tempPath() + QStringLiteral("/tv-outside-") +
           QString::number(QCoreApplication::applicationPid());
}

// Extracts the archive into its own new folder dest; answers the refusal's
// message ("" when it was not refused). The engine is left running nowhere.
QString ExtractionRefusal(const QString& archive, const QString& dest) {
    if (!QDir().mkpath(dest))
        return QStringLiteral("no folder");
    QString refusal;
    try {
        TSevenZipArchive(archive).Extract(dest, {});
    } catch (const EArchiveError& e) {
        refusal = e.Message();
    }
    if (QProcess::execute(QStringLiteral("pgrep"), {QStringLiteral("-f"), dest}) != 1)
        refusal += QStringLiteral(" (the engine still runs)");
    return refusal;
}

} // namespace

class TestSevenZip : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> FDir;

    // A path in the test's own folder.
    QString Path(const QString& name) const { return FDir->filePath(name); }

private slots:
    void init() {
        FDir = std::make_unique<QTemporaryDir>();
        QVERIFY(FDir->isValid());
    }
    void cleanup() { FDir.reset(); }

    void compressedNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("compressed");
        QTest::newRow("exe") << "setup.exe" << false;
        QTest::newRow("dll") << "7z.dll" << false;
        QTest::newRow("DLL upper") << "X.DLL" << false;
        QTest::newRow("chm") << "help.chm" << true;
        QTest::newRow("zip") << "data.zip" << true;
        QTest::newRow("7z upper") << "Oracle.7Z" << true;
        QTest::newRow("tgz") << "a.tgz" << true;
        QTest::newRow("plain") << "libpq.so.5" << false;
        QTest::newRow("none") << "7zz" << false;
    }
    void compressedNames() {
        QFETCH(QString, name);
        QFETCH(bool, compressed);
        QCOMPARE(TSevenZipArchive::IsCompressedFileName(name), compressed);
    }

    // The engine runs while the listing is checked: whatever a hostile
    // archive holds, nothing appears outside the extraction folder, the
    // engine is stopped and the refusal is the check's.
    void hostileArchiveWritesNothingOutside_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("expected"); // part of the message
        const QString outside = OutsideFolder();
        const QString abs = outside + QStringLiteral("/abs.txt");
        QTest::newRow("absolute path")
            << MakeTar({{abs, '0', "x", {}}}) << QStringLiteral("abszolút útvonal");
        QTest::newRow("parent parts")
            << MakeTar({{"ok.txt", '0', "x", {}},
                        {"a/../../../../../../../../../../../../.." + outside + "/up.txt",
                         '0',
                         "x",
                         {}}})
            << QStringLiteral("\"..\"");
        QTest::newRow("written through an absolute link")
            << MakeTar({{"d", '2', {}, outside}, {"d/through.txt", '0', "x", {}}})
            << QStringLiteral("hivatkozás");
        QTest::newRow("written through a link that climbs out")
            << MakeTar({{"d", '2', {}, "../../../../../../../../../../../.." + outside},
                        {"d/climb.txt", '0', "x", {}}})
            << QStringLiteral("kívülre");
        QTest::newRow("hard link to a file outside")
            << MakeTar({{"h", '1', {}, outside + QStringLiteral("/sentinel.txt")}})
            << QStringLiteral("hivatkozás");
        QTest::newRow("character device")
            << MakeTar({{"ok.txt", '0', "x", {}}, {"null", '3', {}, {}}})
            << QStringLiteral("eszköz");
        QTest::newRow("named pipe") << MakeTar({{"fifo", '6', {}, {}}}) << QStringLiteral("eszköz");
    }
    void hostileArchiveWritesNothingOutside() {
        QFETCH(QByteArray, content);
        QFETCH(QString, expected);
        const QString outside = OutsideFolder();
        QDir(outside).removeRecursively();
        QVERIFY(QDir().mkpath(outside));
        WriteWholeFile(outside + QStringLiteral("/sentinel.txt"), "sentinel");
        const QString archive = Path(QStringLiteral("hostile.tar"));
        WriteWholeFile(archive, content);
        const QString dest = Path(QStringLiteral("x/"));
        const QString refusal = ExtractionRefusal(archive, dest);
        QVERIFY2(refusal.contains(expected) && !refusal.contains(QStringLiteral("still runs")),
                 qPrintable(refusal));
        QCOMPARE(ReadTree(outside), (QMap<QString, QByteArray>{{"sentinel.txt", "sentinel"}}));
        QDir(outside).removeRecursively();
    }

    // An archive that unpacks to far more than its allowance is refused
    // while the engine runs; it is stopped long before it wrote that much.
    void bombIsStoppedEarly() {
        const QString src = Path(QStringLiteral("src/"));
        QVERIFY(QDir().mkpath(src));
        const qint64 size = TSevenZipArchive::MinUnpackAllowance + 64 * 1024 * 1024;
        {
            QFile sparse(src + QStringLiteral("zeros.bin"));
            QVERIFY(sparse.open(QIODevice::WriteOnly));
            QVERIFY(sparse.resize(size));
        }
        const QString archive = Path(QStringLiteral("bomb.7z"));
        Make7z(archive, src, {QStringLiteral("zeros.bin")});
        QVERIFY(QFileInfo(archive).size() * TSevenZipArchive::MaxUnpackRatio <
                TSevenZipArchive::MinUnpackAllowance);
        const QString dest = Path(QStringLiteral("x/"));
        const QString refusal = ExtractionRefusal(archive, dest);
        QVERIFY2(refusal.contains(QStringLiteral("túl nagy")) &&
                     !refusal.contains(QStringLiteral("still runs")),
                 qPrintable(refusal));
        const QFileInfo written(dest + QStringLiteral("zeros.bin"));
        QVERIFY2(!written.exists() || written.size() < TSevenZipArchive::MinUnpackAllowance,
                 qPrintable(QString::number(written.size())));
    }

    void engineFoundFirstInPrependedFolder() {
        // A "7zz" first on PATH is the one that runs.
        const QString path = GetEnvironmentVariable(QStringLiteral("PATH"));
        const QString folder = Path(QStringLiteral("Downloaded Files/7Zip"));
        QDir().mkpath(folder);
        QVERIFY(QFile::copy(QStringLiteral("/usr/bin/7zz"), folder + QStringLiteral("/7zz")));
        PrependToPath(folder);
        const QString found = TSevenZipArchive::FindEngine();
        SetEnvironmentVariable(QStringLiteral("PATH"), path);
        QCOMPARE(found, folder + QStringLiteral("/7zz"));
    }
};

QTEST_GUILESS_MAIN(TestSevenZip)
#include "tst_SevenZip.moc"
