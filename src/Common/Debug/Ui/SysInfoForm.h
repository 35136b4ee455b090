#pragma once

// The "Rendszer információk" window: the system-information sections on tab
// pages, filled by a task list with progress, copied to the clipboard on
// request.

#include "Common/Debug/SysInfo.h"
#include "Common/Taskbar/Ui/TaskBarProgressBar.h"
#include "Common/Util/Ui/FormEx.h"
#include "Common/Util/Ui/ProgressTasks.h"

#include <memory>

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTreeWidget;
class TSysInfoForm;

// Runs one loader and puts its lines into the window's list: name=value
// lines into the two columns of a grid, anything else as plain lines.
class TGatherSysInfoTask : public TTask {
public:
    TGatherSysInfoTask(TSysInfoModule::TLoader loader, QWidget* list, const QString& caption);
    QString TypeName() const override { return QStringLiteral("TGatherSysInfoTask"); }
    void Execute() override;

    // Puts the lines into the list widget (a grid or a plain list).
    static void FillList(QWidget* list, const QStringList& lines);

private:
    TSysInfoModule::TLoader FLoader;
    QWidget* FList;
};

// One filling of the window; its progress also shows in the window's own bar.
class TGatherSysInfoTasks : public TSimpleProgressedTasks {
public:
    explicit TGatherSysInfoTasks(TSysInfoForm* form);
    void ExecuteTask(TTask* task) override;
    void Execute() override;

private:
    TSysInfoForm* FForm;
    int FDone = 0;
};

class TSysInfoForm : public TFormEx {
    Q_OBJECT

public:
    // The window's progress bar shows on the taskbar sink (none: the
    // launcher entry).
    explicit TSysInfoForm(QWidget* parent = nullptr, ITaskBarSink* taskBar = nullptr);
    ~TSysInfoForm() override;

    // Creates and fills the window, shows it modally above the active
    // window and frees it; errors on the way are shown instead of passed on.
    static void SafeShowSystemInfo();

    // Fills the window again.
    void RefreshUI() override;
    // The gathered text of every section to the clipboard.
    void CopyToClipboard();

    QTabWidget* PageControl;
    QTreeWidget* ApplicationInfoList;
    QTreeWidget* TarvolinInfoList;
    QTreeWidget* WindowsInfoList;
    QTreeWidget* HardwareInfoList;
    QTreeWidget* SoftwareInfoList;
    QListWidget* PathList;
    QTreeWidget* EnvironemtnsList;
    QTreeWidget* SpecialFoldersList;
    QTreeWidget* UserRightsList;
    QTreeWidget* ProcessPrivilagesList;
    QTreeWidget* SystemMemoryInfoList;
    QTreeWidget* ApplicationMemoryInfoList;
    QTreeWidget* OfficeInfoList;
    QProgressBar* ProgressBar;
    QPushButton* RefreshButton;
    QPushButton* ClipboardButton;
    QPushButton* CloseButton;

private:
    std::unique_ptr<TLauncherProgressMirror> FTaskBarMirror;
};
