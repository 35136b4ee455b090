/*
 * Keeps a progress indicator's values and forwards them to a sink as launcher-entry properties.
 * Every setter stores its value and calls Changed, which builds the properties for all current
 * values and passes them on only when they differ from the last map sent. Assign changes four
 * values with a single Changed call.
 */
#include "Common/Taskbar/TaskBarProgress.h"

#include <algorithm>

TTaskBarProgress::TTaskBarProgress(ITaskBarSink* sink) : FSink(sink) {}

void TTaskBarProgress::SetRange(int min, int max) {
    FMin = min;
    FMax = max;
    Changed();
}

void TTaskBarProgress::SetPosition(int position) {
    FPosition = position;
    Changed();
}

void TTaskBarProgress::SetVisible(bool visible) {
    FVisible = visible;
    Changed();
}

void TTaskBarProgress::SetState(TTaskBarProgressState state) {
    FState = state;
    Changed();
}

void TTaskBarProgress::SetStyle(TTaskBarProgressStyle style) {
    FStyle = style;
    Changed();
}

void TTaskBarProgress::Assign(int min, int max, int position, TTaskBarProgressStyle style) {
    FMin = min;
    FMax = max;
    FPosition = position;
    FStyle = style;
    Changed();
}

QVariantMap TTaskBarProgress::Properties() const {
    QVariantMap result;
    // Example: min 0, max 200, position 50 gives progress 0.25; a position above max is clamped,
    // so it reports 1.0; a position at or below min hides the bar.
    if (!FVisible || FPosition <= FMin) {
        result.insert(QStringLiteral("progress-visible"), false);
        return result;
    }
    // The launcher entry has no indeterminate form: a visible bar at nothing.
    if (FStyle == TTaskBarProgressStyle::tbpsMarquee || FMax <= FMin) {
        result.insert(QStringLiteral("progress-visible"), true);
        result.insert(QStringLiteral("progress"), 0.0);
        return result;
    }
    const double fraction = double(std::min(FPosition, FMax) - FMin) / double(FMax - FMin);
    result.insert(QStringLiteral("progress-visible"), true);
    result.insert(QStringLiteral("progress"), fraction);
    // The launcher has no error or paused colour; an error asks for attention.
    result.insert(QStringLiteral("urgent"), FState == TTaskBarProgressState::tbpsError);
    return result;
}

void TTaskBarProgress::Changed() {
    // Without a sink the values are still stored; nothing is sent.
    if (FSink == nullptr)
        return;
    const QVariantMap properties = Properties();
    // FSent makes the first call always send; after that a repeated identical map, such as
    // SetPosition with an unchanged value, sends nothing.
    if (FSent && properties == FLast)
        return;
    FLast = properties;
    FSent = true;
    FSink->SetProgress(properties);
}
