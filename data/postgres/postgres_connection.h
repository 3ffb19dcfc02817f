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
#include <QDeadlineTimer>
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
    // The fifteen fields, the id keys and the UIDs of records[from, to) as seventeen array
    // literals, for InsertMany.
    void addColumnsOf(const std::vector<AddressRecord> &records, size_t from, size_t to);
    // One array literal of texts, and of byte strings as hex texts (decode(..., 'hex')).
    void addTextArray(const std::vector<const QString *> &texts);
    void addHexArray(const std::vector<const QByteArray *> &bytes);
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

// What a connection is opened with, password included: kept to connect again.
struct ConnectParameters
{
    std::vector<QByteArray> keys;
    std::vector<QByteArray> values;
};

// The bound of one action, from its first request: 10 s unless a test set another.
int actionDeadlineMs();
void setActionDeadlineMs(int ms);
// "10 seconds", as a message says it.
QString deadlineText();

// Connects without blocking, until `deadline`; null, with libpq's reason or the
// deadline's, on failure.
Conn connectWithin(const ConnectParameters &parameters, const QDeadlineTimer &deadline, QString *error);

// The test's interruption of a write, if any.
std::function<void(PostgresWritePoint, int socket)> &writeHook();

// A connection and what it has done: whether its statements are prepared, whether a
// transaction is open, whether it proved broken.
class Session
{
public:
    Session(ConnectParameters parameters, QString serverName);

    const QString &serverName() const { return m_serverName; }

    // Every action starts here: its requests all end by one deadline from now.
    void beginAction();
    // Connects for the opening; false, with libpq's reason or the deadline's.
    bool open(QString *error);

    // Runs a prepared statement; null, with the reason in `error`, when it failed.
    Result run(StatementId id, const Params &params, QString *error);
    // Runs plain SQL; `withStatements` false before the table is known to be there.
    Result query(const QByteArray &sql, QString *error, bool withStatements = true);
    // Prepares the statements now (the opening's last step).
    bool ready(QString *error) { return connected(error) && prepare(error); }

    // The lock that serialises id planning across machines, held until the commit:
    // exclusive for a plan of many ids; shared for a write of one row's id, which only
    // has to wait for a plan under way.
    enum class IdLock { None, Shared, Exclusive };
    // Begins a write transaction, taking `lock` in the same round trip.
    bool begin(QString *error, IdLock lock = IdLock::None);
    // Inside a transaction: takes the lock there.
    bool lockIdPlanning(QString *error, IdLock lock);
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
    using Sender = std::function<int(PGconn *)>;

    bool connected(QString *error);
    bool prepare(QString *error);
    bool simple(const char *sql, QString *error);
    // Sends, then reads the whole answer, within the action's deadline; every request
    // goes through here. Null when it timed out or the connection is gone; `afterSent`
    // runs once the request is on its way.
    Result exchange(const Sender &send, const std::function<void()> &afterSent = {});
    // One request outside a transaction, tried once more on a new connection when the
    // old one proves dead; the result, or null with the reason.
    Result request(const Sender &send, StatementId id, QString *error, bool withStatements = true);
    bool waitFor(short events);
    void cutOff();
    QString reason(const PGresult *result, StatementId id = StatementCount) const;
    QString lost(const QString &reason) const;
    void noteIfBroken(const QByteArray &state);
    WriteResult unknown(const std::optional<AddressRecord> &inserted, const QString &why);

    ConnectParameters m_parameters;
    Conn m_conn;
    QString m_serverName;
    QDeadlineTimer m_deadline;
    bool m_prepared = false;
    bool m_broken = false;
    bool m_inTransaction = false;
    bool m_timedOut = false;
    bool m_retried = false;
    QByteArray m_lastState;
};

} // namespace kinroll::pg
