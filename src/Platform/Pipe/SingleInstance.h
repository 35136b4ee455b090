#pragma once

// One running copy of a program per user, found by an identity: the first
// copy holds a lock on "<identity>.lock" in the user's own runtime folder
// (PipeRuntimeFolder) and listens on the socket "<identity>"; a later copy
// finds the lock taken and can send the first one a notification (a 64-bit
// number). The lock goes with the process, so a copy that crashed never
// blocks later starts.

#include "Platform/Runtime/UniqueFd.h"

#include <QObject>
#include <QString>

#include <memory>

class QSocketNotifier;

class TSingleInstance : public QObject {
    Q_OBJECT
public:
    explicit TSingleInstance(const QString& identity, QObject* owner = nullptr);
    ~TSingleInstance() override;

    const QString& Identity() const { return FIdentity; }
    // True when this is the first copy: it keeps the lock and receives the
    // notifications from now on. When the lock cannot be made at all, the
    // copy counts as the first (a start is never refused for that).
    bool Register();
    bool IsFirst() const { return FLockFd.Valid(); }
    // Sends the first copy a notification; false when it cannot be reached.
    bool NotifyFirst(qint64 parameter) const;

signals:
    // In the first copy: a later copy sent this parameter.
    void UserNotify(qint64 parameter);

private:
    void Receive();
    QString SocketPath() const;

    QString FIdentity;
    // The socket's path, fixed when the copy registers.
    QString FSocketPath;
    TUniqueFd FLockFd;
    TUniqueFd FSocketFd;
    std::unique_ptr<QSocketNotifier> FNotifier;
};
