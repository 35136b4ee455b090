/*
 * Connects a QProgressBar to a TTaskBarProgress. The owner listens for the bar's value changes and
 * paint events, then copies its range, value and style through Assign. The indicator itself drops
 * updates that change nothing. The mirror builds the chain in order: a sink (its own
 * launcher-entry sink when none is given), the indicator, then the owner.
 */
#include "Common/Taskbar/Ui/TaskBarProgressBar.h"

#include <QEvent>

TTaskBarProgressBarOwner::TTaskBarProgressBarOwner(TTaskBarProgress* progress, QProgressBar* bar)
    : FProgress(progress), FBar(bar) {
    connect(bar, &QProgressBar::valueChanged, this, &TTaskBarProgressBarOwner::Sync);
    bar->installEventFilter(this);
    Sync();
}

TTaskBarProgressBarOwner::~TTaskBarProgressBarOwner() {
    // FBar is a QPointer, so it is null once the bar has been destroyed, and there is then no
    // filter to remove.
    if (FBar != nullptr)
        FBar->removeEventFilter(this);
}

bool TTaskBarProgressBarOwner::eventFilter(QObject* watched, QEvent* event) {
    // A range change repaints the bar without a signal of its own.
    if (watched == FBar && event->type() == QEvent::Paint)
        Sync();
    return QObject::eventFilter(watched, event);
}

void TTaskBarProgressBarOwner::Sync() {
    if (FBar == nullptr || FProgress == nullptr)
        return;
    // Example: a range of 0..0 sends the marquee style; 0..100 with value 40 sends the normal
    // style.
    const bool marquee = FBar->minimum() == 0 && FBar->maximum() == 0;
    FProgress->Assign(FBar->minimum(), FBar->maximum(), FBar->value(),
                      marquee ? TTaskBarProgressStyle::tbpsMarquee
                              : TTaskBarProgressStyle::tbpsNormalStyle);
}

TLauncherProgressMirror::TLauncherProgressMirror(QProgressBar* bar, ITaskBarSink* sink) {
    if (sink == nullptr) {
        FOwnSink = std::make_unique<TLauncherEntrySink>();
        sink = FOwnSink.get();
    }
    FProgress = std::make_unique<TTaskBarProgress>(sink);
    FOwner = std::make_unique<TTaskBarProgressBarOwner>(FProgress.get(), bar);
    FProgress->SetVisible(true);
}

TLauncherProgressMirror::~TLauncherProgressMirror() {
    // The owner goes first, so a repaint of the bar cannot reassign values after hiding. Members
    // are destroyed in reverse order, so the sink outlives the indicator's final "hidden" update.
    FOwner.reset();
    FProgress->SetVisible(false);
}
