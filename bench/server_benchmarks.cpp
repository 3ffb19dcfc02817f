// The PostgreSQL store's lookup, browse step and insert on a server reached through a
// Unix socket, each in turns with the same prepared statements sent through libpq
// directly on a connection of its own. The server is the one KINROLL_TEST_PG_HOST
// names, or one the benchmarks start for themselves.

#include "bench/benchmarks.h"

#include "bench/bench_register.h"
#include "data/dao.h"
#include "data/postgres/postgres_address_store.h"
#include "data/settings.h"
#include "data/store/table_description.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kinroll::bench {

namespace {

PGconn *connect(const ServerSettings &server, const QString &database)
{
    const QByteArray host = server.host.toUtf8(), port = server.port.toUtf8(), db = database.toUtf8();
    const char *keys[] = {"host", "port", "dbname", "user", nullptr};
    const char *values[] = {host.constData(), port.constData(), db.constData(), "postgres", nullptr};
    PGconn *conn = PQconnectdbParams(keys, values, 0);
    PQsetNoticeProcessor(
        conn, [](void *, const char *) {}, nullptr);
    return conn;
}

bool exec(PGconn *conn, const QByteArray &sql)
{
    PGresult *r = PQexec(conn, sql.constData());
    const ExecStatusType s = PQresultStatus(r);
    PQclear(r);
    return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
}

// The server: the test command's, or a throwaway one of the benchmarks' own.
class Server
{
public:
    Server()
    {
        const QString host = qEnvironmentVariable("KINROLL_TEST_PG_HOST");
        if (!host.isEmpty()) {
            m_server.host = host;
            m_server.port = qEnvironmentVariable("KINROLL_TEST_PG_PORT", QStringLiteral("5432"));
            m_ready = true;
            return;
        }
        QFile::setPermissions(m_root.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                 QFile::ExeGroup | QFile::ExeOther);
        m_dir = m_root.filePath(QStringLiteral("server"));
        m_ready = run(QStringLiteral("init")) && run(QStringLiteral("start"));
        m_server.host = m_dir;
        m_server.port = QStringLiteral("5432");
    }
    ~Server()
    {
        if (!m_dir.isEmpty())
            run(QStringLiteral("remove"));
    }
    bool ready() const { return m_ready; }
    ServerSettings settings(const QString &database) const
    {
        ServerSettings s = m_server;
        s.database = database;
        s.sslMode = QStringLiteral("disable");
        return s;
    }

private:
    bool run(const QString &command) const
    {
        // From the server's own folder: the benchmarks' current folder may be a register
        // already removed when the server stops at exit.
        QProcess process;
        process.setWorkingDirectory(m_root.path());
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(QStringLiteral("bash"), {QStringLiteral(KINROLL_PG_SCRIPT), command, m_dir});
        return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }

    QTemporaryDir m_root;
    QString m_dir;
    ServerSettings m_server;
    bool m_ready = false;
};

std::unique_ptr<Server> &serverSlot()
{
    static std::unique_ptr<Server> s;
    return s;
}

Server &server()
{
    std::unique_ptr<Server> &s = serverSlot();
    if (!s)
        s = std::make_unique<Server>();
    return *s;
}

// A database of `rows` records (ids 1..rows), the store on it, and a bare libpq
// connection with the store's own statements prepared.
struct ServerRegister
{
    explicit ServerRegister(int rows) : rows(rows)
    {
        if (!server().ready())
            return;
        const QString name =
            QStringLiteral("kinroll_bench_%1_%2").arg(rows).arg(QCoreApplication::applicationPid());
        PGconn *admin = connect(server().settings(QString()), QStringLiteral("postgres"));
        exec(admin, "DROP DATABASE IF EXISTS " + name.toUtf8());
        const bool created = exec(admin, "CREATE DATABASE " + name.toUtf8());
        PQfinish(admin);
        if (!created)
            return;
        database = name;
        OpenedStore opened =
            openPostgresStore(server().settings(name), {QStringLiteral("postgres"), QString()});
        if (!opened.found())
            return;
        store = std::shared_ptr<AddressStore>(std::move(opened).value());
        std::vector<AddressRecord> records;
        for (int id = 1; id <= rows; ++id)
            records.push_back(makeRecord(id));
        if (!store->insertAll(records).ok())
            return;
        raw = connect(server().settings(name), name);
        exec(raw, "ANALYZE \"Address\"");
        for (const auto &[statement, sql] : postgresStatementsForTesting()) {
            PGresult *r = PQprepare(raw, statement.constData(), sql.constData(), 0, nullptr);
            PQclear(r);
        }
        ready = true;
    }
    ~ServerRegister()
    {
        m_middle.reset();
        store.reset();
        if (raw)
            PQfinish(raw);
        if (database.isEmpty())
            return;
        PGconn *admin = connect(server().settings(QString()), QStringLiteral("postgres"));
        exec(admin, "DROP DATABASE IF EXISTS " + database.toUtf8() + " WITH (FORCE)");
        PQfinish(admin);
    }

    // Runs a prepared statement; the rows' bytes are touched as the store reads them.
    bool prepared(const char *name, std::initializer_list<QByteArray> params) const
    {
        std::vector<const char *> values;
        for (const QByteArray &p : params)
            values.push_back(p.constData());
        PGresult *r = PQexecPrepared(raw, name, int(values.size()), values.data(), nullptr, nullptr, 0);
        const ExecStatusType s = PQresultStatus(r);
        for (int row = 0; row < PQntuples(r); ++row)
            for (int col = 0; col < PQnfields(r); ++col)
                benchmark::DoNotOptimize(PQgetvalue(r, row, col));
        PQclear(r);
        return s == PGRES_TUPLES_OK || s == PGRES_COMMAND_OK;
    }

    // A cursor on the middle row, walked there once: thousands of untimed round trips
    // just before each round left the store's server process and the benchmark's
    // placed apart on the processors, so that the store's first few hundred timed steps
    // waited on a processor's wake-up that the floor's connection, idle meanwhile, did not.
    const Recordset &middle()
    {
        if (!m_middle) {
            m_middle.emplace(store);
            for (int i = 0; i < rows / 2; ++i)
                m_middle->MoveNext();
        }
        return *m_middle;
    }

    int rows;
    QString database;
    std::shared_ptr<AddressStore> store;
    PGconn *raw = nullptr;
    bool ready = false;

private:
    std::optional<Recordset> m_middle;
};

std::map<int, std::unique_ptr<ServerRegister>> &serverRegisters()
{
    static std::map<int, std::unique_ptr<ServerRegister>> registers;
    return registers;
}

ServerRegister *serverRegisterOf(int rows)
{
    auto &reg = serverRegisters()[rows];
    if (!reg)
        reg = std::make_unique<ServerRegister>(rows);
    return reg->ready ? reg.get() : nullptr;
}

// The register of the benchmark's size and the base register it takes turns with.
struct ServerRegisters
{
    ServerRegister *n = nullptr;
    ServerRegister *base = nullptr;
    bool withBase() const { return n != base; }
};

bool serverRegistersFor(benchmark::State &state, ServerRegisters *regs)
{
    regs->n = serverRegisterOf(int(state.range(0)));
    regs->base = serverRegisterOf(kBaseSize);
    if (regs->n && regs->base)
        return true;
    state.SkipWithError("no PostgreSQL server for the benchmark");
    return false;
}

// A benchmark of `Side` on the database of its size, in turns with the base one.
template <typename Side> void pgInTurns(benchmark::State &state)
{
    ServerRegisters regs;
    if (!serverRegistersFor(state, &regs))
        return;
    Side n(regs.n);
    std::optional<Side> base;
    if (regs.withBase())
        base.emplace(regs.base);
    Turns turns = turnsWithBase(regs.n->rows, "store", "libpq");
    roundsInTurns(state, turns, n, base ? &*base : nullptr, Side::kFailure);
}

struct PgLookupSide : SidePair
{
    static constexpr const char *kFailure = "lookup failed";
    explicit PgLookupSide(ServerRegister *reg) : reg(reg) {}
    void beforeRound() override
    {
        id = id % reg->rows + 1;
        text = QByteArray::number(id);
    }
    void store() override { benchmark::DoNotOptimize(reg->store->findById(qint16(id))); }
    void floor() override { reg->prepared("kinroll_find", {text}); }

    ServerRegister *reg;
    int id = 0;
    QByteArray text;
};

struct PgBrowseSide : SidePair
{
    static constexpr const char *kFailure = "the walk reached an end";
    explicit PgBrowseSide(ServerRegister *reg) : reg(reg), rs(reg->middle())
    {
        key = rs.currentKey().value_or(1);
    }
    void store() override
    {
        if (storeWalk.nextIsForward())
            rs.MoveNext();
        else
            rs.MovePrevious();
    }
    void floor() override
    {
        const bool forward = rawWalk.nextIsForward();
        reg->prepared(forward ? "kinroll_next" : "kinroll_previous", {QByteArray::number(key)});
        key += forward ? 1 : -1;
    }
    bool afterRound() override { return !rs.eof() && !rs.bof(); }

    ServerRegister *reg;
    Recordset rs;
    qint64 key = 1;
    MiddleWalk storeWalk;
    MiddleWalk rawWalk;
};

struct PgInsertSide : SidePair
{
    static constexpr const char *kFailure = "insert failed";
    explicit PgInsertSide(ServerRegister *reg) : reg(reg)
    {
        for (const FieldSpec &spec : kFieldMap)
            rawValues.push_back(makeRecord(-2).text(spec.field).toUtf8());
        rawValues.push_back("-2");
        rawValues.push_back(table::derivedUid(-2, makeRecord(-2)).toUtf8());
    }
    void store() override { stored = reg->store->insert(record); }
    void floor() override
    {
        std::vector<const char *> values;
        for (const QByteArray &v : rawValues)
            values.push_back(v.constData());
        rawDone = exec(reg->raw, "BEGIN") && reg->prepared("kinroll_taken", {QByteArray("-2")});
        PGresult *r = PQexecPrepared(reg->raw, "kinroll_insert", int(values.size()), values.data(), nullptr,
                                     nullptr, 0);
        rawDone = rawDone && PQresultStatus(r) == PGRES_TUPLES_OK;
        PQclear(r);
        rawDone = exec(reg->raw, "COMMIT") && rawDone;
    }
    // Takes both rows out again; false when either insert failed.
    bool afterRound() override
    {
        const bool ok = stored.ok() && rawDone;
        if (stored.ok())
            reg->store->remove(stored.key);
        exec(reg->raw, "DELETE FROM \"Address\" WHERE \"IdKey\" = -2");
        return ok;
    }

    ServerRegister *reg;
    // Negative ids are never filled in.
    const AddressRecord record = makeRecord(-1);
    std::vector<QByteArray> rawValues;
    WriteResult stored;
    bool rawDone = false;
};

// Another machine's write left open on a register: begun and ended between the timed
// openings, untimed.
class OpenWrite
{
public:
    explicit OpenWrite(ServerRegister *reg) : m_conn(connect(server().settings(reg->database), reg->database))
    {
    }
    ~OpenWrite() { PQfinish(m_conn); }
    OpenWrite(const OpenWrite &) = delete;
    OpenWrite &operator=(const OpenWrite &) = delete;

    void hold(bool held)
    {
        if (held == m_held)
            return;
        m_held = held;
        if (held)
            m_ok = exec(m_conn, "BEGIN") &&
                   exec(m_conn, "UPDATE \"Address\" SET \"city\" = 'held' WHERE \"IdKey\" = 1") && m_ok;
        else
            m_ok = exec(m_conn, "ROLLBACK") && m_ok;
    }
    bool ok() const { return m_ok; }

private:
    PGconn *m_conn;
    bool m_held = false;
    bool m_ok = true;
};

// An opening of the store, whole (connect, table check, statements prepared, close),
// while another session holds an open write on the register and while none does.
void pgOpenInTurns(benchmark::State &state)
{
    ServerRegisters regs;
    if (!serverRegistersFor(state, &regs))
        return;
    OpenWrite n(regs.n);
    std::optional<OpenWrite> base;
    if (regs.withBase())
        base.emplace(regs.base);
    bool opened = true;
    const auto open = [&](ServerRegister *reg) {
        OpenedStore store =
            openPostgresStore(server().settings(reg->database), {QStringLiteral("postgres"), QString()});
        opened = opened && store.found();
    };
    Turns turns = turnsWithBase(regs.n->rows, "held", "free");
    for (auto _ : state) {
        if (base) {
            turns.round(state, {Turns::Side{[&] { n.hold(true); }, [&] { open(regs.n); }},
                                Turns::Side{[&] { n.hold(false); }, [&] { open(regs.n); }},
                                Turns::Side{[&] { base->hold(true); }, [&] { open(regs.base); }},
                                Turns::Side{[&] { base->hold(false); }, [&] { open(regs.base); }}});
        } else {
            turns.round(state, {Turns::Side{[&] { n.hold(true); }, [&] { open(regs.n); }},
                                Turns::Side{[&] { n.hold(false); }, [&] { open(regs.n); }}});
        }
        if (!opened || !n.ok() || (base && !base->ok())) {
            state.SkipWithError("an opening failed");
            break;
        }
    }
    n.hold(false);
    if (base)
        base->hold(false);
    turns.report(state);
}

} // namespace

void releaseServerRegisters()
{
    // While the application lives: the databases are dropped, then the server stopped.
    serverRegisters().clear();
    serverSlot().reset();
}

void registerServerBenchmarks(const BenchRounds &rounds)
{
    registerAtEverySize({{"pg_lookup", pgInTurns<PgLookupSide>, false},
                         {"pg_browse", pgInTurns<PgBrowseSide>, false},
                         {"pg_insert", pgInTurns<PgInsertSide>, true},
                         {"pg_open", pgOpenInTurns, true}},
                        rounds);
}

} // namespace kinroll::bench
