#pragma once

#include "Platform/Runtime/UniqueFd.h"

#include <QObject>
#include <memory>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP into an orderly end of the event loop
// (QCoreApplication::quit), so the tear-down runs when the session ends.
// One at a time in the process: the signal handlers are process-wide.
class TTerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TTerminationSignals(QObject* parent = nullptr);
    ~TTerminationSignals() override;
    // True once a termination signal arrived or the program asked for its
    // end; the main event loop is then not entered any more.
    static bool Requested();
    // The program's own end (its exit command, the end of its work, an
    // update's restart): ends the main event loop, and, asked before that
    // loop runs, keeps it from being entered, where quit() alone would be
    // forgotten.
    static void RequestEnd();
    // A start-up begins with no end of the program's own asked for (an
    // earlier run of the work in the same process has been served); a
    // termination signal is kept.
    static void ForgetEndRequest();

private:
    // The signal handler writes a byte to the first end, the event loop
    // reads it from the second one.
    TUniqueFd FSignalEnd;
    TUniqueFd FLoopEnd;
    // Watches the second end; goes before the descriptors do.
    std::unique_ptr<QSocketNotifier> FNotifier;
};
