// ctest-label: unit
// What a database error tells about its statement: parameter names as the
// statement writes them, values copied at raise time, nulls told apart.
#include "Platform/Db/OraDriver.h"

#include <QTest>

namespace {
// Formats each pair as "NAME=text", with "<null>" for a null value, so a null and an empty text
// compare differently; e.g. {A, "Árvíz"} and {B, null} give "A=Árvíz" and "B=<null>".
QStringList Lines(const std::vector<TOraNameValue>& values) {
    QStringList result;
    for (const TOraNameValue& v : values)
        result << v.Name + "=" + (v.IsNull ? QStringLiteral("<null>") : v.Text);
    return result;
}
} // namespace

class TestOraQueryInfo : public QObject {
    Q_OBJECT
private slots:
    // Named parameters come back upper-cased and without their colon. Each "?" is named by its
    // 1-based position among all parameters, so in "SELECT :a, ?" the "?" is second and is named
    // "2".
    void paramNames_data() {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("named") << "SELECT * FROM T WHERE A = :id AND B = :Nev_2"
                               << QStringList{"ID", "NEV_2"};
        QTest::newRow("positional") << "SELECT ? + ?" << QStringList{"1", "2"};
        QTest::newRow("mixed") << "SELECT :a, ?" << QStringList{"A", "2"};
        // A "::" cast, a quoted literal and a quoted identifier all hold ":" or "?" but add no
        // parameter; only ":x" counts.
        QTest::newRow("casts and literals are no parameters")
            << "SELECT :x::integer, ':y', \"?z\", '?'" << QStringList{"X"};
        QTest::newRow("none") << "SELECT 1" << QStringList{};
    }
    void paramNames() {
        QFETCH(QString, sql);
        QFETCH(QStringList, names);
        QCOMPARE(TOraSession::ParamNames(sql), names);
        // ParamCount must agree with the number of names, down to zero for "SELECT 1".
        QCOMPARE(TOraSession::ParamCount(sql), names.size());
    }

    // A default-constructed session was never opened, so OpenQuery must fail with code 3114, and
    // the error still carries the statement and its parameters as given.
    void statementOfAClosedSession() {
        TOraSession session;
        try {
            // Two parameters but only one value, so B is left without a value.
            session.OpenQuery(QStringLiteral("SELECT :A, :B"), {QStringLiteral("Árvíz")});
            QFAIL("no error");
        } catch (const EOraError& e) {
            QCOMPARE(e.ErrorCode(), 3114);
            const TOraQueryInfo* info = QueryInfoOf(e);
            QVERIFY(info != nullptr);
            QCOMPARE(info->SQL, QString("SELECT :A, :B"));
            // A parameter without a value is null, not an empty text.
            QCOMPARE(Lines(info->Params), QStringList({"A=Árvíz", "B=<null>"}));
            // No row was fetched, so the error has no field values.
            QVERIFY(info->Fields.empty());
        }
    }

    // The error is copied into kept and the data set is destroyed before the checks, so the
    // statement and row values must be copied into the error when it is raised.
    void rowValuesOutliveTheResultSet() {
        std::unique_ptr<EOraError> kept;
        {
            auto data = std::make_unique<TOraDataSet>(
                std::vector<TOraField>{{"ID", TOraFieldType::ftInteger},
                                       {"NAME", TOraFieldType::ftString}},
                std::vector<std::vector<QVariant>>{{1, QString()}, {2, QVariant()}});
            data->SetStatement(QStringLiteral("SELECT ID, NAME FROM T"), {});
            // After this Next the current row is the second one, {2, null}, which the kept error
            // later reports.
            data->Next();
            try {
                // Asking for a field name the data set does not have raises the EOraError that is
                // kept.
                data->FieldByName(QStringLiteral("NINCS"));
            } catch (const EOraError& e) {
                kept = std::make_unique<EOraError>(e);
            }
            // Past the last row there is no current row to tell about.
            data->Next();
            // The statement text stays after the rows run out; only the field values go.
            QVERIFY(data->QueryInfo().Fields.empty());
            QCOMPARE(data->QueryInfo().SQL, QString("SELECT ID, NAME FROM T"));
        }
        QVERIFY(kept);
        const TOraQueryInfo* info = QueryInfoOf(*kept);
        QVERIFY(info != nullptr);
        QCOMPARE(info->SQL, QString("SELECT ID, NAME FROM T"));
        // The null QVariant of the second row prints as "<null>"; the empty QString of the first
        // row would print as "NAME=".
        QCOMPARE(Lines(info->Fields), QStringList({"ID=2", "NAME=<null>"}));
    }

    // Errors not tied to a statement give no query info: a plain EOraError built from a code and a
    // message, and an EConvertError.
    void errorsWithoutStatementNameNone() {
        QVERIFY(QueryInfoOf(EOraError(1017, QStringLiteral("ORA-01017: invalid"))) == nullptr);
        QVERIFY(QueryInfoOf(EConvertError(QStringLiteral("x"))) == nullptr);
    }
};

QTEST_GUILESS_MAIN(TestOraQueryInfo)
#include "tst_OraQueryInfo.moc"
