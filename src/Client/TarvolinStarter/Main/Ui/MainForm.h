#pragma once

// The starter's main window: the supervised clients as a grid of live
// pictures, the starter's log and its settings. Every command on it is one
// of the main module's actions; the window keeps the grid rows, draws them
// and follows the module's state.

#include "Client/TarvolinStarter/Main/ScreenShotPass.h"
#include "Client/TarvolinStarter/Main/StarterGrid.h"
#include "Client/TarvolinStarter/Main/StarterWindow.h"

#include <QMainWindow>
#include <memory>

class QCheckBox;
class QPlainTextEdit;
class QStatusBar;
class QSystemTrayIcon;
class QTabWidget;
class QTableWidget;
class QTimer;
class QToolBar;
class TMainModule;

class TMainForm : public QMainWindow, public IStarterWindow {
    Q_OBJECT
public:
    // The window of the module, which outlives it; the capture the live
    // pictures are taken with, the default reads the client's window from
    // the display.
    explicit TMainForm(TMainModule& module, QWidget* parent = nullptr,
                       TScreenShotPass::TCapture capture = {});
    ~TMainForm() override;

    // IStarterWindow
    void AddSystemLog(const QString& line) override;
    void TarvolinStarted(TDebuggedProcess* process, const QString& userName,
                         const QString& environment) override;
    void ProcessExited(TDebuggedProcess* process) override;
    // Refreshes the status text, the settings check boxes, the local-folder
    // action, and repaints the grid.
    void RefreshUI() override;
    void ShowMain() override;

    // Whether a minimised main window can be reached again: through the
    // notification area, or the taskbar and ShowMain on X. On a Wayland
    // session without a notification area the program cannot restore a
    // minimised window (only map it afresh, ShowMain), so it does not
    // minimise it itself.
    static bool CanMinimise();

    QString StatusText() const;
    QSystemTrayIcon* TrayIcon() const { return FTrayIcon; }
    // The contents of the client and system pages are built before the
    // window is first shown or when first asked for, whichever comes first.
    QPlainTextEdit* SystemMemo();
    QTableWidget* Grid();
    const TStarterRows& Rows() const { return FGridRows; }
    QTimer* ImageCaptureTimer() const { return FImageCaptureTimer; }
    // Ends when the pictures of the pass started by the timer have arrived.
    TScreenShotPass* ScreenShots() const { return FScreenShots; }

    void setVisible(bool visible) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Fills the client and system pages once.
    void BuildPageContents();
    void BuildTarvolinPage();
    void BuildSystemPage();
    void BuildSetupPage();
    void BuildTray();
    void ImageCaptureTimerTimer();
    void PicturesArrived(const QList<TScreenShotPass::TResult>& results);
    void GridDblClick(int row, int column);

    TMainModule& FModule;
    QTabWidget* ThePageControl;
    QWidget* TarvolinPage;
    QWidget* SystemPage;
    QToolBar* TarvolinToolBar = nullptr;
    QToolBar* SystemToolBar = nullptr;
    QTableWidget* TarvolinGrid = nullptr;
    QPlainTextEdit* FSystemMemo = nullptr;
    QCheckBox* ShowExitedProcessesCheckBox;
    QCheckBox* ExitAfterLastProcessExitCheckBox;
    QCheckBox* AutoStartTarvolinCheckBox;
    QSystemTrayIcon* FTrayIcon;
    QTimer* FImageCaptureTimer;
    TScreenShotPass* FScreenShots;
    TStarterRows FGridRows;
    bool FRefreshing = false;
    bool FPagesBuilt = false;
};

// The process-wide reference the start-up creates the main window into and
// frees it through.
extern std::unique_ptr<TMainForm> MainForm;
