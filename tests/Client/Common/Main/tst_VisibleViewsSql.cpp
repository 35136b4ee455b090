// ctest-label: unit
// The text of the visible-views query: word for word the pieces the database
// side expects, with the schema inside its string literals.
#include "Client/Common/Main/MainDataModuleBase.h"
#include "Support/VisibleViewsSql.h"

#include <QTest>

class TestVisibleViewsSql : public QObject {
    Q_OBJECT
private slots:
    void text_data() {
        QTest::addColumn<QString>("schema");
        QTest::addColumn<QString>("literal");
        QTest::newRow("schema") << "VELMAR_PROD"
                                << "VELMAR_PROD";
        QTest::newRow("before the first connect") << ""
                                                  << "";
        // An apostrophe cannot end the literal early.
        QTest::newRow("apostrophe") << "X' OR '1'='1"
                                    << "X'' OR ''1''=''1";
        // What the schema holds is not read as the text's own markers.
        QTest::newRow("markers") << "A%1B%2"
                                 << "A%1B%2";
    }
    void text() {
        QFETCH(QString, schema);
        QFETCH(QString, literal);
        QCOMPARE(TMainDataModuleBase::VisibleViewsSql(schema), ExpectedVisibleViewsSql(literal));
    }
};

QTEST_GUILESS_MAIN(TestVisibleViewsSql)
#include "tst_VisibleViewsSql.moc"
