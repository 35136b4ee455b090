// ctest-label: gui
// The main module's application-wide shortcuts, from whichever window has the
// focus and with exactly these modifiers: Ctrl+Alt+I opens the
// system-information window, F1 the help.
#include "Client/Common/Main/MainDataModuleBase.h"
#include "Common/Util/HelpViewer.h"
#include "Support/TempAppData.h"

#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

namespace {

// Counts help requests instead of showing help, so each row can check how many times a key asked
// the module for help.
class TCountingHelp : public IHelpViewer {
public:
    int Count = 0;
    void ShowHelpForActiveWindow(const QString&) override { ++Count; }
};

} // namespace

// The module is built anew in each test, while one temporary app-data folder serves the whole
// case; shortcuts are sent to plain widgets the module knows nothing about.
class TestSystemInfoShortcut : public QObject {
    Q_OBJECT

private:
    // Made once in initTestCase and kept for every test, since no test here writes into it.
    std::unique_ptr<TTempAppData> AppData;

private slots:
    void initTestCase() { AppData = std::make_unique<TTempAppData>(); }

    void keys_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("opened");
        QTest::addColumn<int>("help");
        const int ctrlAlt = int(Qt::ControlModifier | Qt::AltModifier);
        QTest::newRow("Ctrl+Alt+I") << int(Qt::Key_I) << ctrlAlt << 1 << 0;
        QTest::newRow("with Shift too")
            << int(Qt::Key_I) << (ctrlAlt | int(Qt::ShiftModifier)) << 0 << 0;
        QTest::newRow("Ctrl+I") << int(Qt::Key_I) << int(Qt::ControlModifier) << 0 << 0;
        QTest::newRow("Alt+I") << int(Qt::Key_I) << int(Qt::AltModifier) << 0 << 0;
        QTest::newRow("Ctrl+Alt+J") << int(Qt::Key_J) << ctrlAlt << 0 << 0;
        QTest::newRow("plain i") << int(Qt::Key_I) << int(Qt::NoModifier) << 0 << 0;
        QTest::newRow("F1") << int(Qt::Key_F1) << int(Qt::NoModifier) << 0 << 1;
        QTest::newRow("Shift+F1") << int(Qt::Key_F1) << int(Qt::ShiftModifier) << 0 << 0;
    }
    void keys() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, opened);
        QFETCH(int, help);
        // A fresh module per row, so a count never carries over from the row before.
        TMainDataModuleBase module(AppData->Folders());
        TCountingHelp viewer;
        module.SetHelpViewer(&viewer);
        int count = 0;
        module.Ui().SystemInfo = [&] { ++count; };
        QWidget window;
        auto* edit = new QLineEdit(&window);
        (new QVBoxLayout(&window))->addWidget(edit);
        window.show();
        // Key events only reach the edit once the window is really on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        edit->setFocus();
        // The key goes to the focused edit of an unrelated window, so the shortcut has to work
        // application-wide.
        QTest::keyClick(edit, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(count, opened);
        QCOMPARE(viewer.Count, help);
        // A handled key does not reach the focused field.
        if (opened > 0)
            QCOMPARE(edit->text(), QString());
    }

    // The callback presses the shortcut again while it is still running; the count stays at 1, so
    // a nested press is ignored, and a press after it has returned opens the window again (2).
    void noSecondWindowWhileOpen() {
        TMainDataModuleBase module(AppData->Folders());
        QWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        int count = 0;
        module.Ui().SystemInfo = [&] {
            ++count;
            // Pressed again while the first window is still open.
            QTest::keyClick(&window, Qt::Key_I, Qt::ControlModifier | Qt::AltModifier);
        };
        QTest::keyClick(&window, Qt::Key_I, Qt::ControlModifier | Qt::AltModifier);
        QCOMPARE(count, 1);
        QTest::keyClick(&window, Qt::Key_I, Qt::ControlModifier | Qt::AltModifier);
        QCOMPARE(count, 2);
    }

    // A module that has been destroyed must leave no shortcut behind: the press after its scope
    // ends reaches nobody.
    void goneWithTheModule() {
        int count = 0;
        QWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        {
            TMainDataModuleBase module(AppData->Folders());
            module.Ui().SystemInfo = [&] { ++count; };
        }
        QTest::keyClick(&window, Qt::Key_I, Qt::ControlModifier | Qt::AltModifier);
        QCOMPARE(count, 0);
    }
};

// QTEST_MAIN creates a QApplication, which the widgets and key clicks need.
QTEST_MAIN(TestSystemInfoShortcut)
#include "tst_SystemInfoShortcut.moc"
