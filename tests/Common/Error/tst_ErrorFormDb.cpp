// ctest-label: integration
// The error window for a query that failed on the reference database: the
// statement, its parameters and the current row's values reach the window
// and the report with no result set handed over.
#include "Common/DB/SqlHelper.h"
#include "Common/Error/Ui/ErrorPresenter.h"
#include "Common/Util/StrUtilsEx.h"
#include "ErrorFormTesting.h"
#include "Support/ProgramPresenters.h"
#include "Support/RefEnv.h"
#include "Support/RefEnvLogin.h"

#include <QClipboard>
#include <QPushButton>
#include <QTest>

// Needs the reference environment. initTestCase loads it and connects Session before any test
// runs.
class TestErrorFormDb : public QObject {
    Q_OBJECT

private:
    TRefEnv Env;
    TOraSession Session;
    // Members are built in declaration order, so Session exists before Helper takes its address.
    TSqlHelper Helper{&Session};

private slots:
    void initTestCase() {
        // If the environment cannot be loaded, the whole test case stops with the loader's own
        // error text.
        QVERIFY2(Env.Load(), qPrintable(Env.Error()));
        ConnectReferenceSession(Session, Env);
        // Installs the recording presenter, so ShowException below opens a real TErrorForm.
        ProgramExceptionPresenter<TRecordedErrorFormPresenter>();
    }

    void failedQueryShowsItsStatement() {
        TFixedSysInfo sysInfo;
        QString report;
        QString time;
        QString stack;
        bool shown = false;
        try {
            // The result set is gone by the time the error is shown.
            auto data = Helper.QueryData(
                QStringLiteral("select :id::integer as id, null::text as name, 'Árvíz' as cim"),
                {7});
            // The unknown lower-case name raises ORA-00904 naming "nincs" as given. The data set
            // is destroyed as the try block exits, so the window must get the statement,
            // parameters and row values from the exception alone.
            data->FieldByName(QStringLiteral("nincs"));
        } catch (const std::exception& e) {
            shown = WhileModal<TErrorForm>(
                [&] { ShowException(e); },
                [&](TErrorForm* form) {
                    QVERIFY(PageVisible(form, "DBPage"));
                    QCOMPARE(Part<QPlainTextEdit>(form, "SQLMemo")->toPlainText(),
                             QString("SELECT :ID::INTEGER AS ID, NULL::TEXT AS NAME, 'Árvíz' AS "
                                     "CIM"));
                    QCOMPARE(Rows(form, "DBParamsValueList"), QStringList({"ID=7"}));
                    // The non-ASCII value checks that the current row's text reaches the window
                    // unchanged.
                    QCOMPARE(Rows(form, "DBFieldsValueList"),
                             QStringList({"ID=7", "NAME=NULL", "CIM=Árvíz"}));
                    // The copy, the time and the stack are all taken inside the modal loop,
                    // because the form exists only while it is shown.
                    Part<QPushButton>(form, "CopyButton")->click();
                    report = QGuiApplication::clipboard()->text();
                    time = FormatErrorTime(form->ExInfo().Time());
                    for (const QString& line : form->ExInfo().CallStack())
                        stack += line + "\r\n";
                });
        }
        QVERIFY(shown);
        const QString separator = "\r\n" + kDashes + "\r\n\r\n";
        // The statement appears upper-cased in the report, while the error text keeps the name as
        // the program asked for it.
        QCOMPARE(report,
                 "Hiba információk\r\n\r\nHiba időpontja=" + time +
                     "\r\nHiba típus=EOraError\r\nHiba üzenet=ORA-00904: \"nincs\": invalid "
                     "identifier\r\n" +
                     kDashes + "\r\nHívási lánc\r\n\r\n" + stack + separator +
                     "SQL\r\n\r\nSELECT :ID::INTEGER AS ID, NULL::TEXT AS NAME, 'Árvíz' AS "
                     "CIM\r\n" +
                     separator + "SQL mező értékek\r\n\r\nID=7\r\nNAME=NULL\r\nCIM=Árvíz\r\n" +
                     separator + "SQL paraméter értékek\r\n\r\nID=7\r\n" + separator +
                     kSysInfoText);
    }
};

QTEST_MAIN(TestErrorFormDb)
#include "tst_ErrorFormDb.moc"
