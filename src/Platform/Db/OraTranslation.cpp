/*
 * Converts between the program's Oracle dialect and the PostgreSQL server. ToNumbered rewrites a
 * statement's parameters into numbered placeholders, ParamText and StatementParams render the
 * values bound to them, FieldTypeOf and FieldValue turn result columns into typed values, and the
 * Raise functions throw EOraError with an Oracle code taken from a SQLSTATE, the message's own
 * prefix or a connect failure text. No state is kept between calls apart from lookup tables and
 * patterns built once.
 */
#include "Platform/Db/OraTranslation.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>

#include <utility>

namespace {

// Oracle codes of the database's error classes (SQLSTATE).
int CodeOfState(const QString& state) {
    // Searched in order by exact, case-sensitive comparison with the five-character state.
    static const std::pair<const char*, int> table[] = {
        {"42P01", 942},  {"42703", 904},  {"42601", 900},  {"42501", 1031},  {"23505", 1},
        {"23503", 2291}, {"23502", 1400}, {"22012", 1476}, {"22P02", 1722},  {"42883", 6550},
        {"25006", 1456}, {"40001", 8177}, {"57014", 1013}, {"22001", 12899},
    };
    for (const auto& [s, code] : table) {
        if (state == QLatin1String(s))
            return code;
    }
    // Any state not listed, an empty one included, becomes 600, which RaiseStatementError pads to
    // "ORA-00600".
    return 600;
}

} // namespace

const TOraQueryInfo* QueryInfoOf(const std::exception& error) {
    // A cross-cast, since EOraError derives from both Exception and TOraQueryContext; an error
    // whose info is empty is treated as naming no statement.
    const auto* context = dynamic_cast<const TOraQueryContext*>(&error);
    if (context == nullptr || context->QueryInfo().IsEmpty())
        return nullptr;
    return &context->QueryInfo();
}

namespace OraTranslation {

void RaiseLostConnection(TOraQueryInfo query) {
    throw EOraError(3113, QStringLiteral("ORA-03113: end-of-file on communication channel"),
                    std::move(query));
}

void RaiseNotConnected(TOraQueryInfo query) {
    throw EOraError(3114, QStringLiteral("ORA-03114: not connected to ORACLE"), std::move(query));
}

void RaiseStatementError(const QString& primary, const QString& state, TOraQueryInfo query) {
    // Application errors carry their own code: "ORA-20101: text".
    static const QRegularExpression own(QStringLiteral("^ORA-(\\d{5}): "));
    // The pattern is anchored at the start: "ORA-20101: text" gives code 20101 and keeps the
    // message unchanged.
    const auto match = own.match(primary);
    if (match.hasMatch())
        throw EOraError(match.captured(1).toInt(), primary, std::move(query));
    // For example, state "23505" maps to 1, and the message becomes "ORA-00001: " followed by the
    // primary text.
    const int code = CodeOfState(state);
    throw EOraError(code,
                    QStringLiteral("ORA-%1: %2").arg(code, 5, 10, QLatin1Char('0')).arg(primary),
                    std::move(query));
}

// The checks are case-sensitive substring tests taken in order, so the first match wins: a text
// holding both "Connection refused" and "timeout" gives 12541.
void RaiseConnectError(const QString& text) {
    if (text.contains(QLatin1String("Connection refused")))
        throw EOraError(12541, QStringLiteral("ORA-12541: TNS:no listener"));
    if (text.contains(QLatin1String("password authentication failed")) ||
        text.contains(QLatin1String("no password supplied")) ||
        (text.contains(QLatin1String("role \"")) && text.contains(QLatin1String("does not exist"))))
        throw EOraError(1017, QStringLiteral("ORA-01017: invalid username/password; logon denied"));
    if (text.contains(QLatin1String("database \"")) &&
        text.contains(QLatin1String("does not exist")))
        throw EOraError(12514, QStringLiteral("ORA-12514: TNS:listener does not currently know of "
                                              "service requested in connect descriptor"));
    if (text.contains(QLatin1String("timeout")))
        throw EOraError(12170, QStringLiteral("ORA-12170: TNS:Connect timeout occurred"));
    if (text.contains(QLatin1String("could not translate host name")))
        throw EOraError(12545, QStringLiteral("ORA-12545: Connect failed because target host or "
                                              "object does not exist"));
    if (text.contains(QLatin1String("server closed the connection")))
        throw EOraError(12537, QStringLiteral("ORA-12537: TNS:connection closed"));
    // Any text matching none of the checks is kept, trimmed, inside the generic message.
    throw EOraError(
        12560, QStringLiteral("ORA-12560: TNS:protocol adapter error (%1)").arg(text.trimmed()));
}

QString DescriptorValue(const QString& descriptor, const QString& key) {
    // Matches "(KEY = value)" in any case and with any spacing; the value runs to the next ")" and
    // is trimmed, and the first occurrence wins, so "(HOST = db1 )" gives "db1".
    const QRegularExpression re(QStringLiteral("\\(\\s*%1\\s*=\\s*([^)]*)\\)").arg(key),
                                QRegularExpression::CaseInsensitiveOption);
    const auto match = re.match(descriptor);
    return match.hasMatch() ? match.captured(1).trimmed() : QString();
}

// A single pass in which quote holds the open quote character; inside it, text is copied verbatim.
// A doubled quote closes and reopens, so literals stay intact: "select :id, ? from t where s =
// ':x'" becomes "select $1, $2 from t where s = ':x'" with names ID and 2.
QString ToNumbered(const QString& sql, int* count, QStringList* names) {
    QString out;
    int n = 0;
    QChar quote;
    for (qsizetype i = 0; i < sql.size(); ++i) {
        const QChar c = sql[i];
        if (!quote.isNull()) {
            out += c;
            if (c == quote)
                quote = QChar();
            continue;
        }
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            quote = c;
            out += c;
        } else if (c == QLatin1Char('?')) {
            out += QStringLiteral("$%1").arg(++n);
            if (names != nullptr)
                names->append(QString::number(n));
        } else if (c == QLatin1Char(':') && i + 1 < sql.size() &&
                   (sql[i + 1].isLetter() || sql[i + 1] == QLatin1Char('_')) &&
                   (i == 0 || sql[i - 1] != QLatin1Char(':'))) {
            qsizetype j = i + 1;
            while (j < sql.size() && (sql[j].isLetterOrNumber() || sql[j] == QLatin1Char('_')))
                ++j;
            out += QStringLiteral("$%1").arg(++n);
            if (names != nullptr)
                names->append(sql.mid(i + 1, j - i - 1).toUpper());
            // The loop's increment then lands on the first character after the name.
            i = j - 1;
        } else {
            out += c;
        }
    }
    if (count != nullptr)
        *count = n;
    return out;
}

// Doubles use 17 significant digits so their value reaches the server exactly; dates and times go
// in ISO form.
QByteArray ParamText(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? "true" : "false";
    case QMetaType::Double:
    case QMetaType::Float:
        return QByteArray::number(value.toDouble(), 'g', 17);
    case QMetaType::QDateTime:
        return value.toDateTime().toString(Qt::ISODateWithMs).toUtf8();
    case QMetaType::QDate:
        return value.toDate().toString(Qt::ISODate).toUtf8();
    default:
        return value.toString().toUtf8();
    }
}

// Anything unlisted is ftUnknown, and FieldValue keeps the values of such columns as text.
TOraFieldType FieldTypeOf(Oid type) {
    switch (type) {
    case 16:
        return TOraFieldType::ftBoolean;
    case 20:
        return TOraFieldType::ftLargeint;
    case 21:
    case 23:
        return TOraFieldType::ftInteger;
    case 700:
    case 701:
    case 1700:
        return TOraFieldType::ftFloat;
    case 1082:
        return TOraFieldType::ftDate;
    case 1114:
    case 1184:
        return TOraFieldType::ftDateTime;
    case 25:
        return TOraFieldType::ftMemo;
    case 18:
    case 19:
    case 1042:
    case 1043:
        return TOraFieldType::ftString;
    default:
        return TOraFieldType::ftUnknown;
    }
}

// The text is the server's text output: booleans arrive as "t" or "f", and numbers that fail to
// parse become 0.
QVariant FieldValue(TOraFieldType type, const char* text) {
    const QString s = QString::fromUtf8(text);
    switch (type) {
    case TOraFieldType::ftBoolean:
        return QVariant(s == QLatin1String("t"));
    case TOraFieldType::ftInteger:
    case TOraFieldType::ftLargeint:
        return QVariant(s.toLongLong());
    case TOraFieldType::ftFloat:
        return QVariant(s.toDouble());
    case TOraFieldType::ftDate:
        return QVariant(QDate::fromString(s, Qt::ISODate));
    case TOraFieldType::ftDateTime: {
        QDateTime dt = QDateTime::fromString(s, Qt::ISODateWithMs);
        if (!dt.isValid())
            dt = QDateTime::fromString(s.left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        return QVariant(dt);
    }
    default:
        return QVariant(s);
    }
}

// Embedded quotes are doubled, so a"b becomes "a""b".
QString QuoteIdent(const QString& name) {
    QString out = name;
    out.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + out + QLatin1Char('"');
}

std::vector<TOraNameValue> StatementParams(const QStringList& names, const QVariantList& params) {
    std::vector<TOraNameValue> result;
    result.reserve(static_cast<std::size_t>(names.size()));
    for (qsizetype i = 0; i < names.size(); ++i) {
        // A name without a value is recorded as null; values beyond the names are ignored. The
        // text is what ParamText sends.
        const QVariant value = i < params.size() ? params[i] : QVariant();
        result.push_back({names[i],
                          value.isNull() ? QString() : QString::fromUtf8(ParamText(value)),
                          value.isNull()});
    }
    return result;
}

} // namespace OraTranslation
