#pragma once

// libpq, loaded when a register on a server is first opened. Linked, it would be
// loaded with the TLS, Kerberos and LDAP libraries it needs into every start of
// Kinroll, though most registers are files.

#include <QString>

#include <libpq-fe.h>

#include <utility>

namespace kinroll::libpq {

// The functions the server store calls, named once: the list makes the loader's
// slots, its lookups and the store's calls alike.
#define KINROLL_LIBPQ_FUNCTIONS(X)                                                                           \
    X(PQclear)                                                                                               \
    X(PQcmdTuples)                                                                                           \
    X(PQconnectPoll)                                                                                         \
    X(PQconnectStartParams)                                                                                  \
    X(PQconsumeInput)                                                                                        \
    X(PQerrorMessage)                                                                                        \
    X(PQfinish)                                                                                              \
    X(PQflush)                                                                                               \
    X(PQgetResult)                                                                                           \
    X(PQgetisnull)                                                                                           \
    X(PQgetlength)                                                                                           \
    X(PQgetvalue)                                                                                            \
    X(PQisBusy)                                                                                              \
    X(PQntuples)                                                                                             \
    X(PQresultErrorField)                                                                                    \
    X(PQresultStatus)                                                                                        \
    X(PQsendPrepare)                                                                                         \
    X(PQsendQuery)                                                                                           \
    X(PQsendQueryPrepared)                                                                                   \
    X(PQsetNoticeProcessor)                                                                                  \
    X(PQsetnonblocking)                                                                                      \
    X(PQsocket)                                                                                              \
    X(PQstatus)

struct Api
{
#define KINROLL_LIBPQ_SLOT(name) decltype(&::name) name;
    KINROLL_LIBPQ_FUNCTIONS(KINROLL_LIBPQ_SLOT)
#undef KINROLL_LIBPQ_SLOT
};

// Loads libpq the first time; false, with the reason, when it cannot be loaded.
bool load(QString *error);
// Only after load() gave true.
const Api &api();

// Calls one of the loaded functions. Declared as objects under libpq's own names, they
// are what the store's calls find: an object's name takes no part in argument-dependent
// lookup, so the header's functions (never linked) are not considered.
template <auto Function> struct Call
{
    template <typename... Args> decltype(auto) operator()(Args &&...args) const
    {
        return (api().*Function)(std::forward<Args>(args)...);
    }
};

} // namespace kinroll::libpq
