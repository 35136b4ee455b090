#pragma once

#include <QString>

// Version order: a longer text is greater; equal lengths compare as text with
// the letters a-z folded. Only the sign of the answer counts. Header only, so
// that the reference servers can use the same order without our libraries.
inline int CompareVersions(const QString& a, const QString& b) {
    if (a.size() > b.size())
        return 1;
    if (a.size() < b.size())
        return -1;
    auto fold = [](QChar c) -> int {
        const ushort u = c.unicode();
        return (u >= 'a' && u <= 'z') ? u - ('a' - 'A') : u;
    };
    for (qsizetype i = 0; i < a.size(); ++i) {
        const int d = fold(a.at(i)) - fold(b.at(i));
        if (d != 0)
            return d;
    }
    return 0;
}
