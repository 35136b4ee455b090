#pragma once

// The database access layer: sessions with transactions, queries with
// positional parameters, typed result sets and stored-procedure calls whose
// parameters the driver describes. Errors are EOraError with Oracle-style
// codes and messages. This implementation speaks PostgreSQL through the
// client library (libpq), which is loaded at run time, once for the process,
// from the database client folder of the first session that connects
// (TOraSession::SetClientHome), or from the system when that folder has none.
// The session and its result sets are in OraDriver.cpp, the library in
// OraClientLibrary.h, the translation of statements, values and errors
// between the Oracle dialect and the server's in OraTranslation.h.

#include "Platform/Db/OraError.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

// Unloads the client library when no session uses it any more.
void ReleaseOraClientLibrary();
// Whether the client library is loaded, and the file it was loaded from.
bool OraClientLibraryLoaded();
QString OraClientLibraryFile();

enum class TOraFieldType {
    ftUnknown,
    ftString,
    ftMemo,
    ftInteger,
    ftLargeint,
    ftFloat,
    ftBoolean,
    ftDate,
    ftDateTime
};

class TOraField {
public:
    TOraField(QString name, TOraFieldType type) : FName(std::move(name)), FDataType(type) {}
    const QString& FieldName() const { return FName; }
    TOraFieldType DataType() const { return FDataType; }
    bool IsNull() const { return FValue.isNull(); }
    QString AsString() const;
    int AsInteger() const;
    qint64 AsLargeInt() const;
    double AsFloat() const;
    bool AsBoolean() const;
    QDateTime AsDateTime() const;
    const QVariant& Value() const { return FValue; }
    void SetValue(const QVariant& value) { FValue = value; }

private:
    QString FName;
    TOraFieldType FDataType;
    QVariant FValue;
};

// An opened result set: every row is fetched at open; the cursor starts on
// the first row.
class TOraDataSet {
public:
    TOraDataSet(std::vector<TOraField> fields, std::vector<std::vector<QVariant>> rows);
    // The statement that opened the set: its text and its parameters.
    const QString& SQL() const { return FSQL; }
    const std::vector<TOraNameValue>& Params() const { return FParams; }
    void SetStatement(QString sql, std::vector<TOraNameValue> params);
    // The statement with the field values of the current row (none past the
    // last row), copied.
    TOraQueryInfo QueryInfo() const;
    int FieldCount() const { return static_cast<int>(FFields.size()); }
    TOraField& Fields(int index);
    // Field names are in upper case; looked up without regard to case.
    TOraField* FindField(const QString& name);
    TOraField& FieldByName(const QString& name);
    int RecordCount() const { return static_cast<int>(FRows.size()); }
    bool IsEmpty() const { return FRows.empty(); }
    bool Eof() const { return FRow >= FRows.size(); }
    void First();
    void Next();

private:
    void Load();
    QString FSQL;
    std::vector<TOraNameValue> FParams;
    std::vector<TOraField> FFields;
    std::vector<std::vector<QVariant>> FRows;
    std::size_t FRow = 0;
};

enum class TParamDirection { pdInput, pdOutput, pdInputOutput, pdResult };

struct TOraParam {
    QString Name;
    TParamDirection Direction = TParamDirection::pdInput;
    QString DataType; // the database's type name ("integer", "text")
    QVariant Value;
};

class TOraSession {
public:
    TOraSession();
    ~TOraSession();
    TOraSession(const TOraSession&) = delete;
    TOraSession& operator=(const TOraSession&) = delete;

    void SetUsername(const QString& user) { FUsername = user; }
    void SetPassword(const QString& password) { FPassword = password; }
    // The connect descriptor: HOST, PORT and SERVICE_NAME (or SID) are read.
    void SetServer(const QString& descriptor) { FServer = descriptor; }
    const QString& Username() const { return FUsername; }
    const QString& Server() const { return FServer; }
    // Seconds allowed for the connect.
    void SetConnectTimeout(int seconds) { FConnectTimeout = seconds; }
    // The database client folder the library is loaded from when no session
    // has loaded it yet (empty: the system's).
    void SetClientHome(const QString& folder) { FClientHome = folder; }
    const QString& ClientHome() const { return FClientHome; }

    // Runs when a connection in use is lost (not after Disconnect); on the
    // thread that noticed it.
    std::function<void()> OnAfterDisconnect;

    void Connect();
    void Disconnect();
    bool Connected() const;
    bool InTransaction() const;
    void StartTransaction();
    void Commit();
    void Rollback();

    // Runs a statement; parameters are written :NAME (or ?) and take the
    // values by position. Anonymous blocks ("begin ...; end;") call the
    // procedures they name.
    void ExecSQL(const QString& sql, const QVariantList& params = {});
    // Runs a query and answers its opened result set.
    std::unique_ptr<TOraDataSet> OpenQuery(const QString& sql, const QVariantList& params = {});
    // Number of parameters of a statement text.
    static int ParamCount(const QString& sql);
    // Names of the parameters of a statement text, in order: a :NAME
    // parameter in upper case without its colon, a ? parameter its position
    // counted from 1.
    static QStringList ParamNames(const QString& sql);

    // Stored procedures: the parameter list as the database describes it (for
    // a function with a value, the last one, "RESULT", has pdResult), and the
    // call with those parameters; output values are written back.
    std::vector<TOraParam> DescribeProc(const QString& procName);
    void ExecProc(const QString& procName, std::vector<TOraParam>& params);

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
    QString FUsername;
    QString FPassword;
    QString FServer;
    QString FClientHome;
    int FConnectTimeout = 30;
};
