// ctest-label: gui
#include "Common/Util/Tasks.h"
#include "Common/Util/Ui/ProgressTasks.h"
#include "Platform/Runtime/Exception.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QTest>
#include <QTextDocument>
#include <QThread>

#include <climits>
#include <limits>

namespace {

// An empty widget type that the create-form tasks build, so that the main-window rules can be
// checked without a real form.
class TMainForm : public QWidget {};

// A task whose Execute does nothing; it exists to show that a task constructed without a caption
// is captioned with its class name.
class TSleepTask : public TTask {
public:
    using TTask::TTask;
    void Execute() override {}
};

} // namespace

class TestTasks : public QObject {
    Q_OBJECT
private slots:
    // Tasks run in the order they were added. An abort requested from inside a task lets that task
    // run to its end, but no further task starts. An abort requested before Execute is ignored.
    // The list survives a run, so a second Execute replays all three tasks, with the abort mark
    // reset.
    void runsInOrderAndAborts() {
        TTasks tasks;
        QStringList log;
        tasks.AddNew<TMethodTask>("a", [&] { log << "a"; });
        tasks.AddNew<TMethodTask>("b", [&] {
            log << "b";
            tasks.Abort(); // the running task finishes, no further task starts
            log << "b-end";
        });
        tasks.AddNew<TMethodTask>("c", [&] { log << "c"; });
        tasks.Abort(); // before Execute: no effect
        tasks.Execute();
        QCOMPARE(log, QStringList({"a", "b", "b-end"}));
        QVERIFY(!tasks.Running());
        QVERIFY(tasks.Current() == nullptr);
        log.clear();
        tasks.Execute(); // the abort mark is cleared by the next run
        QCOMPARE(log, QStringList({"a", "b", "b-end"}));
    }

    // With break-on-error on, the first exception leaves Execute and later tasks are skipped.
    // Running() is true inside a task and false afterwards, including after a throw.
    void breakOnError() {
        TTasks tasks;
        bool laterRan = false;
        bool runningInside = false;
        tasks.AddNew<TMethodTask>("fail", [&] {
            runningInside = tasks.Running();
            throw EConvertError("bad");
        });
        tasks.AddNew<TMethodTask>("later", [&] { laterRan = true; });
        QVERIFY_THROWS_EXCEPTION(EConvertError, tasks.Execute());
        QVERIFY(runningInside);
        QVERIFY(!laterRan);
        QVERIFY(!tasks.Running());

        // Off, on the main thread: the central handler sees it and the run goes on.
        int handled = 0;
        // With break-on-error off, each exception on the main thread goes to the central handler
        // exactly once. The run then goes on, and the second task sets laterRan only in this
        // second run.
        tasks.SetCentralExceptionHandler([&] { ++handled; });
        tasks.SetBreakOnError(false);
        tasks.Execute();
        QCOMPARE(handled, 1);
        QVERIFY(laterRan);
    }

    // On a thread other than the main one, turning break-on-error off does not swallow the error:
    // Execute rethrows it to the caller. The 5000 ms wait makes a hung thread fail the test
    // instead of blocking it.
    void breakOffOnOtherThreadReraises() {
        TTasks tasks;
        tasks.SetBreakOnError(false);
        tasks.AddNew<TMethodTask>("fail", [] { throw EConvertError("bad"); });
        bool raised = false;
        std::unique_ptr<QThread> thread(QThread::create([&] {
            try {
                tasks.Execute();
            } catch (const EConvertError&) {
                raised = true;
            }
        }));
        thread->start();
        QVERIFY(thread->wait(5000));
        QVERIFY(raised);
    }

    // A null task, a method task without a method, and adding a task while the list is running all
    // raise EAssertionFailed. The last of these is raised inside Execute and passes out of it.
    void assertions() {
        TTasks tasks;
        QVERIFY_THROWS_EXCEPTION(EAssertionFailed, tasks.Add(nullptr));
        QVERIFY_THROWS_EXCEPTION(EAssertionFailed, TMethodTask("x", nullptr));
        tasks.AddNew<TMethodTask>("add while running",
                                  [&] { tasks.Add(std::make_unique<TMethodTask>("late", [] {})); });
        QVERIFY_THROWS_EXCEPTION(EAssertionFailed, tasks.Execute());
    }

    // Slots run in declaration order and the main-window setting is process-wide. This slot must
    // leave no main form behind, which is why ref is reset before mainWindowSetOnce runs.
    void captions() {
        TSleepTask unnamed;
        QCOMPARE(unnamed.Caption(), QString("TSleepTask"));
        std::unique_ptr<TMainForm> ref;
        // The create-form caption uses the class reference's name without its leading T, as the
        // expected string shows.
        TCreateFormTask create(MakeComponentClassRef<TMainForm>("TMainForm", ref));
        QCOMPARE(create.Caption(), QString("Form MainForm létrehozása."));
        create.Execute();
        QVERIFY(ref != nullptr);
        QCOMPARE(ApplicationMainForm(), ref.get()); // the first form becomes the main window
        // Destroying the form clears the main-window setting, so it never points at a deleted
        // widget.
        ref.reset();
        QVERIFY(ApplicationMainForm() == nullptr);
    }

    // The main window is set once: a later form made through the factory
    // does not take its place, and setting another one is refused.
    void mainWindowSetOnce() {
        std::unique_ptr<TMainForm> first;
        std::unique_ptr<TMainForm> second;
        TCreateFormTask(MakeComponentClassRef<TMainForm>("TMainForm", first)).Execute();
        QVERIFY(ApplicationMainFormSet());
        QWidget* const main = ApplicationMainForm();
        TCreateFormTask(MakeComponentClassRef<TMainForm>("TMainForm", second)).Execute();
        QVERIFY(second != nullptr);
        QCOMPARE(ApplicationMainForm(), main);
        QVERIFY_THROWS_EXCEPTION(EAssertionFailed, SetApplicationMainForm(*second));
        QCOMPARE(ApplicationMainForm(), main);
    }

    // Before each task the bar's value equals the number of tasks already finished (0, 1, 2).
    // After the run, the value and the maximum both equal the task count.
    void barPositions() {
        TProgressedTasks tasks;
        QProgressBar bar;
        tasks.SetProgressBar(&bar);
        QList<int> seen;
        for (int i = 0; i < 3; ++i)
            tasks.AddNew<TMethodTask>("t", [&] { seen << bar.value(); });
        tasks.Execute();
        QCOMPARE(seen, QList<int>({0, 1, 2}));
        QCOMPARE(bar.value(), 3);
        QCOMPARE(bar.maximum(), 3);

        // A run with no tasks still resets the shared bar, setting its maximum to 0.
        TProgressedTasks empty;
        empty.SetProgressBar(&bar);
        empty.Execute();
        QCOMPARE(bar.maximum(), 0);
    }

    // During a run the task window is visible, carries the list's caption as its title, and shows
    // the current task's caption as plain text. Other windows are disabled and the user's close is
    // refused. After the run, the window is freed and the other windows are enabled again.
    void simpleWindowLifecycle() {
        QWidget other;
        other.show();
        TSimpleProgressedTasks tasks;
        tasks.SetCaption("Munka");
        QLabel* label = nullptr;
        bool closed = true;
        bool otherEnabled = true;
        tasks.AddNew<TMethodTask>("Első lépés", [&] {
            QWidget* form = tasks.Form();
            QVERIFY(form && form->isVisible());
            QCOMPARE(form->objectName(), QString("SimpleProgressForm"));
            QCOMPARE(form->windowTitle(), QString("Munka"));
            label = form->findChild<QLabel*>("TaskLabel");
            QVERIFY(label);
            QCOMPARE(label->text(), QString("Első lépés"));
            QCOMPARE(label->textFormat(), Qt::PlainText); // captions name outside things
            QVERIFY(form->findChild<QProgressBar*>("TaskProgressBar"));
            closed = form->close();
            otherEnabled = other.isEnabled();
        });
        tasks.Execute();
        QVERIFY(!closed); // the user cannot close it
        QVERIFY(!otherEnabled);
        QVERIFY(other.isEnabled());
        QVERIFY(tasks.Form() == nullptr);

        // A failing run frees the window and re-enables the others too.
        TSimpleProgressedTasks failing;
        failing.AddNew<TMethodTask>("x", [] { throw EConvertError("bad"); });
        QVERIFY_THROWS_EXCEPTION(EConvertError, failing.Execute());
        QVERIFY(other.isEnabled());
        QVERIFY(failing.Form() == nullptr);
    }

    // The default delay is 250 ms. Tasks 1 to 3 start before it passes, so they see the window
    // hidden. Task 3 waits 320 ms, which is past the delay, so task 4 finds the window shown.
    void delayedWindow() {
        TDelayedSimpleProgressedTasks tasks;
        QCOMPARE(tasks.Delay(), 250);
        QList<bool> visible;
        auto record = [&] { visible << (tasks.Form() && tasks.Form()->isVisible()); };
        tasks.AddNew<TMethodTask>("1", record);
        tasks.AddNew<TMethodTask>("2", record);
        tasks.AddNew<TMethodTask>("3", [&] {
            record();
            QTest::qWait(320);
        });
        tasks.AddNew<TMethodTask>("4", record);
        tasks.Execute();
        QCOMPARE(visible, QList<bool>({false, false, false, true}));

        // A quick run never shows the window, however long its last task takes.
        TDelayedSimpleProgressedTasks quick;
        bool shown = true;
        quick.AddNew<TMethodTask>("only", [&] {
            QTest::qWait(300);
            shown = quick.Form()->isVisible();
        });
        quick.Execute();
        QVERIFY(!shown);
    }

    // A task that runs long by itself shows the window once the delay has
    // passed, with its own progress on the bar; before that, nothing shows.
    void longTaskShowsItsProgress() {
        // Eight steps of about 60 ms each take roughly 480 ms. TaskProgress shows the window once
        // the 250 ms delay has passed. The index check proves visibility switches exactly once,
        // from hidden to shown, and never back. The last call, TaskProgress(7, 8), leaves the bar
        // at 7 of 8.
        TDelayedSimpleProgressedTasks tasks;
        QList<bool> visible;
        int value = -1;
        int maximum = -1;
        tasks.AddNew<TMethodTask>("long", [&] {
            for (int step = 0; step < 8; ++step) {
                tasks.TaskProgress(step, 8);
                visible << tasks.Form()->isVisible();
                QTest::qWait(60);
            }
            auto* bar = tasks.Form()->findChild<QProgressBar*>("TaskProgressBar");
            QVERIFY(bar != nullptr);
            value = bar->value();
            maximum = bar->maximum();
        });
        tasks.Execute();
        QCOMPARE(visible.first(), false);
        QCOMPARE(visible.last(), true);
        QCOMPARE(visible.indexOf(true), visible.lastIndexOf(false) + 1);
        QCOMPARE(value, 7);
        QCOMPARE(maximum, 8);
        // Outside a run it does nothing.
        tasks.TaskProgress(1, 2);
        QVERIFY(tasks.Form() == nullptr);
    }

    // Spans that fit in int pass through unchanged. Larger spans are shifted right by the smallest
    // number of bits that fits them. For example, 4 GiB is 2^32; shifted by 2 this gives 2^30, and
    // 3 GiB maps to 3·2^28. For 5 TiB the shift is 12, because 5·2^40 >> 11 is still above
    // INT_MAX. For the whole qint64 span the shift is 33, giving INT_MAX, and position 0 sits 2^63
    // from the minimum, which maps to 2^30.
    void scaleProgress_data() {
        QTest::addColumn<qint64>("min");
        QTest::addColumn<qint64>("max");
        QTest::addColumn<qint64>("position");
        QTest::addColumn<int>("barMax");
        QTest::addColumn<int>("barPosition");
        constexpr qint64 GiB = qint64(1) << 30;
        constexpr qint64 Big = std::numeric_limits<qint64>::max();
        QTest::newRow("small passes") << qint64(0) << qint64(10) << qint64(4) << 10 << 4;
        QTest::newRow("int max passes")
            << qint64(0) << qint64(INT_MAX) << qint64(INT_MAX) << INT_MAX << INT_MAX;
        QTest::newRow("3 of 4 GiB")
            << qint64(0) << 4 * GiB << 3 * GiB << int(GiB) << int(GiB / 4 * 3);
        QTest::newRow("5 TiB done") << qint64(0) << 5 * 1024 * GiB << 5 * 1024 * GiB
                                    << int(5 * 1024 * GiB >> 12) << int(5 * 1024 * GiB >> 12);
        QTest::newRow("past the end clamped")
            << qint64(0) << 4 * GiB << 8 * GiB << int(GiB) << int(GiB);
        QTest::newRow("negative clamped") << qint64(0) << 4 * GiB << qint64(-1) << int(GiB) << 0;
        QTest::newRow("whole qint64 span") << -Big - 1 << Big << qint64(0) << INT_MAX << (1 << 30);
        // A reversed range yields an empty bar. Positions outside the range are clamped to its
        // ends.
        QTest::newRow("reversed") << qint64(10) << qint64(0) << qint64(5) << 0 << 0;
    }

    // Beyond the expected values, every row must keep the position between the bar's minimum and
    // maximum.
    void scaleProgress() {
        QFETCH(qint64, min);
        QFETCH(qint64, max);
        QFETCH(qint64, position);
        QFETCH(int, barMax);
        QFETCH(int, barPosition);
        const TBarProgress bar = ScaleProgress(min, max, position);
        QVERIFY(bar.Min <= bar.Position && bar.Position <= bar.Max);
        QCOMPARE(bar.Max, barMax);
        QCOMPARE(bar.Position, barPosition);
    }

    void startupSubProgress() {
        TStartupTasks tasks;
        QProgressBar* sub = nullptr;
        QLabel* subLabel = nullptr;
        TStartupTask* first = nullptr;
        // The lambda captures first by reference, so it reads the pointer that AddNew returned
        // once the task actually runs.
        first = tasks.AddNew<TStartupTask>(&tasks, "first", [&] {
            sub = tasks.Form()->findChild<QProgressBar*>("SubProgressBar");
            subLabel = tasks.Form()->findChild<QLabel*>("SubTaskLabel");
            QVERIFY(sub && subLabel);
            first->DoProgress("Letöltés", 0, 10, 4);
            QCOMPARE(sub->maximum(), 10);
            QCOMPARE(sub->value(), 4);
            QCOMPARE(subLabel->text(), QString("Letöltés"));
            QCOMPARE(subLabel->textFormat(), Qt::PlainText);
            // Too long for the window: shortened in the middle, both ends kept.
            const QString longMessage = QStringLiteral("Az ") + QString(200, u'x') +
                                        QStringLiteral("-Tarvolin.map másolása folyamatban.");
            // Byte counts beyond 2 GiB keep their share of the bar.
            constexpr qint64 GiB = qint64(1) << 30;
            // 4 GiB overflows int. The scaled sub-bar must still start at 0 and show exactly three
            // quarters.
            first->DoProgress("Letöltés", 0, 4 * GiB, 3 * GiB);
            QVERIFY(sub->maximum() > 0);
            QCOMPARE(sub->minimum(), 0);
            QCOMPARE(double(sub->value()) / sub->maximum(), 0.75);
            // The ellipsis U+2026 marks the shortened middle. Both ends of the message survive,
            // and the result fits the label's current width.
            first->DoProgress(longMessage, 0, 10, 5);
            const QString shown = subLabel->text();
            QVERIFY(shown.contains(QChar(0x2026)));
            QVERIFY(shown.startsWith(QStringLiteral("Az x")));
            QVERIFY(shown.endsWith(QStringLiteral("folyamatban.")));
            QVERIFY(subLabel->fontMetrics().horizontalAdvance(shown) <= subLabel->width());
            // The whole message is the tooltip, shown as written even when
            // a name from the server looks like markup.
            const QString markup =
                QStringLiteral("A <img src=\"x\"><b>7zz</b>&amp; fájl letöltése a szerverről");
            // The tooltip holds the whole message as rich text whose rendering equals the original
            // string. Tags and entities coming from a server name are therefore escaped, not
            // interpreted.
            first->DoProgress(markup, 0, 10, 5);
            QTextDocument shownTip;
            shownTip.setHtml(subLabel->toolTip());
            QVERIFY(Qt::mightBeRichText(subLabel->toolTip()));
            QCOMPARE(shownTip.toPlainText(), markup);
        });
        // The sub-progress bar and its label are cleared before each task, so one task's progress
        // does not leak into the next.
        tasks.AddNew<TMethodTask>("second", [&] {
            // reset before every task
            QCOMPARE(sub->maximum(), 0);
            QCOMPARE(subLabel->text(), QString());
        });
        tasks.Execute();
        QVERIFY(sub != nullptr);
        QVERIFY_THROWS_EXCEPTION(EAssertionFailed, TStartupTask(nullptr, "x", [] {}));
    }

    // A modal progress form disables the other windows and refuses to close. Destroying it
    // re-enables them. A modeless form leaves the other windows usable and can be closed.
    void progressFormModal() {
        QWidget main;
        main.show();
        auto modal = TProgressForm::ShowProgress("Letöltés", "Fájl letöltése...", true, true);
        QCOMPARE(modal->windowTitle(), QString("Letöltés"));
        QCOMPARE(modal->Frame()->ProgressLabel->text(), QString("Fájl letöltése..."));
        QCOMPARE(modal->Frame()->ProgressLabel->textFormat(), Qt::PlainText);
        QVERIFY(!main.isEnabled());
        QVERIFY(!modal->close());
        modal.reset();
        QVERIFY(main.isEnabled());

        auto modeless = TProgressForm::ShowProgress("Feltöltés", "x", false, true);
        QVERIFY(main.isEnabled());
        QVERIFY(modeless->close());
    }

    // Modal is modal: the close is refused also when there was no other
    // window to disable.
    void modalProgressAloneRefusesClose() {
        // The close refusal depends only on the form being modal, not on there being another
        // window for it to disable.
        auto modal = TProgressForm::ShowProgress("Letöltés", "x", true, true);
        QVERIFY(modal->isVisible());
        QVERIFY(!modal->close());
        QVERIFY(modal->isVisible());
    }

    // The progress windows the user may work beside have a taskbar button of
    // their own (a normal window, not a tool window); a modal file-transfer
    // window stands for its owner.
    void taskbarButtons_data() {
        QTest::addColumn<QString>("window");
        QTest::addColumn<bool>("ownButton");
        QTest::newRow("task list window") << "simple" << true;
        QTest::newRow("modeless transfer") << "modeless" << true;
        QTest::newRow("modal transfer") << "modal" << false;
    }
    // Both the task-list window and the modeless transfer form are plain Qt::Window windows, while
    // the modal transfer form is a Qt::Tool. Starting from Qt::Widget, a run that never sets the
    // type fails one of the two comparisons in every row.
    void taskbarButtons() {
        QFETCH(QString, window);
        QFETCH(bool, ownButton);
        Qt::WindowType type = Qt::Widget;
        if (window == "simple") {
            TSimpleProgressedTasks tasks;
            tasks.AddNew<TMethodTask>("x", [&] { type = tasks.Form()->windowType(); });
            tasks.Execute();
        } else {
            auto form = TProgressForm::ShowProgress("Letöltés", "x", window == "modal", true);
            type = form->windowType();
        }
        QCOMPARE(type == Qt::Window, ownButton);
        QCOMPARE(type == Qt::Tool, !ownButton);
    }
};

// QApplication is included, so this creates a QApplication, which the widgets above require.
QTEST_MAIN(TestTasks)
#include "tst_Tasks.moc"
