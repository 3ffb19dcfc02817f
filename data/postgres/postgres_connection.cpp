#include "data/postgres/postgres_connection.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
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
        record.setValue(field, text(column));
    }
    QString text(int column) const
    {
        return textFromUtf8(QByteArrayView(PQgetvalue(result, index, column), PQgetlength(result, index, column)));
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

namespace {

// An element of a PostgreSQL array literal: quoted, its quotes and backslashes escaped.
void appendElement(QByteArray &literal, const std::optional<QString> &value)
{
    if (!value) {
        literal += "NULL";
        return;
    }
    literal += '"';
    for (const char c : value->toUtf8()) {
        if (c == '"' || c == '\\')
            literal += '\\';
        literal += c;
    }
    literal += '"';
}

} // namespace

void Params::addColumnsOf(const std::vector<AddressRecord> &records, size_t from, size_t to)
{
    for (const FieldSpec &spec : kFieldMap) {
        QByteArray literal = "{";
        for (size_t i = from; i < to; ++i) {
            if (i > from)
                literal += ',';
            appendElement(literal, records[i].value(spec.field));
            if (records[i].text(spec.field).contains(QChar(0)))
                m_hasNul = true;
        }
        m_values.push_back(literal + '}');
        m_null.push_back(false);
    }
    QByteArray keys = "{";
    QByteArray uids = "{";
    for (size_t i = from; i < to; ++i) {
        if (i > from) {
            keys += ',';
            uids += ',';
        }
        const std::optional<qint16> key = table::idKey(records[i]);
        keys += key ? QByteArray::number(*key) : QByteArray("NULL");
        appendElement(uids, table::uidToStore(records[i]));
        if (records[i].hasUndecoded())
            m_hasUndecoded = true;
    }
    m_values.push_back(keys + '}');
    m_null.push_back(false);
    m_values.push_back(uids + '}');
    m_null.push_back(false);
}

void Params::addTextArray(const std::vector<const QString *> &texts)
{
    QByteArray literal = "{";
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i > 0)
            literal += ',';
        appendElement(literal, *texts[i]);
        if (texts[i]->contains(QChar(0)))
            m_hasNul = true;
    }
    m_values.push_back(literal + '}');
    m_null.push_back(false);
}

void Params::addHexArray(const std::vector<const QByteArray *> &bytes)
{
    QByteArray literal = "{";
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            literal += ',';
        // Quoted, so that an empty one is an empty text and not a missing element.
        literal += '"' + bytes[i]->toHex() + '"';
    }
    m_values.push_back(literal + '}');
    m_null.push_back(false);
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

namespace {

int &deadlineSetting()
{
    static int ms = 10000;
    return ms;
}

// Waits for `events` on `socket` until `deadline`; false when it passed first.
bool waitSocket(int socket, short events, const QDeadlineTimer &deadline)
{
    if (socket < 0)
        return false;
    // Each turn waits at most what is left: the loop ends by the deadline.
    for (;;) {
        const qint64 left = deadline.remainingTime();
        if (left == 0)
            return false;
        pollfd p{socket, events, 0};
        const int n = ::poll(&p, 1, int(std::min<qint64>(left, 60000)));
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
    }
}

} // namespace

int actionDeadlineMs()
{
    return deadlineSetting();
}

void setActionDeadlineMs(int ms)
{
    deadlineSetting() = ms > 0 ? ms : 10000;
}

QString deadlineText()
{
    const int ms = actionDeadlineMs();
    return QStringLiteral("%1 seconds")
        .arg(ms % 1000 == 0 ? QString::number(ms / 1000) : QString::number(ms / 1000.0));
}

Conn connectWithin(const ConnectParameters &parameters, const QDeadlineTimer &deadline, QString *error)
{
    std::vector<const char *> keys, values;
    for (size_t i = 0; i < parameters.keys.size(); ++i) {
        keys.push_back(parameters.keys[i].constData());
        values.push_back(parameters.values[i].constData());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    Conn conn(PQconnectStartParams(keys.data(), values.data(), 0));
    if (!conn) {
        *error = QStringLiteral("out of memory");
        return nullptr;
    }
    // Before the first poll libpq waits to write.
    PostgresPollingStatusType status = PGRES_POLLING_WRITING;
    while (PQstatus(conn.get()) != CONNECTION_BAD && status != PGRES_POLLING_FAILED) {
        if (status == PGRES_POLLING_OK) {
            // Notices are no business of the windows' standard error.
            PQsetNoticeProcessor(
                conn.get(), [](void *, const char *) {}, nullptr);
            // Sends never block either: a full socket is waited on by poll, bounded.
            PQsetnonblocking(conn.get(), 1);
            return conn;
        }
        if (!waitSocket(PQsocket(conn.get()), status == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline)) {
            *error = QStringLiteral("no answer within %1").arg(deadlineText());
            return nullptr;
        }
        status = PQconnectPoll(conn.get());
    }
    *error = trimmedMessage(PQerrorMessage(conn.get()));
    return nullptr;
}

Session::Session(ConnectParameters parameters, QString serverName)
    : m_parameters(std::move(parameters)), m_serverName(std::move(serverName))
{
}

void Session::beginAction()
{
    m_deadline = QDeadlineTimer(actionDeadlineMs());
    m_retried = false;
}

bool Session::open(QString *error)
{
    m_conn = connectWithin(m_parameters, m_deadline, error);
    return m_conn != nullptr;
}

void Session::hook(PostgresWritePoint point)
{
    if (const auto &h = writeHook())
        h(point, m_conn ? PQsocket(m_conn.get()) : -1);
}

QString Session::lost(const QString &reason) const
{
    return QStringLiteral("the connection to the server %1 was lost (%2)").arg(m_serverName, reason);
}

// A lost connection is tried once again before each action, so that a server back
// from a restart serves this opening of the form too.
bool Session::connected(QString *error)
{
    if (m_conn && PQstatus(m_conn.get()) == CONNECTION_OK && !m_broken)
        return true;
    m_broken = false;
    m_prepared = false;
    m_timedOut = false;
    m_conn.reset();
    QString why;
    m_conn = connectWithin(m_parameters, m_deadline, &why);
    if (!m_conn) {
        *error = QStringLiteral("the server %1 cannot be reached (%2)").arg(m_serverName, why);
        return false;
    }
    return true;
}

bool Session::prepare(QString *error)
{
    if (m_prepared)
        return true;
    for (const Statement &s : statements()) {
        Result result =
            exchange([&s](PGconn *c) { return PQsendPrepare(c, s.name, s.sql.constData(), 0, nullptr); });
        if (!result || PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
            noteIfBroken(stateOf(result.get()));
            *error = reason(result.get());
            return false;
        }
    }
    m_prepared = true;
    return true;
}

bool Session::waitFor(short events)
{
    return waitSocket(PQsocket(m_conn.get()), events, m_deadline);
}

// At the deadline the connection goes: whatever the server still does with it, it
// rolls back what was not committed, and the next action connects afresh.
void Session::cutOff()
{
    m_conn.reset();
    m_timedOut = true;
    m_broken = true;
    m_prepared = false;
    m_inTransaction = false;
}

Result Session::exchange(const Sender &send, const std::function<void()> &afterSent)
{
    if (!m_conn)
        return nullptr;
    PGconn *c = m_conn.get();
    if (!send(c))
        return nullptr;
    // The request may not all fit in the socket at once.
    for (int flushed = PQflush(c); flushed != 0; flushed = PQflush(c)) {
        if (flushed < 0)
            return nullptr;
        if (!waitFor(POLLIN | POLLOUT)) {
            cutOff();
            return nullptr;
        }
        if (!PQconsumeInput(c))
            break;
    }
    if (afterSent)
        afterSent();
    if (!m_conn)
        return nullptr;
    // The first error, else the last result; read to the end of the answer, as libpq asks.
    Result kept;
    for (;;) {
        while (PQisBusy(c)) {
            if (!waitFor(POLLIN)) {
                cutOff();
                return nullptr;
            }
            if (!PQconsumeInput(c))
                break;
        }
        Result next(PQgetResult(c));
        if (!next)
            break;
        const bool keptFailed = kept && PQresultStatus(kept.get()) != PGRES_TUPLES_OK &&
                                PQresultStatus(kept.get()) != PGRES_COMMAND_OK;
        if (!keptFailed)
            kept = std::move(next);
    }
    return kept;
}

QString Session::reason(const PGresult *result, StatementId id) const
{
    if (m_timedOut)
        return QStringLiteral("the server %1 did not answer within %2, so Kinroll closed the connection")
            .arg(m_serverName, deadlineText());
    if (!m_conn || PQstatus(m_conn.get()) != CONNECTION_OK)
        return lost(m_conn ? trimmedMessage(PQerrorMessage(m_conn.get())) : QStringLiteral("closed"));
    // A lock held past the wait: say whose, as the server's words do not.
    if (stateOf(result) == "55P03") {
        const bool row = id == RowForWrite || id == Update || id == Delete;
        return QStringLiteral(
                   "another session on the server %1 holds %2 and has not finished its change (%3)")
            .arg(m_serverName,
                 row ? QStringLiteral("this row") : QStringLiteral("a lock this action waits for"),
                 primaryMessage(m_conn.get(), result));
    }
    return primaryMessage(m_conn.get(), result);
}

Result Session::request(const Sender &send, StatementId id, QString *error, bool withStatements)
{
    for (;;) {
        if (!m_inTransaction && (!connected(error) || (withStatements && !prepare(error))))
            return nullptr;
        Result result = exchange(send);
        const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
        if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK)
            return result;
        m_lastState = stateOf(result.get());
        noteIfBroken(m_lastState);
        // A connection found dead outside a transaction (a server restarted since the
        // last action, say): nothing of a write went through it, so once more on a new one.
        if (m_broken && !m_timedOut && !m_inTransaction && !m_retried && !m_deadline.hasExpired()) {
            m_retried = true;
            continue;
        }
        *error = reason(result.get(), id);
        return nullptr;
    }
}

Result Session::run(StatementId id, const Params &params, QString *error)
{
    m_lastState.clear();
    const std::vector<const char *> values = params.pointers();
    return request(
        [&](PGconn *c) {
            return PQsendQueryPrepared(c, statements()[id].name, params.count(), values.data(), nullptr,
                                       nullptr, 0);
        },
        id, error);
}

Result Session::query(const QByteArray &sql, QString *error, bool withStatements)
{
    m_lastState.clear();
    return request([&sql](PGconn *c) { return PQsendQuery(c, sql.constData()); }, StatementCount, error,
                   withStatements);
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
    const QByteArray text(sql);
    return bool(query(text, error));
}

namespace {

QByteArray lockSql(Session::IdLock lock)
{
    const char *function =
        lock == Session::IdLock::Shared ? "pg_advisory_xact_lock_shared(" : "pg_advisory_xact_lock(";
    return QByteArray("SELECT ") + function + kIdPlanningLockKey + ")";
}

} // namespace

bool Session::begin(QString *error, IdLock lock)
{
    const QByteArray sql = lock == IdLock::None ? QByteArray("BEGIN") : "BEGIN; " + lockSql(lock);
    const bool begun = bool(query(sql, error));
    // A lock refused after BEGIN leaves the transaction open, to be rolled back.
    m_inTransaction = begun || (lock != IdLock::None && m_conn && !m_broken);
    return begun;
}

bool Session::lockIdPlanning(QString *error, IdLock lock)
{
    return bool(query(lockSql(lock), error));
}

void Session::rollback()
{
    QString ignored;
    if (m_conn && PQstatus(m_conn.get()) == CONNECTION_OK && m_inTransaction)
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
    Result result = exchange([](PGconn *c) { return PQsendQuery(c, "COMMIT"); },
                             [this] { hook(PostgresWritePoint::CommitSent); });
    if (result && PQresultStatus(result.get()) == PGRES_COMMAND_OK && m_conn &&
        PQstatus(m_conn.get()) == CONNECTION_OK)
        return {WriteOutcome::Done, QString(), key};
    if (m_timedOut)
        return unknown(inserted, reason(nullptr));
    // Only an error the server sent says it refused; a lost connection leaves it open.
    const QByteArray state = stateOf(result.get());
    if (!connectionLost(state)) {
        if (state == kUniqueViolation)
            return {WriteOutcome::IdTaken, QString(), 0};
        return {WriteOutcome::Failed, reason(result.get()), 0};
    }
    m_broken = true;
    return unknown(inserted,
                   lost(m_conn ? trimmedMessage(PQerrorMessage(m_conn.get())) : QStringLiteral("closed")));
}

WriteResult Session::unknown(const std::optional<AddressRecord> &inserted, const QString &why)
{
    if (inserted)
        unknownInsert().pending = *inserted;
    return {WriteOutcome::Unknown, why, 0};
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
