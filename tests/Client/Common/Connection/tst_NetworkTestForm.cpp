// ctest-label: gui
#include "Client/Common/Connection/Ui/NetworkTestForm.h"
#include "Common/Environments/Environments.h"
#include "Common/Error/CustomException.h"
#include "Common/Util/MessageDialogs.h"
#include "Support/ProgramPresenters.h"
#include "Support/RecordingPresenter.h"
#include "Support/TempAppData.h"

#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <QTimer>
#include <QWindow>

namespace {

// Keeps every progress map the form sends, in order, so tests can check both the fractions shown
// during a run and the final map that hides the launcher's progress.
class TRecordingTaskBar : public ITaskBarSink {
public:
    // init() empties this before each test, because the recorder lives as long as the test object.
    QList<QVariantMap> Sent;
    void SetProgress(const QVariantMap& properties) override { Sent << properties; }
};

// Title of the information dialog the form shows at Initzialize when CanRunIcmp returns false;
// initialState expects it exactly then and never otherwise.
const QString kSkipTitle = QStringLiteral("Nem minden hálózati teszt futtatható.");

} // namespace

// The form's context is filled with recorders and a BuildTasks lambda that adds TMethodTask steps,
// so no real network test runs and each test decides what a run does.
class TestNetworkTestForm : public QObject {
    Q_OBJECT

    std::unique_ptr<TTempAppData> FAppData;
    // The dialogs the window tells the user through.
    TRecordingDialogs FDialogs;
    // Error reports from failed runs go to this program-wide presenter; the tests read its Shown
    // list for the failure summary text.
    TRecordingPresenter& FErrors = ProgramExceptionPresenter<TRecordingPresenter>();
    TRecordingTaskBar FTaskBar;

    std::unique_ptr<TEnvironments> MakeEnvironments(const QStringList& descriptions) {
        auto environments = FAppData->Repository<TEnvironments>();
        environments->SetAutoSave(false);
        for (const QString& d : descriptions) {
            auto* env = TItem::Create<TEnvironment>(environments.get());
            env->SetId(d);
            env->SetDescription(d);
            env->SetSSHAddress(QStringLiteral("127.0.0.1"));
            env->SetSSHPort(2222);
        }
        return environments;
    }

private slots:
    // A single temporary app-data area serves the whole test case; each test builds its own
    // repository from it.
    void initTestCase() { FAppData = std::make_unique<TTempAppData>(); }
    // Dialogs, errors and task-bar maps are members shared by all tests, so they are emptied here
    // to keep one test's records out of the next.
    void init() {
        FDialogs.Clear();
        FErrors.Clear();
        FTaskBar.Sent.clear();
    }

    // Rows cover an empty list and a two-item list, and the two-item list is run with ICMP both
    // allowed and refused.
    void initialState_data() {
        QTest::addColumn<QStringList>("environments");
        QTest::addColumn<bool>("icmp");
        QTest::newRow("none, ping allowed") << QStringList() << true;
        QTest::newRow("two, ping allowed") << QStringList({"Éles", "Teszt"}) << true;
        QTest::newRow("two, ping not allowed") << QStringList({"Éles", "Teszt"}) << false;
    }

    void initialState() {
        QFETCH(QStringList, environments);
        QFETCH(bool, icmp);
        auto list = MakeEnvironments(environments);
        TNetworkTestFormContext context;
        context.Dialogs = &FDialogs;
        context.CanRunIcmp = [icmp] { return icmp; };
        context.TaskBar = &FTaskBar;
        int runs = 0;
        // Counts how often the form asks for tasks: a start with a selected environment asks
        // exactly once, and a start with none asks zero times.
        context.BuildTasks = [&runs](TTasks&, const TEnvironment&, INetworkTestLog&, bool,
                                     const TNetworkTestContext&) { ++runs; };
        TNetworkTestForm form(context);
        form.Initzialize(*list);
        QCOMPARE(form.windowTitle(), QStringLiteral("Hálózati tesztek"));
        QCOMPARE(form.EnvironmentList->count(), environments.size());
        for (int i = 0; i < environments.size(); ++i)
            QCOMPARE(form.EnvironmentList->itemText(i), environments[i]);
        // With no environments nothing is selected (-1); otherwise the first item is selected.
        QCOMPARE(form.EnvironmentList->currentIndex(), environments.isEmpty() ? -1 : 0);
        QCOMPARE(form.ActionStart->isEnabled(), !environments.isEmpty());
        QCOMPARE(form.StartButton->isEnabled(), !environments.isEmpty());
        QVERIFY(!form.ActionAbort->isEnabled());
        // Focus goes to Start when there is something to run, else to Close.
        QCOMPARE(form.focusWidget(), environments.isEmpty()
                                         ? static_cast<QWidget*>(form.CloseButton)
                                         : static_cast<QWidget*>(form.StartButton));
        QCOMPARE(form.ActionStart->toolTip(), QStringLiteral("Hálózati tesztek indítása"));
        QCOMPARE(form.ActionAbort->toolTip(), QStringLiteral("Futó tesztek megszakítása"));
        // The skip notice appears only in the row where ICMP is refused.
        QCOMPARE(DialogTitles(FDialogs.Information),
                 icmp ? QStringList() : QStringList({kSkipTitle}));
        QVERIFY(form.Log->isReadOnly());
        // Without an environment nothing runs.
        form.ActionStart->trigger();
        // Starting without environments must neither build tasks nor write the log header.
        QCOMPARE(runs, environments.isEmpty() ? 0 : 1);
        QCOMPARE(form.LogText().isEmpty(), environments.isEmpty());
    }

    // The entry point the main module calls: a modal window above the active
    // window (not a part of it), filled with the environments, gone when
    // closed.
    void entryPointShowsTheWindowModally() {
        auto list = MakeEnvironments({"Éles", "Teszt"});
        QWidget owner;
        owner.show();
        owner.activateWindow();
        // The owner must really be active before the call, because the form is expected to sit
        // above the active window as its transient child.
        QTRY_COMPARE(QApplication::activeWindow(), &owner);
        QStringList seen;
        // Starts as &owner rather than null, so the check that the parent is null fails if the
        // timer never found the form.
        QWidget* parentSeen = &owner;
        QWindow* ownerSeen = nullptr;
        // The zero-delay timer fires inside the modal loop that ShowNetworkTestForm runs, because
        // that call does not return until the window closes.
        QTimer::singleShot(0, this, [&] {
            auto* form = qobject_cast<TNetworkTestForm*>(QApplication::activeModalWidget());
            if (form == nullptr)
                return;
            for (int i = 0; i < form->EnvironmentList->count(); ++i)
                seen << form->EnvironmentList->itemText(i);
            parentSeen = form->parentWidget();
            ownerSeen = form->windowHandle()->transientParent();
            // Closing ends the modal loop, which lets the call below return.
            form->ActionClose->trigger();
        });
        TNetworkTestForm::ShowNetworkTestForm(*list, &FDialogs);
        QCOMPARE(seen, QStringList({"Éles", "Teszt"}));
        QCOMPARE(parentSeen, nullptr);
        QCOMPARE(ownerSeen, owner.windowHandle());
        // The window no longer exists as a modal widget once it has closed.
        QVERIFY(QApplication::activeModalWidget() == nullptr);
    }

    void refusesToCloseWhileRunningAndCloseCancels() {
        auto list = MakeEnvironments({"Éles"});
        TNetworkTestFormContext context;
        context.Dialogs = &FDialogs;
        context.CanRunIcmp = [] { return true; };
        context.TaskBar = &FTaskBar;
        // Set just after construction; the tasks read it only while running, and that happens
        // later.
        TNetworkTestForm* self = nullptr;
        // These start at the opposite of the expected results, so a first task that never runs
        // fails the checks.
        bool closedWhileRunning = true;
        bool abortEnabledWhileRunning = false;
        bool laterTaskRan = false;
        context.BuildTasks = [&](TTasks& tasks, const TEnvironment&, INetworkTestLog& log, bool,
                                 const TNetworkTestContext&) {
            tasks.AddNew<TMethodTask>(QStringLiteral("first"), [&] {
                log.AddLine(QStringLiteral("first"));
                abortEnabledWhileRunning = self->ActionAbort->isEnabled();
                // While tests run, both close() and Escape are refused.
                QVERIFY(!self->close());
                QTest::keyClick(self, Qt::Key_Escape);
                // "Bezár" cancels the run, then its close is refused too.
                self->ActionClose->trigger();
                closedWhileRunning = !self->isVisible();
            });
            // Must never run: Close cancels the run during the first task.
            tasks.AddNew<TMethodTask>(QStringLiteral("second"), [&] { laterTaskRan = true; });
        };
        TNetworkTestForm form(context);
        self = &form;
        form.Initzialize(*list);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.ActionStart->trigger();
        QVERIFY(abortEnabledWhileRunning);
        QVERIFY(!closedWhileRunning);
        QVERIFY(!laterTaskRan);
        QVERIFY(form.isVisible());
        // The cancelled and the unstarted test both count as failed.
        QCOMPARE(FErrors.Shown.size(), 1);
        QVERIFY2(FErrors.Shown.first().Text.startsWith(QStringLiteral(
                     "A hálózati tesztek futása sikertelen volt.|0 hálózati teszt futása "
                     "sikeresen véget ért, de 2 teszt sikertelen volt!\r\n")),
                 qPrintable(FErrors.Shown.first().Text));
        QVERIFY(!form.ActionAbort->isEnabled());
        // After the run the bar is back at 0 and Abort is disabled again.
        QCOMPARE(form.TestProgressBar->value(), 0);
        // The launcher entry showed the run's progress and is clear again.
        QVERIFY(!FTaskBar.Sent.isEmpty());
        // The last map sent hides the progress, so the launcher entry is clear.
        QCOMPARE(FTaskBar.Sent.last().value(QStringLiteral("progress-visible")).toBool(), false);
        // Idle: closing works.
        QVERIFY(form.close());
        QVERIFY(!form.isVisible());
    }

    void progressFollowsTheTasks() {
        auto list = MakeEnvironments({"Éles"});
        TNetworkTestFormContext context;
        context.Dialogs = &FDialogs;
        context.CanRunIcmp = [] { return true; };
        context.TaskBar = &FTaskBar;
        QList<int> seen;
        TNetworkTestForm* self = nullptr;
        context.BuildTasks = [&](TTasks& tasks, const TEnvironment&, INetworkTestLog&, bool,
                                 const TNetworkTestContext&) {
            // Each of the 4 tasks records the bar as it starts; the expected 0, 1, 2, 3 shows that
            // the bar counts finished tasks.
            for (int i = 0; i < 4; ++i)
                tasks.AddNew<TMethodTask>(QStringLiteral("t"),
                                          [&] { seen << self->TestProgressBar->value(); });
        };
        TNetworkTestForm form(context);
        self = &form;
        form.Initzialize(*list);
        form.ActionStart->trigger();
        QCOMPARE(seen, QList<int>({0, 1, 2, 3}));
        QList<double> fractions;
        for (const QVariantMap& m : FTaskBar.Sent)
            if (m.value(QStringLiteral("progress-visible")).toBool())
                fractions << m.value(QStringLiteral("progress")).toDouble();
        // Only maps with visible progress count. After 1 of 4 tasks the fraction is 0.25, and
        // after 3 it is 0.75. The failure message shows how many fractions were seen.
        QVERIFY2(fractions.contains(0.25) && fractions.contains(0.75),
                 qPrintable(QString::number(fractions.size())));
    }

    void copiesTheWholeLog() {
        auto list = MakeEnvironments({"Éles"});
        TNetworkTestFormContext context;
        context.Dialogs = &FDialogs;
        context.CanRunIcmp = [] { return true; };
        context.TaskBar = &FTaskBar;
        context.BuildTasks = [](TTasks& tasks, const TEnvironment&, INetworkTestLog& log, bool,
                                const TNetworkTestContext&) {
            tasks.AddNew<TMethodTask>(QStringLiteral("t"), [&log] {
                // The empty line becomes the blank line between the header and the first test line
                // in the copied text.
                log.AddLine(QString());
                log.AddLine(QStringLiteral("DNS névazonosítás."));
                log.AddLine(QStringLiteral("<b>x</b>: 127.0.0.1"));
            });
        };
        TNetworkTestForm form(context);
        form.Initzialize(*list);
        form.ActionStart->trigger();
        // The clipboard is cleared first, so earlier contents cannot satisfy the comparison.
        QApplication::clipboard()->clear();
        form.ActionCopy->trigger();
        // The copy is plain text joined by '\n', and markup in a line is kept as written.
        QCOMPARE(QApplication::clipboard()->text(),
                 QStringLiteral("Hálózati információk lekérdezése 127.0.0.1:2222 címre.\n\nDNS "
                                "névazonosítás.\n<b>x</b>: 127.0.0.1"));
    }
};

// QTEST_MAIN creates a QApplication here because the widgets module is included.
QTEST_MAIN(TestNetworkTestForm)
#include "tst_NetworkTestForm.moc"
