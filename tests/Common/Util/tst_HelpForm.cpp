// ctest-label: gui
#include "Client/Common/Main/MainDataModuleBase.h"
#include "Common/Util/HelpViewer.h"
#include "Common/Util/Ui/HelpForm.h"
#include "Support/TempAppData.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Records the folder of each call so the test can check what the help action asked for.
class TRecordingViewer : public IHelpViewer {
public:
    QStringList Folders;
    void ShowHelpForActiveWindow(const QString& helpFolder) override { Folders << helpFolder; }
};

} // namespace

class TestHelpForm : public QObject {
    Q_OBJECT
    QTemporaryDir FHelp;

    // A failing QVERIFY here returns only from this helper, not from the calling test.
    void WritePage(const QString& name, const QByteArray& text) {
        QFile f(FHelp.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("<html><body><p>" + text + "</p></body></html>");
    }

private slots:
    // The pages are written once and shared by every test; nincs.html is never written, so it
    // stays missing.
    void initTestCase() {
        WritePage(QStringLiteral("index.html"), "Tartalom");
        WritePage(QStringLiteral("login.html"), "Bejelentkezés súgója");
        WritePage(QStringLiteral("tests.html"), "Hálózati tesztek súgója");
    }

    void coversTheRightThirdOfTheWorkArea_data() {
        QTest::addColumn<QRect>("workArea");
        QTest::addColumn<QRect>("expected");
        // 1920 / 3 = 640 wide, placed at 1920 - 640 = 1280 so that it touches the right edge.
        QTest::newRow("full HD") << QRect(0, 0, 1920, 1040) << QRect(1280, 0, 640, 1040);
        // 1000 / 3 gives a width of 333, and x = 1000 - 333 = 667 keeps the right edge. The top
        // and height follow the work area, which starts at y 30.
        QTest::newRow("width not divisible, panel on top")
            << QRect(0, 30, 1000, 700) << QRect(667, 30, 333, 700);
        // The work area starts at x 60: its width is 900 / 3 = 300, and x = 60 + 900 - 300 = 660.
        QTest::newRow("panel on the left") << QRect(60, 0, 900, 768) << QRect(660, 0, 300, 768);
    }

    void coversTheRightThirdOfTheWorkArea() {
        QFETCH(QRect, workArea);
        QFETCH(QRect, expected);
        THelpForm form;
        form.PlaceOn(workArea);
        QCOMPARE(form.geometry(), expected);
        QCOMPARE(form.windowTitle(), QStringLiteral("Súgó"));
    }

    void keywordIsAnAddress_data() {
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<bool>("onParent");
        QTest::addColumn<QString>("expected");
        // '@' is replaced by the help folder's file URL before comparing.
        QTest::newRow("page of the help folder") << "login.html" << false << "@/login.html";
        // The keyword is set on the parent while the address is asked for the child, so the lookup
        // goes up to the enclosing window.
        QTest::newRow("from the enclosing window") << "tests.html" << true << "@/tests.html";
        QTest::newRow("absolute address kept")
            << "file:///opt/help/x.html" << false << "file:///opt/help/x.html";
        // An empty keyword leads to index.html.
        QTest::newRow("no keyword: the contents") << "" << false << "@/index.html";
    }

    void keywordIsAnAddress() {
        QFETCH(QString, keyword);
        QFETCH(bool, onParent);
        QFETCH(QString, expected);
        QWidget window;
        // The parent owns the child and deletes it with itself.
        auto* child = new QWidget(&window);
        (onParent ? static_cast<QWidget*>(&window) : child)->setProperty("HelpKeyword", keyword);
        // The temporary folder differs on each run, so the expectation is built from its URL form.
        expected.replace(QLatin1Char('@'), QUrl::fromLocalFile(FHelp.path()).toString());
        QCOMPARE(THelpForm::HelpAddress(child, FHelp.path()).toString(), expected);
    }

    void oneSharedWindowFollowsTheActiveWindow() {
        QDialog login;
        login.setProperty("HelpKeyword", QStringLiteral("login.html"));
        THelpForm::ShowHelp(&login, FHelp.path());
        THelpForm* help = THelpForm::Instance();
        QVERIFY(help->isVisible());
        // QTRY_VERIFY keeps polling, so the page text may arrive after ShowHelp returns.
        QTRY_VERIFY(
            help->WebBrowser->toPlainText().contains(QStringLiteral("Bejelentkezés súgója")));
        QDialog tests;
        tests.setProperty("HelpKeyword", QStringLiteral("tests.html"));
        THelpForm::ShowHelp(&tests, FHelp.path());
        // The second call reuses the same window instead of creating another one.
        QCOMPARE(THelpForm::Instance(), help);
        QTRY_VERIFY(
            help->WebBrowser->toPlainText().contains(QStringLiteral("Hálózati tesztek súgója")));
        // A second window of the class breaks the one-window rule.
        THelpForm second;
        // Another form asking to be the unique instance throws EForm while the shared one exists.
        QVERIFY_THROWS_EXCEPTION(EForm, second.SetUniqueInstance(true));
        // Nothing is fetched from the network: a remote keyword shows nothing.
        QDialog remote;
        remote.setProperty("HelpKeyword", QStringLiteral("http://127.0.0.1:9/help.html"));
        THelpForm::ShowHelp(&remote, FHelp.path());
        // Both earlier pages contain this word, so the check also shows that the previous page was
        // replaced.
        QVERIFY(!help->WebBrowser->toPlainText().contains(QStringLiteral("súgója")));
    }

    // Before the first login there is no help package, and a page may be
    // missing from it: the window says so instead of staying blank.
    void missingHelpIsExplained_data() {
        QTest::addColumn<bool>("withFolder");
        QTest::addColumn<QString>("expected");
        // Without a folder, both the folder and the keyword are empty.
        QTest::newRow("no help package yet") << false << "a bejelentkezés után töltődik le";
        // Here '@' becomes the plain folder path, not a file URL as in keywordIsAnAddress.
        QTest::newRow("page missing") << true << "A súgóoldal nem található: @/nincs.html";
    }

    void missingHelpIsExplained() {
        QFETCH(bool, withFolder);
        QFETCH(QString, expected);
        QDialog window;
        window.setProperty("HelpKeyword", withFolder ? QStringLiteral("nincs.html") : QString());
        THelpForm::ShowHelp(&window, withFolder ? FHelp.path() : QString());
        expected.replace(QLatin1Char('@'), FHelp.path());
        // On failure, the actual browser text is printed.
        QTRY_VERIFY2(THelpForm::Instance()->WebBrowser->toPlainText().contains(expected),
                     qPrintable(THelpForm::Instance()->WebBrowser->toPlainText()));
        // A page that is there is shown again afterwards.
        THelpForm::ShowHelp(&window, FHelp.path());
        // With a folder, the keyword is still the missing page, so the message stays; without a
        // folder, the contents page appears.
        QTRY_VERIFY(THelpForm::Instance()->WebBrowser->toPlainText().contains(
            withFolder ? QStringLiteral("nem található") : QStringLiteral("Tartalom")));
    }

    void helpActionAsksTheViewer() {
        TTempAppData appData;
        // The module is built on a throwaway application-data folder.
        TMainDataModuleBase module(appData.Folders());
        TRecordingViewer viewer;
        QVERIFY(module.ActionHelp->isEnabled());
        QCOMPARE(module.ActionHelp->text(), QStringLiteral("Súgó"));
        module.ActionHelp->trigger(); // no viewer: nothing happens
        module.SetHelpViewer(&viewer);
        // A single trigger with a viewer set, so exactly one entry is recorded, an empty folder.
        module.ActionHelp->trigger();
        // Not logged in: no help package is known.
        QCOMPARE(viewer.Folders, QStringList({QString()}));
    }
};

// QTEST_MAIN creates the application object that the widgets need.
QTEST_MAIN(TestHelpForm)
#include "tst_HelpForm.moc"
