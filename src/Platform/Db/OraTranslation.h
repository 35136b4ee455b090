#pragma once

// The database layer's translation between the program's Oracle dialect and
// the PostgreSQL server behind it: statements (":NAME" and "?" parameters to
// "$n", values to their text), result columns (type numbers to field types,
// texts to values) and errors (the server's SQLSTATE and the client
// library's connection failures to Oracle codes and messages). Makes no call
// into the client library. For the database layer's own sources.

#include "Platform/Db/OraDriver.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <postgres_ext.h>

#include <vector>

namespace OraTranslation {

// ---- errors

// A connection in use was lost (ORA-03113), or a statement came without one
// (ORA-03114).
[[noreturn]] void RaiseLostConnection(TOraQueryInfo query);
[[noreturn]] void RaiseNotConnected(TOraQueryInfo query);
// A statement failed with the server's primary message and SQLSTATE. An
// application error keeps its own code ("ORA-20101: text"); the others get
// the Oracle code of their class.
[[noreturn]] void RaiseStatementError(const QString& primary, const QString& state,
                                      TOraQueryInfo query);
// A connect failed with the client library's text.
[[noreturn]] void RaiseConnectError(const QString& text);

// ---- statements

// A value of a connect descriptor ("(HOST = db)"), or an empty text.
QString DescriptorValue(const QString& descriptor, const QString& key);
// Turns :NAME and ? parameters outside literals and quoted names into $n;
// their number goes to count, their names (see TOraSession::ParamNames) to
// names.
QString ToNumbered(const QString& sql, int* count, QStringList* names = nullptr);
// A parameter's value as the server takes it.
QByteArray ParamText(const QVariant& value);
// The parameters of a statement with the values given, by position; a
// parameter without a value is null.
std::vector<TOraNameValue> StatementParams(const QStringList& names, const QVariantList& params);
// A name as a quoted identifier.
QString QuoteIdent(const QString& name);

// ---- results

TOraFieldType FieldTypeOf(Oid type);
// A column's text as the value of its field type.
QVariant FieldValue(TOraFieldType type, const char* text);

} // namespace OraTranslation
