#pragma once

// Splits a supervised program's output into lines as it arrives. A line
// longer than the limit is handed on in pieces of at most the limit, cut
// between characters, so a program that never ends its line cannot make us
// hold its output without bound.

#include <QByteArray>
#include <QList>

class TOutputLines {
public:
    static constexpr qsizetype DefaultLimit = 16 * 1024;

    explicit TOutputLines(qsizetype limit = DefaultLimit);

    // Takes the next bytes; answers the lines (and pieces of long lines) they
    // complete, without their line ends.
    QList<QByteArray> Append(const char* data, qsizetype size);
    // The unfinished rest at the end of the output (empty when none).
    QByteArray Finish();
    qsizetype Pending() const { return FPartial.size(); }

private:
    qsizetype FLimit;
    QByteArray FPartial;
};
