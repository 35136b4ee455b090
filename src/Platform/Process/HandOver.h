#pragma once

// The operating-system steps of the starter's update hand-over: waiting for a
// process to end, starting a detached process (also with administrator
// rights), replacing and deleting executables.

#include <QString>
#include <QStringList>
#include <sys/types.h>

class IHandOverSystem {
public:
    virtual ~IHandOverSystem() = default;
    // Waits without time limit until the process has ended; a process that
    // is already gone is not waited for. A failed wait raises EOSError.
    virtual void WaitForProcess(pid_t pid) = 0;
    // Starts the program detached from this process (nothing waits for it);
    // a program that cannot be started raises EOSError.
    virtual void StartProcess(const QString& file, const QStringList& arguments) = 0;
    // Starts the program with administrator rights through the desktop's
    // authentication; returns once it runs. A refused or failed
    // authentication raises EOSError.
    virtual void StartElevatedProcess(const QString& file, const QStringList& arguments) = 0;
    // Puts a complete copy of the source at the target in one step: the copy
    // is written beside the target under a temporary name, takes the mode of
    // the file it replaces, reaches the disk, and is renamed over the target.
    // On failure the target is as it was. Raises EOSError.
    virtual void ReplaceFile(const QString& source, const QString& target) = 0;
    // Deletes a file (an empty folder, too); a file still busy is tried again
    // a few times. Raises EOSError when it cannot.
    virtual void DeleteFile(const QString& path) = 0;
    // True when this process runs with administrator rights (effective uid 0).
    virtual bool IsElevated() const = 0;
};

// The real operations on Linux.
class TLinuxHandOverSystem : public IHandOverSystem {
public:
    void WaitForProcess(pid_t pid) override;
    void StartProcess(const QString& file, const QStringList& arguments) override;
    void StartElevatedProcess(const QString& file, const QStringList& arguments) override;
    void ReplaceFile(const QString& source, const QString& target) override;
    void DeleteFile(const QString& path) override;
    bool IsElevated() const override;

    // The program that asks for administrator rights ("pkexec" from PATH).
    QString ElevationProgram = QStringLiteral("pkexec");
    // Waits through a process descriptor; without one (kernels before 5.3,
    // or when switched off) the process table is polled instead.
    bool ProcessDescriptors = true;
};

// The one real implementation, for the program itself.
IHandOverSystem& HandOverSystem();
