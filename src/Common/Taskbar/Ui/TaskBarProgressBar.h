#pragma once

// Binds a taskbar progress indicator to an ordinary progress bar: the
// indicator copies the bar's range, position and style (a bar whose range is
// 0..0 runs as a marquee) on every change while it is visible.

#include "Common/Taskbar/TaskBarProgress.h"

#include <QObject>
#include <QPointer>
#include <QProgressBar>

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
