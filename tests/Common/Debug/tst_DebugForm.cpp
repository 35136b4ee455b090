// ctest-label: gui
#include "Common/Debug/Debugger.h"
#include "Common/Debug/Ui/DebugForm.h"
#include "FakeDebuggee.h"

#include <QFile>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

// Checks that TDebugForm lists the debugger's programs with their state, shows a selected
// program's log, and closes as accepted.
class TestDebugForm : public QObject {
    Q_OBJECT
private slots:
    void listsProgramsAndShowsTheirLog() {
        QTemporaryDir dir;
        const QString program = dir.filePath(QStringLiteral("Tarvolin"));
        QFile file(program);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();

        // The script holds only a process start and a process exit. Both DebugProcess calls build
        // their layers from this one scope, so they share the same debuggee.
        TFakeLayerScope layer;
        TFakeDebuggee& d = layer.Debuggee();
        d.Append(TFakeDebuggee::CreateProcess(100, 100, 0x400000));
        d.Append(TFakeDebuggee::ExitProcess(100, 100, 0));
        TDebugger debugger(layer.Controls());
        TDebuggedProcess* finished = debugger.DebugProcess(program, true);
        // Waits up to 5 s for the first debug thread to handle the exit event.
        QTRY_VERIFY_WITH_TIMEOUT(!finished->IsRunning(), 5000);
        TDebuggedProcess* waiting = debugger.DebugProcess(program, false);

        TDebugForm form(debugger);
        QCOMPARE(form.windowTitle(), QStringLiteral("Programfutás felügyelet"));
        QCOMPARE(form.TerminateButton()->text(), QStringLiteral("Megszakítás"));
        QCOMPARE(form.CloseButton()->text(), QStringLiteral("Bezárás"));
        // Items follow the order of the DebugProcess calls, each with the state of its process.
        QCOMPARE(form.ProgramList()->count(), 2);
        QCOMPARE(form.ProgramList()->item(0)->text(),
                 QStringLiteral("Program Tarvolin (0) - befejezve"));
        QCOMPARE(form.ProgramList()->item(1)->text(), QStringLiteral("Program Tarvolin (0) - fut"));
        QVERIFY(form.Current() == nullptr);
        form.ProgramListClick(); // nothing selected: nothing happens
        QVERIFY(form.DebugLines()->toPlainText().isEmpty());

        // Setting the current row changes Current() at once, but the log is filled only by
        // ProgramListClick.
        form.ProgramList()->setCurrentRow(0);
        QCOMPARE(form.Current(), finished);
        form.ProgramListClick();
        // The log lines are joined by newlines with none at the end. The main thread's start and
        // stop lines sit between the process lines.
        QCOMPARE(form.DebugLines()->toPlainText(),
                 QStringLiteral("Program 100 elindul\nSzál 100 elindul\nSzál 100 leáll\n"
                                "Program 100 leáll"));
        QVERIFY(form.DebugLines()->isReadOnly());
        form.ProgramList()->setCurrentRow(1);
        QCOMPARE(form.Current(), waiting);

        // The form must be shown for the mouse click to reach the button. Close accepts the
        // dialog.
        form.show();
        QTest::mouseClick(form.CloseButton(), Qt::LeftButton);
        QCOMPARE(form.result(), int(QDialog::Accepted));
    }
};

QTEST_MAIN(TestDebugForm)
#include "tst_DebugForm.moc"
