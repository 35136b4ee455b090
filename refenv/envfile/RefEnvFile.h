#pragma once

// "refenv.env": what the reference environment chose when it started, one
// KEY=VALUE a line (UTF-8). Lines without "=" or with an empty key are
// skipped; a later line overrides an earlier one with the same key.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QMap>
#include <QString>

namespace refenv {

// The file is a handful of short lines; anything larger is not ours.
inline constexpr qint64 MaxEnvFileSize = 64 * 1024;

inline QString EnvFileName(const QString& dir) {
    return dir + QStringLiteral("/refenv.env");
}

inline QMap<QString, QString> ParseEnvText(const QByteArray& text) {
    QMap<QString, QString> values;
    for (const QByteArray& raw : text.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq > 0)
            values.insert(line.left(eq), line.mid(eq + 1));
    }
    return values;
}

// Reads the file; answers false with the reason in *error when it cannot be
// opened or is too large.
inline bool ReadEnvFile(const QString& fileName, QMap<QString, QString>& values,
                        QString* error = nullptr) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot open %1: %2").arg(fileName, file.errorString());
        return false;
    }
    const QByteArray text = file.read(MaxEnvFileSize + 1);
    if (text.size() > MaxEnvFileSize) {
        if (error)
            *error = QStringLiteral("%1 is larger than %2 bytes").arg(fileName).arg(MaxEnvFileSize);
        return false;
    }
    values = ParseEnvText(text);
    return true;
}

} // namespace refenv
