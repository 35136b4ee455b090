/*
 * Runs network tests against one chosen environment and shows their log. Initzialize fills the
 * combo box with the environments and checks once whether ICMP tests may run. The Start action
 * then clears the task list, lets FContext.BuildTasks fill it, and runs it through FTasks. The
 * tasks write their lines back through this form's AddLine, because the form is their
 * INetworkTestLog. After the run, each task counts as passed or failed and one of two dialogs
 * follows. While FTasks is running, Start stays disabled and closing or rejecting the window is
 * refused.
 */
#include "Client/Common/Connection/Ui/NetworkTestForm.h"

#include "Common/Environments/Environments.h"
#include "Common/Error/CustomException.h"
#include "Common/Util/MessageDialogs.h"
#include "Common/Util/StrUtilsEx.h"
#include "Common/Util/Ui/FormFactory.h"
#include "Platform/Runtime/Finally.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

const QString kCrLf = QStringLiteral("\r\n");

// Makes a button that follows the action: a click triggers the action, and each changed signal of
// the action copies its enabled state and text onto the button. The button is the lambda's context
// object, so the link ends when the button is destroyed. The enabled state is copied once here
// because changed fires only on later changes.
QPushButton* BoundButton(QAction* action, QWidget* parent) {
    auto* button = new QPushButton(action->text(), parent);
    button->setToolTip(action->toolTip());
    QObject::connect(button, &QPushButton::clicked, action, &QAction::trigger);
    QObject::connect(action, &QAction::changed, button, [button, action] {
        button->setEnabled(action->isEnabled());
        button->setText(action->text());
    });
    button->setEnabled(action->isEnabled());
    return button;
}

} // namespace

TNetworkTestForm::TNetworkTestForm(TNetworkTestFormContext context, QWidget* parent)
    : TTaskbarForm(parent, context.TaskBar), FContext(std::move(context)) {
    setObjectName(QStringLiteral("NetworkTestForm"));
    setWindowTitle(QStringLiteral("Hálózati tesztek"));
    resize(560, 420);
    // An empty function in the context means the default is used. Callers can supply their own
    // ICMP check and task builder, while ShowNetworkTestForm leaves both unset.
    if (!FContext.CanRunIcmp)
        FContext.CanRunIcmp = CanRunIcmpTests;
    if (!FContext.BuildTasks)
        FContext.BuildTasks = BuildDefaultTasks;
    SetTaskBarTab(true);

    auto* label = new QLabel(QStringLiteral("Környezet:"), this);
    EnvironmentList = new QComboBox(this);
    EnvironmentList->setObjectName(QStringLiteral("EnvironmentList"));
    label->setBuddy(EnvironmentList);
    Log = new QPlainTextEdit(this);
    Log->setObjectName(QStringLiteral("Log"));
    Log->setReadOnly(true);
    Log->setLineWrapMode(QPlainTextEdit::NoWrap);
    Log->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    TestProgressBar = new QProgressBar(this);
    TestProgressBar->setObjectName(QStringLiteral("TestProgressBar"));
    TestProgressBar->setValue(0);

    ActionStart = new QAction(QStringLiteral("Indítás"), this);
    ActionStart->setToolTip(QStringLiteral("Hálózati tesztek indítása"));
    ActionAbort = new QAction(QStringLiteral("Megszakít"), this);
    ActionAbort->setToolTip(QStringLiteral("Futó tesztek megszakítása"));
    ActionCopy = new QAction(QStringLiteral("Másolás a vágólapra"), this);
    ActionClose = new QAction(QStringLiteral("Bezár"), this);
    connect(ActionStart, &QAction::triggered, this, &TNetworkTestForm::ActionStartExecute);
    connect(ActionAbort, &QAction::triggered, this, &TNetworkTestForm::ActionAbortExecute);
    connect(ActionCopy, &QAction::triggered, this, &TNetworkTestForm::ActionCopyExecute);
    connect(ActionClose, &QAction::triggered, this, &TNetworkTestForm::ActionCloseExecute);
    StartButton = BoundButton(ActionStart, this);
    AbortButton = BoundButton(ActionAbort, this);
    CopyButton = BoundButton(ActionCopy, this);
    CloseButton = BoundButton(ActionClose, this);
    StartButton->setObjectName(QStringLiteral("StartButton"));
    CloseButton->setObjectName(QStringLiteral("CloseButton"));

    auto* top = new QHBoxLayout;
    top->addWidget(label);
    top->addWidget(EnvironmentList, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(StartButton);
    buttons->addWidget(AbortButton);
    buttons->addWidget(CopyButton);
    buttons->addStretch(1);
    buttons->addWidget(CloseButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(Log, 1);
    layout->addWidget(TestProgressBar);
    layout->addLayout(buttons);

    // The bar is handed to the task list for step progress and to BindProgressBar; ProgressBar()
    // is shown only while a run lasts.
    FTasks.SetProgressBar(TestProgressBar);
    BindProgressBar(TestProgressBar);
    // During a run Start must stay disabled whatever the selection does; otherwise a selection of
    // -1 disables it.
    connect(EnvironmentList, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!FTasks.Running())
            ActionStart->setEnabled(index >= 0);
    });
    Loaded();
}

void TNetworkTestForm::ShowNetworkTestForm(const TEnvironments& environments,
                                           IMessageDialogs* dialogs) {
    TNetworkTestFormContext context;
    context.Dialogs = dialogs;
    // The form lives on the stack, so it exists until ExecInFront returns.
    TNetworkTestForm form(std::move(context));
    form.Initzialize(environments);
    ExecInFront(form);
}

void TNetworkTestForm::Initzialize(const TEnvironments& environments) {
    EnvironmentList->clear();
    // Each item stores its position in FEnvironments, and ActionStartExecute maps the combo index
    // back into the same list, so the list and the items must stay in step.
    FEnvironments = environments.Environments();
    for (qsizetype i = 0; i < FEnvironments.size(); ++i)
        EnvironmentList->addItem(FEnvironments[i]->Description(), QVariant::fromValue(i));
    // With no environments the selection is -1, Start is disabled and focus goes to Close instead.
    EnvironmentList->setCurrentIndex(FEnvironments.isEmpty() ? -1 : 0);
    ActionAbort->setEnabled(false);
    ActionStart->setEnabled(EnvironmentList->currentIndex() >= 0);
    if (ActionStart->isEnabled())
        StartButton->setFocus();
    else
        CloseButton->setFocus();
    // The ICMP check runs once per Initzialize, and its result is handed to every later run. The
    // notice needs a dialogs object; without one the user is told nothing.
    FIcmp = FContext.CanRunIcmp();
    if (!FIcmp && FContext.Dialogs != nullptr)
        FContext.Dialogs->ShowInformation(
            QStringLiteral("Nem minden hálózati teszt futtatható."),
            QStringLiteral("Az alkalmazás nem rendszergazdaként lett elindítva, ezért a hálózati "
                           "tesztek során a ping és a traceroute nem futtatható. Az alkalmazás "
                           "\"Futtatás rendszergazdaként\" való indítása esetén minden teszt "
                           "elvégezhető."));
}

// Adds four tests always, and ping and trace route only when icmp is true, so a run has six tasks
// or four. Each task gets pointers to the environment and the log, so both must outlive the run.
void TNetworkTestForm::BuildDefaultTasks(TTasks& tasks, const TEnvironment& environment,
                                         INetworkTestLog& log, bool icmp,
                                         const TNetworkTestContext& context) {
    tasks.AddNew<TIPInfoTask>(&environment, &log, context);
    tasks.AddNew<TDNSTask>(&environment, &log, context);
    tasks.AddNew<TRemoteInfoTask>(&environment, &log, context);
    tasks.AddNew<TPortAvaibleTask>(&environment, &log, context);
    if (icmp) {
        tasks.AddNew<TPingTask>(&environment, &log, context);
        tasks.AddNew<TTraceRouteTask>(&environment, &log, context);
    }
}

// Tasks report here through INetworkTestLog; each call becomes one line of the read-only log.
void TNetworkTestForm::AddLine(const QString& line) {
    Log->appendPlainText(line);
}

QString TNetworkTestForm::LogText() const {
    return Log->toPlainText();
}

void TNetworkTestForm::ActionStartExecute() {
    const int index = EnvironmentList->currentIndex();
    // Nothing happens without a valid selection or while a run is going on. The bounds check also
    // covers a combo box that holds more items than FEnvironments.
    if (index < 0 || index >= FEnvironments.size() || FTasks.Running())
        return;
    const TEnvironment& environment = *FEnvironments[index];
    // The previous run's tasks are dropped before the builder adds a fresh set for this
    // environment.
    FTasks.Clear();
    FContext.BuildTasks(FTasks, environment, *this, FIcmp, FContext.Tests);

    ProgressBar().SetVisible(true);
    ActionAbort->setEnabled(true);
    // A second run cannot start inside the first.
    ActionStart->setEnabled(false);
    EnvironmentList->setEnabled(false);
    // The log starts empty for each run, beginning with a line that names the SSH address and
    // port.
    Log->clear();
    AddLine(Format(QStringLiteral("Hálózati információk lekérdezése %s:%d címre."),
                   {environment.SSHAddress(), int(environment.SSHPort())}));
    // Tasks that are not TNetworkTestTask are skipped here and are later counted as failed.
    for (int i = 0; i < FTasks.Count(); ++i)
        if (auto* task = dynamic_cast<TNetworkTestTask*>(FTasks.Item(i)))
            task->Reset();

    // The form is ready for the next run however this one ends.
    const TFinally finish([this] {
        ActionAbort->setEnabled(false);
        ActionStart->setEnabled(EnvironmentList->currentIndex() >= 0);
        EnvironmentList->setEnabled(true);
        TestProgressBar->setValue(0);
        ProgressBar().SetVisible(false);
    });
    // Counting begins only after Execute returns. The reset in finish runs at the end of this
    // function, so after the result dialog has closed, and it also runs when Execute throws.
    FTasks.Execute();
    int passed = 0;
    int failed = 0;
    // A task counts as passed only if it is a TNetworkTestTask with Successful set. For example,
    // six tasks with one failing give passed 5 and failed 1, which selects the error message.
    for (int i = 0; i < FTasks.Count(); ++i) {
        auto* task = dynamic_cast<TNetworkTestTask*>(FTasks.Item(i));
        if (task != nullptr && task->Successful)
            ++passed;
        else
            ++failed;
    }
    // The error message is shown in any case, while the all-passed notice needs a dialogs object.
    if (failed > 0)
        ShowErrorMessage(
            windowTitle(), QStringLiteral("A hálózati tesztek futása sikertelen volt."),
            Format(QStringLiteral("%d hálózati teszt futása sikeresen véget ért, de %d teszt "
                                  "sikertelen volt!"),
                   {passed, failed}) +
                kCrLf + kCrLf +
                QStringLiteral("Ön valószínűleg nem fog tudni kapcsolódni az Tarvolin rendszerhez, "
                               "amíg minden teszt le nem fut sikeresen.") +
                kCrLf +
                QStringLiteral("Vegye fel a kapcsolatot a helyi rendszergazdával, és kérje meg, "
                               "hogy javítsa ki hálózati hibákat, majd próbálja újra futtatni a "
                               "teszteket.") +
                kCrLf +
                QStringLiteral("A teszt eredményeit megtekintheti a teszt napló listában, vagy "
                               "kimásolhatja a vágólapra."));
    else if (FContext.Dialogs != nullptr)
        FContext.Dialogs->ShowInformation(
            QStringLiteral("A hálózati tesztek futása befejeződött."),
            QStringLiteral("A hálózati teszt futása sikeresen véget ért, minden teszt "
                           "sikeres volt. Ön kapcsolódhat az Tarvolin rendszerhez."));
}

// Abort is only forwarded while a run is going on, so Close can call this when idle.
void TNetworkTestForm::ActionAbortExecute() {
    if (FTasks.Running())
        FTasks.Abort();
}

void TNetworkTestForm::ActionCopyExecute() {
    QGuiApplication::clipboard()->setText(LogText());
}

// If the tasks are still running after the abort request, closeEvent refuses the close and the
// window stays open.
void TNetworkTestForm::ActionCloseExecute() {
    ActionAbortExecute();
    close();
}

// A close request while tasks run is ignored, so the window cannot go away under a running task
// list; reject applies the same rule.
void TNetworkTestForm::closeEvent(QCloseEvent* event) {
    if (FTasks.Running()) {
        event->ignore();
        return;
    }
    TTaskbarForm::closeEvent(event);
}

void TNetworkTestForm::reject() {
    if (FTasks.Running())
        return;
    TTaskbarForm::reject();
}
