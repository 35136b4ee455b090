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
    // True once a termination signal arrived; the main event loop is then
    // not entered any more.
    static bool Requested();

private:
    // The signal handler writes a byte to the first end, the event loop
    // reads it from the second one.
    TUniqueFd FSignalEnd;
    TUniqueFd FLoopEnd;
    // Watches the second end; goes before the descriptors do.
    std::unique_ptr<QSocketNotifier> FNotifier;
};
