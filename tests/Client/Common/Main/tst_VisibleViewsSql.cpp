// ctest-label: unit
// The text of the visible-views query: word for word the pieces the database
// side expects, with the schema inside its string literals.
#include "Client/Common/Main/MainDataModuleBase.h"

#include <QTest>

namespace {

// The query as the database side knows it, S standing for the literals' content.
QString Expected(const QString& s) {
    return QStringLiteral("select view_name  from all_views av where owner = '") + s + "'" +
           "   and (view_name like '%#_S#__' escape '#')" + "   and exists (select 1" +
           "          from dba_tab_privs" + "         where owner = '" + s + "'" +
           "           and table_name = av.view_name" + "           and privilege = 'SELECT'" +
           "           and grantee in (select granted_role from dba_role_privs where grantee = "
           "user))" +
           "union " + "select view_name" + "  from all_views av" + " where owner = '" + s + "'" +
           "   and (view_name like '%#_U#__' escape '#')" + "   and exists (select 1" +
           "          from dba_tab_privs" + "         where owner = '" + s + "'" +
           "           and table_name = av.view_name" +
           "           and privilege in ('UPDATE', 'INSERT', 'DELETE')" +
           "           and grantee in (select granted_role from dba_role_privs where grantee = "
           "user))" +
           " order by 1";
}

} // namespace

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
        QCOMPARE(TMainDataModuleBase::VisibleViewsSql(schema), Expected(literal));
    }
};

QTEST_GUILESS_MAIN(TestVisibleViewsSql)
#include "tst_VisibleViewsSql.moc"
