#pragma once

// The base of the program's windows that show themselves on the taskbar:
// their own taskbar button, the button's progress indicator (mirrored to the
// desktop's launcher entry), thumbnail buttons and an overlay icon. The
// launcher entry has no thumbnail buttons and no overlay icons: those
// properties are kept for the windows that set them and have no effect.

#include "Common/Taskbar/TaskBarProgress.h"
#include "Common/Taskbar/Ui/TaskBarProgressBar.h"
#include "Common/Util/Ui/FormEx.h"

#include <QAction>
#include <QIcon>
#include <QPointer>

#include <memory>

struct TTaskBarIcon {
    int ImageIndex = -1;
    QString Description;
    bool Visible = false;
};

struct TTaskBarButton {
    int ImageIndex = -1;
    QIcon Icon;
    QString Hint;
    bool Enabled = true;
    bool Visible = true;
    bool DismissOnClick = false;
    bool NoBackground = false;
    QPointer<QAction> Action;
};

template <class Base> class TTaskbarFormT : public TFormExT<Base> {
public:
    // The sink receives the progress indicator; none: the launcher entry.
    explicit TTaskbarFormT(QWidget* parent = nullptr, ITaskBarSink* sink = nullptr)
        : TFormExT<Base>(parent) {
        if (sink == nullptr) {
            FOwnSink = std::make_unique<TLauncherEntrySink>();
            sink = FOwnSink.get();
        }
        FProgress = std::make_unique<TTaskBarProgress>(sink);
    }
    ~TTaskbarFormT() override {
        FMirror.reset();
        FProgress->SetVisible(false);
    }

    // An own taskbar button: the window is a top-level window of its own.
    bool TaskBarTab() const { return FTaskBarTab; }
    void SetTaskBarTab(bool value) {
        if (value == FTaskBarTab)
            return;
        FTaskBarTab = value;
        this->setWindowFlag(Qt::Window, true);
    }
    bool DesktopWindow() const { return FDesktopWindow; }
    void SetDesktopWindow(bool value) { FDesktopWindow = value; }

    TTaskBarProgress& ProgressBar() { return *FProgress; }
    // Mirrors an ordinary progress bar on the taskbar button (none: unbinds).
    void BindProgressBar(QProgressBar* bar) {
        FMirror.reset();
        if (bar != nullptr)
            FMirror = std::make_unique<TTaskBarProgressBarOwner>(FProgress.get(), bar);
    }
    TTaskBarIcon& TaskBarIcon() { return FTaskBarIcon; }
    QList<TTaskBarButton>& Buttons() { return FButtons; }

private:
    bool FTaskBarTab = false;
    bool FDesktopWindow = false;
    std::unique_ptr<ITaskBarSink> FOwnSink;
    std::unique_ptr<TTaskBarProgress> FProgress;
    std::unique_ptr<TTaskBarProgressBarOwner> FMirror;
    TTaskBarIcon FTaskBarIcon;
    QList<TTaskBarButton> FButtons;
};

using TTaskbarForm = TTaskbarFormT<QDialog>;
