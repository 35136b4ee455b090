// ctest-label: unit
#include "Common/Files/FileStreams.h"
#include "Common/Files/FileUtils.h"
#include "Common/Util/StrUtilsEx.h"
#include "Support/TempAppData.h"

#include <QBuffer>
#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A progress on a clock the test moves.
class TClockedProgress : public TMeasuredFileStream::TStreamProgress {
public:
    // The clock is not owned; the test's QDateTime must outlive this progress.
    explicit TClockedProgress(QDateTime* clock) : FClock(clock) {}

protected:
    // Time comes from the test's variable, so assigning to it moves the progress's time without
    // waiting.
    QDateTime Now() const override { return *FClock; }

private:
    QDateTime* FClock;
};

class TClockedStream : public TMeasuredFileStream {
public:
    TClockedStream(const QString& name, unsigned mode, QDateTime* clock)
        : TMeasuredFileStream(name, mode), FClock(clock) {}

protected:
    // The stream gets its progress objects from these two factories, so both directions read the
    // test's clock.
    std::unique_ptr<TStreamProgress> CreateReadProgress() override {
        return std::make_unique<TClockedProgress>(FClock);
    }
    std::unique_ptr<TStreamProgress> CreateWriteProgress() override {
        return std::make_unique<TClockedProgress>(FClock);
    }

private:
    QDateTime* FClock;
};

// Returns the name so that calls can be nested, or an empty string if the file cannot be opened;
// later opens of that empty name then fail.
QString WriteFile(const QString& name, const QByteArray& data) {
    QFile f(name);
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    f.write(data);
    return name;
}

} // namespace

// FDir lives as long as the test object, so every slot and data row shares one folder and picks
// its own file names.
class TestFileStreams : public QObject {
    Q_OBJECT
    QTemporaryDir FDir;

    QString Path(const QString& name) const { return FDir.filePath(name); }

private slots:
    // Counting starts at the first transfer after a total was set, and the
    // progress finishes when the position reaches the total.
    void readMeasuredInBlocks() {
        // 20000 bytes take one full 16384-byte read plus 3616 bytes.
        const QString name = WriteFile(Path("20000.bin"), QByteArray(20000, 'x'));
        TMeasuredFileStream stream(name, fmOpenRead | fmShareDenyWrite);
        QList<qint64> calls;
        // The callback receives the requested size: the final list holds 16384 three times, even
        // for the short read and the read at the end.
        stream.OnRead = [&calls](TMeasuredFileStream&, qint64 count) { calls << count; };
        auto& p = stream.ReadProgress();
        QVERIFY(!p.IsStarted());
        // Setting a total alone does not start counting; the first transfer after it does.
        p.SetTotalBytes(stream.size());
        QVERIFY(!p.IsStarted());
        QBuffer sink;
        sink.open(QIODevice::WriteOnly);
        char buf[16384];
        QCOMPARE(stream.read(buf, sizeof buf), qint64(16384));
        QVERIFY(p.IsStarted());
        QVERIFY(!p.IsFinished());
        QCOMPARE(p.BytesTransfered(), qint64(16384));
        QCOMPARE(stream.read(buf, sizeof buf), qint64(20000 - 16384));
        QCOMPARE(p.BytesTransfered(), qint64(20000));
        // 16384 + 3616 = 20000 reaches the total, so the progress finishes.
        QVERIFY(p.IsFinished());
        QCOMPARE(p.BytesRemain(), qint64(0));
        // A read at the end returns 0 and leaves the count and the finished state as they were.
        QCOMPARE(stream.read(buf, sizeof buf), qint64(0));
        QCOMPARE(p.BytesTransfered(), qint64(20000));
        QVERIFY(p.IsFinished());
        QCOMPARE(calls, QList<qint64>({16384, 16384, 16384}));
        // The other direction was never touched.
        QVERIFY(!stream.WriteProgress().IsStarted());
    }

    void noTotalNeverCounts() {
        const QString name = WriteFile(Path("small.bin"), QByteArray(100, 'y'));
        TMeasuredFileStream stream(name, fmOpenRead);
        char buf[64];
        stream.read(buf, sizeof buf);
        QVERIFY(!stream.ReadProgress().IsStarted());
        QCOMPARE(stream.ReadProgress().BytesTransfered(), qint64(0));
        // A progress that never started has no rate, and asking for one fails an assertion.
        QVERIFY_THROWS_EXCEPTION(EAssertionFailed, stream.ReadProgress().BytesPerSecond());
    }

    void totalResetsOnlyWhenChanged() {
        TMeasuredFileStream::TStreamProgress p;
        p.SetTotalBytes(1000);
        p.Start();
        p.AddBytes(400);
        // Setting the same total again keeps the 400 bytes already counted.
        p.SetTotalBytes(1000);
        QVERIFY(p.IsStarted());
        QCOMPARE(p.BytesTransfered(), qint64(400));
        p.Finish();
        // A different total resets the started and finished flags and the count, so AddBytes now
        // needs a new Start.
        p.SetTotalBytes(2000);
        QVERIFY(!p.IsStarted());
        QVERIFY(!p.IsFinished());
        QCOMPARE(p.BytesTransfered(), qint64(0));
        QCOMPARE(p.TotalBytes(), qint64(2000));
        QVERIFY_THROWS_EXCEPTION(EAssertionFailed, p.AddBytes(1));
    }

    // Rates are computed over whole elapsed seconds, rounded half to even, and the time left is
    // the remaining bytes divided by that rate. 999 ms is 0 s, so the rate and time left are 0.
    // 2999 ms gives 2 s; 5000/2 = 2500 B/s; 5000 bytes left take 2 s. 10 bytes in 4 s is 2.5,
    // which rounds to 2; 9990/2 = 4995 s. 7 bytes in 2 s is 3.5, which rounds to 4; 9993/4 =
    // 2498.25 s.
    void rates_data() {
        QTest::addColumn<int>("elapsedMs");
        QTest::addColumn<qint64>("done");
        QTest::addColumn<int>("rate");
        QTest::addColumn<double>("remainSeconds");
        QTest::newRow("within first second") << 999 << qint64(5000) << 0 << 0.0;
        QTest::newRow("whole seconds truncated") << 2999 << qint64(5000) << 2500 << 2.0;
        QTest::newRow("half rounds to even (down)") << 4000 << qint64(10) << 2 << 4995.0;
        QTest::newRow("half rounds to even (up)") << 2000 << qint64(7) << 4 << 2498.25;
    }
    void rates() {
        QFETCH(int, elapsedMs);
        QFETCH(qint64, done);
        QFETCH(int, rate);
        QFETCH(double, remainSeconds);
        QDateTime clock = QDateTime::currentDateTime();
        TClockedProgress p(&clock);
        p.SetTotalBytes(10000);
        p.Start();
        p.AddBytes(done);
        // The clock moves only after the bytes are added, so the rate uses the full elapsed time.
        clock = clock.addMSecs(elapsedMs);
        QCOMPARE(p.BytesPerSecond(), rate);
        // TimeRemain and TimeElapsed are fractions of a day: times 86400 gives seconds and times
        // 86400000 gives milliseconds.
        QCOMPARE(p.TimeRemain() * 86400.0, remainSeconds);
        QCOMPARE(p.TimeElapsed() * 86400000.0, double(elapsedMs));
    }

    // Writes are measured the same way; the copy writes from the start.
    void copyIntoMeasuredWriter() {
        QDateTime clock = QDateTime::currentDateTime();
        QByteArray data(70000, 'z');
        QBuffer source(&data);
        source.open(QIODevice::ReadOnly);
        // The source is left at 500, but the copy still writes all 70000 bytes.
        source.seek(500);
        TClockedStream dest(Path("copy.bin"), fmCreate, &clock);
        // The total is set before copying, so the first write starts the count.
        dest.InitializeWrite(data.size());
        int calls = 0;
        // Each write moves the clock one second on. 70000 bytes in 32768-byte blocks take three
        // writes (32768 + 32768 + 4464), so 3 s pass and 70000/3 truncates to 23333 B/s.
        dest.OnWrite = [&](TMeasuredFileStream&, qint64) {
            ++calls;
            clock = clock.addSecs(1);
        };
        CopyStream(&source, &dest, 32768);
        QCOMPARE(calls, 3);
        QCOMPARE(dest.size(), qint64(70000));
        QVERIFY(dest.WriteProgress().IsFinished());
        QCOMPARE(dest.WriteProgress().BytesTransfered(), qint64(70000));
        QCOMPARE(dest.WriteProgress().BytesPerSecond(), 23333);
    }

    void copyRejectsBadArguments() {
        QBuffer a, b;
        QVERIFY_THROWS_EXCEPTION(EAssertionFailed, CopyStream(nullptr, &b, 1));
        // A block size of 0 is rejected in the same way as a null stream.
        QVERIFY_THROWS_EXCEPTION(EAssertionFailed, CopyStream(&a, &b, 0));
    }

    void openFailuresAndSharing() {
        // A missing file fails to open, and creating below a missing folder fails to create;
        // neither leaves a stream behind.
        QVERIFY_THROWS_EXCEPTION(EFOpenError, TMeasuredFileStream(Path("missing.bin"), fmOpenRead));
        QVERIFY_THROWS_EXCEPTION(EFCreateError,
                                 TMeasuredFileStream(Path("no/such/dir/x.bin"), fmCreate));
        const QString name = WriteFile(Path("shared.bin"), "content");
        {
            TMeasuredFileStream reader1(name, fmOpenRead | fmShareDenyWrite);
            // Two readers that both deny writing can share the file.
            TMeasuredFileStream reader2(name, fmOpenRead | fmShareDenyWrite);
            // While others hold the file, an exclusive open is refused.
            QVERIFY_THROWS_EXCEPTION(EFOpenError,
                                     TMeasuredFileStream(name, fmOpenRead | fmShareExclusive));
            // Creating over a file others read must not empty it.
            QVERIFY_THROWS_EXCEPTION(EFCreateError, TMeasuredFileStream(name, fmCreate));
            // The refused create left the seven bytes of "content" in place.
            QCOMPARE(QFileInfo(name).size(), qint64(7));
        }
        // The readers closed at the end of the block, so the exclusive open now succeeds and later
        // deny-write opens are refused.
        TMeasuredFileStream exclusive(name, fmOpenRead | fmShareExclusive);
        QVERIFY_THROWS_EXCEPTION(EFOpenError,
                                 TMeasuredFileStream(name, fmOpenRead | fmShareDenyWrite));
        TMeasuredFileStream anyone(name, fmOpenRead | fmShareDenyNone);
        QCOMPARE(anyone.readAll(), QByteArray("content"));
    }

    // ---- TFileUtils

    void createDirectory() {
        // Only the folder part of the path is made: "a/b" exists afterwards, but "file.txt" does
        // not.
        TFileUtils::CreateDirectory(Path("a/b/file.txt"));
        QVERIFY(QFileInfo(Path("a/b")).isDir());
        QVERIFY(!QFileInfo::exists(Path("a/b/file.txt")));
        // A trailing separator marks the whole path as a folder.
        TFileUtils::CreateDirectory(Path("c/d/"));
        QVERIFY(QFileInfo(Path("c/d")).isDir());
        QVERIFY_THROWS_EXCEPTION(EArgumentException, TFileUtils::CreateDirectory("  "));
        WriteFile(Path("plain"), "x");
        // A plain file standing where a folder is needed makes creation fail with an OS error.
        QVERIFY_THROWS_EXCEPTION(EOSError, TFileUtils::CreateDirectory(Path("plain/sub/")));
    }

    void deleteFile() {
        const QString name = WriteFile(Path("del.txt"), "x");
        TFileUtils::DeleteFile(name);
        QVERIFY(!QFileInfo::exists(name));
        // Deleting a file that is already gone raises an error rather than being ignored.
        QVERIFY_THROWS_EXCEPTION(EOSError, TFileUtils::DeleteFile(name));
    }

    void sizes() {
        QDir().mkpath(Path("sz"));
        WriteFile(Path("sz/one.dat"), QByteArray(1536, 'a'));
        QCOMPARE(TFileUtils::GetFileSize(Path("sz/one.dat")), qint64(1536));
        // A wildcard pattern is accepted; here it matches the one file, so the size is again 1536.
        QCOMPARE(TFileUtils::GetFileSize(Path("sz/*.dat")), qint64(1536));
        // A missing file answers -1 instead of throwing.
        QCOMPARE(TFileUtils::GetFileSize(Path("sz/none.dat")), qint64(-1));
        QCOMPARE(TFileUtils::FileSizeToString(Path("sz/one.dat")), SizeToText(1536));
        QVERIFY_THROWS_EXCEPTION(EAssertionFailed, TFileUtils::GetFileSize(QString()));
    }

    void fileVersion() {
        QCOMPARE(TFileUtils::GetFileVersion(WriteFile(Path("plain.txt"), "no version")), QString());
        // TV_BINARY_DIR comes from the build; the version format is only checked when the starter
        // binary has been built.
        const QString starter = QStringLiteral(TV_BINARY_DIR "/bin/TarvolinStarter");
        if (QFileInfo::exists(starter))
            QVERIFY(QRegularExpression("^\\d+\\.\\d+\\.\\d+\\.\\d+$")
                        .match(TFileUtils::GetFileVersion(starter))
                        .hasMatch());
        // A missing file raises an error, while a file without version data gives an empty string.
        QVERIFY_THROWS_EXCEPTION(EOSError, TFileUtils::GetFileVersion(Path("missing.exe")));
    }

    void md5() {
        // Digests are 32 lowercase hex characters; the empty file checks that zero bytes still
        // produce one.
        QCOMPARE(TFileUtils::GetMD5Checksum(WriteFile(Path("abc.txt"), "abc")),
                 QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
        QCOMPARE(TFileUtils::GetMD5Checksum(WriteFile(Path("empty.txt"), "")),
                 QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
    }

    void lockedFiles() {
        const QString name = WriteFile(Path("locked.txt"), "x");
        QString msg;
        // An unheld file is not locked.
        QVERIFY(!TFileUtils::IsFileLocked(name, msg));
        {
            TMeasuredFileStream holder(name, fmOpenRead | fmShareDenyWrite);
            // A reader that denies writing makes the file count as locked, and the message names
            // the file and ends with a period.
            QVERIFY(TFileUtils::IsFileLocked(name, msg));
            QVERIFY(msg.startsWith(
                QStringLiteral("A %1 fájlt nem lehet olvasásra megnyitni, mert ").arg(name)));
            QVERIFY(msg.endsWith('.'));
            try {
                // CheckFileLocked raises instead of answering; its title is the short form of the
                // message, without the reason.
                TFileUtils::CheckFileLocked(name);
                QFAIL("not raised");
            } catch (const EFileLocked& e) {
                QCOMPARE(e.Title(),
                         QStringLiteral("A %1 fájlt nem lehet olvasásra megnyitni.").arg(name));
            }
        }
        QVERIFY(!TFileUtils::IsFileLocked(name, msg));
        // A file that does not exist also counts as locked, since it cannot be opened for reading.
        QVERIFY(TFileUtils::IsFileLocked(Path("missing.txt"), msg));
    }

    void appendToTxtFile() {
        const QString name = WriteFile(Path("log.txt"), "first\n");
        // The text is appended as UTF-8 with a newline after it.
        TFileUtils::AppendToTxtFile(name, "második");
        QFile f(name);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(f.readAll()), QStringLiteral("first\nmásodik\n"));
        // Appending does not create a missing file.
        QVERIFY_THROWS_EXCEPTION(EInOutError,
                                 TFileUtils::AppendToTxtFile(Path("missing.txt"), "x"));
    }

    void createFileFromStream() {
        QByteArray data(40000, 'q');
        QBuffer source(&data);
        source.open(QIODevice::ReadOnly);
        // A missing parent folder is not made; the create fails instead.
        QVERIFY_THROWS_EXCEPTION(
            EFCreateError, TFileUtils::CreateFileFromStream(&source, Path("made/new.bin"), 1));
        WriteFile(Path("new.bin"), "old content that is longer than nothing");
        // The existing longer file is replaced completely: the content read back equals the data
        // with no old tail.
        TFileUtils::CreateFileFromStream(&source, Path("new.bin"), data.size());
        QFile f(Path("new.bin"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), data);
        // A link in the file's place goes as a link: what it led to stays.
        const QString notes = WriteFile(Path("notes.txt"), "private notes");
        QVERIFY(QFile::link(notes, Path("linked.bin")));
        // The mode argument is applied to the new file.
        TFileUtils::CreateFileFromStream(&source, Path("linked.bin"), data.size(), 0700);
        QCOMPARE(ReadWholeFile(notes), QByteArray("private notes"));
        // The link itself was replaced by a regular file, and the file it pointed to kept its
        // content.
        QVERIFY(!QFileInfo(Path("linked.bin")).isSymLink());
        QCOMPARE(ReadWholeFile(Path("linked.bin")), data);
        QCOMPARE(FileMode(Path("linked.bin")), 0700);
    }

    // A download or staging file is always a new one: an existing file, or
    // a link put in its place, is never opened (nor what the link leads to).
    void createNewRefusesWhatIsThere_data() {
        QTest::addColumn<QString>("there");
        QTest::newRow("nothing") << "";
        QTest::newRow("a file") << "file";
        QTest::newRow("a link to a file") << "link";
        QTest::newRow("a link leading nowhere") << "dangling";
    }
    void createNewRefusesWhatIsThere() {
        QFETCH(QString, there);
        // The names carry the row tag because every row shares the same FDir.
        const QString name = Path(QStringLiteral("new-%1.tmp").arg(there));
        const QString notes = WriteFile(Path(QStringLiteral("notes-%1.txt").arg(there)), "notes");
        if (there == QLatin1String("file"))
            WriteFile(name, "earlier");
        else if (there == QLatin1String("link"))
            QVERIFY(QFile::link(notes, name));
        else if (there == QLatin1String("dangling"))
            QVERIFY(QFile::link(Path(QStringLiteral("nowhere-%1").arg(there)), name));
        if (!there.isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(EFCreateError, TMeasuredFileStream(name, fmCreateNew, 0600));
            QCOMPARE(ReadWholeFile(notes), QByteArray("notes"));
            // Nothing was created through the dangling link either.
            QVERIFY(!QFileInfo::exists(Path(QStringLiteral("nowhere-%1").arg(there))));
            return;
        }
        TMeasuredFileStream stream(name, fmCreateNew, 0600);
        // Opened through its descriptor, it keeps its name.
        QCOMPARE(stream.fileName(), name);
        QCOMPARE(stream.write("new"), qint64(3));
        // Flushing makes the three bytes visible to the separate read of the file.
        QVERIFY(stream.flush());
        QCOMPARE(ReadWholeFile(name), QByteArray("new"));
        // The create uses 0600, so no group or other bits may be set.
        QCOMPARE(FileMode(name) & 0077, 0);
    }
};

// The GUI-less main is enough here because nothing in this test opens a window.
QTEST_GUILESS_MAIN(TestFileStreams)
#include "tst_FileStreams.moc"
