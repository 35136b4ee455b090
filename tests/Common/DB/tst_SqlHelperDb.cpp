// ctest-label: integration
#include "Common/DB/SqlHelper.h"
#include "Support/RefEnv.h"
#include "Support/RefEnvLogin.h"
#include "Support/VisibleViewsSql.h"

#include <QTest>

// Runs TSqlHelper against the reference database. Session is declared before Helper, which holds
// its address, so Session is built first and destroyed last.
class TestSqlHelperDb : public QObject {
    Q_OBJECT

private:
    TRefEnv Env;
    TOraSession Session;
    TSqlHelper Helper{&Session};

private slots:
    void initTestCase() {
        QVERIFY2(Env.Load(), qPrintable(Env.Error()));
        ConnectReferenceSession(Session, Env);
        // The schema is upper-cased and both view lists start empty, so ß placeholders give
        // logical names until RightsAndVisibleViews sets a map.
        Helper.Names() = {Env.Value(QStringLiteral("TV_DB_SCHEMA")).toUpper(), {}, {}};
    }

    void SingleValues() {
        // Each ? is bound in order from the list: 41 plus 1 gives 42.
        QCOMPARE(Helper.QueryInt(QStringLiteral("select ?::integer + 1"), {41}), 42);
        QCOMPARE(Helper.QueryNum(QStringLiteral("select 2.5::float8")), 2.5);
        QCOMPARE(static_cast<double>(Helper.QueryExt(QStringLiteral("select 0.125::numeric"))),
                 0.125);
        QCOMPARE(Helper.QueryStr(QStringLiteral("select 'Árvíz'")), QStringLiteral("Árvíz"));
    }

    // Text True, false and numeric text convert, as do integer or numeric 1 and a real boolean.
    // Integer 2 gives false, while the text '5' gives true.
    void QueryBool_data() {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<bool>("expected");
        QTest::newRow("text True") << "select 'True'" << true;
        QTest::newRow("text false") << "select 'false'" << false;
        QTest::newRow("text number") << "select '5'" << true;
        QTest::newRow("integer 1") << "select 1" << true;
        QTest::newRow("integer 2") << "select 2" << false;
        QTest::newRow("numeric 1") << "select 1.0::numeric" << true;
        QTest::newRow("boolean") << "select true" << true;
    }
    void QueryBool() {
        QFETCH(QString, sql);
        QFETCH(bool, expected);
        QCOMPARE(Helper.QueryBool(sql), expected);
    }

    // Any other text, such as 'igen', throws EConvertError rather than giving false.
    void QueryBoolRejectsOtherText() {
        QVERIFY_THROWS_EXCEPTION(EConvertError, Helper.QueryBool(QStringLiteral("select 'igen'")));
    }

    // A single-value query throws ESql on an empty result, while QueryStrings returns an empty
    // list instead.
    void NoRow() {
        try {
            Helper.QueryStr(QStringLiteral("select 'x' where false"));
            QFAIL("no error for an empty result");
        } catch (const TSqlHelper::ESql& e) {
            QCOMPARE(e.Title(), QStringLiteral("A lekérdezésnek nincsen eredménye."));
            QCOMPARE(e.Message(),
                     QStringLiteral("A lekérdezésnek egyetlen sor eredménye sem volt."));
        }
        QVERIFY(Helper.QueryStrings(QStringLiteral("select 'x' where false")).isEmpty());
    }

    // A failing statement names its text, its parameters and the current row,
    // copied into the error so that it outlives the result set.
    void ErrorsNameTheirStatement_data() {
        // The sql column is the statement as the error records it: upper-cased, and for a stored
        // function the call that ExecFunc builds, with the schema and name quoted in lower case.
        // Parameters are named as in the statement, or by the function's own argument names; only
        // the row that reached the current record lists fields.
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QStringList>("params");
        QTest::addColumn<QStringList>("fields");
        QTest::newRow("database error") << 0 << "SELECT :A::INTEGER / 0 WHERE :B::TEXT IS NULL"
                                        << QStringList{"A=5", "B=<null>"} << QStringList{};
        QTest::newRow("no row for a single value")
            << 1 << "SELECT 1 WHERE :B::INTEGER = 2" << QStringList{"B=3"} << QStringList{};
        QTest::newRow("unknown field of the current row")
            << 2 << "SELECT :ID::INTEGER AS ID, NULL::TEXT AS NAME" << QStringList{"ID=7"}
            << QStringList{"ID=7", "NAME=<null>"};
        QTest::newRow("stored function, parameters by their names")
            << 3 << "SELECT * FROM \"velmar_prod\".\"check_partner_code\"(?::text)"
            << QStringList{"P_CODE=x"} << QStringList{};
    }
    void ErrorsNameTheirStatement() {
        QFETCH(int, step);
        QFETCH(QString, sql);
        QFETCH(QStringList, params);
        QFETCH(QStringList, fields);
        // Each recorded value becomes NAME=text, or NAME=<null> for a null, in recorded order.
        auto lines = [](const std::vector<TOraNameValue>& values) {
            QStringList result;
            for (const TOraNameValue& v : values)
                result << v.Name + "=" + (v.IsNull ? QStringLiteral("<null>") : v.Text);
            return result;
        };
        try {
            if (step == 0) {
                Helper.QueryData(QStringLiteral("select :a::integer / 0 where :b::text is null"),
                                 {5, QVariant()});
            } else if (step == 1) {
                Helper.QueryInt(QStringLiteral("select 1 where :b::integer = 2"), {3});
            } else if (step == 3) {
                Helper.ExecFunc(QStringLiteral("velmar_prod.check_partner_code"),
                                {QStringLiteral("x")});
            } else {
                auto data = Helper.QueryData(
                    QStringLiteral("select :id::integer as id, null::text as name"), {7});
                data->FieldByName(QStringLiteral("nincs"));
            }
            QFAIL("no error");
        } catch (const std::exception& e) {
            // QueryInfoOf finds the statement details carried by any of these exceptions; a null
            // pointer means the error carried none.
            const TOraQueryInfo* info = QueryInfoOf(e);
            QVERIFY2(info != nullptr, e.what());
            QCOMPARE(info->SQL, sql);
            QCOMPARE(lines(info->Params), params);
            QCOMPARE(lines(info->Fields), fields);
        }
    }

    // Commit or Rollback without a transaction, or a second StartTransaction, each throw ESql. The
    // rollback must undo log_event's row. A read-only transaction makes the same procedure fail
    // with EOraError, and Rollback then closes that transaction.
    void Transactions() {
        try {
            Helper.Commit();
            QFAIL("commit without a transaction");
        } catch (const TSqlHelper::ESql& e) {
            QCOMPARE(e.Title(), QStringLiteral("Nincsen megkezdett tranzakció."));
        }
        QVERIFY_THROWS_EXCEPTION(TSqlHelper::ESql, Helper.Rollback());
        Helper.StartTransaction();
        try {
            Helper.StartTransaction();
            QFAIL("a second transaction started");
        } catch (const TSqlHelper::ESql& e) {
            QCOMPARE(e.Title(), QStringLiteral("Van megkezdett tranzakció."));
        }
        Helper.ExecProc(QStringLiteral("velmar_prod.log_event"), {QStringLiteral("próba")});
        Helper.Rollback();
        // event_log has no map entry, so the ß placeholder gives VELMARs schema with the logical
        // name; a count of 0 shows the row was rolled back.
        QCOMPARE(Helper.QueryInt(
                     QStringLiteral("select count(*) from ßXX.event_log# where message = 'próba'")),
                 0);
        Helper.StartReadOnlyTransaction();
        QVERIFY_THROWS_EXCEPTION(EOraError, Helper.ExecProc(QStringLiteral("velmar_prod.log_event"),
                                                            {QStringLiteral("x")}));
        Helper.Rollback();
    }

    // ExecFunc returns a function's result as a QVariant, and the name matches whatever its case.
    // A routine with no result gives an invalid QVariant. An application error raised by the
    // function arrives as EOraError with code 20101, and its server text can be read.
    void StoredCode() {
        QCOMPARE(Helper.ExecFunc(QStringLiteral("velmar_prod.add_numbers"), {40, 2}).toInt(), 42);
        QCOMPARE(Helper.ExecFunc(QStringLiteral("VELMAR_PROD.PARTNER_COUNT"), {QStringLiteral("P")})
                     .toInt(),
                 2);
        QVERIFY(!Helper.ExecFunc(QStringLiteral("velmar_prod.log_event"), {QStringLiteral("z")})
                     .isValid());
        try {
            Helper.ExecFunc(QStringLiteral("velmar_prod.check_partner_code"),
                            {QStringLiteral("x")});
            QFAIL("no application error");
        } catch (const EOraError& e) {
            QCOMPARE(e.ErrorCode(), 20101);
            QString text;
            QVERIFY(GetServerErrorMessage(e, text));
        }
    }

    // The seed's two queries, word for word, through the helper.
    void RightsAndVisibleViews() {
        // The statement is the one ExpectedVisibleViewsSql builds for the schema; the five view
        // names must come back in this order.
        const QString s = Helper.Names().Schema;
        const QString sql = ExpectedVisibleViewsSql(s);
        auto data = Helper.QueryData(sql);
        QStringList names;
        for (; !data->Eof(); data->Next())
            names << data->FieldByName(QStringLiteral("VIEW_NAME")).AsString();
        QCOMPARE(names, QStringList({"INVOICE_S_1", "PARTNER_S_1", "PARTNER_U_1",
                                     "USER_DETAILS_S_1", "USER_DETAILS_S_2"}));
        // Without a map the view name stays the logical one, which does not exist.
        QVERIFY_THROWS_EXCEPTION(
            EOraError, Helper.QueryStr(QStringLiteral(
                           "select rights from ßXX.user_details_s# where username = user")));
        // Once the map is set, the same query reaches USER_DETAILS_S_1 and returns the seeded
        // rights "1234".
        Helper.Names().ViewBaseNames = QStringList{QStringLiteral("USER_DETAILS_S")};
        Helper.Names().ViewFullNames = QStringList{QStringLiteral("USER_DETAILS_S_1")};
        QCOMPARE(Helper.QueryStr(QStringLiteral(
                     "select rights from ßXX.user_details_s# where username = user")),
                 QStringLiteral("1234"));
    }
};

QTEST_GUILESS_MAIN(TestSqlHelperDb)
#include "tst_SqlHelperDb.moc"
