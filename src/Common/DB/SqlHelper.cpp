/*
 * Prepares SQL text and runs it through the Oracle session held in FOraSession. Each query and
 * call first passes CheckConnection, then sends text normalised by PrepareSQL. PrepareSQL may load
 * the text from a resource, upper-cases it outside string literals, replaces schema and view
 * placeholders, and collapses blanks. The single-value readers share QuerySingle, which reads the
 * first field of the first row. Transactions are guarded so that one cannot be started twice, or
 * ended when none is open. Static helpers build an Oracle connection string and adjust the process
 * environment for the Oracle client.
 */
#include "Common/DB/SqlHelper.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <cmath>
#include <cstdlib>

TSqlHelper::ENoConnection::ENoConnection()
    : ECustom(QStringLiteral("Nincsen adatbázis kapcsolat megadva."),
              QStringLiteral("Nincsen adatbázis kapcsolat megadva, ezért nem lehet SQL parancsokat "
                             "kiadni.")) {}

TSqlHelper::ENotConnected::ENotConnected()
    : ECustom(QStringLiteral("Nincsen az adatbázishoz kapcsolódva."),
              QStringLiteral("Nincsen az adatbázishoz kapcsolódva, ezért nem lehet SQL parancsot "
                             "kiadni.")) {}

// A missing session and a disconnected one raise different exceptions, so callers can tell the two
// apart.
void TSqlHelper::CheckConnection() const {
    if (FOraSession == nullptr)
        throw ENoConnection();
    if (!FOraSession->Connected())
        throw ENotConnected();
}

namespace {
// Upper case of the letters a to z only.
QString AsciiUpper(const QString& text) {
    QString out = text;
    for (QChar& c : out) {
        // Only a to z change, so accented letters keep their case.
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 'a' + 'A');
    }
    return out;
}

// Upper case of every letter, one character for one (so "ß" stays "ß").
QString FullUpper(const QString& text) {
    QString out = text;
    for (QChar& c : out)
        c = c.toUpper();
    return out;
}
} // namespace

QString TSqlHelper::LoadResSql(const QString& sql) {
    static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9_]+$"));
    // Text made only of letters, digits and "_" is taken as a resource name; anything else is SQL
    // itself.
    if (!name.match(sql).hasMatch())
        return sql;
    QFile resource(QStringLiteral(":/sql/") + sql);
    // A name without a resource is returned unchanged and is then run as SQL text.
    if (!resource.exists() || !resource.open(QIODevice::ReadOnly))
        return sql;
    return AsciiUpper(QString::fromLatin1(resource.readAll()));
}

QString TSqlHelper::PrepareSQL(const QString& sql, const TSqlNames& names) {
    const QString loaded = LoadResSql(sql);
    // 1. Upper case outside the string literals.
    const QStringList pieces = loaded.split(QLatin1Char('\''));
    QString text;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        if (i > 0)
            text += QLatin1Char('\'');
        // Even pieces lie outside quotes: "select 'a' from x" gives ["select ", "a", " from x"],
        // and only the first and last are upper-cased. A doubled quote yields an empty even piece,
        // so the parity holds.
        text += i % 2 == 0 ? FullUpper(pieces[i]) : pieces[i];
    }
    // 2. Placeholders: ßXX.name# becomes the schema and the chosen view.
    // One pass over the text, so long texts with many placeholders stay cheap.
    QString out;
    qsizetype from = 0;
    for (;;) {
        const qsizetype open = text.indexOf(QChar(0x00DF), from);
        if (open < 0)
            break;
        const qsizetype close = text.indexOf(QLatin1Char('#'), open + 1);
        // An unclosed marker ends the scan, and the rest of the text is copied unchanged.
        if (close < 0)
            break;
        out += QStringView(text).mid(from, open - from);
        out += names.Schema + QLatin1Char('.');
        QString name = text.mid(open + 1, close - open - 1);
        from = close + 1;
        const qsizetype dot = name.indexOf(QLatin1Char('.'));
        // The part before the dot is dropped, and the session's Schema is used in its place.
        if (dot >= 0)
            name = name.mid(dot + 1);
        name = name.trimmed();
        qsizetype index = -1;
        for (qsizetype i = 0; i < names.ViewBaseNames.size(); ++i) {
            if (names.ViewBaseNames[i].compare(name, Qt::CaseInsensitive) == 0) {
                index = i;
                break;
            }
        }
        // With Schema "S", ViewBaseNames ["ORDERS"] and ViewFullNames ["ORDERS_V"], the
        // placeholder "ßAB.orders#" becomes "S.ORDERS_V"; an unmatched name is kept as written.
        out += index >= 0 && index < names.ViewFullNames.size() ? names.ViewFullNames[index] : name;
    }
    out += QStringView(text).mid(from);
    // 3. Blanks: trimmed, line breaks and tabs made blanks, runs collapsed.
    const QString trimmed = out.trimmed();
    out.clear();
    out.reserve(trimmed.size());
    for (QChar c : trimmed) {
        if (c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            c = QLatin1Char(' ');
        // A blank is added only when the output does not already end in one, so "a \r\n\tb"
        // becomes "a b".
        if (c == QLatin1Char(' ') && out.endsWith(QLatin1Char(' ')))
            continue;
        out += c;
    }
    return out;
}

std::unique_ptr<TOraDataSet> TSqlHelper::QueryData(const QString& sql, const QVariantList& params) {
    CheckConnection();
    const QString prepared = PrepareSQL(sql);
    // The prepared text must have at least as many placeholders as values are passed.
    TV_ASSERT(TOraSession::ParamCount(prepared) >= params.size());
    return FOraSession->OpenQuery(prepared, params);
}

template <class T, class Reader>
T TSqlHelper::QuerySingle(const QString& sql, const QVariantList& params, Reader reader) {
    auto data = QueryData(sql, params);
    TV_ASSERT(data->FieldCount() > 0);
    // An empty result raises ESql carrying the query's details, rather than returning a default.
    if (data->IsEmpty()) {
        ESql error(QStringLiteral("A lekérdezésnek nincsen eredménye."),
                   QStringLiteral("A lekérdezésnek egyetlen sor eredménye sem volt."));
        error.SetQueryInfo(data->QueryInfo());
        throw error;
    }
    return reader(data->Fields(0));
}

int TSqlHelper::QueryInt(const QString& sql, const QVariantList& params) {
    return QuerySingle<int>(sql, params, [](const TOraField& f) { return f.AsInteger(); });
}

long double TSqlHelper::QueryExt(const QString& sql) {
    return QuerySingle<long double>(
        sql, {}, [](const TOraField& f) { return static_cast<long double>(f.AsFloat()); });
}

double TSqlHelper::QueryNum(const QString& sql) {
    return QuerySingle<double>(sql, {}, [](const TOraField& f) { return f.AsFloat(); });
}

QString TSqlHelper::QueryStr(const QString& sql) {
    return QuerySingle<QString>(sql, {}, [](const TOraField& f) { return f.AsString(); });
}

bool TSqlHelper::QueryBool(const QString& sql) {
    return QuerySingle<bool>(sql, {}, [](const TOraField& f) {
        switch (f.DataType()) {
        case TOraFieldType::ftString:
        case TOraFieldType::ftMemo:
            // A string field is converted by the field itself.
            return f.AsBoolean(); // "True", "False" or a number
        case TOraFieldType::ftInteger:
        case TOraFieldType::ftLargeint:
            // Only exactly 1 counts as true; 2 and -1 are false.
            return f.AsLargeInt() == 1;
        case TOraFieldType::ftFloat:
            // Rounded first: 0.6 counts as true, and 1.5 rounds to 2 and counts as false.
            return std::llround(f.AsFloat()) == 1;
        default:
            return f.AsBoolean();
        }
    });
}

QStringList TSqlHelper::QueryStrings(const QString& sql, const QVariantList& params) {
    auto data = QueryData(sql, params);
    TV_ASSERT(data->FieldCount() > 0);
    QStringList list;
    // Collects the first column of every row; an empty result gives an empty list.
    for (; !data->Eof(); data->Next())
        list << data->Fields(0).AsString();
    return list;
}

QVariant TSqlHelper::ExecFunc(const QString& procName, const QVariantList& params) {
    CheckConnection();
    std::vector<TOraParam> described = FOraSession->DescribeProc(procName);
    // The values fill the described parameters in order; any parameters beyond them keep their
    // described values.
    TV_ASSERT(described.size() >= static_cast<std::size_t>(params.size()));
    for (qsizetype i = 0; i < params.size(); ++i)
        described[static_cast<std::size_t>(i)].Value = params[i];
    FOraSession->ExecProc(procName, described);
    for (const TOraParam& p : described) {
        // The first output or result parameter in the described order is returned; with none, the
        // result is a null QVariant.
        if (p.Direction == TParamDirection::pdOutput || p.Direction == TParamDirection::pdResult)
            return p.Value;
    }
    return QVariant();
}

void TSqlHelper::ExecProc(const QString& procName, const QVariantList& params) {
    ExecFunc(procName, params);
}

void TSqlHelper::StartTransaction() {
    CheckConnection();
    // A transaction already open is refused, so a nested start cannot silently join it.
    if (FOraSession->InTransaction())
        RaiseSqlError(QStringLiteral("Van megkezdett tranzakció."),
                      QStringLiteral("Van már egy megkezdett adatbázis tranzakció, új indítása "
                                     "előtt le kell zárni a jelenlegit."));
    FOraSession->StartTransaction();
}

void TSqlHelper::StartReadOnlyTransaction() {
    StartTransaction();
    // Oracle's read-only mode must be the first statement of a transaction, so it runs right after
    // the start.
    FOraSession->ExecSQL(QStringLiteral("begin dbms_transaction.read_only; end;"));
}

namespace {
[[noreturn]] void RaiseNoTransaction() {
    TSqlHelper::RaiseSqlError(QStringLiteral("Nincsen megkezdett tranzakció."),
                              QStringLiteral("Nincsen megkezdett adatbázis tranzakció indítva amit "
                                             "le lehetne zárni."));
}
} // namespace

void TSqlHelper::Commit() {
    CheckConnection();
    // Ending a transaction that was never started raises an error instead of doing nothing.
    if (!FOraSession->InTransaction())
        RaiseNoTransaction();
    FOraSession->Commit();
}

void TSqlHelper::Rollback() {
    CheckConnection();
    if (!FOraSession->InTransaction())
        RaiseNoTransaction();
    FOraSession->Rollback();
}

void TSqlHelper::RaiseSqlError(const QString& caption, const QString& message) {
    throw ESql(caption, message);
}

QString TSqlHelper::GetOraConnStr(const QString& host, const QString& port, const QString& service,
                                  const QString& sid) {
    QString text = QStringLiteral("(DESCRIPTION=(ADDRESS=(PROTOCOL=TCP)(HOST=%1)(PORT=%2))"
                                  "(CONNECT_DATA=")
                       .arg(host, port);
    // Either part may be empty; when both are given, both are written. Host "db", port "1521" and
    // service "orcl" give "...(HOST=DB)(PORT=1521))(CONNECT_DATA=(SERVICE_NAME=ORCL)))".
    if (!service.isEmpty())
        text += QStringLiteral("(SERVICE_NAME=%1)").arg(service);
    if (!sid.isEmpty())
        text += QStringLiteral("(SID=%1)").arg(sid);
    text += QStringLiteral("))");
    // The whole string is upper-cased, host and service names included.
    return AsciiUpper(text);
}

void TSqlHelper::SetupOracleEnvironments() {
    // Overwrites any NLS_LANG already set, so the client's language and character set do not
    // depend on the user's environment.
    if (::setenv("NLS_LANG", "HUNGARIAN_HUNGARY.EE8MSWIN1250", 1) != 0)
        RaiseLastOSError();
    // ORACLE_HOME is removed only when it is set.
    if (qEnvironmentVariableIsSet("ORACLE_HOME") && ::unsetenv("ORACLE_HOME") != 0)
        RaiseLastOSError();
}

void TSqlHelper::SetupOraclePath(const QString& path) {
    const QChar separator = QDir::listSeparator();
    const QStringList entries = qEnvironmentVariable("PATH").split(separator, Qt::SkipEmptyParts);
    QStringList kept;
    for (const QString& entry : entries) {
        // Every entry that mentions "oracle" in any case is dropped, so another Oracle client is
        // not found first.
        if (!entry.contains(QLatin1String("oracle"), Qt::CaseInsensitive))
            kept << entry;
    }
    // For example, PATH "/usr/bin:/opt/oracle/bin" with path "/opt/ic" becomes "/opt/ic:/usr/bin".
    // A path already present keeps its place and is not added again.
    if (!kept.contains(path, Qt::CaseInsensitive))
        kept.prepend(path);
    if (::setenv("PATH", QFile::encodeName(kept.join(separator)).constData(), 1) != 0)
        RaiseLastOSError();
}
