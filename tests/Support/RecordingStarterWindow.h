/*
 * Stands in for the starter's main window and turns each call into a recorded entry or a counter.
 * A test can then check which processes started and exited, what was logged, and how often the
 * window was refreshed or shown.
 */
#pragma once

// A main window for the starter's main module that records what the module
// tells it.

#include "Client/TarvolinStarter/Main/StarterWindow.h"

#include <QList>
#include <QStringList>

class TRecordingStarterWindow : public IStarterWindow {
public:
    void AddSystemLog(const QString& line) override { Log << line; }
    void TarvolinStarted(TDebuggedProcess* process, const QString& userName,
                         const QString& environment) override {
        Started << process;
        // Each start adds its "user@environment" row at the same index as its process in Started.
        Rows << userName + QLatin1Char('@') + environment;
    }
    void ProcessExited(TDebuggedProcess* process) override { Exited << process; }
    void RefreshUI() override { ++Refreshes; }
    void ShowMain() override { ++Shown; }

    QStringList Log;
    QStringList Rows;
    QList<TDebuggedProcess*> Started;
    QList<TDebuggedProcess*> Exited;
    int Refreshes = 0;
    int Shown = 0;
};
