#pragma once

// The database client library (libpq), opened on first use (Platform/Runtime/
// LibraryTable.h) from the client folder of the first session that connects,
// or from the system when that folder has none; closed again once no session
// uses it (ReleaseOraClientLibrary). For the database layer's own sources.

#include "Platform/Runtime/LibraryTable.h"

#include <QString>

#include <libpq-fe.h>

#include <memory>

// Every libpq function we call.
#define TV_LIBPQ_FUNCTIONS(X)                                                                      \
    X(PQconnectdbParams)                                                                           \
    X(PQstatus)                                                                                    \
    X(PQerrorMessage)                                                                              \
    X(PQfinish)                                                                                    \
    X(PQexecParams)                                                                                \
    X(PQresultStatus)                                                                              \
    X(PQresultErrorField)                                                                          \
    X(PQresultErrorMessage)                                                                        \
    X(PQntuples)                                                                                   \
    X(PQnfields)                                                                                   \
    X(PQfname)                                                                                     \
    X(PQftype)                                                                                     \
    X(PQgetvalue)                                                                                  \
    X(PQgetisnull)                                                                                 \
    X(PQclear)                                                                                     \
    X(PQtransactionStatus)

// A failed open is tried again by the next connect (the client folder may
// differ, or the library may have been installed meanwhile).
struct TLibPqSpec : TLibraryPolicy<TFailedOpen::Retry, TUnload::WhenUnused> {
    TV_LIBRARY_FUNCTIONS(TV_LIBPQ_FUNCTIONS)
    // The system's library; a session's client folder names others first.
    static constexpr const char* FileName = "libpq.so.5";
    // Raises EOraError 12560, as the client's protocol adapter would.
    [[noreturn]] static void Raise(const TLibraryFailure& failure);
};

using TLibPq = TLibraryTable<TLibPqSpec>;

// The process's client library for a session: the one open, or one opened
// now from the session's client folder (empty: the system's).
std::shared_ptr<const TLibPq> AcquireOraClientLibrary(const QString& clientHome);
