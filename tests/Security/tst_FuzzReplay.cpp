// ctest-label: unit
// ctest-timeout: 300
// ctest-sources: ../../fuzz/FuzzTargets.cpp
//
// Feeds the fuzzers' seed corpora and every input kept from a fuzzing
// finding to the same entry points the harnesses use: each must be read or
// refused with the reader's own error, never crash or throw anything else.

#include "../../fuzz/FuzzTargets.h"
#include "Support/TempAppData.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QtTest>

class tst_FuzzReplay : public QObject {
    Q_OBJECT

private slots:
    void keptInputsAreReadOrRefused_data() {
        QTest::addColumn<int>("reader");
        QTest::addColumn<QString>("fileName");
        int count = 0;
        const FuzzTargets::TReader* readers = FuzzTargets::Readers(count);
        const QString root = QStringLiteral(TV_SOURCE_DIR);
        for (int i = 0; i < count; ++i) {
            const QString name = QString::fromLatin1(readers[i].Name);
            const QStringList folders = {root + QStringLiteral("/tests/Data/fuzz/") + name,
                                         root + QStringLiteral("/fuzz/corpus/") + name};
            bool any = false;
            for (const QString& folder : folders) {
                QDirIterator it(folder, QDir::Files);
                while (it.hasNext()) {
                    const QString file = it.next();
                    QTest::addRow("%s/%s", qPrintable(name), qPrintable(it.fileName()))
                        << i << file;
                    any = true;
                }
            }
            // Every reader has at least its seeds: a reader without inputs
            // would pass here without ever being run.
            if (!any)
                QTest::addRow("%s/(none)", qPrintable(name)) << i << QString();
        }
    }
    void keptInputsAreReadOrRefused() {
        QFETCH(int, reader);
        QFETCH(QString, fileName);
        QVERIFY2(!fileName.isEmpty(), "the reader has no seed inputs");
        QFile file(fileName);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.errorString()));
        const QByteArray data = file.readAll();
        int count = 0;
        FuzzTargets::Readers(count)[reader].Run(data);
    }

private:
    // Some readers create the per-user repositories, which save themselves:
    // never into the real user's folder.
    TTempAppData FData;
};

QTEST_GUILESS_MAIN(tst_FuzzReplay)
#include "tst_FuzzReplay.moc"
