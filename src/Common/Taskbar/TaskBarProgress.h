#pragma once

// A window's taskbar-button progress indicator, mirrored to the launcher
// entry: nothing at the minimum or while hidden, indeterminate (a visible
// entry without a fraction) for the marquee style, else the fraction
// position - minimum out of maximum - minimum.

#include "Common/Taskbar/LauncherEntry.h"

#include <QVariantMap>

enum class TTaskBarProgressState { tbpsNormal, tbpsError, tbpsPaused };
enum class TTaskBarProgressStyle { tbpsNormalStyle, tbpsMarquee };

// Where the indicator's values go (the launcher entry; tests record them).
class ITaskBarSink {
public:
    virtual ~ITaskBarSink() = default;
    virtual void SetProgress(const QVariantMap& properties) = 0;
};

class TLauncherEntrySink : public ITaskBarSink {
public:
    explicit TLauncherEntrySink(TLauncherEntry entry = TLauncherEntry())
        : FEntry(std::move(entry)) {}
    void SetProgress(const QVariantMap& properties) override { FEntry.Update(properties); }

private:
    TLauncherEntry FEntry;
};

class TTaskBarProgress {
public:
    explicit TTaskBarProgress(ITaskBarSink* sink);
    int Min() const { return FMin; }
    int Max() const { return FMax; }
    int Position() const { return FPosition; }
    bool Visible() const { return FVisible; }
    TTaskBarProgressState State() const { return FState; }
    TTaskBarProgressStyle Style() const { return FStyle; }
    void SetRange(int min, int max);
    void SetPosition(int position);
    void SetVisible(bool visible);
    void SetState(TTaskBarProgressState state);
    void SetStyle(TTaskBarProgressStyle style);
    // Sets range, position and style together (one update).
    void Assign(int min, int max, int position, TTaskBarProgressStyle style);
    // Sends the indicator's current values.
    void Changed();
    // The properties the launcher entry gets for the current values.
    QVariantMap Properties() const;

private:
    ITaskBarSink* FSink;
    int FMin = 0;
    int FMax = 100;
    int FPosition = 0;
    TTaskBarProgressState FState = TTaskBarProgressState::tbpsNormal;
    TTaskBarProgressStyle FStyle = TTaskBarProgressStyle::tbpsNormalStyle;
    bool FVisible = false;
    QVariantMap FLast;
    bool FSent = false;
};
