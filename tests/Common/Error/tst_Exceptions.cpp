// ctest-label: unit
#include "Common/Error/CustomException.h"
#include "Common/Error/ExceptionInfo.h"
#include "Platform/Db/OraError.h"
#include "Support/ProgramPresenters.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>

namespace {

// Stands in for the window. Each Present call appends a "class|caption|titleFmt|messageFmt" line.
struct RecordingPresenter : IExceptionPresenter {
    QStringList shown;
    bool onMainThread = false;
    void Present(const std::exception& error, const QString& caption, const QString& titleFmt,
                 const QString& messageFmt) override {
        // Records whether the most recent Present ran on the application's main thread.
        onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        shown << QStringList{ClassNameOf(typeid(error)), caption, titleFmt, messageFmt}.join('|');
    }
};

} // namespace

// The presenter member installs RecordingPresenter when the test object is constructed and keeps a
// reference to it.
class TestExceptions : public QObject {
    Q_OBJECT
    RecordingPresenter& presenter = ProgramExceptionPresenter<RecordingPresenter>();

private slots:
    // Clears the record before each test, so counts and thread checks see only that test's calls.
    void init() {
        presenter.shown.clear();
        presenter.onMainThread = false;
    }
    void createFmtFixesArticle() {
        // Before a vowel, "A(z)" becomes "Az": "ablak" gives "Az ablak nem található.". Before a
        // consonant it becomes "A", as "kliens" shows below.
        const ECustom e = ECustom::CreateFmt("Cím", "A(z) %s nem található.", QString("ablak"));
        QCOMPARE(e.Message(), QString("Az ablak nem található."));
        QCOMPARE(e.Title(), QString("Cím"));
        // An error without a message is a programming error.
        const auto withoutMessage = [] { const ECustom error("Cím", ""); };
        // An empty message raises EAssertionFailed in the ECustom constructor.
        QVERIFY_THROWS_EXCEPTION(EAssertionFailed, withoutMessage());
        try {
            EUser::RaiseUserErrorFmt("T", "A(z) %s fut.", QString("kliens"));
        } catch (const EUser& u) {
            QCOMPARE(u.Message(), QString("A kliens fut."));
        }
    }

    void showException() {
        // An EAbort never reaches the presenter, so only two entries follow.
        ShowException(EAbort("csendes")); // never shown
        // Without arguments, the default caption "Hiba történt" and empty formats are passed on.
        ECustom("Cím", "Üzenet").ShowException();
        ShowException(EConvertError("x"), "Felirat", "T %s", "M %s");
        QCOMPARE(presenter.shown,
                 QStringList({"ECustom|Hiba történt||", "EConvertError|Felirat|T %s|M %s"}));

        // From another thread the caller waits until the main thread has shown it.
        bool returned = false;
        // ShowException on a worker thread blocks until the main thread has presented. returned
        // turns true only after that, while QTRY_VERIFY spins the main event loop.
        std::unique_ptr<QThread> t(QThread::create([&] {
            ShowException(EInOutError("io"));
            returned = true;
        }));
        t->start();
        QTRY_VERIFY(returned);
        t->wait();
        // The presentation ran on the main thread even though the call came from the worker.
        QVERIFY(presenter.onMainThread);
        QCOMPARE(presenter.shown.size(), 3);
    }

    // Only some ORA codes count as network errors, matched regardless of case: 03113 and 12571 do,
    // 01017 does not.
    void classification_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("oracle");
        QTest::addColumn<bool>("ssh");
        QTest::newRow("lower-case ora")
            << "ora-03113: end-of-file on communication channel" << true << false;
        QTest::newRow("12571") << "ORA-12571: TNS:packet writer failure" << true << false;
        QTest::newRow("other ora") << "ORA-01017: invalid username/password" << false << false;
        QTest::newRow("ssh send") << "Cannot send data to server" << false << true;
        QTest::newRow("ssh recv") << "socket closed. cannot receive data" << false << true;
        QTest::newRow("plain") << "Valami más" << false << false;
    }
    void classification() {
        QFETCH(QString, text);
        QFETCH(bool, oracle);
        QFETCH(bool, ssh);
        QCOMPARE(IsOracleNetworkError(text), oracle);
        QCOMPARE(IsSSHNetworkError(text), ssh);
    }

    void serverErrorMessage() {
        QString tpl = "eredeti";
        // A server error numbered 20001 replaces the template with its own message.
        QVERIFY(GetServerErrorMessage(EOraError(20001, "Nincs jogosultsága."), tpl));
        QCOMPARE(tpl, QString("Nincs jogosultsága."));
        tpl = "eredeti";
        // A standard ORA code still answers true but leaves the template as it was.
        QVERIFY(GetServerErrorMessage(EOraError(1017, "ORA-01017"), tpl));
        QCOMPARE(tpl, QString("eredeti"));
        tpl.clear();
        // A non-Oracle exception answers false.
        QVERIFY(!GetServerErrorMessage(EConvertError("x"), tpl));
    }

    void infoKinds() {
        TExceptionInfo info;
        QVERIFY(!info.IsValidError());
        QVERIFY(info.ToText().isEmpty());
        QVERIFY(info.Title().isEmpty() && info.GetTitleFmt("x %s").isEmpty());

        // An empty class name gives etNone and produces no text, even though a title and message
        // were given.
        info.SetParams("", "T", "Üzenet");
        QCOMPARE(info.ErrorType(), TExceptionInfo::etNone);
        QVERIFY(info.ToText().isEmpty());

        // An access violation counts as external: Title and Message stay empty, while the given
        // texts remain in OrigTitle and OrigMessage.
        info.SetParams("EAccessViolation", "Cím", "Hozzáférési hiba");
        QVERIFY(info.IsExternal());
        QVERIFY(info.Title().isEmpty() && info.Message().isEmpty());
        QCOMPARE(info.OrigTitle(), QString("Cím"));
        QCOMPARE(info.OrigMessage(), QString("Hozzáférési hiba"));

        const ECustom custom("Saját cím", "Saját üzenet");
        info.SetExceptObject(&custom);
        QVERIFY(info.IsExtendedException());
        QCOMPARE(info.Title(), QString("Saját cím"));
        QCOMPARE(info.Message(), QString("Saját üzenet"));

        const EConvertError native("Hibás szám");
        // A native exception gets the generic title and message built from its class and text.
        info.SetExceptObject(&native);
        QCOMPARE(info.ErrorType(), TExceptionInfo::etNative);
        QCOMPARE(info.Title(),
                 QString("Egy EConvertError típusú hiba történt a művelet végrehajtása közben."));
        QCOMPARE(info.Message(), QString("A művelet sajnos a Hibás szám hiba miatt megszakadt és "
                                         "nem sikerült. Javítsa ki a hibát, és próbálja újra."));
        // The format is trimmed and a dot is added: "Vége: %s  \t" gives "Vége: Hibás szám.".
        QCOMPARE(info.GetMessageFmt("Vége: %s  \t"), QString("Vége: Hibás szám."));

        ECustom empty("T", "x");
        // With an empty message, the class name takes its place: "Hiba: ECustom.".
        empty.SetMessage(QString());
        info.SetExceptObject(&empty);
        QCOMPARE(info.GetMessageFmt("Hiba: %s"), QString("Hiba: ECustom."));

        const EOraError server(20042, "A raktárkészlet nem elég");
        info.SetExceptObject(&server);
        // An empty format with a server error yields the message itself with a closing dot.
        QCOMPARE(info.GetMessageFmt(QString()), QString("A raktárkészlet nem elég."));
    }

    void properEnding_data() {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("adds dot") << "Kész"
                                  << "Kész.";
        QTest::newRow("keeps dot") << "Kész."
                                   << "Kész.";
        QTest::newRow("trims first") << "Kész.  \r\n"
                                     << "Kész.";
        // The fixed article keeps its case: "a(z) ablak" becomes "az ablak.".
        QTest::newRow("article") << "a(z) ablak"
                                 << "az ablak.";
    }
    void properEnding() {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(TExceptionInfo::ProperMsgEnding(in), out);
    }

    void toText() {
        TExceptionInfo info;
        const EConvertError e("Hibás szám");
        info.SetExceptObject(&e);
        QStringList lines{"Hiba típus=régi"};
        // Writing into an existing list replaces the "Hiba típus=" line where it stands and
        // appends the rest, giving 8 lines in total.
        info.ToText(lines);
        QCOMPARE(lines.size(), 8);
        QCOMPARE(lines[0], QString("Hiba típus=EConvertError")); // replaced, not added
        QCOMPARE(lines[1], QString("Hiba információk"));
        QVERIFY(
            lines[3].startsWith("Hiba időpontja=" + info.Time().toString("yyyy.MM.dd HH:mm:ss:")));
        QCOMPARE(lines[4], QString("Hiba üzenet=Hibás szám"));
        QCOMPARE(lines[5], QString(80, '-'));
        QCOMPARE(lines[6], QString("Hívási lánc"));

        // With an empty message the message line is left out, and the text ends right after the
        // call stack header and an empty line.
        const EConvertError noMessage("");
        info.SetExceptObject(&noMessage);
        const QString text = info.ToText();
        QVERIFY(!text.contains("Hiba üzenet"));
        QVERIFY(text.endsWith("Hívási lánc\r\n\r\n"));
    }
};

// Only a QCoreApplication is created. Its main event loop is what serves the cross-thread
// presentation in showException.
QTEST_GUILESS_MAIN(TestExceptions)
#include "tst_Exceptions.moc"
