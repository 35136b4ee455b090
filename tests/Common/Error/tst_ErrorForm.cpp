// ctest-label: gui
// The error window: what it shows for each kind of error, the report it
// copies, the mail it prepares, and what happens when the report cannot be
// gathered.
#include "Common/Error/CustomException.h"
#include "Common/Error/Ui/ErrorPresenter.h"
#include "Common/Util/StrUtilsEx.h"
#include "ErrorFormTesting.h"
#include "Support/ProgramPresenters.h"

#include <QClipboard>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

namespace {
// Each kind picks one error path for a data row: no exception object; an ECustom shown with its
// own texts; the same ECustom shown through caller-supplied formats; a plain EConvertError; or an
// EOraError that carries its statement and parameters.
enum TKind { kNoObject, kProgramError, kProgramErrorFormats, kOtherError, kDatabaseError };

// The closing request that the send action adds to the clipboard text. sendPreparesMail expects it
// word for word after the system information.
const QString kDescribeRequest =
    QStringLiteral("Kérjük, írja le röviden mit csinált, mielőtt megjelent a hibaüzenet (különös "
                   "tekintettel az átlagos tevékenyégtől eltérő specialitásokra, műveletekre)!");

// A result set of one row: ID 7 and a null NAME, opened by a statement with
// one parameter.
std::unique_ptr<TOraDataSet> OneRow() {
    // ID is declared as an integer and NAME as a string. The null QVariant in NAME is what the
    // report and the field list render as "NAME=NULL".
    std::vector<TOraField> fields{{QStringLiteral("ID"), TOraFieldType::ftInteger},
                                  {QStringLiteral("NAME"), TOraFieldType::ftString}};
    std::vector<std::vector<QVariant>> rows{{QVariant(7), QVariant()}};
    // The data set takes the fields and rows by move. Callers keep the returned unique_ptr alive
    // for as long as a form filled from it is used, because Fill receives only the raw pointer.
    auto data = std::make_unique<TOraDataSet>(std::move(fields), std::move(rows));
    // The bound parameter ID with value "7" is what DBParamsValueList and the report's parameter
    // section show as "ID=7".
    data->SetStatement(QStringLiteral("SELECT :ID::INTEGER AS ID, NULL::TEXT AS NAME"),
                       {{QStringLiteral("ID"), QStringLiteral("7"), false}});
    return data;
}
} // namespace

// Lets QTest::addColumn<TKind> and QFETCH carry the enum in data rows. The macro has to sit at
// global scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(TKind)

class TestErrorForm : public QObject {
    Q_OBJECT

private:
    // A reference to the one static record that TRecordedErrorFormPresenter also writes into.
    // Windows opened through ShowException and windows built directly by the tests therefore
    // record into the same place.
    TRecordedContext& FRecorded = ProgramRecordedContext();

private slots:
    // Installs the recording presenter once for the process. ShowException then opens a TErrorForm
    // whose OpenUrl and ShowSystemInfo calls land in FRecorded.
    void initTestCase() { ProgramExceptionPresenter<TRecordedErrorFormPresenter>(); }
    void init() {
        // Assigning through the reference, rather than rebinding it, keeps the static object's
        // address. The presenter's lambdas captured that address as this, so they keep recording
        // while FOpened and FSystemInfoShown start from zero.
        FRecorded = TRecordedContext();
        // Clearing the clipboard means a copy that writes nothing cannot pass on text left by an
        // earlier test.
        QGuiApplication::clipboard()->clear();
    }

    // Columns: the error kind, the expected window title (caption), the two label texts, and
    // whether the database page is shown.
    void shownTexts_data() {
        QTest::addColumn<TKind>("kind");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("dbPage");
        // Markup and a CRLF in outside texts must come through literally; the label shows the CRLF
        // as a single newline.
        QTest::newRow("no error object") << kNoObject << "Kapcsolat megszakadt"
                                         << "A <b>szerver</b> nem válaszol."
                                         << "Próbálja újra később.\r\n<i>Részletek</i>" << false;
        QTest::newRow("program error, own texts") << kProgramError << "Hiba történt"
                                                  << "Mentés sikertelen"
                                                  << "A fájl nem írható" << false;
        // Traced example: "Hiba: %s" with "Mentés sikertelen" gives "Hiba: Mentés sikertelen.",
        // and "A(z) alma.txt fájl nem menthető (%s)" becomes "Az alma.txt fájl nem menthető (A
        // fájl nem írható)." The article is fixed before a vowel and a closing dot is added.
        QTest::newRow("program error, formats")
            << kProgramErrorFormats << "Mentés"
            << "Hiba: Mentés sikertelen."
            << "Az alma.txt fájl nem menthető (A fájl nem írható)." << false;
        // A native exception gets a generic title that names its class and a message that wraps
        // its own text.
        QTest::newRow("other error")
            << kOtherError << "Hiba történt"
            << "Egy EConvertError típusú hiba történt a művelet végrehajtása közben."
            << "A művelet sajnos a Hibás szám hiba miatt megszakadt és nem sikerült. Javítsa ki "
               "a hibát, és próbálja újra."
            << false;
        // A database error changes the caption and is the only row that expects the database page.
        QTest::newRow("database error")
            << kDatabaseError << "Adatbázis hiba történt"
            << "Egy EOraError típusú hiba történt a művelet végrehajtása közben."
            << "A művelet sajnos az ORA-00942: table or view does not exist hiba miatt "
               "megszakadt és nem sikerült. Javítsa ki a hibát, és próbálja újra."
            << true;
    }
    void shownTexts() {
        QFETCH(TKind, kind);
        QFETCH(QString, caption);
        QFETCH(QString, title);
        QFETCH(QString, message);
        QFETCH(bool, dbPage);
        // Used only by the no-object path, which passes the context straight to ShowErrorMessage.
        // The exception paths reach a context through the presenter installed in initTestCase.
        const TErrorFormContext context = FRecorded.Context();
        // Runs inside the modal loop. A failing QCOMPARE returns from this lambda only and is
        // still recorded as a failure, and WhileModal then closes the window.
        auto inspect = [&](TErrorForm* form) {
            QCOMPARE(form->windowTitle(), caption);
            QCOMPARE(Part<QLabel>(form, "CaptionLabel")->text(), title);
            // A CRLF in the given message appears as a single newline in the label.
            QCOMPARE(Part<QLabel>(form, "MessageLabel")->text(),
                     QString(message).replace("\r\n", "\n"));
            // Texts from outside are never read as markup.
            QCOMPARE(Part<QLabel>(form, "CaptionLabel")->textFormat(), Qt::PlainText);
            QCOMPARE(Part<QLabel>(form, "MessageLabel")->textFormat(), Qt::PlainText);
            QVERIFY(PageVisible(form, "ErrorPage"));
            QVERIFY(PageVisible(form, "CallStackPage"));
            QVERIFY(!PageVisible(form, "SupportPage"));
            QCOMPARE(PageVisible(form, "DBPage"), dbPage);
            // The statement and parameters come from the EOraError itself. The field list stays
            // empty because ShowDBException receives no data set.
            if (dbPage) { // the statement the error names, without a result set
                QCOMPARE(Part<QPlainTextEdit>(form, "SQLMemo")->toPlainText(),
                         QString("SELECT * FROM NINCS WHERE ID = :ID"));
                QCOMPARE(Rows(form, "DBParamsValueList"), QStringList({"ID=3"}));
                QCOMPARE(Rows(form, "DBFieldsValueList"), QStringList());
            }
            // Whatever the error kind, the window opens on the error page with Close as the
            // default button.
            QCOMPARE(Part<QTabWidget>(form, "ThePageControl")->currentWidget(),
                     Part<QWidget>(form, "ErrorPage"));
            QVERIFY(Part<QPushButton>(form, "CloseButton")->isDefault());
            const QString stack = Part<QPlainTextEdit>(form, "CallStackMemo")->toPlainText();
            // Without an exception object there is no captured stack, so the memo is empty.
            if (kind == kNoObject)
                QCOMPARE(stack, QString());
            else // the test's own throw, resolved to its source line
                QVERIFY2(stack.startsWith(QStringLiteral("00: tst_ErrorForm.cpp (")),
                         qPrintable(stack));
        };
        // Stays false if show returns without a TErrorForm ever becoming the active modal widget.
        bool shown = false;
        // Throwing here, in this file, is what lets the call stack check expect this source file
        // as its first entry.
        try {
            switch (kind) {
            case kNoObject:
                shown = WhileModal<TErrorForm>(
                    [&] {
                        TErrorForm::ShowErrorMessage(nullptr, nullptr, caption, title, message,
                                                     context);
                    },
                    inspect);
                break;
            case kProgramError:
            case kProgramErrorFormats:
                // Both ECustom kinds throw the same object; they differ only in which
                // ShowException call the catch block makes.
                throw ECustom(QStringLiteral("Mentés sikertelen"),
                              QStringLiteral("A fájl nem írható"));
            case kOtherError:
                throw EConvertError(QStringLiteral("Hibás szám"));
            case kDatabaseError:
                throw EOraError(942, QStringLiteral("ORA-00942: table or view does not exist"),
                                {QStringLiteral("SELECT * FROM NINCS WHERE ID = :ID"),
                                 {{QStringLiteral("ID"), QStringLiteral("3"), false}},
                                 {}});
            }
        } catch (const std::exception& e) {
            // Called inside the catch block, while e is still alive, because the window reads from
            // the exception.
            shown = WhileModal<TErrorForm>(
                [&] {
                    if (kind == kProgramErrorFormats)
                        ShowException(e, caption, QStringLiteral("Hiba: %s"),
                                      QStringLiteral("A(z) alma.txt fájl nem menthető (%s)"));
                    else if (kind == kDatabaseError)
                        TErrorForm::ShowDBException(e, nullptr);
                    else
                        ShowException(e);
                },
                inspect);
        }
        QVERIFY(shown);
    }

    void reportText_data() {
        QTest::addColumn<TKind>("kind");
        QTest::addColumn<bool>("sysInfo");
        QTest::addColumn<QString>("expected");
        // Each report section is preceded by a CRLF, 80 dashes, a CRLF and an empty line.
        const QString separator = "\r\n" + kDashes + "\r\n\r\n";
        // %1 and %2 are filled per row with arg. %TIME% and %STACK% are replaced in reportText,
        // because they are known only after Fill has captured the error.
        const QString head = "Hiba információk\r\n\r\nHiba időpontja=%TIME%\r\nHiba típus=%1\r\n"
                             "Hiba üzenet=%2\r\n" +
                             kDashes + "\r\nHívási lánc\r\n\r\n%STACK%";
        // Without an exception object the report is only the separator plus the system
        // information. The next row shows that, with no TFixedSysInfo alive, only the separator
        // remains.
        QTest::newRow("no error object") << kNoObject << true << separator + kSysInfoText;
        QTest::newRow("no error object, no system information") << kNoObject << false << separator;
        QTest::newRow("program error")
            << kProgramError << true
            << head.arg("ECustom", "A fájl nem írható") + separator + kSysInfoText;
        // The order of sections is error head, SQL, field values, parameter values, then system
        // information. The error is the ORA-00904 that FieldByName raises for an unknown name.
        QTest::newRow("database error with its result set")
            << kDatabaseError << true
            << head.arg("EOraError", "ORA-00904: \"NINCS\": invalid identifier") + separator +
                   "SQL\r\n\r\nSELECT :ID::INTEGER AS ID, NULL::TEXT AS NAME\r\n" + separator +
                   "SQL mező értékek\r\n\r\nID=7\r\nNAME=NULL\r\n" + separator +
                   "SQL paraméter értékek\r\n\r\nID=7\r\n" + separator + kSysInfoText;
    }
    void reportText() {
        QFETCH(TKind, kind);
        QFETCH(bool, sysInfo);
        QFETCH(QString, expected);
        // When created, the module must outlive both Fill and the copy click that gathers system
        // information.
        std::unique_ptr<TFixedSysInfo> module;
        if (sysInfo)
            module = std::make_unique<TFixedSysInfo>();
        // The form is never shown: Fill followed by clicking Copy works on a hidden window.
        TErrorForm form(FRecorded.Context());
        const auto data = OneRow();
        try {
            if (kind == kProgramError)
                throw ECustom(QStringLiteral("Mentés sikertelen"),
                              QStringLiteral("A fájl nem írható"));
            if (kind == kDatabaseError)
                data->FieldByName(QStringLiteral("NINCS"));
            // Reached only for kNoObject, because the other kinds have already thrown.
            form.Fill(nullptr, nullptr, "Hiba", "Cím", "Üzenet");
        } catch (const std::exception& e) {
            // The data set is passed only for the database row, so the other reports carry no SQL
            // sections.
            form.Fill(&e, kind == kDatabaseError ? data.get() : nullptr, "Hiba", "Cím", "Üzenet");
        }
        QString stack;
        // The stack is rebuilt from the form's own captured lines, each ended by a CRLF, so the
        // expectation does not depend on addresses or line numbers.
        for (const QString& line : form.ExInfo().CallStack())
            stack += line + "\r\n";
        expected.replace("%TIME%", FormatErrorTime(form.ExInfo().Time())).replace("%STACK%", stack);
        Part<QPushButton>(&form, "CopyButton")->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), expected);
        // Copy must not open anything; only Send calls OpenUrl.
        QCOMPARE(FRecorded.FOpened.size(), 0);
    }

    void databasePageFromResultSet() {
        const auto data = OneRow();
        const EConvertError error(QStringLiteral("'x' is not a valid integer"));
        TErrorForm form(FRecorded.Context());
        // An EConvertError with a data set still shows the database page: the data set alone is
        // enough.
        form.Fill(&error, data.get(), "Adatbázis hiba történt", "Cím", "Üzenet");
        QVERIFY(PageVisible(&form, "DBPage"));
        QCOMPARE(Part<QPlainTextEdit>(&form, "SQLMemo")->toPlainText(),
                 QString("SELECT :ID::INTEGER AS ID, NULL::TEXT AS NAME"));
        QVERIFY(Part<QPlainTextEdit>(&form, "SQLMemo")->isReadOnly());
        QCOMPARE(Rows(&form, "DBFieldsValueList"), QStringList({"ID=7", "NAME=NULL"}));
        QCOMPARE(Rows(&form, "DBParamsValueList"), QStringList({"ID=7"}));
        // Past the last row there are no field values, only the statement.
        auto empty = std::make_unique<TOraDataSet>(
            std::vector<TOraField>{{QStringLiteral("ID"), TOraFieldType::ftInteger}},
            std::vector<std::vector<QVariant>>{});
        // The data set has no rows, so there is no current row: the statement still shows but the
        // field list stays empty.
        empty->SetStatement(QStringLiteral("SELECT 1 AS ID WHERE FALSE"), {});
        TErrorForm second(FRecorded.Context());
        second.Fill(&error, empty.get(), "Adatbázis hiba történt", "Cím", "Üzenet");
        QVERIFY(PageVisible(&second, "DBPage"));
        QCOMPARE(Rows(&second, "DBFieldsValueList"), QStringList());
    }

    void sendPreparesMail() {
        TFixedSysInfo module;
        TErrorForm form(FRecorded.Context());
        // With no exception object the report is just the separator and the system information, as
        // in reportText.
        form.Fill(nullptr, nullptr, "Hiba", "Cím", "Üzenet");
        Part<QPushButton>(&form, "SendButton")->click();
        // Expected clipboard text: the report, an empty line, kDescribeRequest, then three CRLFs.
        QCOMPARE(QGuiApplication::clipboard()->text(), "\r\n" + kDashes + "\r\n\r\n" +
                                                           kSysInfoText + "\r\n\r\n" +
                                                           kDescribeRequest + "\r\n\r\n\r\n");
        QCOMPARE(FRecorded.FOpened.size(), 1);
        const QUrl link = FRecorded.FOpened.first();
        // Checks the encoded form: the subject is the first query item and spaces are encoded as
        // %20.
        QVERIFY2(link.toString(QUrl::FullyEncoded)
                     .startsWith("mailto:hiba@tarvolin.invalid?subject=TARVOLIN%20hiba%20jelent"),
                 qPrintable(link.toString(QUrl::FullyEncoded)));
        QCOMPARE(link.scheme(), QString("mailto"));
        QCOMPARE(link.path(), kSupportEmail);
        // QUrlQuery is read back fully decoded, so the comparison covers the accented letters and
        // CRLFs exactly.
        const QUrlQuery query(link);
        QCOMPARE(query.queryItemValue("subject", QUrl::FullyDecoded),
                 QString("TARVOLIN hiba jelentés"));
        QCOMPARE(query.queryItemValue("body", QUrl::FullyDecoded),
                 QString("\r\nA vágólapra ki lettek másolva a hibával kapcsolatos információk. "
                         "Kérem\r\n- A CTRL+V (vagy a vágólap-beillesztés) funkcióval másolja ide "
                         "a vágólap tartalmát, majd\r\n- Írja le röviden mit csinált, mielőtt "
                         "megjelent a hibaüzenet (különös tekintettel az átlagos tevékenyégtől "
                         "eltérő specialitásokra, műveletekre)!"));
    }

    // Both buttons gather the report, so a gathering failure must behave the same for each.
    void failedReportAsksForManualCopy_data() {
        QTest::addColumn<QString>("button");
        QTest::newRow("copy") << "CopyButton";
        QTest::newRow("send") << "SendButton";
    }
    void failedReportAsksForManualCopy() {
        QFETCH(QString, button);
        TFixedSysInfo module;
        // Makes GatherTextInfo throw EConvertError. Its text appears inside the message box text.
        module.FFail = true;
        // Preset so the test can prove a failed gathering leaves the clipboard untouched.
        QGuiApplication::clipboard()->setText("korábbi tartalom");
        TErrorForm form(FRecorded.Context());
        form.Fill(nullptr, nullptr, "Hiba", "Cím", "Üzenet");
        form.show();
        // The click blocks in the message box's modal loop, and WhileModal inspects and closes the
        // box from its timer.
        const bool shown = WhileModal<QMessageBox>(
            [&] { form.findChild<QPushButton*>(button)->click(); },
            [&](QMessageBox* box) {
                QCOMPARE(box->windowTitle(),
                         QString("A hiba információk összegyűjtése nem sikerült"));
                // The message embeds the failing exception's text and the support address from the
                // context.
                QCOMPARE(box->text(),
                         QString("A hiba információk automatikus összegyűjtése nem sikerült a "
                                 "rendszeradatok nem olvashatók hiba miatt.\r\nKérjük kézzel "
                                 "másolja ki az információkat a vágólapra és küldje el az "
                                 "hiba@tarvolin.invalid-ra!"));
                QCOMPARE(box->textFormat(), Qt::PlainText);
                QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
            });
        QVERIFY(shown);
        // The error window stays open after the failure box is closed.
        QVERIFY(form.isVisible());
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("korábbi tartalom"));
        QCOMPARE(FRecorded.FOpened.size(), 0);
    }

    void systemDataButtonOpensSystemInformation() {
        TErrorForm form(FRecorded.Context());
        form.Fill(nullptr, nullptr, "Hiba", "Cím", "Üzenet");
        // The button calls the context's ShowSystemInfo exactly once and nothing else.
        Part<QPushButton>(&form, "SystemInfoButton")->click();
        QCOMPARE(FRecorded.FSystemInfoShown, 1);
        QCOMPARE(Part<QPushButton>(&form, "SystemInfoButton")->text(),
                 QString("További rendszeradatok megtekintése..."));
    }

    void longTextsAreNotCutOff() {
        const QString word = QStringLiteral("adatbázis-kapcsolat ");
        TErrorForm form(FRecorded.Context());
        // The caption is 12 words and the message 40, long enough to need wrapping in both labels.
        form.Fill(nullptr, nullptr, "Hiba", word.repeated(12).trimmed(),
                  word.repeated(40).trimmed());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // When started by longTextsAreNotCutOffAtDoubleScale, this checks that scaling really
        // applied: a device pixel ratio of 2 and the 3840-pixel screen seen as 1920 wide.
        if (qEnvironmentVariable("QT_SCALE_FACTOR") == QLatin1String("2")) {
            QCOMPARE(form.devicePixelRatio(), 2.0);
            QCOMPARE(form.screen()->geometry().width(), 1920);
        }
        QVERIFY(form.width() >= 585 && form.height() >= 217);
        for (const char* name : {"CaptionLabel", "MessageLabel"}) {
            const QLabel* label = Part<QLabel>(&form, name);
            // Each label is at least as tall as its wrapped text needs at its current width, and
            // its bottom lies inside its parent, so no line is clipped.
            QVERIFY2(label->height() >= label->heightForWidth(label->width()), name);
            QVERIFY2(label->geometry().bottom() <= label->parentWidget()->rect().bottom(), name);
        }
        // All of it in view, nothing to scroll.
        QCOMPARE(Part<QScrollArea>(&form, "TextScroll")->verticalScrollBar()->maximum(), 0);
    }

    // A message longer than the screen scrolls; the window and its buttons
    // stay on the screen.
    void hugeMessageScrollsWithinTheScreen() {
        TErrorForm form(FRecorded.Context());
        // 1000 repeats produce a message far taller than any screen.
        form.Fill(nullptr, nullptr, "Hiba", "Cím",
                  QStringLiteral("ORA-06512: at line 1 ").repeated(1000));
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // The window grows no taller than the screen's available height.
        QVERIFY(form.height() <= form.screen()->availableGeometry().height());
        QVERIFY(Part<QScrollArea>(&form, "TextScroll")->verticalScrollBar()->maximum() > 0);
        const QPushButton* close = Part<QPushButton>(&form, "CloseButton");
        // The close button's whole rectangle must lie inside the window, so it stays reachable
        // while the text scrolls.
        QVERIFY(form.rect().contains(QRect(close->mapTo(&form, QPoint(0, 0)), close->size())));
    }

    // The same at 200 % scaling, which the process must start with.
    void longTextsAreNotCutOffAtDoubleScale() {
        // The child started below runs with QT_SCALE_FACTOR set, as does any run of the whole
        // suite under scaling. Either way this test would only repeat the scaled check.
        if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR"))
            QSKIP("already running scaled");
        // A 4K screen, as used at that scaling.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile screens(dir.filePath("screens.json"));
        QVERIFY(screens.open(QIODevice::WriteOnly));
        // An offscreen platform configuration with one 3840×2160 screen. At a scale of 2 this
        // gives 1920 logical pixels, which the child checks.
        screens.write(R"({"screens": [{"name": "4K", "x": 0, "y": 0, "width": 3840,)"
                      R"( "height": 2160, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
        screens.close();
        QProcess scaled;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_SCALE_FACTOR", "2");
        // The scale factor and platform are read at application start, so they have to be set in
        // the child's environment rather than in this process.
        env.insert("QT_QPA_PLATFORM", "offscreen:configfile=" + screens.fileName());
        scaled.setProcessEnvironment(env);
        scaled.setProcessChannelMode(QProcess::MergedChannels);
        // Re-runs this same test binary with only longTextsAreNotCutOff selected. Its exit code
        // carries that test's result.
        scaled.start(QCoreApplication::applicationFilePath(), {"longTextsAreNotCutOff"});
        // With merged channels, readAll yields the child's full test log as the failure message.
        QVERIFY(scaled.waitForFinished(60000));
        QVERIFY2(scaled.exitStatus() == QProcess::NormalExit && scaled.exitCode() == 0,
                 scaled.readAll().constData());
    }
};

// QTEST_MAIN creates a QApplication, which the widgets, the clipboard and activeModalWidget
// require.
QTEST_MAIN(TestErrorForm)
#include "tst_ErrorForm.moc"
