/*
 * Holds the grid's rules as plain functions and data. FitPicture and the two text functions are
 * stateless. TStarterRows owns one row per client in vector order, looked up by process pointer.
 * Add and Exited answer what the widget must do with its rows.
 */
#include "Client/TarvolinStarter/Main/StarterGrid.h"

#include "Common/Debug/DebuggedProcess.h"
#include "Common/Util/StrUtilsEx.h"

#include <QCoreApplication>
#include <cmath>

QRect FitPicture(const QRect& cell, const QSize& picture) {
    const int w = cell.width();
    const int h = cell.height();
    const int pw = picture.width();
    const int ph = picture.height();
    if (w <= 0 || h <= 0 || pw <= 0 || ph <= 0)
        return {};
    int width = w;
    int height = h;
    // w / h >= pw / ph, compared without division.
    if (static_cast<qint64>(w) * ph >= static_cast<qint64>(pw) * h)
        width = static_cast<int>(std::lround(static_cast<double>(h) * pw / ph));
    else
        height = static_cast<int>(std::lround(static_cast<double>(w) * ph / pw));
    // The leftover space is split evenly. In the example, left = (200-133)/2 = 33.
    return {cell.left() + (w - width) / 2, cell.top() + (h - height) / 2, width, height};
}

QString StarterStatusText(bool connected, const QString& envDescription, const QString& userName,
                          const QString& versionText) {
    if (connected)
        return Format(QCoreApplication::translate(
                          "TMainForm", "Belépve a(z) %s környezetben %s felhasználóként (%s)"),
                      {envDescription, userName, versionText});
    return Format(QCoreApplication::translate("TMainForm", "Nincsen belépve (%s)"), {versionText});
}

QString PictureNotAvailableText() {
    return QCoreApplication::translate("TMainForm", "Előnézet nem érhető el");
}

bool TStarterRows::Add(TDebuggedProcess* process, const QString& userName, const QString& envName) {
    // A null process or one that already has a row is refused, so each process appears at most
    // once.
    if (process == nullptr || IndexOf(process) >= 0)
        return false;
    auto row = std::make_unique<TRowData>();
    row->UserName = userName;
    row->EnvName = envName;
    row->Process = process;
    FRows.push_back(std::move(row));
    // The first client fills the grid's initial empty row, so only a second or later row asks for
    // a new grid row.
    return Count() > 1;
}

TStarterRows::TExitChange TStarterRows::Exited(TDebuggedProcess* process, bool showExited) {
    TExitChange change;
    const int index = IndexOf(process);
    if (index < 0)
        return change;
    change.Index = index;
    if (showExited) {
        FRows[static_cast<size_t>(index)]->Ended = true;
        change.Kind = TExitChange::Shrink;
    } else {
        // Erasing moves every later row's index down by one.
        FRows.erase(FRows.begin() + index);
        change.Kind = TExitChange::Remove;
    }
    return change;
}

bool TStarterRows::TRowData::Running() const {
    // Ended is set by Exited even while the debugger still reports the process as running.
    return !Ended && Process != nullptr && Process->IsRunning();
}

TStarterRows::TRowData* TStarterRows::At(int index) const {
    if (index < 0 || index >= Count())
        return nullptr;
    return FRows[static_cast<size_t>(index)].get();
}

int TStarterRows::IndexOf(const TDebuggedProcess* process) const {
    // This is a linear search. Add never stores null, so a null process is never found.
    for (size_t i = 0; i < FRows.size(); ++i)
        if (FRows[i]->Process == process)
            return static_cast<int>(i);
    return -1;
}
