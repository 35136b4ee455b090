#pragma once

// The bound on the tickets of a client that raises errors in a loop: the
// disk and the server get a handful of tickets a minute from it, not one per
// error, and the starter spends its time on them, not on the loop.
//
// - Identical errors (same class, message and call stack) of one client
//   within a window: the first becomes a ticket, the others are counted.
// - At most MaxPerMinute tickets per client within any minute: the errors
//   beyond them are counted.
// What was counted is handed out once, when its window has closed (or when
// the client has ended), so that the system log tells it in one line.

#include <QList>
#include <QString>
#include <QStringList>

#include <deque>
#include <map>

class TExceptionInfo;

class TTicketBound {
public:
    // A client is known by an identity only (its supervised-process object).
    using TClient = const void*;

    struct TSettings {
        // How long identical errors after a ticket are counted, not written (ms, at most a minute).
        qint64 RepeatWindow = 60000;
        // Tickets per client within any minute.
        int MaxPerMinute = 10;
    };

    enum TVerdict {
        bvWrite,     // becomes a ticket
        bvRepeat,    // identical to a ticket of this client within the window
        bvOverLimit, // the client has had its tickets for this minute
    };

    // What a closed window held back.
    struct TSummary {
        enum TKind { skRepeats, skOverLimit };
        TClient Client = nullptr;
        TKind Kind = skRepeats;
        // skRepeats: the error that was repeated.
        QString ClassName;
        QString Message;
        int Count = 0;
    };

    TTicketBound();
    explicit TTicketBound(const TSettings& settings);

    const TSettings& Settings() const { return FSettings; }

    // The verdict on an error of the client at the time now (milliseconds
    // of a monotonic clock).
    TVerdict Admit(TClient client, const TExceptionInfo& info, qint64 now);
    // The summaries of the windows that have closed by now, in the order they
    // closed; they are forgotten, as is everything else that has closed.
    QList<TSummary> TakeClosed(qint64 now);
    // Everything still open of the client, as summaries; the client is forgotten.
    QList<TSummary> TakeClient(TClient client);
    // When the next window with something to tell closes; -1 when none does.
    qint64 NextClose() const;

private:
    struct TWindow {
        QString ClassName;
        QString Message;
        QStringList CallStack;
        qint64 Closes = 0;
        int Repeats = 0;
    };
    struct TClientState {
        std::deque<qint64> Written; // times of the tickets of the last minute
        QList<TWindow> Windows;     // the open ones
        int OverLimit = 0;          // errors over the limit in the open span
        qint64 OverLimitCloses = 0;
    };
    struct TClosed {
        qint64 At;
        TSummary Summary;
    };

    // Moves what of the client has closed by the time to the closed ones.
    void Close(TClient client, TClientState& state, qint64 now);

    TSettings FSettings;
    std::map<TClient, TClientState> FClients;
    // Closed and not yet taken, with something to tell.
    QList<TClosed> FClosed;
};
