/*
 * Keeps one state per client in a map. Admit gives a verdict on each error and records the ticket
 * times, the open repeat windows and the over-limit count. Close, run by every public call that
 * takes a time, moves windows and over-limit spans that have ended into FClosed, stamped with
 * their closing time. TakeClosed and TakeClient hand those summaries out in closing order and
 * forget them. NextClose tells the caller when polling next yields something. All times are
 * supplied by the caller in milliseconds.
 */
#include "Client/TarvolinStarter/Error/TicketBound.h"

#include "Common/Error/ExceptionInfo.h"
#include "Platform/Runtime/Exception.h"

#include <algorithm>
#include <limits>

namespace {

// One minute in milliseconds, the span of the per-client ticket limit.
constexpr qint64 kMinute = 60000;

} // namespace

TTicketBound::TTicketBound() : TTicketBound(TSettings()) {}

TTicketBound::TTicketBound(const TSettings& settings) : FSettings(settings) {
    // Windows no longer than the minute of the limit keep at most
    // MaxPerMinute of them open per client.
    TV_ASSERT(settings.RepeatWindow > 0 && settings.RepeatWindow <= kMinute);
    TV_ASSERT(settings.MaxPerMinute > 0);
}

void TTicketBound::Close(TClient client, TClientState& state, qint64 now) {
    // A ticket written at 1000 stops counting against the limit once now reaches 61000.
    while (!state.Written.empty() && state.Written.front() + kMinute <= now)
        state.Written.pop_front();
    // The index moves forward only when nothing is removed, so no window is skipped after a
    // removal.
    for (qsizetype i = 0; i < state.Windows.size();) {
        const TWindow& window = state.Windows.at(i);
        // A window closes when now reaches Closes; it does not have to pass it.
        if (window.Closes > now) {
            ++i;
            continue;
        }
        // A window with no repeats closes without a summary.
        if (window.Repeats > 0)
            FClosed.append(
                {window.Closes,
                 {client, TSummary::skRepeats, window.ClassName, window.Message, window.Repeats}});
        state.Windows.removeAt(i);
    }
    // The over-limit span is reported once with its count, then reset.
    if (state.OverLimit > 0 && state.OverLimitCloses <= now) {
        FClosed.append(
            {state.OverLimitCloses, {client, TSummary::skOverLimit, {}, {}, state.OverLimit}});
        state.OverLimit = 0;
    }
}

TTicketBound::TVerdict TTicketBound::Admit(TClient client, const TExceptionInfo& info, qint64 now) {
    // A new client gets an empty state here.
    TClientState& state = FClients[client];
    // Expired windows are closed first, so an old window cannot absorb a new error.
    Close(client, state, now);
    for (TWindow& window : state.Windows) {
        // A repeat must match the class, the message and the call stack. It is not added to
        // Written, so repeats never use up the limit.
        if (window.ClassName == info.OrigClassName() && window.Message == info.OrigMessage() &&
            window.CallStack == info.CallStack()) {
            ++window.Repeats;
            return bvRepeat;
        }
    }
    // With the limit at 10 and tickets at 0 to 9000, an error at 9500 is over the limit, and its
    // span closes at 60000.
    if (static_cast<int>(state.Written.size()) >= FSettings.MaxPerMinute) {
        // The span ends when the oldest ticket of the minute leaves it.
        if (state.OverLimit == 0)
            state.OverLimitCloses = state.Written.front() + kMinute;
        ++state.OverLimit;
        return bvOverLimit;
    }
    // A new ticket opens a repeat window that closes at now plus RepeatWindow; errors over the
    // limit open no window.
    state.Written.push_back(now);
    state.Windows.append({info.OrigClassName(), info.OrigMessage(), info.CallStack(),
                          now + FSettings.RepeatWindow, 0});
    return bvWrite;
}

QList<TTicketBound::TSummary> TTicketBound::TakeClosed(qint64 now) {
    for (auto it = FClients.begin(); it != FClients.end();) {
        TClientState& state = it->second;
        Close(it->first, state, now);
        // A client is dropped once nothing of it is still open or counted.
        if (state.Written.empty() && state.Windows.isEmpty() && state.OverLimit == 0)
            it = FClients.erase(it);
        else
            ++it;
    }
    // A stable sort keeps the order of appending among summaries with equal closing times.
    std::stable_sort(FClosed.begin(), FClosed.end(),
                     [](const TClosed& a, const TClosed& b) { return a.At < b.At; });
    QList<TSummary> result;
    for (const TClosed& closed : FClosed)
        result.append(closed.Summary);
    FClosed.clear();
    return result;
}

QList<TTicketBound::TSummary> TTicketBound::TakeClient(TClient client) {
    auto it = FClients.find(client);
    if (it != FClients.end()) {
        // The largest time closes every open window and span of the client.
        Close(client, it->second, std::numeric_limits<qint64>::max());
        FClients.erase(it);
    }
    std::stable_sort(FClosed.begin(), FClosed.end(),
                     [](const TClosed& a, const TClosed& b) { return a.At < b.At; });
    QList<TSummary> result;
    // Only this client's summaries are taken; those of other clients stay for TakeClosed.
    for (qsizetype i = 0; i < FClosed.size();) {
        if (FClosed.at(i).Summary.Client != client) {
            ++i;
            continue;
        }
        result.append(FClosed.at(i).Summary);
        FClosed.removeAt(i);
    }
    return result;
}

qint64 TTicketBound::NextClose() const {
    qint64 next = -1;
    const auto consider = [&next](qint64 at) {
        if (next < 0 || at < next)
            next = at;
    };
    for (const TClosed& closed : FClosed)
        consider(closed.At);
    for (const auto& [client, state] : FClients) {
        // Windows without repeats are skipped, since closing them produces no summary.
        for (const TWindow& window : state.Windows)
            if (window.Repeats > 0)
                consider(window.Closes);
        if (state.OverLimit > 0)
            consider(state.OverLimitCloses);
    }
    return next;
}
