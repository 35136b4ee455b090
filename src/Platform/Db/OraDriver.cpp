#include "Platform/Db/OraDriver.h"

#include "Platform/Db/OraClientLibrary.h"
#include "Platform/Db/OraTranslation.h"

#include <QRegularExpression>

#include <map>

using namespace OraTranslation;

// ---- fields and result sets

QString TOraField::AsString() const {
    if (FValue.isNull())
        return QString();
    if (FValue.typeId() == QMetaType::Double)
        return QString::number(FValue.toDouble(), 'g', 15);
    return FValue.toString();
}

int TOraField::AsInteger() const {
    return static_cast<int>(AsLargeInt());
}

qint64 TOraField::AsLargeInt() const {
    if (FValue.isNull())
        return 0;
    bool ok = false;
    const qint64 value = FValue.typeId() == QMetaType::Double
                             ? static_cast<qint64>(FValue.toDouble(&ok))
                             : FValue.toString().trimmed().toLongLong(&ok);
    if (!ok) {
        const double d = FValue.toString().trimmed().toDouble(&ok);
        if (ok)
            return static_cast<qint64>(d);
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(AsString()));
    }
    return value;
}

double TOraField::AsFloat() const {
    if (FValue.isNull())
        return 0;
    bool ok = false;
    const double value = FValue.toString().trimmed().toDouble(&ok);
    if (!ok && FValue.typeId() != QMetaType::Double)
        throw EConvertError(
            QStringLiteral("'%1' is not a valid floating point value").arg(AsString()));
    return ok ? value : FValue.toDouble();
}

bool TOraField::AsBoolean() const {
    if (FValue.isNull())
        return false;
    if (FValue.typeId() == QMetaType::Bool)
        return FValue.toBool();
    const QString text = FValue.toString().trimmed();
    if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return false;
    bool ok = false;
    const double number = text.toDouble(&ok);
    if (!ok)
        throw EConvertError(QStringLiteral("'%1' is not a valid boolean value").arg(text));
    return number != 0;
}

QDateTime TOraField::AsDateTime() const {
    if (FValue.isNull())
        return QDateTime();
    return FValue.toDateTime();
}

TOraDataSet::TOraDataSet(std::vector<TOraField> fields, std::vector<std::vector<QVariant>> rows)
    : FFields(std::move(fields)), FRows(std::move(rows)) {
    Load();
}

void TOraDataSet::SetStatement(QString sql, std::vector<TOraNameValue> params) {
    FSQL = std::move(sql);
    FParams = std::move(params);
}

TOraQueryInfo TOraDataSet::QueryInfo() const {
    TOraQueryInfo info;
    info.SQL = FSQL;
    info.Params = FParams;
    if (FRow < FRows.size()) {
        for (const TOraField& field : FFields)
            info.Fields.push_back({field.FieldName(), field.AsString(), field.IsNull()});
    }
    return info;
}

TOraField& TOraDataSet::Fields(int index) {
    TV_ASSERT(index >= 0 && index < FieldCount());
    return FFields[static_cast<std::size_t>(index)];
}

TOraField* TOraDataSet::FindField(const QString& name) {
    for (TOraField& field : FFields) {
        if (field.FieldName().compare(name, Qt::CaseInsensitive) == 0)
            return &field;
    }
    return nullptr;
}

TOraField& TOraDataSet::FieldByName(const QString& name) {
    TOraField* field = FindField(name);
    if (field == nullptr)
        throw EOraError(904, QStringLiteral("ORA-00904: \"%1\": invalid identifier").arg(name),
                        QueryInfo());
    return *field;
}

void TOraDataSet::First() {
    FRow = 0;
    Load();
}

void TOraDataSet::Next() {
    if (FRow < FRows.size())
        ++FRow;
    Load();
}

void TOraDataSet::Load() {
    for (std::size_t i = 0; i < FFields.size(); ++i)
        FFields[i].SetValue(FRow < FRows.size() ? FRows[FRow][i] : QVariant());
}

// ---- the session

struct TOraSession::TImpl {
    struct TProcTarget {
        QString Name;
        bool Procedure = false;
    };
    std::shared_ptr<const TLibPq> Api;
    PGconn* Conn = nullptr;
    std::map<QString, TProcTarget> Procs;

    void Close() {
        if (Conn != nullptr)
            Api->PQfinish(Conn);
        Conn = nullptr;
        Api.reset();
        Procs.clear();
    }
};

TOraSession::TOraSession() : FImpl(std::make_unique<TImpl>()) {}

TOraSession::~TOraSession() {
    FImpl->Close();
}

void TOraSession::Connect() {
    Disconnect();
    const QString host = DescriptorValue(FServer, QStringLiteral("HOST"));
    const QString port = DescriptorValue(FServer, QStringLiteral("PORT"));
    QString service = DescriptorValue(FServer, QStringLiteral("SERVICE_NAME"));
    if (service.isEmpty())
        service = DescriptorValue(FServer, QStringLiteral("SID"));
    if (host.isEmpty() || service.isEmpty())
        throw EOraError(12154, QStringLiteral("ORA-12154: TNS:could not resolve the connect "
                                              "identifier specified"));
    std::shared_ptr<const TLibPq> api = AcquireOraClientLibrary(FClientHome);
    // Database, user and service names are not case-sensitive; the
    // database keeps them in lower case.
    const QByteArray hostText = host.toLower().toUtf8();
    const QByteArray portText = port.isEmpty() ? QByteArray("1521") : port.toUtf8();
    const QByteArray dbText = service.toLower().toUtf8();
    const QByteArray userText = FUsername.toLower().toUtf8();
    const QByteArray passwordText = FPassword.toUtf8();
    const QByteArray timeoutText = QByteArray::number(FConnectTimeout);
    const char* keys[] = {"host",
                          "port",
                          "dbname",
                          "user",
                          "password",
                          "connect_timeout",
                          "client_encoding",
                          "application_name",
                          nullptr};
    const char* values[] = {hostText.constData(),
                            portText.constData(),
                            dbText.constData(),
                            userText.constData(),
                            passwordText.constData(),
                            timeoutText.constData(),
                            "UTF8",
                            "Tarvolin",
                            nullptr};
    // Finished on a failure; the session takes it (and the library) once it works.
    const auto finish = [&api](PGconn* conn) { api->PQfinish(conn); };
    std::unique_ptr<PGconn, decltype(finish)> conn(api->PQconnectdbParams(keys, values, 0), finish);
    if (!conn || api->PQstatus(conn.get()) != CONNECTION_OK)
        RaiseConnectError(conn ? QString::fromUtf8(api->PQerrorMessage(conn.get())) : QString());
    FImpl->Conn = conn.release();
    FImpl->Api = std::move(api);
}

void TOraSession::Disconnect() {
    FImpl->Close();
}

bool TOraSession::Connected() const {
    return FImpl->Conn != nullptr && FImpl->Api->PQstatus(FImpl->Conn) == CONNECTION_OK;
}

bool TOraSession::InTransaction() const {
    if (!Connected())
        return false;
    const auto status = FImpl->Api->PQtransactionStatus(FImpl->Conn);
    return status == PQTRANS_INTRANS || status == PQTRANS_INERROR || status == PQTRANS_ACTIVE;
}

namespace {
// One result of the connection, cleared on every path.
struct TResult {
    const TLibPq* Api;
    PGresult* Result;
    ~TResult() {
        if (Result != nullptr)
            Api->PQclear(Result);
    }
};
} // namespace

static std::unique_ptr<TOraDataSet> RunStatement(TOraSession& session, const TLibPq& api,
                                                 PGconn* conn, const QString& sql,
                                                 const QVariantList& params,
                                                 const std::function<void()>& lost) {
    int count = 0;
    QStringList names;
    const QByteArray text = ToNumbered(sql, &count, &names).toUtf8();
    TV_ASSERT(params.size() <= count);
    auto statement = [&] {
        TOraQueryInfo info;
        info.SQL = sql;
        info.Params = StatementParams(names, params);
        return info;
    };
    Q_UNUSED(session);
    std::vector<QByteArray> storage;
    std::vector<const char*> values;
    storage.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        if (i < params.size() && !params[i].isNull()) {
            storage.push_back(ParamText(params[i]));
            values.push_back(storage.back().constData());
        } else {
            values.push_back(nullptr);
        }
    }
    TResult result{&api,
                   api.PQexecParams(conn, text.constData(), count, nullptr,
                                    values.empty() ? nullptr : values.data(), nullptr, nullptr, 0)};
    const auto status =
        result.Result != nullptr ? api.PQresultStatus(result.Result) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_EMPTY_QUERY)
        return nullptr;
    if (status != PGRES_TUPLES_OK) {
        if (api.PQstatus(conn) != CONNECTION_OK) {
            lost();
            RaiseLostConnection(statement());
        }
        RaiseStatementError(
            QString::fromUtf8(api.PQresultErrorField(result.Result, PG_DIAG_MESSAGE_PRIMARY)),
            QString::fromUtf8(api.PQresultErrorField(result.Result, PG_DIAG_SQLSTATE)),
            statement());
    }
    const int columns = api.PQnfields(result.Result);
    const int rows = api.PQntuples(result.Result);
    std::vector<TOraField> fields;
    fields.reserve(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c)
        fields.emplace_back(QString::fromUtf8(api.PQfname(result.Result, c)).toUpper(),
                            FieldTypeOf(api.PQftype(result.Result, c)));
    std::vector<std::vector<QVariant>> data(static_cast<std::size_t>(rows));
    for (int r = 0; r < rows; ++r) {
        auto& row = data[static_cast<std::size_t>(r)];
        row.reserve(static_cast<std::size_t>(columns));
        for (int c = 0; c < columns; ++c) {
            if (api.PQgetisnull(result.Result, r, c))
                row.emplace_back();
            else
                row.push_back(FieldValue(fields[static_cast<std::size_t>(c)].DataType(),
                                         api.PQgetvalue(result.Result, r, c)));
        }
    }
    auto dataSet = std::make_unique<TOraDataSet>(std::move(fields), std::move(data));
    dataSet->SetStatement(sql, StatementParams(names, params));
    return dataSet;
}

std::unique_ptr<TOraDataSet> TOraSession::OpenQuery(const QString& sql,
                                                    const QVariantList& params) {
    if (FImpl->Conn == nullptr) {
        QStringList names;
        ToNumbered(sql, nullptr, &names);
        RaiseNotConnected({sql, StatementParams(names, params), {}});
    }
    auto lost = [this] {
        FImpl->Close();
        if (OnAfterDisconnect)
            OnAfterDisconnect();
    };
    auto api = FImpl->Api; // kept while the call runs, even when the connection is lost
    auto result = RunStatement(*this, *api, FImpl->Conn, sql, params, lost);
    if (!result) {
        result = std::make_unique<TOraDataSet>(std::vector<TOraField>{},
                                               std::vector<std::vector<QVariant>>{});
        QStringList names;
        ToNumbered(sql, nullptr, &names);
        result->SetStatement(sql, StatementParams(names, params));
    }
    return result;
}

QStringList TOraSession::ParamNames(const QString& sql) {
    QStringList names;
    ToNumbered(sql, nullptr, &names);
    return names;
}

int TOraSession::ParamCount(const QString& sql) {
    int count = 0;
    ToNumbered(sql, &count);
    return count;
}

void TOraSession::ExecSQL(const QString& sql, const QVariantList& params) {
    // An anonymous block calls the procedures it names, one after the other.
    static const QRegularExpression block(QStringLiteral("^\\s*begin\\s+(.*)\\bend\\s*;?\\s*$"),
                                          QRegularExpression::CaseInsensitiveOption |
                                              QRegularExpression::DotMatchesEverythingOption);
    const auto match = block.match(sql);
    if (!match.hasMatch()) {
        OpenQuery(sql, params);
        return;
    }
    const QStringList statements = match.captured(1).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (QString statement : statements) {
        statement = statement.trimmed();
        if (statement.isEmpty())
            continue;
        if (statement.compare(QLatin1String("dbms_transaction.read_only"), Qt::CaseInsensitive) ==
            0) {
            OpenQuery(QStringLiteral("SET TRANSACTION READ ONLY"));
            continue;
        }
        if (!statement.contains(QLatin1Char('(')))
            statement += QStringLiteral("()");
        OpenQuery(QStringLiteral("CALL ") + statement, params);
    }
}

void TOraSession::StartTransaction() {
    ExecSQL(QStringLiteral("BEGIN"));
}

void TOraSession::Commit() {
    ExecSQL(QStringLiteral("COMMIT"));
}

void TOraSession::Rollback() {
    ExecSQL(QStringLiteral("ROLLBACK"));
}

std::vector<TOraParam> TOraSession::DescribeProc(const QString& procName) {
    const QString name = procName.trimmed();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString schema = dot >= 0 ? name.left(dot) : QString();
    const QString object = dot >= 0 ? name.mid(dot + 1) : name;
    auto found = OpenQuery(
        QStringLiteral(
            "SELECT p.oid::bigint, p.prokind::text, format_type(p.prorettype, NULL) "
            "FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace "
            "WHERE lower(p.proname) = lower(?::text) AND (lower(n.nspname) = lower(?::text) OR "
            "(?::text = '' AND pg_function_is_visible(p.oid))) ORDER BY p.oid LIMIT 1"),
        {object, schema, schema});
    if (found->IsEmpty())
        throw EOraError(
            6550,
            QStringLiteral("ORA-06550: identifier '%1' must be declared").arg(procName.toUpper()));
    const qint64 oid = found->Fields(0).AsLargeInt();
    const QString kind = found->Fields(1).AsString();
    const QString returns = found->Fields(2).AsString();
    auto args =
        OpenQuery(QStringLiteral(
                      "SELECT coalesce(p.proargnames[a.ord], ''), "
                      "coalesce(p.proargmodes[a.ord]::text, 'i'), format_type(a.typ, NULL) "
                      "FROM pg_proc p, unnest(coalesce(p.proallargtypes, p.proargtypes::oid[])) "
                      "WITH ORDINALITY AS a(typ, ord) WHERE p.oid = ?::bigint::oid ORDER BY a.ord"),
                  {oid});
    std::vector<TOraParam> params;
    bool hasOut = false;
    for (; !args->Eof(); args->Next()) {
        TOraParam param;
        param.Name = args->Fields(0).AsString().toUpper();
        const QString mode = args->Fields(1).AsString();
        param.DataType = args->Fields(2).AsString();
        if (mode == QLatin1String("o") || mode == QLatin1String("t"))
            param.Direction = TParamDirection::pdOutput;
        else if (mode == QLatin1String("b"))
            param.Direction = TParamDirection::pdInputOutput;
        else
            param.Direction = TParamDirection::pdInput;
        hasOut = hasOut || param.Direction != TParamDirection::pdInput;
        params.push_back(param);
    }
    if (kind == QLatin1String("f") && !hasOut && returns != QLatin1String("void")) {
        TOraParam result;
        result.Name = QStringLiteral("RESULT");
        result.Direction = TParamDirection::pdResult;
        result.DataType = returns;
        params.push_back(result);
    }
    // The qualified name the call uses.
    auto qualified =
        OpenQuery(QStringLiteral("SELECT n.nspname::text, p.proname::text FROM pg_proc p "
                                 "JOIN pg_namespace n ON n.oid = p.pronamespace "
                                 "WHERE p.oid = ?::bigint::oid"),
                  {oid});
    TImpl::TProcTarget target;
    target.Name = QuoteIdent(qualified->Fields(0).AsString()) + QLatin1Char('.') +
                  QuoteIdent(qualified->Fields(1).AsString());
    target.Procedure = kind == QLatin1String("p");
    FImpl->Procs[name.toUpper()] = target;
    return params;
}

void TOraSession::ExecProc(const QString& procName, std::vector<TOraParam>& params) {
    auto found = FImpl->Procs.find(procName.trimmed().toUpper());
    if (found == FImpl->Procs.end()) {
        DescribeProc(procName);
        found = FImpl->Procs.find(procName.trimmed().toUpper());
    }
    const QString target = found->second.Name;
    const bool procedure = found->second.Procedure;
    QStringList args;
    QVariantList values;
    for (std::size_t i = 0; i < params.size(); ++i) {
        const TOraParam& p = params[i];
        if (p.Direction == TParamDirection::pdResult)
            continue;
        if (p.Direction == TParamDirection::pdOutput) {
            if (procedure)
                args << QStringLiteral("NULL::%1").arg(p.DataType);
            continue;
        }
        args << QStringLiteral("?::%1").arg(p.DataType);
        values << p.Value;
    }
    const QString sql =
        procedure
            ? QStringLiteral("CALL %1(%2)").arg(target, args.join(QLatin1String(", ")))
            : QStringLiteral("SELECT * FROM %1(%2)").arg(target, args.join(QLatin1String(", ")));
    std::unique_ptr<TOraDataSet> result;
    try {
        result = OpenQuery(sql, values);
    } catch (EOraError& e) {
        // The call's parameters by the names the database gives them.
        TOraQueryInfo info = e.QueryInfo();
        std::size_t position = 0;
        for (const TOraParam& p : params) {
            if (p.Direction == TParamDirection::pdResult ||
                p.Direction == TParamDirection::pdOutput)
                continue;
            if (position < info.Params.size() && !p.Name.isEmpty())
                info.Params[position].Name = p.Name;
            ++position;
        }
        e.SetQueryInfo(std::move(info));
        throw;
    }
    if (result->IsEmpty())
        return;
    int column = 0;
    for (std::size_t i = 0; i < params.size() && column < result->FieldCount(); ++i) {
        TOraParam& p = params[i];
        if (p.Direction == TParamDirection::pdInput)
            continue;
        p.Value = result->Fields(column++).Value();
    }
}
