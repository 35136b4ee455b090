#pragma once

#include "Platform/Runtime/Exception.h"

#include <QString>

#include <utility>
#include <vector>

// A name with a value in the form it is shown, a null value told apart from
// an empty text.
struct TOraNameValue {
    QString Name;
    QString Text;
    bool IsNull = false;
};

// What a failing statement was: its text, its parameters and, when a row was
// current, that row's field values. Copied into the error when it is raised,
// so it outlives the statement and the result set.
struct TOraQueryInfo {
    QString SQL;
    std::vector<TOraNameValue> Params;
    std::vector<TOraNameValue> Fields;
    bool IsEmpty() const { return SQL.isEmpty() && Params.empty() && Fields.empty(); }
};

// Carried by the errors of the database layer that know their statement.
class TOraQueryContext {
public:
    virtual ~TOraQueryContext() = default;
    const TOraQueryInfo& QueryInfo() const { return FQueryInfo; }
    void SetQueryInfo(TOraQueryInfo info) { FQueryInfo = std::move(info); }

protected:
    TOraQueryContext() = default;
    TOraQueryContext(const TOraQueryContext&) = default;
    TOraQueryContext& operator=(const TOraQueryContext&) = default;

private:
    TOraQueryInfo FQueryInfo;
};

// The statement an error names, or none when it names none.
const TOraQueryInfo* QueryInfoOf(const std::exception& error);

// A database error in the form the program expects from its database
// library: an Oracle-style code and message ("ORA-03113: ..."), and the
// statement that raised it when there was one.
class EOraError : public Exception, public TOraQueryContext {
public:
    EOraError(int errorCode, const QString& message) : Exception(message), FErrorCode(errorCode) {}
    EOraError(int errorCode, const QString& message, TOraQueryInfo query)
        : Exception(message), FErrorCode(errorCode) {
        SetQueryInfo(std::move(query));
    }
    int ErrorCode() const { return FErrorCode; }
    TV_EXCEPTION_RAISE(EOraError)

private:
    int FErrorCode;
};
