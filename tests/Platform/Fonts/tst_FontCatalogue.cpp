// ctest-label: gui
// The font catalogue read ahead on a worker thread is the one the toolkit
// then uses: it does not read a second one, and text can be measured.
#include "Platform/Fonts/FontCatalogue.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QTest>

#include <fontconfig/fontconfig.h>

class TestFontCatalogue : public QObject {
    Q_OBJECT
private slots:
    void readAheadIsTheToolkits() {
        FcConfig* before = nullptr;
        {
            TFontCatalogueReader reader;
            QVERIFY(reader.Read());
            QVERIFY(reader.Read()); // asked again, the answer stays
            before = FcConfigGetCurrent();
            QVERIFY(before != nullptr);
        }
        QVERIFY(!QFontDatabase::families().isEmpty());
        QVERIFY(QFontMetrics(QFont()).horizontalAdvance(QStringLiteral("Bejelentkezés")) > 0);
        QCOMPARE(FcConfigGetCurrent(), before);
        // A reader that is let go at once leaves the catalogue in place.
        { TFontCatalogueReader discarded; }
        QCOMPARE(FcConfigGetCurrent(), before);
    }
};

QTEST_MAIN(TestFontCatalogue)
#include "tst_FontCatalogue.moc"
