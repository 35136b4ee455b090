#pragma once

// The starter's update of its own executable: the hand-over processes that
// replace the running program, their command lines, and the start-up gate
// every starter process passes first.

#include <QString>
#include <QStringList>
#include <functional>
#include <sys/types.h>

class IHandOverSystem;
class IMessageDialogs;
class QIODevice;
class TPathHelper;

// What the updater works with; ForThisProcess gives the running program's.
struct TSelfUpdaterContext {
    // The command-line arguments without the program itself.
    QStringList Arguments;
    // The running executable's full path.
    QString ExecutablePath;
    // Folders, each with a trailing "/".
    QString InstallationFolder;
    QString TempFolder;
    QString UserCopyFolder;
    pid_t ProcessId = 0;
    IHandOverSystem* System = nullptr;
    // Tells the user before the program restarts and before the system asks
    // for administrator rights; none (ForThisProcess gives none): nothing is
    // told.
    IMessageDialogs* Dialogs = nullptr;
    // Asks the application to end when its message loop next runs.
    std::function<void()> Terminate;

    // The running program with the given program folders.
    static TSelfUpdaterContext ForThisProcess(const TPathHelper& paths);
};

// The switch and value arguments of a starter's command line.
class TSelfUpdateCommandLine {
public:
    explicit TSelfUpdateCommandLine(QStringList arguments) : FArguments(std::move(arguments)) {}
    // An argument beginning with "-" or "/" followed by the name, ignoring
    // letter case; longer arguments count too ("/updated").
    bool HasSwitch(const QString& name) const;
    // The value of the first "[-|/]Name=Value" argument whose trimmed name
    // matches ignoring letter case, trimmed and unquoted; empty when none.
    QString Value(const QString& name) const;
    // The "PID" value; raises EConvertError when it is not a decimal number.
    pid_t ProcessId() const;

    // Splits a command line at blanks outside double quotes; a doubled
    // quote inside quotes stands for one quote.
    static QStringList Split(const QString& commandLine);

private:
    QStringList FArguments;
};

class TSelfUpdater {
public:
    explicit TSelfUpdater(TSelfUpdaterContext context);
    virtual ~TSelfUpdater() = default;
    TSelfUpdater(const TSelfUpdater&) = delete;
    TSelfUpdater& operator=(const TSelfUpdater&) = delete;

    // The start-up gate: true when the application is to run now, false when
    // this process was a hand-over step and has done its work.
    virtual bool CanRunApplication();
    // Writes the new executable into the temporary folder and starts it as
    // the update process (with administrator rights when AElevated); the
    // application is asked to end.
    void UpdateSelf(QIODevice* source, qint64 fileSize, bool elevated);

    // "-Switch -PID=<own pid>", followed by " FileName=" and the quoted file
    // name when there is one.
    QString BuildCommandLine(const QString& switchName, const QString& fileName) const;

    enum class TUpdateWay { UpdateSelfElevated, UserFolder, UpdateSelf };
    // How an update is started: an executable inside the installation folder
    // (ignoring letter case) is updated there with administrator rights by an
    // administrator, and into the user's own copy otherwise; an executable
    // anywhere else is updated in place.
    static TUpdateWay ChooseUpdateWay(const QString& executablePath,
                                      const QString& installationFolder, bool userIsAdmin);

    const TSelfUpdaterContext& Context() const { return FContext; }

    static const QString UpdateSwitch;
    static const QString CleanupSwitch;
    static const QString RestartTitle;
    static const QString RestartText;
    static const QString ElevationTitle;
    static const QString ElevationText;

protected:
    void WaitForProcess(pid_t pid);
    void StartProcess(const QString& file, const QString& parameters, bool elevated);
    void RestartWith(const QString& file, const QString& parameters, bool elevated);
    // The running executable's file name in the folder.
    QString PlaceIn(const QString& folder) const;
    // Tells the user through the context's dialogs, on the main thread.
    void Tell(const QString& title, const QString& text) const;

private:
    void RunUpdateStep(const QString& fileName, pid_t pid);
    void RunCleanupStep(const QString& fileName, pid_t pid);

    TSelfUpdaterContext FContext;
};
