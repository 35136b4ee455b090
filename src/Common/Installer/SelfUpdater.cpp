/*
 * Replaces the starter's own executable through a chain of processes that pass their work on the
 * command line. UpdateSelf writes the new program into a private temporary folder, starts it with
 * the update switch, its own pid and the installed path, and asks the application to end. That
 * copy stops at CanRunApplication, waits for the old process, has the hand-over system replace the
 * installed file, and starts the installed program twice: once with the cleanup switch naming the
 * temporary copy, once plainly. The cleanup process waits for the copy to exit and deletes it.
 */
#include "Common/Installer/SelfUpdater.h"

#include "Common/Config/Config.h"
#include "Common/Files/FileUtils.h"
#include "Common/Util/MessageDialogs.h"
#include "Platform/Process/HandOver.h"
#include "Platform/Runtime/Exception.h"
#include "Platform/Runtime/MainThread.h"
#include "Platform/Runtime/ProgramFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimer>
#include <limits>
#include <unistd.h>

// BuildCommandLine in the running version writes these switch names, and HasSwitch in the version
// it starts matches them, ignoring letter case.
const QString TSelfUpdater::UpdateSwitch = QStringLiteral("update");
const QString TSelfUpdater::CleanupSwitch = QStringLiteral("cleanup");
const QString TSelfUpdater::RestartTitle =
    QStringLiteral("A program frissítve lett és most újraindul.");
const QString TSelfUpdater::RestartText =
    QStringLiteral("A program frissítve lett egy újabb verzióra, ezért most újra kell indítani.");
const QString TSelfUpdater::ElevationTitle =
    QStringLiteral("A program frissítéséhez engedélyeznie kell, hogy a program módosításokat "
                   "hajthasson végre a számítógépen.");
const QString TSelfUpdater::ElevationText = QStringLiteral(
    "A program frissítéséhez módosításokat kell végrehajtani a számítógépen. A Felhasználói "
    "fiókok felügyeleti rendszere engedélyt fog kérni Öntől arra, hogy a program a szükséges "
    "módosításokat elvégezhesse.\r\nA program frissítéséhez engedélyezze a módosítások "
    "végrehajtását.");

namespace {

const QString ProcessIdName = QStringLiteral("PID");
const QString FileNameName = QStringLiteral("FileName");

bool IsSwitchPrefix(QChar c) {
    return c == QLatin1Char('-') || c == QLatin1Char('/');
}

// A text in double quotes loses them, and a doubled quote inside stands
// for one; any other text is kept.
QString Unquote(const QString& text) {
    // Text shorter than two characters or not quoted at both ends is returned unchanged, so a lone
    // quote stays. Example: "a""b" in quotes becomes a"b.
    if (text.size() < 2 || !text.startsWith(QLatin1Char('"')) || !text.endsWith(QLatin1Char('"')))
        return text;
    QString inner = text.mid(1, text.size() - 2);
    inner.replace(QStringLiteral("\"\""), QStringLiteral("\""));
    return inner;
}

// A QCoreApplication's arguments are used when one exists; otherwise the kernel's record of the
// command line is read, at most 1 MiB of it.
QStringList ArgumentsOfThisProcess() {
    if (QCoreApplication::instance() != nullptr)
        return QCoreApplication::arguments().mid(1);
    QFile commandLine(QStringLiteral("/proc/self/cmdline"));
    if (!commandLine.open(QIODevice::ReadOnly))
        return {};
    QStringList arguments;
    // "prog\0-update\0-PID=5\0" splits into "prog", "-update", "-PID=5" and "". Index 0 (the
    // program) is skipped, and only the trailing empty part is dropped; an empty argument in the
    // middle is kept.
    const QList<QByteArray> parts = commandLine.read(1 << 20).split('\0');
    for (qsizetype i = 1; i < parts.size(); ++i)
        if (i + 1 < parts.size() || !parts.at(i).isEmpty())
            arguments << QFile::decodeName(parts.at(i));
    return arguments;
}

} // namespace

TSelfUpdaterContext TSelfUpdaterContext::ForThisProcess(const TPathHelper& paths) {
    TSelfUpdaterContext context;
    context.Arguments = ArgumentsOfThisProcess();
    // The file this program was started from, links resolved, also once it
    // has been replaced on disk.
    context.ExecutablePath = RunningProgramFile();
    context.InstallationFolder =
        IncludeTrailingPathDelimiter(paths.GetPath(TPathHelper::piTarvolinStarter));
    context.TempFolder = IncludeTrailingPathDelimiter(paths.GetPath(TPathHelper::piTempData));
    context.UserCopyFolder =
        IncludeTrailingPathDelimiter(paths.GetPath(TPathHelper::piDownloadedFiles));
    context.ProcessId = ::getpid();
    context.System = &HandOverSystem();
    context.Terminate = [] {
        if (QCoreApplication::instance() != nullptr)
            QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    };
    return context;
}

// ---- command line

bool TSelfUpdateCommandLine::HasSwitch(const QString& name) const {
    // The argument must be longer than the name. For "update", "-update" and "/updated" match,
    // while "update" and "-upd" do not; unlike Value, nothing is trimmed or unquoted here.
    for (const QString& argument : FArguments)
        if (argument.size() > name.size() && IsSwitchPrefix(argument.front()) &&
            QStringView(argument).mid(1, name.size()).compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QString TSelfUpdateCommandLine::Value(const QString& name) const {
    for (const QString& raw : FArguments) {
        // The argument is trimmed and unquoted, then loses one leading "-" or "/". So "-PID=12",
        // "/pid=12" and "PID=12" all give "12", and only the first "=" splits, so a value may hold
        // "=".
        QString argument = Unquote(raw.trimmed());
        if (!argument.isEmpty() && IsSwitchPrefix(argument.front()))
            argument.remove(0, 1);
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        if (equals < 0)
            continue;
        if (argument.left(equals).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return Unquote(argument.mid(equals + 1).trimmed());
    }
    return {};
}

pid_t TSelfUpdateCommandLine::ProcessId() const {
    const QString text = Value(ProcessIdName);
    // Ten digits at most keeps toLongLong within qlonglong. The range test then refuses what pid_t
    // cannot hold, such as "4294967295" with a 32-bit pid_t, and an empty value fails the pattern
    // and raises too.
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]{1,10}$"));
    bool ok = decimal.match(text).hasMatch();
    const qlonglong value = ok ? text.toLongLong(&ok) : 0;
    if (!ok || value < std::numeric_limits<pid_t>::min() ||
        value > std::numeric_limits<pid_t>::max())
        throw EConvertError(QStringLiteral("A(z) '%1' nem érvényes egész szám.").arg(text));
    return static_cast<pid_t>(value);
}

QStringList TSelfUpdateCommandLine::Split(const QString& commandLine) {
    QStringList arguments;
    QString current;
    bool inArgument = false;
    bool quoted = false;
    // A quote only toggles the quoted state and marks an argument as started, so two quotes give
    // an empty argument and a"b c"d gives "ab cd". Example: -cleanup -PID=7 FileName="/x/a b"
    // gives three arguments, the last being FileName=/x/a b.
    for (qsizetype i = 0; i < commandLine.size(); ++i) {
        const QChar c = commandLine.at(i);
        if (c == QLatin1Char('"')) {
            inArgument = true;
            if (quoted && i + 1 < commandLine.size() && commandLine.at(i + 1) == QLatin1Char('"')) {
                current += c;
                ++i;
            } else {
                quoted = !quoted;
            }
        } else if (!quoted && (c == QLatin1Char(' ') || c == QLatin1Char('\t'))) {
            if (inArgument)
                arguments << current;
            current.clear();
            inArgument = false;
        } else {
            current += c;
            inArgument = true;
        }
    }
    if (inArgument)
        arguments << current;
    return arguments;
}

// ---- updater

TSelfUpdater::TSelfUpdater(TSelfUpdaterContext context) : FContext(std::move(context)) {
    TV_ASSERT(FContext.System != nullptr);
}

QString TSelfUpdater::BuildCommandLine(const QString& switchName, const QString& fileName) const {
    // Example with own pid 1234 and file "/opt/s/starter": "-cleanup -PID=1234
    // FileName="/opt/s/starter"". Quotes inside the name are doubled so that Split restores them.
    QString line = QStringLiteral("-") + switchName + QStringLiteral(" -") + ProcessIdName +
                   QStringLiteral("=") + QString::number(FContext.ProcessId);
    if (!fileName.isEmpty()) {
        QString quoted = fileName;
        quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
        line += QStringLiteral(" ") + FileNameName + QStringLiteral("=\"") + quoted +
                QStringLiteral("\"");
    }
    return line;
}

TSelfUpdater::TUpdateWay TSelfUpdater::ChooseUpdateWay(const QString& executablePath,
                                                       const QString& installationFolder,
                                                       bool userIsAdmin) {
    // Compared as written (ignoring letter case) and by where the paths
    // lead: an installation folder reached through a link holds the program
    // all the same.
    const QString folder = IncludeTrailingPathDelimiter(installationFolder);
    // Example: "/opt/Starter/starter" with folder "/opt/starter" matches the case-insensitive
    // prefix, giving UpdateSelfElevated for an administrator and UserFolder otherwise.
    // "/home/u/starter" passes neither test and gives UpdateSelf.
    if (!executablePath.startsWith(folder, Qt::CaseInsensitive) &&
        !TFileUtils::IsStrictlyInside(executablePath, folder))
        return TUpdateWay::UpdateSelf;
    return userIsAdmin ? TUpdateWay::UpdateSelfElevated : TUpdateWay::UserFolder;
}

QString TSelfUpdater::PlaceIn(const QString& folder) const {
    return IncludeTrailingPathDelimiter(folder) + QFileInfo(FContext.ExecutablePath).fileName();
}

// The update switch is tested first, so arguments holding both switches run only the update step.
// ProcessId raises before any step when PID is missing or invalid.
bool TSelfUpdater::CanRunApplication() {
    const TSelfUpdateCommandLine commandLine(FContext.Arguments);
    if (commandLine.HasSwitch(UpdateSwitch)) {
        const QString fileName = commandLine.Value(FileNameName);
        RunUpdateStep(fileName, commandLine.ProcessId());
        return false;
    }
    if (commandLine.HasSwitch(CleanupSwitch)) {
        const QString fileName = commandLine.Value(FileNameName);
        RunCleanupStep(fileName, commandLine.ProcessId());
        return false;
    }
    return true;
}

void TSelfUpdater::RunUpdateStep(const QString& fileName, pid_t pid) {
    TV_ASSERT(pid != 0 && !fileName.isEmpty());
    WaitForProcess(pid);
    // The installed path holds a complete program at every moment: the new
    // one appears there in one rename.
    FContext.System->ReplaceFile(FContext.ExecutablePath, fileName);
    // The cleanup process gets this process's pid and the temporary copy's path, so it deletes the
    // copy only after this process has exited; the plain start then runs the application itself.
    StartProcess(fileName, BuildCommandLine(CleanupSwitch, FContext.ExecutablePath), false);
    StartProcess(fileName, QString(), false);
}

void TSelfUpdater::RunCleanupStep(const QString& fileName, pid_t pid) {
    TV_ASSERT(pid != 0 && !fileName.isEmpty());
    WaitForProcess(pid);
    FContext.System->DeleteFile(fileName);
}

void TSelfUpdater::WaitForProcess(pid_t pid) {
    FContext.System->WaitForProcess(pid);
}

void TSelfUpdater::StartProcess(const QString& file, const QString& parameters, bool elevated) {
    const QStringList arguments = TSelfUpdateCommandLine::Split(parameters);
    // Elevation is asked for only when requested and this process is not already elevated, and the
    // user is told before the system prompt.
    if (!elevated || FContext.System->IsElevated()) {
        FContext.System->StartProcess(file, arguments);
        return;
    }
    Tell(ElevationTitle, ElevationText);
    FContext.System->StartElevatedProcess(file, arguments);
}

void TSelfUpdater::Tell(const QString& title, const QString& text) const {
    // The update may run as a task off the main thread.
    if (FContext.Dialogs != nullptr)
        RunOnMainThread([&] { FContext.Dialogs->ShowInformation(title, text); });
}

// The new process is started before Terminate is asked, and the Terminate of ForThisProcess only
// posts the quit, so the successor is running before this application ends.
void TSelfUpdater::RestartWith(const QString& file, const QString& parameters, bool elevated) {
    Tell(RestartTitle, RestartText);
    StartProcess(file, parameters, elevated);
    if (FContext.Terminate)
        FContext.Terminate();
}

void TSelfUpdater::UpdateSelf(QIODevice* source, qint64 fileSize, bool elevated) {
    // The new program is run from here, by an administrator too: nobody
    // else may be able to reach into the folder.
    const QString place = PlaceIn(TFileUtils::OwnPrivateFolder(FContext.TempFolder));
    TFileUtils::CreateFileFromStream(source, place, fileSize, 0700);
    // The update process receives the installed path as FileName; the update switch makes it run
    // RunUpdateStep instead of the application.
    RestartWith(place, BuildCommandLine(UpdateSwitch, FContext.ExecutablePath), elevated);
}
