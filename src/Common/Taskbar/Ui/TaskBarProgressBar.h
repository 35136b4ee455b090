#pragma once

// Binds a taskbar progress indicator to an ordinary progress bar: the
// indicator copies the bar's range, position and style (a bar whose range is
// 0..0 runs as a marquee) on every change while it is visible.

#include "Common/Taskbar/TaskBarProgress.h"

#include <QObject>
#include <QPointer>
#include <QProgressBar>

#include <memory>

class TTaskBarProgressBarOwner : public QObject {
    Q_OBJECT
public:
    TTaskBarProgressBarOwner(TTaskBarProgress* progress, QProgressBar* bar);
    ~TTaskBarProgressBarOwner() override;
    // Copies the bar's values to the indicator.
    void Sync();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TTaskBarProgress* FProgress;
    QPointer<QProgressBar> FBar;
};

// A progress window's bar on the launcher entry while the window exists:
// shown at creation, hidden again when the mirror goes (before the bar).
class TLauncherProgressMirror {
public:
    explicit TLauncherProgressMirror(QProgressBar* bar, ITaskBarSink* sink = nullptr);
    ~TLauncherProgressMirror();
    TLauncherProgressMirror(const TLauncherProgressMirror&) = delete;
    TLauncherProgressMirror& operator=(const TLauncherProgressMirror&) = delete;
    TTaskBarProgress& Progress() { return *FProgress; }

private:
    std::unique_ptr<ITaskBarSink> FOwnSink;
    std::unique_ptr<TTaskBarProgress> FProgress;
    std::unique_ptr<TTaskBarProgressBarOwner> FOwner;
};
