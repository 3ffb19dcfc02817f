#pragma once

// One connection to the server as the store uses it: libpq's calls, parameters and
// results, the statements prepared once a connection, a write transaction, and the
// bookkeeping of a commit nobody answered, which outlives the connection.

#include "data/address_record.h"
#include "data/postgres/libpq_loader.h"
#include "data/postgres/postgres_address_store.h"
#include "data/postgres/postgres_statements.h"
#include "data/store/address_store.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kinroll::pg {

// libpq's functions as loaded on the first opening (data/postgres/libpq_loader.h).
#define KINROLL_LIBPQ_CALL(name) inline constexpr libpq::Call<&libpq::Api::name> name{};
KINROLL_LIBPQ_FUNCTIONS(KINROLL_LIBPQ_CALL)
#undef KINROLL_LIBPQ_CALL

struct ResultDeleter
{
    void operator()(PGresult *r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

struct ConnectionDeleter
{
    void operator()(PGconn *c) const { PQfinish(c); }
};
using Conn = std::unique_ptr<PGconn, ConnectionDeleter>;

// libpq's messages as one line, no final stop, as the form puts its own after it.
QString trimmedMessage(const char *message);
// The server's own words for a failed result, else libpq's for the connection.
QString primaryMessage(PGconn *conn, const PGresult *result);

// Parameters as libpq takes them: text, or a null pointer for NULL.
class Params
{
public:
    void add(const std::optional<QString> &value);
    void add(qint64 n);
    void addIdKey(const AddressRecord &record);
    void addRecord(const AddressRecord &record);
    bool hasNul() const { return m_hasNul; }
    // A stored value's bytes that are not UTF-8, which a server's text cannot hold.
    bool hasUndecoded() const { return m_hasUndecoded; }
    int count() const { return int(m_values.size()); }
    std::vector<const char *> pointers() const;

private:
    std::vector<QByteArray> m_values;
    std::vector<bool> m_null;
    bool m_hasNul = false;
    bool m_hasUndecoded = false;
};

StoredRow rowFrom(const PGresult *result, int index);

// The test's interruption of a write, if any.
std::function<void(PostgresWritePoint, int socket)> &writeHook();

// A connection and what it has done: whether its statements are prepared, whether a
// transaction is open, whether it proved broken.
class Session
{
public:
    Session(Conn connection, QString serverName);

    const QString &serverName() const { return m_serverName; }

    // Runs a prepared statement; null, with the reason in `error`, when it failed.
    Result run(StatementId id, const Params &params, QString *error);

    bool begin(QString *error);
    // Inside a transaction: waits for any other machine planning ids, until the commit.
    bool lockIdPlanning(QString *error);
    void rollback();
    // After a failure inside the transaction: rolls back; a unique id taken
    // meanwhile by another machine is IdTaken.
    WriteResult writeFailed(const QString &error);
    // Commits. A commit whose answer never came is Unknown; for an insert of one
    // record, `inserted` is looked for once the server is back.
    WriteResult commit(const std::optional<AddressRecord> &inserted, RowKey key);

    // A commit went unanswered earlier: once the server is back, look whether the row
    // is there, and keep the answer. False, with the reason, while it cannot be told.
    bool settleUnknownWrite(QString *error);
    // Before a write other than an insert: an earlier unanswered commit is settled,
    // and a settled insert no longer waits for its record to come again.
    bool startWrite(QString *error);
    // An insert of `record` found stored after an unanswered commit: its key, given once.
    std::optional<RowKey> takeSettledInsert(const AddressRecord &record);
    std::optional<UnknownWriteVerdict> takeVerdict();

    void hook(PostgresWritePoint point);

private:
    bool connected(QString *error);
    bool prepare(QString *error);
    bool simple(const char *sql, QString *error);
    QString reason(const PGresult *result) const;
    QString lost(const QString &reason) const;
    void noteIfBroken(const QByteArray &state);
    WriteResult unknown(const std::optional<AddressRecord> &inserted, const QString &why);

    Conn m_conn;
    QString m_serverName;
    bool m_prepared = false;
    bool m_broken = false;
    bool m_inTransaction = false;
    QByteArray m_lastState;
};

} // namespace kinroll::pg
