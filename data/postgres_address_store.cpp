#include "data/postgres_address_store.h"

#include "data/libpq_loader.h"
#include "data/number_reading.h"

#include <QByteArray>
#include <QStringList>

#include <libpq-fe.h>

#include <array>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace kinroll {

namespace {

// libpq's functions as loaded on the first opening (data/libpq_loader.h).
#define KINROLL_LIBPQ_CALL(name) constexpr libpq::Call<&libpq::Api::name> name{};
KINROLL_LIBPQ_FUNCTIONS(KINROLL_LIBPQ_CALL)
#undef KINROLL_LIBPQ_CALL

// Beside the fifteen columns: RowNo keeps the order rows were added in; IdKey is
// readId(AddressId), NULL when it does not read as a 16-bit number. IdKey's index is
// unique, so two machines can never store one id twice, whatever their checks saw.
constexpr char kUniqueViolation[] = "23505";
// Any fixed number will do: it only has to be the same on every machine.
constexpr char kSchemaLockKey[] = "80715";

QByteArray quoted(const char *identifier)
{
    return QByteArray("\"") + identifier + '"';
}

QByteArray fieldColumns()
{
    QList<QByteArray> columns;
    for (const FieldSpec &spec : kFieldMap)
        columns << quoted(spec.column);
    return columns.join(", ");
}

QByteArray numbered(int from, int count)
{
    QList<QByteArray> marks;
    for (int i = 0; i < count; ++i)
        marks << '$' + QByteArray::number(from + i);
    return marks.join(", ");
}

QByteArray createSchemaSql()
{
    QList<QByteArray> columns{"\"RowNo\" bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY"};
    for (const FieldSpec &spec : kFieldMap)
        columns << quoted(spec.column) + " text";
    columns << "\"IdKey\" smallint";
    return "CREATE TABLE IF NOT EXISTS \"Address\" (" + columns.join(", ") +
           "); CREATE UNIQUE INDEX IF NOT EXISTS \"Address_IdKey\" ON \"Address\" (\"IdKey\")";
}

QByteArray updateSql()
{
    QList<QByteArray> sets;
    int n = 1;
    for (const FieldSpec &spec : kFieldMap)
        sets << quoted(spec.column) + " = $" + QByteArray::number(n++);
    sets << "\"IdKey\" = $" + QByteArray::number(n++);
    return "UPDATE \"Address\" SET " + sets.join(", ") + " WHERE \"RowNo\" = $" + QByteArray::number(n);
}

// The row an insert whose commit went unanswered would have written: every column
// the same, absent values included.
QByteArray sameRowSql()
{
    QList<QByteArray> terms;
    int n = 1;
    for (const FieldSpec &spec : kFieldMap)
        terms << quoted(spec.column) + " IS NOT DISTINCT FROM $" + QByteArray::number(n++);
    terms << "\"IdKey\" IS NOT DISTINCT FROM $" + QByteArray::number(n) + "::smallint";
    return "SELECT \"RowNo\" FROM \"Address\" WHERE " + terms.join(" AND ") + " ORDER BY \"RowNo\" LIMIT 1";
}

struct Statement
{
    const char *name;
    QByteArray sql;
};

enum StatementId {
    First,
    Last,
    Next,
    Previous,
    Row,
    FindById,
    LargestId,
    Taken,
    TakenByOther,
    Exists,
    Insert,
    Update,
    Delete,
    SameRow,
    Page,
    StatementCount
};

// Rows a round trip when the whole register is read.
constexpr int kScanPage = 500;

const std::array<Statement, StatementCount> &statements()
{
    static const std::array<Statement, StatementCount> list = [] {
        const QByteArray select = "SELECT \"RowNo\", " + fieldColumns() + " FROM \"Address\" ";
        return std::array<Statement, StatementCount>{{
            {"kinroll_first", select + "ORDER BY \"RowNo\" LIMIT 1"},
            {"kinroll_last", select + "ORDER BY \"RowNo\" DESC LIMIT 1"},
            {"kinroll_next", select + "WHERE \"RowNo\" > $1 ORDER BY \"RowNo\" LIMIT 1"},
            {"kinroll_previous", select + "WHERE \"RowNo\" < $1 ORDER BY \"RowNo\" DESC LIMIT 1"},
            {"kinroll_row", select + "WHERE \"RowNo\" = $1"},
            {"kinroll_find", select + "WHERE \"IdKey\" = $1 ORDER BY \"RowNo\" LIMIT 1"},
            {"kinroll_largest", "SELECT max(\"IdKey\") FROM \"Address\""},
            {"kinroll_taken", "SELECT 1 FROM \"Address\" WHERE \"IdKey\" = $1"},
            {"kinroll_taken_other", "SELECT 1 FROM \"Address\" WHERE \"IdKey\" = $1 AND \"RowNo\" <> $2"},
            {"kinroll_exists", select + "WHERE \"RowNo\" = $1 FOR UPDATE"},
            {"kinroll_insert", "INSERT INTO \"Address\" (" + fieldColumns() + ", \"IdKey\") VALUES (" +
                                   numbered(1, kFieldCount + 1) + ") RETURNING \"RowNo\""},
            {"kinroll_update", updateSql()},
            {"kinroll_delete", "DELETE FROM \"Address\" WHERE \"RowNo\" = $1"},
            {"kinroll_same_row", sameRowSql()},
            {"kinroll_page",
             select + "WHERE \"RowNo\" > $1 ORDER BY \"RowNo\" LIMIT " + QByteArray::number(kScanPage)},
        }};
    }();
    return list;
}

std::function<void(PostgresWritePoint, int)> &writeHook()
{
    static std::function<void(PostgresWritePoint, int)> hook;
    return hook;
}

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

QString trimmedMessage(const char *message)
{
    // libpq's messages may run over several indented lines: one line, no final stop,
    // as the form puts its own after it.
    QString text = QString::fromUtf8(message ? message : "").simplified();
    while (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text.isEmpty() ? QStringLiteral("unknown error") : text;
}

// The server's own words for a failed result, else libpq's for the connection.
QString primaryMessage(PGconn *conn, const PGresult *result)
{
    const char *primary = result ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    return trimmedMessage(primary ? primary : PQerrorMessage(conn));
}

// An error of libpq's own (no SQLSTATE), a lost connection (08...) or a server going
// down (57P..): the server may not have seen the end of what was sent.
bool connectionLost(const QByteArray &state)
{
    return state.isEmpty() || state.startsWith("08") || state.startsWith("57P");
}

// Parameters as libpq takes them: text, or a null pointer for NULL.
class Params
{
public:
    void add(const std::optional<QString> &value)
    {
        if (!value) {
            m_values.emplace_back();
            m_null.push_back(true);
        } else {
            m_values.push_back(value->toUtf8());
            m_null.push_back(false);
            if (value->contains(QChar(0)))
                m_hasNul = true;
        }
    }
    void add(qint64 n) { add(std::optional<QString>(QString::number(n))); }
    void addIdKey(const std::optional<QString> &addressId)
    {
        const std::optional<qint16> key = readId(addressId.value_or(QString()));
        add(key ? std::optional<QString>(QString::number(*key)) : std::nullopt);
    }
    void addRecord(const AddressRecord &record)
    {
        for (const FieldSpec &spec : kFieldMap)
            add(record.value(spec.field));
        addIdKey(record.value(Field::AddressId));
    }
    bool hasNul() const { return m_hasNul; }
    int count() const { return int(m_values.size()); }
    std::vector<const char *> pointers() const
    {
        std::vector<const char *> p;
        for (size_t i = 0; i < m_values.size(); ++i)
            p.push_back(m_null[i] ? nullptr : m_values[i].constData());
        return p;
    }

private:
    std::vector<QByteArray> m_values;
    std::vector<bool> m_null;
    bool m_hasNul = false;
};

StoredRow rowFrom(const PGresult *result, int index)
{
    StoredRow row;
    row.key = QByteArray(PQgetvalue(result, index, 0)).toLongLong();
    for (const FieldSpec &spec : kFieldMap) {
        const int column = fieldIndex(spec.field) + 1;
        if (PQgetisnull(result, index, column))
            row.record.setValue(spec.field, std::nullopt);
        else
            row.record.setValue(spec.field, QString::fromUtf8(PQgetvalue(result, index, column),
                                                              PQgetlength(result, index, column)));
    }
    return row;
}

WriteResult failed(const QString &reason)
{
    return {WriteOutcome::Failed, reason, 0};
}

struct SettledInsert
{
    AddressRecord record;
    RowKey key = 0;
};

// An insert whose commit went unanswered outlives the form that tried it: the next
// opening, on a connection of its own, still has to find out and say what became of it.
struct UnknownInsert
{
    std::optional<AddressRecord> pending;
    std::optional<SettledInsert> settled;
    std::optional<UnknownWriteVerdict> verdict;
};

UnknownInsert &unknownInsert()
{
    static UnknownInsert state;
    return state;
}

class PostgresAddressStore final : public AddressStore
{
public:
    PostgresAddressStore(Conn connection, QString serverName)
        : m_conn(std::move(connection)), m_serverName(std::move(serverName))
    {
    }

    ReadResult<StoredRow> first() override { return readOne(First, {}); }
    ReadResult<StoredRow> last() override { return readOne(Last, {}); }
    ReadResult<StoredRow> next(RowKey after) override { return readOne(Next, {after}); }
    ReadResult<StoredRow> previous(RowKey before) override { return readOne(Previous, {before}); }
    ReadResult<StoredRow> row(RowKey key) override { return readOne(Row, {key}); }
    ReadResult<StoredRow> findById(qint16 id) override
    {
        // IdKey is unique: the one row of that rounded id is the only one that can have
        // the id exactly.
        ReadResult<StoredRow> found = readOne(FindById, {qint64(id)});
        if (found.found()) {
            const std::optional<QString> stored = found->record.value(Field::AddressId);
            if (!stored || readExactId(*stored) != id)
                return ReadResult<StoredRow>::none();
        }
        return found;
    }

    // A page of rows a round trip, not one row: reading a whole register on a server is
    // what export, list and copy do.
    ReadResult<qsizetype> scan(const std::function<bool(const StoredRow &)> &visit) override
    {
        QString error;
        if (!settleUnknownWrite(&error))
            return ReadResult<qsizetype>::failure(error);
        qsizetype visited = 0;
        qint64 after = std::numeric_limits<qint64>::min();
        for (;;) {
            Params params;
            params.add(after);
            Result result = run(Page, params, &error);
            if (!result)
                return ReadResult<qsizetype>::failure(error);
            const int rows = PQntuples(result.get());
            for (int i = 0; i < rows; ++i) {
                const StoredRow row = rowFrom(result.get(), i);
                ++visited;
                if (!visit(row))
                    return ReadResult<qsizetype>::of(visited);
                after = row.key;
            }
            if (rows < kScanPage)
                return ReadResult<qsizetype>::of(visited);
        }
    }

    ReadResult<int> largestId() override
    {
        QString error;
        if (!settleUnknownWrite(&error))
            return ReadResult<int>::failure(error);
        Params params;
        Result result = run(LargestId, params, &error);
        if (!result)
            return ReadResult<int>::failure(error);
        if (PQntuples(result.get()) != 1 || PQgetisnull(result.get(), 0, 0))
            return ReadResult<int>::none();
        return ReadResult<int>::of(QByteArray(PQgetvalue(result.get(), 0, 0)).toInt());
    }

    WriteResult insert(const AddressRecord &record) override
    {
        QString error;
        if (!settleUnknownWrite(&error))
            return failed(error);
        // The same record again after a commit nobody answered, found stored once back:
        // it is stored, and must not be stored twice.
        std::optional<SettledInsert> &settled = unknownInsert().settled;
        if (settled && settled->record == record) {
            const WriteResult done{WriteOutcome::Done, QString(), settled->key};
            settled.reset();
            return done;
        }
        settled.reset();
        Params params;
        params.addRecord(record);
        if (params.hasNul())
            return failed(nulRefusal());
        if (!begin(&error))
            return failed(error);
        Params idKey;
        idKey.addIdKey(record.value(Field::AddressId));
        if (const WriteResult taken = checkTaken(Taken, idKey); taken.outcome != WriteOutcome::Done)
            return taken;
        hook(PostgresWritePoint::BeforeStatement);
        Result result = run(Insert, params, &error);
        if (!result)
            return writeFailed(error);
        const RowKey key = QByteArray(PQgetvalue(result.get(), 0, 0)).toLongLong();
        hook(PostgresWritePoint::BeforeCommit);
        return commit(record, key);
    }

    WriteResult insertAll(const std::vector<AddressRecord> &records) override
    {
        QString error;
        if (!startWrite(&error))
            return failed(error);
        std::vector<bool> seen(1 << 16, false);
        std::vector<Params> rows(records.size());
        for (size_t i = 0; i < records.size(); ++i) {
            if (const std::optional<qint16> id = readId(records[i].text(Field::AddressId))) {
                if (seen[size_t(*id + 32768)])
                    return {WriteOutcome::IdTaken, QString(), 0};
                seen[size_t(*id + 32768)] = true;
            }
            rows[i].addRecord(records[i]);
            if (rows[i].hasNul())
                return failed(nulRefusal());
        }
        if (!begin(&error))
            return failed(error);
        RowKey key = 0;
        for (size_t i = 0; i < records.size(); ++i) {
            Params idKey;
            idKey.addIdKey(records[i].value(Field::AddressId));
            if (const WriteResult taken = checkTaken(Taken, idKey); taken.outcome != WriteOutcome::Done)
                return taken;
            Result result = run(Insert, rows[i], &error);
            if (!result)
                return writeFailed(error);
            key = QByteArray(PQgetvalue(result.get(), 0, 0)).toLongLong();
        }
        // A commit nobody answered leaves the batch Unknown; there is no single record
        // to look for afterwards.
        return commit(std::nullopt, key);
    }

    WriteResult update(RowKey key, const AddressRecord &record,
                       const AddressRecord *asRead = nullptr) override
    {
        QString error;
        if (!startWrite(&error))
            return failed(error);
        Params params;
        params.addRecord(record);
        params.add(key);
        if (params.hasNul())
            return failed(nulRefusal());
        if (!begin(&error))
            return failed(error);
        Params keyOnly;
        keyOnly.add(key);
        Result exists = run(Exists, keyOnly, &error);
        if (!exists)
            return writeFailed(error);
        if (PQntuples(exists.get()) == 0) {
            rollback();
            return {WriteOutcome::RowGone, QString(), 0};
        }
        // The row is locked now: what it holds stays so until the commit.
        if (asRead && !(rowFrom(exists.get(), 0).record == *asRead)) {
            rollback();
            return {WriteOutcome::Changed, QString(), 0};
        }
        Params idKey;
        idKey.addIdKey(record.value(Field::AddressId));
        idKey.add(key);
        if (const WriteResult taken = checkTaken(TakenByOther, idKey); taken.outcome != WriteOutcome::Done)
            return taken;
        hook(PostgresWritePoint::BeforeStatement);
        if (!run(Update, params, &error))
            return writeFailed(error);
        hook(PostgresWritePoint::BeforeCommit);
        return commit(std::nullopt, key);
    }

    WriteResult remove(RowKey key) override
    {
        QString error;
        if (!startWrite(&error))
            return failed(error);
        Params params;
        params.add(key);
        if (!begin(&error))
            return failed(error);
        hook(PostgresWritePoint::BeforeStatement);
        Result result = run(Delete, params, &error);
        if (!result)
            return writeFailed(error);
        if (QByteArray(PQcmdTuples(result.get())).toInt() == 0) {
            rollback();
            return {WriteOutcome::RowGone, QString(), 0};
        }
        hook(PostgresWritePoint::BeforeCommit);
        return commit(std::nullopt, key);
    }

    bool sharedServer() const override { return true; }

    std::optional<UnknownWriteVerdict> takeUnknownWriteVerdict() override
    {
        QString ignored;
        settleUnknownWrite(&ignored);
        return std::exchange(unknownInsert().verdict, std::nullopt);
    }

private:
    QString nulRefusal() const
    {
        return QStringLiteral("a text holds a NUL character, which the server cannot store");
    }

    QString lost(const QString &reason) const
    {
        return QStringLiteral("the connection to the server %1 was lost (%2)").arg(m_serverName, reason);
    }

    void hook(PostgresWritePoint point)
    {
        if (const auto &h = writeHook())
            h(point, PQsocket(m_conn.get()));
    }

    // A lost connection is tried once again before each action, so that a server back
    // from a restart serves this opening of the form too.
    bool connected(QString *error)
    {
        if (PQstatus(m_conn.get()) == CONNECTION_OK && !m_broken)
            return true;
        m_broken = false;
        PQreset(m_conn.get());
        if (PQstatus(m_conn.get()) != CONNECTION_OK) {
            *error = QStringLiteral("the server %1 cannot be reached (%2)")
                         .arg(m_serverName, trimmedMessage(PQerrorMessage(m_conn.get())));
            return false;
        }
        m_prepared = false;
        return true;
    }

    bool prepare(QString *error)
    {
        if (m_prepared)
            return true;
        for (const Statement &s : statements()) {
            Result result(PQprepare(m_conn.get(), s.name, s.sql.constData(), 0, nullptr));
            if (!result || PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
                *error = reason(result.get());
                return false;
            }
        }
        m_prepared = true;
        return true;
    }

    QString reason(const PGresult *result) const
    {
        if (PQstatus(m_conn.get()) != CONNECTION_OK)
            return lost(trimmedMessage(PQerrorMessage(m_conn.get())));
        return primaryMessage(m_conn.get(), result);
    }

    Result run(StatementId id, const Params &params, QString *error)
    {
        m_lastState.clear();
        if (!m_inTransaction && (!connected(error) || !prepare(error)))
            return nullptr;
        const std::vector<const char *> values = params.pointers();
        Result result(PQexecPrepared(m_conn.get(), statements()[id].name, params.count(), values.data(),
                                     nullptr, nullptr, 0));
        const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
        if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK)
            return result;
        if (result)
            m_lastState = PQresultErrorField(result.get(), PG_DIAG_SQLSTATE);
        noteIfBroken(m_lastState);
        *error = reason(result.get());
        return nullptr;
    }

    // libpq may still call a connection OK that the server has dropped; an error of
    // libpq's own (no SQLSTATE), a lost connection or a server shutting down all
    // mean: connect afresh before the next action.
    void noteIfBroken(const QByteArray &state)
    {
        if (connectionLost(state))
            m_broken = true;
    }

    bool simple(const char *sql, QString *error)
    {
        Result result(PQexec(m_conn.get(), sql));
        if (result && PQresultStatus(result.get()) == PGRES_COMMAND_OK)
            return true;
        noteIfBroken(result ? QByteArray(PQresultErrorField(result.get(), PG_DIAG_SQLSTATE)) : QByteArray());
        *error = reason(result.get());
        return false;
    }

    bool begin(QString *error)
    {
        if (!connected(error) || !prepare(error))
            return false;
        if (!simple("BEGIN", error))
            return false;
        m_inTransaction = true;
        return true;
    }

    void rollback()
    {
        QString ignored;
        if (PQstatus(m_conn.get()) == CONNECTION_OK)
            simple("ROLLBACK", &ignored);
        m_inTransaction = false;
    }

    // Anything failing before COMMIT leaves nothing stored: the server drops an
    // unfinished transaction, also when the connection is gone. The unique index
    // turns away an id another machine stored after our check.
    WriteResult writeFailed(const QString &error)
    {
        const bool taken = m_lastState == kUniqueViolation;
        rollback();
        return taken ? WriteResult{WriteOutcome::IdTaken, QString(), 0} : failed(error);
    }

    WriteResult checkTaken(StatementId check, const Params &params)
    {
        QString error;
        // An id that reads as no number is never taken.
        if (!params.pointers().front())
            return {WriteOutcome::Done, QString(), 0};
        Result result = run(check, params, &error);
        if (!result)
            return writeFailed(error);
        if (PQntuples(result.get()) > 0) {
            rollback();
            return {WriteOutcome::IdTaken, QString(), 0};
        }
        return {WriteOutcome::Done, QString(), 0};
    }

    WriteResult commit(const std::optional<AddressRecord> &inserted, RowKey key)
    {
        m_inTransaction = false;
        if (!PQsendQuery(m_conn.get(), "COMMIT"))
            return unknownOrFailed(inserted, trimmedMessage(PQerrorMessage(m_conn.get())));
        hook(PostgresWritePoint::CommitSent);
        Result result(PQgetResult(m_conn.get()));
        // Drain to the end of the answer, as libpq asks.
        while (Result more{PQgetResult(m_conn.get())}) {
        }
        if (result && PQresultStatus(result.get()) == PGRES_COMMAND_OK &&
            PQstatus(m_conn.get()) == CONNECTION_OK)
            return {WriteOutcome::Done, QString(), key};
        // Only an error the server sent says it refused; a lost connection leaves it open.
        const QByteArray state =
            result ? QByteArray(PQresultErrorField(result.get(), PG_DIAG_SQLSTATE)) : QByteArray();
        if (!connectionLost(state)) {
            if (state == kUniqueViolation)
                return {WriteOutcome::IdTaken, QString(), 0};
            return failed(reason(result.get()));
        }
        m_broken = true;
        return unknownOrFailed(inserted, trimmedMessage(PQerrorMessage(m_conn.get())));
    }

    WriteResult unknownOrFailed(const std::optional<AddressRecord> &inserted, const QString &why)
    {
        if (inserted)
            unknownInsert().pending = *inserted;
        return {WriteOutcome::Unknown, lost(why), 0};
    }

    // Before a write other than an insert: an earlier unanswered commit is settled,
    // and a settled insert no longer waits for its record to come again.
    bool startWrite(QString *error)
    {
        if (!settleUnknownWrite(error))
            return false;
        unknownInsert().settled.reset();
        return true;
    }

    // A commit went unanswered earlier: once the server is back, look whether the row
    // is there, and keep the answer for the form.
    bool settleUnknownWrite(QString *error)
    {
        UnknownInsert &state = unknownInsert();
        if (!state.pending)
            return true;
        if (!connected(error) || !prepare(error))
            return false;
        Params params;
        params.addRecord(*state.pending);
        Result result = run(SameRow, params, error);
        if (!result)
            return false;
        UnknownWriteVerdict verdict;
        verdict.record = *state.pending;
        verdict.stored = PQntuples(result.get()) > 0;
        if (verdict.stored)
            state.settled =
                SettledInsert{*state.pending, QByteArray(PQgetvalue(result.get(), 0, 0)).toLongLong()};
        state.verdict = verdict;
        state.pending.reset();
        return true;
    }

    ReadResult<StoredRow> readOne(StatementId id, std::initializer_list<qint64> values)
    {
        QString error;
        if (!settleUnknownWrite(&error))
            return ReadResult<StoredRow>::failure(error);
        Params params;
        for (qint64 v : values)
            params.add(v);
        Result result = run(id, params, &error);
        if (!result)
            return ReadResult<StoredRow>::failure(error);
        if (PQntuples(result.get()) == 0)
            return ReadResult<StoredRow>::none();
        return ReadResult<StoredRow>::of(rowFrom(result.get(), 0));
    }

    Conn m_conn;
    QString m_serverName;
    bool m_prepared = false;
    bool m_broken = false;
    bool m_inTransaction = false;
    QByteArray m_lastState;
};

QString serverName(const ServerSettings &server)
{
    const QString host = server.host.isEmpty() ? QStringLiteral("on this machine") : server.host;
    return QStringLiteral("%1 (database %2)").arg(host, server.database);
}

} // namespace

QList<QPair<QByteArray, QByteArray>> postgresConnectionParameters(const ServerSettings &server,
                                                                  const QString &userName)
{
    QList<QPair<QByteArray, QByteArray>> p;
    auto set = [&p](const char *key, const QString &value) {
        if (!value.isEmpty())
            p.append({QByteArray(key), value.toUtf8()});
    };
    set("host", server.host);
    set("port", server.port);
    set("dbname", server.database);
    set("user", userName);
    set("sslmode", server.sslMode);
    set("sslrootcert", server.caFile);
    // The windows run on one thread: no wait may be endless.
    set("connect_timeout", QStringLiteral("5"));
    set("keepalives", QStringLiteral("1"));
    set("keepalives_idle", QStringLiteral("10"));
    set("keepalives_interval", QStringLiteral("5"));
    set("keepalives_count", QStringLiteral("3"));
    set("tcp_user_timeout", QStringLiteral("15000"));
    set("options",
        QStringLiteral("-c statement_timeout=10000 -c lock_timeout=10000 -c client_min_messages=warning"));
    set("application_name", QStringLiteral("Kinroll"));
    set("client_encoding", QStringLiteral("UTF8"));
    return p;
}

OpenedStore openPostgresStore(const ServerSettings &server, const DatabaseCredentials &credentials)
{
    const QString name = serverName(server);
    QList<QPair<QByteArray, QByteArray>> parameters =
        postgresConnectionParameters(server, credentials.userName);
    const QByteArray password = credentials.password.toUtf8();
    std::vector<const char *> keys;
    std::vector<const char *> values;
    for (const auto &[key, value] : parameters) {
        keys.push_back(key.constData());
        values.push_back(value.constData());
    }
    // Empty: ~/.pgpass and the environment serve, as libpq has them.
    if (!password.isEmpty()) {
        keys.push_back("password");
        values.push_back(password.constData());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    if (QString reason; !libpq::load(&reason))
        return OpenedStore::failure(
            QStringLiteral("Kinroll could not connect to the PostgreSQL server %1: %2").arg(name, reason));
    Conn conn(PQconnectdbParams(keys.data(), values.data(), 0));
    // Notices are no business of the windows' standard error.
    if (conn)
        PQsetNoticeProcessor(
            conn.get(), [](void *, const char *) {}, nullptr);
    if (!conn || PQstatus(conn.get()) != CONNECTION_OK) {
        return OpenedStore::failure(
            QStringLiteral("Kinroll could not connect to the PostgreSQL server %1: %2")
                .arg(name, trimmedMessage(conn ? PQerrorMessage(conn.get()) : "out of memory")));
    }
    // One machine creates the table at a time; the others then find it there.
    const QByteArray schema = QByteArray("BEGIN; SELECT pg_advisory_xact_lock(") + kSchemaLockKey + "); " +
                              createSchemaSql() + "; COMMIT";
    Result result(PQexec(conn.get(), schema.constData()));
    if (!result || PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
        return OpenedStore::failure(
            QStringLiteral("Kinroll could not set up the table Address on the PostgreSQL server %1: %2")
                .arg(name, primaryMessage(conn.get(), result.get())));
    }
    return OpenedStore::of(std::make_unique<PostgresAddressStore>(std::move(conn), name));
}

QList<QPair<QByteArray, QByteArray>> postgresStatementsForTesting()
{
    QList<QPair<QByteArray, QByteArray>> list;
    for (const Statement &s : statements())
        list.append({QByteArray(s.name), s.sql});
    return list;
}

void setPostgresWriteHookForTesting(std::function<void(PostgresWritePoint, int socket)> hook)
{
    writeHook() = std::move(hook);
}

} // namespace kinroll
