#pragma once

// libpq, loaded when a register on a server is first opened. Linked, it would be
// loaded with the TLS, Kerberos and LDAP libraries it needs into every start of
// Kinroll, though most registers are files.

#include <QString>

#include <libpq-fe.h>

#include <utility>

namespace kinroll::libpq {

// The functions the server store calls.
struct Api
{
    decltype(&::PQclear) PQclear;
    decltype(&::PQcmdTuples) PQcmdTuples;
    decltype(&::PQconnectdbParams) PQconnectdbParams;
    decltype(&::PQerrorMessage) PQerrorMessage;
    decltype(&::PQexec) PQexec;
    decltype(&::PQexecPrepared) PQexecPrepared;
    decltype(&::PQfinish) PQfinish;
    decltype(&::PQgetResult) PQgetResult;
    decltype(&::PQgetisnull) PQgetisnull;
    decltype(&::PQgetlength) PQgetlength;
    decltype(&::PQgetvalue) PQgetvalue;
    decltype(&::PQntuples) PQntuples;
    decltype(&::PQprepare) PQprepare;
    decltype(&::PQreset) PQreset;
    decltype(&::PQresultErrorField) PQresultErrorField;
    decltype(&::PQresultStatus) PQresultStatus;
    decltype(&::PQsendQuery) PQsendQuery;
    decltype(&::PQsetNoticeProcessor) PQsetNoticeProcessor;
    decltype(&::PQsocket) PQsocket;
    decltype(&::PQstatus) PQstatus;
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
