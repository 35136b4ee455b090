#pragma once

// The "Hálózati tesztek" window: runs the network tests against a chosen
// environment's SSH gateway and keeps their log.

#include "Client/Common/Connection/NetworkTests.h"
#include "Common/Taskbar/Ui/TaskbarForm.h"
#include "Common/Util/Ui/FormEx.h"
#include "Common/Util/Ui/ProgressTasks.h"

#include <QAction>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include <functional>
#include <memory>

class IMessageDialogs;
class TEnvironments;

// What the window is given besides the environments.
struct TNetworkTestFormContext {
    TNetworkTestContext Tests;
    // Whether ping and trace route can run; by default CanRunIcmpTests.
    std::function<bool()> CanRunIcmp;
    // Fills the task list for one run; by default the six tests.
    std::function<void(TTasks&, const TEnvironment&, INetworkTestLog&, bool icmp,
                       const TNetworkTestContext&)>
        BuildTasks;
    // Where the taskbar progress goes; none: the launcher entry.
    ITaskBarSink* TaskBar = nullptr;
    // Tells the user that not every test can run, and that all passed;
    // none: nothing is told.
    IMessageDialogs* Dialogs = nullptr;
};

class TNetworkTestForm : public TTaskbarForm, public INetworkTestLog {
    Q_OBJECT
public:
    explicit TNetworkTestForm(TNetworkTestFormContext context = {}, QWidget* parent = nullptr);

    // Creates the window above the active window, fills it and shows it
    // modally; it tells the user through the dialogs.
    static void ShowNetworkTestForm(const TEnvironments& environments, IMessageDialogs* dialogs);
    void Initzialize(const TEnvironments& environments);

    void AddLine(const QString& line) override;
    QString LogText() const;
    bool Running() const { return FTasks.Running(); }

    QComboBox* EnvironmentList;
    QPlainTextEdit* Log;
    QProgressBar* TestProgressBar;
    QAction* ActionStart;
    QAction* ActionAbort;
    QAction* ActionCopy;
    QAction* ActionClose;
    QPushButton* StartButton;
    QPushButton* AbortButton;
    QPushButton* CopyButton;
    QPushButton* CloseButton;

    static void BuildDefaultTasks(TTasks& tasks, const TEnvironment& environment,
                                  INetworkTestLog& log, bool icmp,
                                  const TNetworkTestContext& context);

public slots:
    void ActionStartExecute();
    void ActionAbortExecute();
    void ActionCopyExecute();
    void ActionCloseExecute();

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    TNetworkTestFormContext FContext;
    TProgressedTasks FTasks;
    QList<TEnvironment*> FEnvironments;
    bool FIcmp = false;
};
