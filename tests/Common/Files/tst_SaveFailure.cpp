// ctest-label: unit
// A save that cannot write its whole content (the disk is full) raises an
// error naming the file and leaves the previous file exactly as it was. The
// file-size limit of the process stands in for the full disk.
#include "Common/Environments/Environments.h"
#include "Common/Files/FileUtils.h"
#include "Common/Repository/ObjXmlPersist.h"
#include "Platform/Runtime/Exception.h"
#include "Support/TempAppData.h"

#include <QTest>

#include <csignal>
#include <sys/resource.h>

namespace {

// Lowers the process's file-size limit for its lifetime; writes beyond it
// fail with EFBIG instead of ending the process.
class TFileSizeLimit {
public:
    explicit TFileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &FPrevious);
        FPreviousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = FPrevious;
        limit.rlim_cur = bytes;
        FSet = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~TFileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &FPrevious);
        std::signal(SIGXFSZ, FPreviousHandler);
    }
    TFileSizeLimit(const TFileSizeLimit&) = delete;
    TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;
    bool IsSet() const { return FSet; }

private:
    rlimit FPrevious{};
    void (*FPreviousHandler)(int) = nullptr;
    bool FSet = false;
};

enum TWriter { wRepository, wPrivateFile };

} // namespace

class TestSaveFailure : public QObject {
    Q_OBJECT

private slots:
    void failedSaveKeepsThePreviousFile_data() {
        QTest::addColumn<int>("writer");
        QTest::newRow("repository (environment list)") << int(wRepository);
        QTest::newRow("private file") << int(wPrivateFile);
    }
    void failedSaveKeepsThePreviousFile() {
        QFETCH(int, writer);
        TTempAppData data;
        QVERIFY(data.IsValid());
        const QString fileName = data.FilePath(QStringLiteral("Environments.xml"));
        auto environments = data.Repository<TEnvironments>();
        const auto save = [&](int count) {
            for (int i = environments->Count(); i < count; ++i)
                TItem::Create<TEnvironment>(environments.get())
                    ->SetId(QStringLiteral("Környezet %1").arg(i));
            if (writer == wRepository)
                TObjPersist::Save(*environments, fileName);
            else
                TFileUtils::SavePrivateFile(fileName, QByteArray(count * 200, 'x'));
        };
        save(1);
        const QByteArray previous = ReadWholeFile(fileName);
        QVERIFY(!previous.isEmpty());

        QString error;
        {
            const TFileSizeLimit limit(qMax<rlim_t>(64, rlim_t(previous.size() / 2)));
            QVERIFY(limit.IsSet());
            try {
                save(40);
            } catch (const EOSError& e) {
                error = e.Message();
            }
        }
        QVERIFY2(error.contains(fileName), qPrintable(error));
        QCOMPARE(ReadWholeFile(fileName), previous);
        QCOMPARE(QDir(data.Path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("Environments.xml")});
    }
};

QTEST_GUILESS_MAIN(TestSaveFailure)
#include "tst_SaveFailure.moc"
