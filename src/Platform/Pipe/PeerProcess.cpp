#include "Platform/Pipe/PeerProcess.h"

#include "Platform/Runtime/UniqueFd.h"

#include <QByteArray>

#include <fcntl.h>

pid_t ParentProcessOf(pid_t pid) {
    if (pid <= 0)
        return 0;
    const QByteArray path = "/proc/" + QByteArray::number(pid) + "/stat";
    TUniqueFd fd(::open(path.constData(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid())
        return 0;
    // "pid (comm) state ppid ...": the command name may hold anything,
    // parentheses and spaces too, so the fields are read after the last ')'.
    char buffer[1024];
    const ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
    if (got <= 0)
        return 0;
    const QByteArray text(buffer, static_cast<qsizetype>(got));
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return 0;
    const QList<QByteArray> fields = text.mid(close + 1).simplified().split(' ');
    if (fields.size() < 2)
        return 0;
    bool ok = false;
    const long parent = fields.at(1).toLong(&ok);
    return ok && parent > 0 ? static_cast<pid_t>(parent) : 0;
}

bool IsProcessOrDescendantOf(pid_t pid, const QList<pid_t>& ancestors) {
    if (ancestors.isEmpty())
        return false;
    // Bounded: a chain of parents is never this long on a sane system.
    for (int depth = 0; pid > 0 && depth < 4096; ++depth) {
        if (ancestors.contains(pid))
            return true;
        if (pid == 1)
            return false;
        pid = ParentProcessOf(pid);
    }
    return false;
}
