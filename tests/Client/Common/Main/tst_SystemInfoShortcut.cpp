// ctest-label: gui
// The main module's application-wide Ctrl+Alt+I: opens the system-information
// window from whichever window has the focus, with exactly these modifiers.
#include "Client/Common/Main/MainDataModuleBase.h"
#include "Support/TempAppData.h"

#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

class TestSystemInfoShortcut : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TTempAppData> AppData;

private slots:
    void initTestCase() { AppData = std::make_unique<TTempAppData>(); }

    void keys_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("opened");
        const int ctrlAlt = int(Qt::ControlModifier | Qt::AltModifier);
        QTest::newRow("Ctrl+Alt+I") << int(Qt::Key_I) << ctrlAlt << 1;
        QTest::newRow("with Shift too")
            << int(Qt::Key_I) << (ctrlAlt | int(Qt::ShiftModifier)) << 0;
        QTest::newRow("Ctrl+I") << int(Qt::Key_I) << int(Qt::ControlModifier) << 0;
        QTest::newRow("Alt+I") << int(Qt::Key_I) << int(Qt::AltModifier) << 0;
        QTest::newRow("Ctrl+Alt+J") << int(Qt::Key_J) << ctrlAlt << 0;
        QTest::newRow("plain i") << int(Qt::Key_I) << int(Qt::NoModifier) << 0;
    }
    void keys() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, opened);
        TMainDataModuleBase module;
        int count = 0;
        module.Ui().SystemInfo = [&] { ++count; };
        QWidget window;
        auto* edit = new QLineEdit(&window);
        (new QVBoxLayout(&window))->addWidget(edit);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(count, opened);
        // A handled key does not reach the focused field.
        if (opened > 0)
            QCOMPARE(edit->text(), QString());
    }

    void noSecondWindowWhileOpen() {
        TMainDataModuleBase module;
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

    void goneWithTheModule() {
        int count = 0;
        QWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        {
            TMainDataModuleBase module;
            module.Ui().SystemInfo = [&] { ++count; };
        }
        QTest::keyClick(&window, Qt::Key_I, Qt::ControlModifier | Qt::AltModifier);
        QCOMPARE(count, 0);
    }
};

QTEST_MAIN(TestSystemInfoShortcut)
#include "tst_SystemInfoShortcut.moc"
