#pragma once

// The real starter executable run by a test, and the xdotool queries that
// find its windows on the display.

#include "Support/StarterDesktop.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

class TStarterRun {
public:
    enum TScreen { OnDisplay, Offscreen };

    // The per-user data below dataHome (XDG_DATA_HOME; empty: the test's own);
    // on the test's display, or on none.
    explicit TStarterRun(const QString& dataHome, TScreen screen = OnDisplay);
    // Kills the program when it still runs.
    ~TStarterRun();
    TStarterRun(const TStarterRun&) = delete;
    TStarterRun& operator=(const TStarterRun&) = delete;

    // The program's variables; changes count until Start.
    QProcessEnvironment Environment;

    bool Start();
    QProcess& Process() { return FProcess; }

private:
    QProcess FProcess;
};

// trayer as the display's notification area (a 120 x 24 panel in the top
// right corner); ended when the fixture ends.
class TTrayer {
public:
    TTrayer() = default;
    ~TTrayer();
    TTrayer(const TTrayer&) = delete;
    TTrayer& operator=(const TTrayer&) = delete;

    // False when it did not start (not installed).
    bool Start();

private:
    QProcess FProcess;
};
