#include "data/postgres/postgres_connection.h"

#include <functional>
#include <utility>

namespace kinroll::pg {

namespace {

constexpr char kUniqueViolation[] = "23505";

// An error of libpq's own (no SQLSTATE), a lost connection (08...) or a server going
// down (57P..): the server may not have seen the end of what was sent.
bool connectionLost(const QByteArray &state)
{
    return state.isEmpty() || state.startsWith("08") || state.startsWith("57P");
}

QByteArray stateOf(const PGresult *result)
{
    return result ? QByteArray(PQresultErrorField(result, PG_DIAG_SQLSTATE)) : QByteArray();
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

// A result row as the table description reads rows.
struct ResultColumns
{
    const PGresult *result;
    int index;
    RowKey key() const { return QByteArray(PQgetvalue(result, index, 0)).toLongLong(); }
    bool isNull(int column) const { return PQgetisnull(result, index, column); }
    // A server's text is UTF-8, as the connection's client_encoding says.
    void read(int column, AddressRecord &record, Field field) const
    {
        record.setValue(field,
                        QString::fromUtf8(PQgetvalue(result, index, column), PQgetlength(result, index, column)));
    }
};

} // namespace

std::function<void(PostgresWritePoint, int)> &writeHook()
{
    static std::function<void(PostgresWritePoint, int)> hook;
    return hook;
}

QString trimmedMessage(const char *message)
{
    QString text = QString::fromUtf8(message ? message : "").simplified();
    while (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text.isEmpty() ? QStringLiteral("unknown error") : text;
}

QString primaryMessage(PGconn *conn, const PGresult *result)
{
    const char *primary = result ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    return trimmedMessage(primary ? primary : PQerrorMessage(conn));
}

void Params::add(const std::optional<QString> &value)
{
    if (!value) {
        m_values.emplace_back();
        m_null.push_back(true);
        return;
    }
    m_values.push_back(value->toUtf8());
    m_null.push_back(false);
    if (value->contains(QChar(0)))
        m_hasNul = true;
}

void Params::add(qint64 n)
{
    add(std::optional<QString>(QString::number(n)));
}

void Params::addIdKey(const AddressRecord &record)
{
    const std::optional<qint16> key = table::idKey(record);
    add(key ? std::optional<QString>(QString::number(*key)) : std::nullopt);
}

void Params::addRecord(const AddressRecord &record)
{
    for (const FieldSpec &spec : kFieldMap)
        add(record.value(spec.field));
    addIdKey(record);
    if (record.hasUndecoded())
        m_hasUndecoded = true;
}

std::vector<const char *> Params::pointers() const
{
    std::vector<const char *> p;
    for (size_t i = 0; i < m_values.size(); ++i)
        p.push_back(m_null[i] ? nullptr : m_values[i].constData());
    return p;
}

StoredRow rowFrom(const PGresult *result, int index)
{
    return table::readRow(ResultColumns{result, index});
}

Session::Session(Conn connection, QString serverName)
    : m_conn(std::move(connection)), m_serverName(std::move(serverName))
{
}

void Session::hook(PostgresWritePoint point)
{
    if (const auto &h = writeHook())
        h(point, PQsocket(m_conn.get()));
}

QString Session::lost(const QString &reason) const
{
    return QStringLiteral("the connection to the server %1 was lost (%2)").arg(m_serverName, reason);
}

// A lost connection is tried once again before each action, so that a server back
// from a restart serves this opening of the form too.
bool Session::connected(QString *error)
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

bool Session::prepare(QString *error)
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

QString Session::reason(const PGresult *result) const
{
    if (PQstatus(m_conn.get()) != CONNECTION_OK)
        return lost(trimmedMessage(PQerrorMessage(m_conn.get())));
    return primaryMessage(m_conn.get(), result);
}

Result Session::run(StatementId id, const Params &params, QString *error)
{
    m_lastState.clear();
    if (!m_inTransaction && (!connected(error) || !prepare(error)))
        return nullptr;
    const std::vector<const char *> values = params.pointers();
    Result result(PQexecPrepared(m_conn.get(), statements()[id].name, params.count(), values.data(), nullptr,
                                 nullptr, 0));
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK)
        return result;
    m_lastState = stateOf(result.get());
    noteIfBroken(m_lastState);
    *error = reason(result.get());
    return nullptr;
}

// libpq may still call a connection OK that the server has dropped; an error of
// libpq's own (no SQLSTATE), a lost connection or a server shutting down all
// mean: connect afresh before the next action.
void Session::noteIfBroken(const QByteArray &state)
{
    if (connectionLost(state))
        m_broken = true;
}

bool Session::simple(const char *sql, QString *error)
{
    Result result(PQexec(m_conn.get(), sql));
    if (result && PQresultStatus(result.get()) == PGRES_COMMAND_OK)
        return true;
    noteIfBroken(stateOf(result.get()));
    *error = reason(result.get());
    return false;
}

bool Session::begin(QString *error)
{
    if (!connected(error) || !prepare(error))
        return false;
    if (!simple("BEGIN", error))
        return false;
    m_inTransaction = true;
    return true;
}

bool Session::lockIdPlanning(QString *error)
{
    const QByteArray sql = QByteArray("SELECT pg_advisory_xact_lock(") + kIdPlanningLockKey + ")";
    Result result(PQexec(m_conn.get(), sql.constData()));
    if (result && PQresultStatus(result.get()) == PGRES_TUPLES_OK)
        return true;
    m_lastState = stateOf(result.get());
    noteIfBroken(m_lastState);
    *error = reason(result.get());
    return false;
}

void Session::rollback()
{
    QString ignored;
    if (PQstatus(m_conn.get()) == CONNECTION_OK)
        simple("ROLLBACK", &ignored);
    m_inTransaction = false;
}

// Anything failing before COMMIT leaves nothing stored: the server drops an
// unfinished transaction, also when the connection is gone. The unique index
// turns away an id another machine stored after our check.
WriteResult Session::writeFailed(const QString &error)
{
    const bool taken = m_lastState == kUniqueViolation;
    rollback();
    return taken ? WriteResult{WriteOutcome::IdTaken, QString(), 0} : WriteResult{WriteOutcome::Failed, error, 0};
}

WriteResult Session::commit(const std::optional<AddressRecord> &inserted, RowKey key)
{
    m_inTransaction = false;
    if (!PQsendQuery(m_conn.get(), "COMMIT"))
        return unknown(inserted, trimmedMessage(PQerrorMessage(m_conn.get())));
    hook(PostgresWritePoint::CommitSent);
    Result result(PQgetResult(m_conn.get()));
    // Drain to the end of the answer, as libpq asks.
    while (Result more{PQgetResult(m_conn.get())}) {
    }
    if (result && PQresultStatus(result.get()) == PGRES_COMMAND_OK && PQstatus(m_conn.get()) == CONNECTION_OK)
        return {WriteOutcome::Done, QString(), key};
    // Only an error the server sent says it refused; a lost connection leaves it open.
    const QByteArray state = stateOf(result.get());
    if (!connectionLost(state)) {
        if (state == kUniqueViolation)
            return {WriteOutcome::IdTaken, QString(), 0};
        return {WriteOutcome::Failed, reason(result.get()), 0};
    }
    m_broken = true;
    return unknown(inserted, trimmedMessage(PQerrorMessage(m_conn.get())));
}

WriteResult Session::unknown(const std::optional<AddressRecord> &inserted, const QString &why)
{
    if (inserted)
        unknownInsert().pending = *inserted;
    return {WriteOutcome::Unknown, lost(why), 0};
}

bool Session::startWrite(QString *error)
{
    if (!settleUnknownWrite(error))
        return false;
    unknownInsert().settled.reset();
    return true;
}

bool Session::settleUnknownWrite(QString *error)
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
        state.settled = SettledInsert{*state.pending, QByteArray(PQgetvalue(result.get(), 0, 0)).toLongLong()};
    state.verdict = verdict;
    state.pending.reset();
    return true;
}

std::optional<RowKey> Session::takeSettledInsert(const AddressRecord &record)
{
    std::optional<SettledInsert> settled = std::exchange(unknownInsert().settled, std::nullopt);
    if (settled && settled->record == record)
        return settled->key;
    return std::nullopt;
}

std::optional<UnknownWriteVerdict> Session::takeVerdict()
{
    QString ignored;
    settleUnknownWrite(&ignored);
    return std::exchange(unknownInsert().verdict, std::nullopt);
}

} // namespace kinroll::pg
