#pragma once

// The rules of the main window's client grid, kept apart from the widgets:
// which row a supervised client gets, what happens to it when the client
// ends, how its picture is fitted into a cell, and the status line's text.

#include <QImage>
#include <QRect>
#include <QString>

#include <memory>
#include <vector>

class TDebuggedProcess;

// The rectangle a picture of the given size is stretched into so that it
// fits the cell with its proportions kept, centred. An empty picture or
// cell gives an empty rectangle.
QRect FitPicture(const QRect& cell, const QSize& picture);

// "Belépve a(z) %s környezetben %s felhasználóként (%s)" while connected,
// else "Nincsen belépve (%s)"; the version text fills the last place.
QString StarterStatusText(bool connected, const QString& envDescription, const QString& userName,
                          const QString& versionText);

// What a running client's cell shows instead of its picture where the
// desktop gives no pictures of other programs' windows (a session that
// offers only Wayland).
QString PictureNotAvailableText();

class TStarterRows {
public:
    struct TRowData {
        QString UserName;
        QString EnvName;
        // The latest screenshot, already fitted to the cell; null at first.
        QImage Picture;
        TDebuggedProcess* Process = nullptr; // not owned
        // Told that the client ended (its supervision may still be winding
        // up: the exit is reported while the debug thread waits).
        bool Ended = false;
        // Drawn as running: not ended, and its supervision still runs.
        bool Running() const;
    };

    static constexpr int RowHeight = 100;
    static constexpr int ExitedRowHeight = 18;

    // What the grid has to do after a client ended.
    struct TExitChange {
        enum TKind { None, Shrink, Remove } Kind = None;
        int Index = -1; // the data row concerned (0 based)
    };

    // Adds the client's row at the end (rows keep the order of starting).
    // Answers true when the grid needs one more row (the first client uses
    // the grid's initial empty row). A process that already has a row keeps
    // it and answers false.
    bool Add(TDebuggedProcess* process, const QString& userName, const QString& envName);
    // The client ended: with showExited its row stays (shrunk, drawn as
    // ended), otherwise it goes.
    TExitChange Exited(TDebuggedProcess* process, bool showExited);

    int Count() const { return static_cast<int>(FRows.size()); }
    // The number of data rows the grid shows: never fewer than one.
    int GridRows() const { return Count() > 0 ? Count() : 1; }
    // The row shown in data row `index`, none beyond the list.
    TRowData* At(int index) const;
    int IndexOf(const TDebuggedProcess* process) const;

private:
    std::vector<std::unique_ptr<TRowData>> FRows;
};
