/*
 * Reads the file a process runs from the kernel's link under /proc and drops the kernel's deleted
 * mark unless the file's real name ends so; this process's answer is read once and kept.
 */
#include "Platform/Runtime/ProgramFile.h"

#include <QByteArray>
#include <QFile>

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

QString ProgramFileOf(pid_t pid) {
    const QByteArray link = "/proc/" + QByteArray::number(pid) + "/exe";
    QByteArray target(PATH_MAX, Qt::Uninitialized);
    const ssize_t size = ::readlink(link.constData(), target.data(), target.size());
    // A failed read, an empty target, or one that fills the whole buffer (maybe cut short) answers
    // empty.
    if (size <= 0 || size >= target.size())
        return {};
    target.truncate(size);
    static const QByteArray Deleted = " (deleted)";
    if (target.endsWith(Deleted)) {
        // A file whose own name ends so is the running file itself.
        struct stat running {};
        struct stat named {};
        // Any stat that fails counts as not the same file, so the mark is dropped.
        const bool same = ::stat(link.constData(), &running) == 0 &&
                          ::stat(target.constData(), &named) == 0 &&
                          running.st_dev == named.st_dev && running.st_ino == named.st_ino;
        if (!same)
            target.chop(Deleted.size());
    }
    return QFile::decodeName(target);
}

QString RunningProgramFile() {
    static const QString file = ProgramFileOf(::getpid());
    return file;
}
