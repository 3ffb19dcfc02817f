// What only the server store has to do: share one register between machines, keep
// waits bounded, and say plainly when the server cannot be reached.

#include "data/postgres/postgres_address_store.h"
#include "data/settings.h"
#include "data/store/table_description.h"

#include "data_values.h"
#include "silent_proxy.h"
#include "store_fixture.h"
#include "tests/support/pg_test_server.h"

#include <QElapsedTimer>
#include <QTest>

#include <atomic>
#include <thread>

using namespace kinroll;
using namespace kinroll::test;

// The full name is needed because the macro stands in the global namespace, and it must come
// before the column that uses the type.
Q_DECLARE_METATYPE(kinroll::test::SilentProxy::At)

class TestPostgresStore : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void machinesCreatingTheTableAtOnce();
    void serverRefusesAnIdStoredTwice();
    void readsUseTheIndex_data();
    void readsUseTheIndex();
    void refusesNulInText();
    void refusedConnections_data();
    void refusedConnections();
    void lockWaitEndsWithTheServersReason();
    void rowLockNamesTheOtherSession();
    void connectionCutBetweenActionsIsRenewed_data();
    void connectionCutBetweenActionsIsRenewed();
    void openingsDoNotWaitForAnOpenWrite();
    void tableThatDiffersIsRefused_data();
    void tableThatDiffersIsRefused();
    void missingIndexIsMadeOnce();
    void olderTableGainsTheUid();
    void tableUsedButNotOwned();
    void syncTablesThatDifferAreRefused_data();
    void syncTablesThatDifferAreRefused();
    void olderDatabaseGainsTheSyncTables();
    void silentServerIsCutOffAtTheDeadline_data();
    void silentServerIsCutOffAtTheDeadline();
    void silentAtCommitLeavesTheOutcomeUnknown_data();
    void silentAtCommitLeavesTheOutcomeUnknown();

private:
    // Returns null and logs the reason instead of failing the test itself, because QVERIFY expands
    // to a bare return and cannot be used in a function with a result. Callers check the pointer.
    // Used as QVERIFY(openOrFail()), it sets up the tables and closes the store again at once.
    std::unique_ptr<AddressStore> openOrFail()
    {
        OpenedStore opened = openPostgresStore(m_db->server(), m_db->credentials());
        if (!opened.found()) {
            qWarning("open: %s", qPrintable(opened.error()));
            return nullptr;
        }
        return std::move(opened).value();
    }
    // Makes a new connection at each call, apart from the store's own. Tests use it to see what
    // the server really holds and to play another program or machine.
    PgSession session() const { return PgSession(m_db->server(), m_db->server().database); }

    std::unique_ptr<TestDatabase> m_db;
};

void TestPostgresStore::init()
{
    m_db = std::make_unique<TestDatabase>();
    // Without a usable test server the tests are skipped with the reason, not failed.
    if (!m_db->ready())
        QSKIP(qPrintable(m_db->why()));
}

void TestPostgresStore::cleanup()
{
    // Runs after a failed test too, so that a deadline shortened by one test does not carry over
    // to the next.
    setPostgresDeadlineForTesting(0);
    m_db.reset();
}

namespace {

// The expected messages spell this out as "1.5 seconds", so the number and those texts have to
// change together.
constexpr int kShortDeadlineMs = 1500;

// A plan as import makes it: the next ids after the largest stored one.
IdPlanner nextIds(int count)
{
    // The first argument is left unused: ids above the largest need no check against those stored.
    // With 7 as the largest and a count of 1 the plan is 8; on an empty table it starts at 1. The
    // count is captured by value because the planner outlives this call.
    return [count](const std::function<bool(int)> &, std::optional<int> largest) {
        IdPlan plan;
        for (int i = 1; i <= count; ++i)
            plan.ids.push_back(largest.value_or(0) + i);
        return plan;
    };
}

} // namespace

void TestPostgresStore::machinesCreatingTheTableAtOnce()
{
    constexpr int kMachines = 8;
    // One slot for each thread, made before the threads start, so they can write their results
    // without a lock. The checks wait until all are joined, as a failing QVERIFY in a thread would
    // merely leave its lambda.
    std::vector<QString> errors(kMachines);
    std::atomic<int> arrived{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kMachines; ++i) {
        // The index is copied because the loop changes it while the threads run. The rest is taken
        // by reference and lives until the joins below.
        threads.emplace_back([&, i] {
            ++arrived;
            // Holds each thread back until the last one has started, so that the openings meet on
            // a database that has no table yet.
            while (arrived.load() < kMachines)
                std::this_thread::yield();
            OpenedStore opened = openPostgresStore(m_db->server(), m_db->credentials());
            if (!opened.found())
                errors[i] = opened.error();
            else if (!opened.value()->insert(makeRecord(QString::number(i + 1), QStringLiteral("m"))).ok())
                errors[i] = QStringLiteral("insert failed");
        });
    }
    for (std::thread &t : threads)
        t.join();
    for (const QString &e : errors)
        QVERIFY2(e.isEmpty(), qPrintable(e));
    // Each thread stores an id of its own, 1 to 8, so a smaller count would mean that a row was
    // lost.
    QCOMPARE(session().value(QStringLiteral("SELECT count(*) FROM \"Address\"")), QStringLiteral("8"));
}

void TestPostgresStore::serverRefusesAnIdStoredTwice()
{
    auto store = openOrFail();
    QVERIFY(store);
    QVERIFY(store->insert(makeRecord(QStringLiteral("7"), QStringLiteral("Seven"))).ok());
    // Another program that skips the check still cannot store the id again.
    const QString refused = session().exec(
        QStringLiteral("INSERT INTO \"Address\" (\"AddressId\", \"IdKey\") VALUES ('007', 7)"));
    // '007' and '7' differ as text, but both have the number 7 as their IdKey. The unique index on
    // that column refuses the row, and the server's message names the index.
    QVERIFY2(refused.contains(QLatin1String("Address_IdKey")), qPrintable(refused));
    QCOMPARE(session().value(QStringLiteral("SELECT count(*) FROM \"Address\"")), QStringLiteral("1"));
}

void TestPostgresStore::readsUseTheIndex_data()
{
    QTest::addColumn<QByteArray>("name");
    // The arguments are pieces of SQL text that go into an EXECUTE call as they stand, which is
    // why the strings among them carry their own quotes.
    QTest::addColumn<QStringList>("arguments");
    // Goes through the store's own list of statements and gives a row to those that must find
    // their rows by an index. A name that fits no branch fails the test, so a new statement has to
    // be entered here, with arguments or with a reason to leave it out.
    for (const auto &[name, sql] : postgresStatementsForTesting()) {
        Q_UNUSED(sql);
        QStringList arguments;
        if (name == "kinroll_first" || name == "kinroll_last")
            arguments = {};
        else if (name == "kinroll_next" || name == "kinroll_previous" || name == "kinroll_row" ||
                 name == "kinroll_find" || name == "kinroll_delete" || name == "kinroll_exists")
            arguments = {QStringLiteral("5")};
        else if (name == "kinroll_taken")
            arguments = {QStringLiteral("5")};
        else if (name == "kinroll_taken_other")
            arguments = {QStringLiteral("5"), QStringLiteral("6")};
        else if (name == "kinroll_ids_between") // a batch's range of ids
            arguments = {QStringLiteral("5"), QStringLiteral("60")};
        else if (name == "kinroll_largest")
            arguments = {};
        else if (name == "kinroll_page")
            arguments = {QStringLiteral("0")};
        else if (name == "kinroll_insert_if_free") // its look at the id before the row goes in
            arguments = QStringList(kFieldCount, QStringLiteral("'x'")) +
                        QStringList{QStringLiteral("5"), QStringLiteral("'u'")};
        else if (name == "kinroll_insert" || name == "kinroll_update" || name == "kinroll_insert_many")
            continue; // writes of whole rows: nothing to look up
        else if (name == "kinroll_same_row")
            continue; // compares every column, only once a commit went unanswered
        else if (name == "kinroll_stored_ids")
            continue; // every id, once an import
        else if (name.startsWith("kinroll_sync_"))
            continue; // the sync status's own table, by its primary key, once a sync
        else
            QFAIL(qPrintable(QStringLiteral("no plan expected for %1").arg(QString::fromLatin1(name))));
        QTest::newRow(name.constData()) << name << arguments;
    }
}

void TestPostgresStore::readsUseTheIndex()
{
    QFETCH(QByteArray, name);
    QFETCH(QStringList, arguments);
    QVERIFY(openOrFail());
    PgSession s = session();
    // On a table of a few rows PostgreSQL prefers to read it whole whatever indexes there are, so
    // the plan says something only with many rows. ANALYZE then gives the planner the figures for
    // them.
    QCOMPARE(
        s.exec(QStringLiteral("INSERT INTO \"Address\" (\"AddressId\", \"IdKey\") SELECT g::text, g FROM "
                              "generate_series(1, 20000) g")),
        QString());
    QCOMPARE(s.exec(QStringLiteral("ANALYZE \"Address\"")), QString());
    QByteArray sql;
    for (const auto &[n, text] : postgresStatementsForTesting()) {
        if (n == name)
            sql = text;
    }
    // A prepared statement belongs to its connection, so the same session has to prepare and
    // explain it.
    QCOMPARE(s.exec(QStringLiteral("PREPARE s AS ") + QString::fromUtf8(sql)), QString());
    const QString call = arguments.isEmpty() ? QStringLiteral("EXECUTE s")
                                             : QStringLiteral("EXECUTE s(%1)").arg(arguments.join(u','));
    // EXPLAIN without ANALYZE plans the statement but does not run it, so the insert and the
    // delete among the rows change nothing.
    const QString plan = s.column(QStringLiteral("EXPLAIN ") + call).join(u'\n');
    // Both halves are needed: a plan with several parts can use an index in one and still read the
    // whole table in another.
    QVERIFY2(plan.contains(QLatin1String("Index")) && !plan.contains(QLatin1String("Seq Scan")),
             qPrintable(plan));
}

void TestPostgresStore::refusesNulInText()
{
    auto store = openOrFail();
    QVERIFY(store);
    AddressRecord r = makeRecord(QStringLiteral("7"), QStringLiteral("Nul"));
    // PostgreSQL's text type cannot hold this character. Passed on as a C string, the comment
    // would end at it and be stored as "before", so the record has to be refused whole.
    r.setValue(Field::Comments, QStringLiteral("before") + QChar(0) + QStringLiteral("after"));
    const WriteResult refused = store->insert(r);
    QCOMPARE(refused.outcome, WriteOutcome::Failed);
    QVERIFY2(refused.error.contains(QLatin1String("NUL")), qPrintable(refused.error));
    QVERIFY(store->first().missing());
}

void TestPostgresStore::refusedConnections_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("reason");
    // A host that begins with a slash is taken by libpq as the folder of a Unix socket, so this
    // fails on a missing file, without a name lookup or a network.
    QTest::newRow("server down") << "/nonexistent/kinroll-socket"
                                 << ""
                                 << "No such file or directory";
    // An empty host keeps the test server's own, and an empty role stands for the test server's
    // user.
    QTest::newRow("login refused") << ""
                                   << "kinroll_nologin"
                                   << "not permitted to log in";
    QTest::newRow("no such role") << ""
                                  << "kinroll_nobody"
                                  << "does not exist";
}

void TestPostgresStore::refusedConnections()
{
    QFETCH(QString, host);
    QFETCH(QString, role);
    QFETCH(QString, reason);
    PgSession s = session();
    // The result is ignored because roles belong to the whole server and not to one database, so
    // this one may already be there from an earlier run.
    s.exec(QStringLiteral("CREATE ROLE kinroll_nologin NOLOGIN"));
    ServerSettings server = m_db->server();
    if (!host.isEmpty())
        server.host = host;
    // A distinctive text, so that finding it in the message can only mean that the password was
    // passed on.
    const QString password = QStringLiteral("Sesame-%1").arg(QCoreApplication::applicationPid());
    const OpenedStore opened =
        openPostgresStore(server, {role.isEmpty() ? testServerUser() : role, password});
    QVERIFY(opened.failed());
    QVERIFY2(opened.error().contains(reason), qPrintable(opened.error()));
    QVERIFY2(opened.error().contains(server.host), qPrintable(opened.error()));
    QVERIFY(!opened.error().contains(password));
}

void TestPostgresStore::lockWaitEndsWithTheServersReason()
{
    auto store = openOrFail();
    QVERIFY(store);
    PgSession other = session();
    QCOMPARE(other.exec(QStringLiteral("BEGIN")), QString());
    // This lock conflicts with every other one on the table, so the insert can neither write nor
    // read until it is released or the wait runs out.
    QCOMPARE(other.exec(QStringLiteral("LOCK TABLE \"Address\" IN ACCESS EXCLUSIVE MODE")), QString());
    QElapsedTimer timer;
    timer.start();
    const WriteResult r = store->insert(makeRecord(QStringLiteral("7"), QStringLiteral("Waits")));
    // Failed and not Unknown: the server answered with a reason, so it is certain that nothing was
    // stored.
    QCOMPARE(r.outcome, WriteOutcome::Failed);
    QVERIFY2(r.error.contains(QLatin1String("timeout")), qPrintable(r.error));
    QCOMPARE(other.exec(QStringLiteral("ROLLBACK")), QString());
    // Nothing half-stored, and the store works on.
    QVERIFY(store->first().missing());
    QVERIFY(store->insert(makeRecord(QStringLiteral("7"), QStringLiteral("Waits"))).ok());
}

void TestPostgresStore::rowLockNamesTheOtherSession()
{
    // Keeps the wait for the held row short.
    setPostgresDeadlineForTesting(kShortDeadlineMs);
    auto store = openOrFail();
    QVERIFY(store);
    QVERIFY(store->insert(makeRecord(QStringLiteral("7"), QStringLiteral("Seven"))).ok());
    const StoredRow row = store->first().value();
    PgSession other = session();
    QCOMPARE(other.exec(QStringLiteral("BEGIN")), QString());
    // Without a WHERE this changes the one row there is, and the open transaction keeps it locked
    // until the ROLLBACK below.
    QCOMPARE(other.exec(QStringLiteral("UPDATE \"Address\" SET \"city\" = 'Held'")), QString());
    const WriteResult r = store->update(row.key, makeRecord(QStringLiteral("7"), QStringLiteral("Changed")));
    QCOMPARE(r.outcome, WriteOutcome::Failed);
    // A bare timeout would not tell the user why the write failed. The message has to say that
    // another session holds this row, and on which server.
    QVERIFY2(r.error.contains(QLatin1String("another session on the server ")) &&
                 r.error.contains(m_db->server().host) && r.error.contains(QLatin1String("holds this row")),
             qPrintable(r.error));
    QCOMPARE(other.exec(QStringLiteral("ROLLBACK")), QString());
}

void TestPostgresStore::connectionCutBetweenActionsIsRenewed_data()
{
    QTest::addColumn<bool>("write");
    QTest::newRow("read") << false;
    QTest::newRow("write") << true;
}

// A connection that died since the last action (a server restarted, say) carried
// nothing of the next one: it goes on, on a new connection, without a failure.
void TestPostgresStore::connectionCutBetweenActionsIsRenewed()
{
    QFETCH(bool, write);
    auto store = openOrFail();
    QVERIFY(store);
    QVERIFY(store->insert(makeRecord(QStringLiteral("7"), QStringLiteral("Seven"))).ok());
    PgSession admin(m_db->server(), QStringLiteral("postgres"));
    // Ends the store's connections from outside, from a session on another database that the
    // filter does not match. The comparison with 0 makes sure that at least one connection was
    // cut; otherwise the test could pass with the old one still in use.
    QCOMPARE(admin.value(QStringLiteral("SELECT count(pg_terminate_backend(pid)) > 0 FROM pg_stat_activity "
                                        "WHERE datname = $1 AND application_name = 'Kinroll'"),
                         {m_db->server().database}),
             QStringLiteral("t"));
    if (write) {
        const WriteResult stored = store->insert(makeRecord(QStringLiteral("8"), QStringLiteral("Eight")));
        QVERIFY2(stored.ok(), qPrintable(stored.error));
        // Two rows, so the write that was carried on over the new connection went in exactly once.
        QCOMPARE(session().value(QStringLiteral("SELECT count(*) FROM \"Address\"")), QStringLiteral("2"));
    } else {
        const ReadResult<StoredRow> row = store->findById(7);
        QVERIFY2(row.found(), qPrintable(row.error()));
        QCOMPARE(row->record.text(Field::LastName), QStringLiteral("Seven"));
    }
}

// Another machine's write under way holds a lock on the table that a schema change
// would wait for; an opening of a current register takes none.
void TestPostgresStore::openingsDoNotWaitForAnOpenWrite()
{
    setPostgresDeadlineForTesting(kShortDeadlineMs);
    {
        // The first store sets up the table and is closed at the end of the block, so the openings
        // below find a current register and start on connections of their own.
        auto store = openOrFail();
        QVERIFY(store);
        QVERIFY(store->insert(makeRecord(QStringLiteral("7"), QStringLiteral("Seven"))).ok());
    }
    PgSession other = session();
    QCOMPARE(other.exec(QStringLiteral("BEGIN")), QString());
    QCOMPARE(other.exec(QStringLiteral("UPDATE \"Address\" SET \"city\" = 'Held'")), QString());
    for (int i = 0; i < 3; ++i) {
        OpenedStore opened = openPostgresStore(m_db->server(), m_db->credentials());
        QVERIFY2(opened.found(), qPrintable(opened.error()));
        // In PostgreSQL a reader does not wait for a writer and sees the last committed row, so
        // this returns at once and without the change held by the other session.
        const ReadResult<StoredRow> row = opened.value()->findById(7);
        QVERIFY2(row.found(), qPrintable(row.error()));
        QCOMPARE(row->record.text(Field::LastName), QStringLiteral("Seven"));
        qsizetype seen = 0;
        QCOMPARE(opened.value()->scan([&](const StoredRow &) { return ++seen, true; }).value(), qsizetype(1));
    }
    QCOMPARE(other.exec(QStringLiteral("ROLLBACK")), QString());
}

void TestPostgresStore::tableThatDiffersIsRefused_data()
{
    QTest::addColumn<QStringList>("change"); // on the register's own table
    QTest::addColumn<QString>("told");
    // The column keeps its type bigint, so a check of names and types alone would let this table
    // pass.
    QTest::newRow("RowNo a plain bigint")
        << QStringList{"ALTER TABLE \"Address\" ALTER COLUMN \"RowNo\" DROP IDENTITY"}
        << "its column RowNo is not an identity column";
    // All the differences are told in one message: the missing columns first, then those that do
    // not belong.
    QTest::newRow("an unrelated table")
        << QStringList{"DROP TABLE \"Address\"", "CREATE TABLE \"Address\" (\"Name\" text, \"Born\" date)"}
        << "it has no columns RowNo, AddressId, Date, LastName, FirstName, EMail, HomePage, Age, Sex, "
           "Address1, "
           "city, State, ZipCode, Phone, Relation, Comments, IdKey, UID; it has the columns Name, Born, which the "
           "register does not have";
    // The view has the same columns with the same types, so only the kind of relation gives it
    // away.
    QTest::newRow("a view") << QStringList{"ALTER TABLE \"Address\" RENAME TO \"Stored\"",
                                           "CREATE VIEW \"Address\" AS SELECT * FROM \"Stored\""}
                            << "it is a view, not a table";
    // USING NULL is there because PostgreSQL does not turn text into integer by itself in an
    // ALTER.
    QTest::newRow("a column of another type")
        << QStringList{"ALTER TABLE \"Address\" ALTER COLUMN \"city\" TYPE integer USING NULL"}
        << "its column city is of type integer, not text";
    QTest::newRow("IdKey of another type")
        << QStringList{"ALTER TABLE \"Address\" ALTER COLUMN \"IdKey\" TYPE integer"}
        << "its column IdKey is of type integer, not smallint";
    QTest::newRow("a column more") << QStringList{"ALTER TABLE \"Address\" ADD COLUMN \"Extra\" text"}
                                   << "it has the column Extra, which the register does not have";
    QTest::newRow("a column less") << QStringList{"ALTER TABLE \"Address\" DROP COLUMN \"ZipCode\""}
                                   << "it has no column ZipCode";
    // A missing index is made again, as missingIndexIsMadeOnce() shows, but one of the same name
    // that is not unique is refused and not replaced.
    QTest::newRow("an id index that is not unique")
        << QStringList{"DROP INDEX \"Address_IdKey\"",
                       "CREATE INDEX \"Address_IdKey\" ON \"Address\" (\"IdKey\")"}
        << "its column IdKey has no unique index of its own";
}

void TestPostgresStore::tableThatDiffersIsRefused()
{
    QFETCH(QStringList, change);
    QFETCH(QString, told);
    // The opening creates the register's tables, which the changes then alter.
    QVERIFY(openOrFail());
    PgSession s = session();
    for (const QString &sql : change)
        QCOMPARE(s.exec(sql), QString());
    const OpenedStore refused = openPostgresStore(m_db->server(), m_db->credentials());
    QVERIFY(refused.failed());
    const QString expected =
        QStringLiteral("Kinroll cannot use the table Address on the PostgreSQL server %1, as it "
                       "is not the register's table: %2")
            .arg(serverName(m_db->server()), told);
    // The whole message is compared, so an additional or missing complaint fails the row as well.
    QCOMPARE(refused.error(), expected);
}

// A register made by an older Kinroll, or a DBA who dropped the index: made again,
// once, on the opening that finds it missing.
void TestPostgresStore::missingIndexIsMadeOnce()
{
    QVERIFY(openOrFail());
    PgSession s = session();
    QCOMPARE(s.exec(QStringLiteral("DROP INDEX \"Address_IdKey\"")), QString());
    auto store = openOrFail();
    QVERIFY(store);
    // to_regclass() gives NULL for a name that does not exist, so a missing index makes the
    // comparison fail without an SQL error. The flag also shows that the new index is unique
    // again.
    QCOMPARE(s.value(QStringLiteral("SELECT indisunique FROM pg_index WHERE indexrelid = "
                                    "to_regclass('\"Address_IdKey\"')")),
             QStringLiteral("t"));
}

void TestPostgresStore::olderTableGainsTheUid()
{
    {
        // The store is closed before the column is dropped, so the next opening is the one that
        // meets the older table.
        auto store = openOrFail();
        QVERIFY(store && store->insert(makeRecord(QStringLiteral("7"), QStringLiteral("Seven"))).ok());
    }
    PgSession s = session();
    QCOMPARE(s.exec(QStringLiteral("ALTER TABLE \"Address\" DROP COLUMN \"UID\"")), QString());
    auto store = openOrFail();
    QVERIFY(store);
    // The row has no UID stored yet, so one is worked out from the row itself. It is taken before
    // the update below, to compare with what the update stores.
    const QString derived = table::uidOf(store->findById(7).value());
    QVERIFY(derived.startsWith(QLatin1String("urn:uuid:")));
    // The opening adds the column but leaves the rows that are already there without a value.
    QCOMPARE(s.value(QStringLiteral("SELECT count(*) FROM \"Address\" WHERE \"UID\" IS NULL")), QStringLiteral("1"));
    QVERIFY(store->update(store->findById(7)->key, makeRecord(QStringLiteral("7"), QStringLiteral("Later"))).ok());
    // The update stored the very UID that was derived before, although the name changed. An entry
    // must keep its UID from then on, since the sync status refers to entries by it.
    QCOMPARE(s.value(QStringLiteral("SELECT \"UID\" FROM \"Address\"")), derived);
}

void TestPostgresStore::tableUsedButNotOwned()
{
    QVERIFY(openOrFail());
    PgSession s = session();
    const QString role = QStringLiteral("kinroll_clerk");
    s.exec(QStringLiteral("CREATE ROLE %1 LOGIN").arg(role));
    // The role may use the rows but does not own the table, so any attempt to alter it on opening
    // would be refused. The identity column needs no grant of its own for its sequence.
    QCOMPARE(s.exec(QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE ON \"Address\" TO %1").arg(role)),
             QString());
    OpenedStore opened = openPostgresStore(m_db->server(), {role, QString()});
    QVERIFY2(opened.found(), qPrintable(opened.error()));
    AddressStore &store = *opened.value();
    const WriteResult stored = store.insert(makeRecord(QStringLiteral("7"), QStringLiteral("Seven")));
    QVERIFY2(stored.ok(), qPrintable(stored.error));
    std::vector<AddressRecord> batch{makeRecord(QString(), QStringLiteral("Eight"))};
    // The record comes without an id; the planner sees 7 as the largest and gives it 8.
    QVERIFY(store.insertNew(batch, nextIds(1)).ok());
    QCOMPARE(store.findById(8)->record.text(Field::LastName), QStringLiteral("Eight"));
    // PostgreSQL does not drop a role that still holds rights on a table, so these go first.
    // Otherwise the role would stay on the server after the test database is gone.
    s.exec(QStringLiteral("REVOKE ALL ON \"Address\" FROM %1").arg(role));
    opened.value().reset();
    s.exec(QStringLiteral("DROP ROLE %1").arg(role));
}

void TestPostgresStore::syncTablesThatDifferAreRefused_data()
{
    QTest::addColumn<QStringList>("change"); // on the register's own tables
    QTest::addColumn<QString>("told");
    QTest::newRow("a column more")
        << QStringList{"ALTER TABLE \"SyncStatus\" ADD COLUMN \"Extra\" text"}
        << "the table SyncStatus: it has the column Extra, which the register does not have";
    // The tag is kept as bytes, so a text column is refused even though it could hold most tags.
    QTest::newRow("a byte string as text")
        << QStringList{"ALTER TABLE \"SyncStatus\" ALTER COLUMN \"ETag\" TYPE text"}
        << "the table SyncStatus: its column ETag is of type text, not bytea";
    // Both columns of the key are reported, each with its own complaint. In the next row the key
    // is there but covers UID alone, so Book is the only one told.
    QTest::newRow("no primary key")
        << QStringList{"ALTER TABLE \"SyncStatus\" DROP CONSTRAINT \"SyncStatus_pkey\""}
        << "the table SyncStatus: its column Book is not part of its primary key; its column UID is not part of "
           "its primary key";
    QTest::newRow("a key of one column")
        << QStringList{"ALTER TABLE \"SyncStatus\" DROP CONSTRAINT \"SyncStatus_pkey\"",
                       "ALTER TABLE \"SyncStatus\" ADD PRIMARY KEY (\"UID\")"}
        << "the table SyncStatus: its column Book is not part of its primary key";
    // The names and types of the view's columns fit, so it is the kind of relation that has to be
    // noticed.
    QTest::newRow("a view") << QStringList{"DROP TABLE \"SyncBook\"",
                                           "CREATE VIEW \"SyncBook\" AS SELECT 'b'::text AS \"Book\", NULL::bytea AS \"Token\""}
                            << "the table SyncBook: it is a view, not a table";
}

// As Address is: a relation of the name that is not the register's is never written to.
void TestPostgresStore::syncTablesThatDifferAreRefused()
{
    QFETCH(QStringList, change);
    QFETCH(QString, told);
    QVERIFY(openOrFail());
    PgSession s = session();
    for (const QString &sql : change)
        QCOMPARE(s.exec(sql), QString());
    const OpenedStore refused = openPostgresStore(m_db->server(), m_db->credentials());
    QVERIFY(refused.failed());
    // The sentence speaks of the sync status, and the part after the colon says which of its
    // tables is meant.
    QCOMPARE(refused.error(),
             QStringLiteral("Kinroll cannot use the sync status on the PostgreSQL server %1, as it is not the "
                            "register's: %2")
                 .arg(serverName(m_db->server()), told));
}

void TestPostgresStore::olderDatabaseGainsTheSyncTables()
{
    {
        auto store = openOrFail();
        QVERIFY(store && store->insert(makeRecord(QStringLiteral("7"), QStringLiteral("Seven"))).ok());
    }
    PgSession s = session();
    // What is left is a database that has the address table and its row but knows nothing of sync.
    QCOMPARE(s.exec(QStringLiteral("DROP TABLE \"SyncBook\", \"SyncStatus\"")), QString());
    auto store = openOrFail();
    QVERIFY(store);
    const QString book = QStringLiteral("https://dav.example.org/alice/contacts/");
    const ReadResult<SyncStatus> none = store->syncStatus(book);
    // A book that was never synced reads as found with no entries and an empty token, not as
    // missing or failed.
    QVERIFY2(none.found() && none->entries.empty() && none->syncToken.isEmpty(), qPrintable(none.error()));
    SyncWrite write;
    write.book = book;
    write.statusSet = {{QStringLiteral("urn:uuid:7"), QStringLiteral("/7.vcf"), "e", "r", "c"}};
    QVERIFY(store->writeSync(write).ok());
    QCOMPARE(s.value(QStringLiteral("SELECT \"Href\" FROM \"SyncStatus\"")), QStringLiteral("/7.vcf"));
    // Adding the sync tables must leave the addresses as they were.
    QCOMPARE(store->findById(7)->record.text(Field::LastName), QStringLiteral("Seven"));
}

void TestPostgresStore::silentServerIsCutOffAtTheDeadline_data()
{
    QTest::addColumn<SilentProxy::At>("at");
    QTest::addColumn<QString>("told");
    QTest::newRow("connect")
        << SilentProxy::At::Connect
        << "Kinroll could not connect to the PostgreSQL server %1: no answer within 1.5 seconds";
    // The server's name comes twice in this message; arg() replaces each %1 with it.
    QTest::newRow("prepare")
        << SilentProxy::At::Prepare
        << "Kinroll could not set up the table Address on the PostgreSQL server %1: the server "
           "%1 did not answer within 1.5 seconds, so Kinroll closed the connection";
}

void TestPostgresStore::silentServerIsCutOffAtTheDeadline()
{
    QFETCH(SilentProxy::At, at);
    QFETCH(QString, told);
    // Sets up the register over a direct connection before the deadline is shortened and the proxy
    // comes in, so the silence meets an ordinary opening and not the making of the tables.
    QVERIFY(openOrFail());
    setPostgresDeadlineForTesting(kShortDeadlineMs);
    SilentProxy proxy(m_db->server().host, m_db->server().port, at);
    QVERIFY(proxy.ready());
    ServerSettings server = m_db->server();
    // Given a folder as the host, libpq connects to the Unix socket in it, so the same settings
    // with this one change lead through the proxy.
    server.host = proxy.folder();
    QElapsedTimer timer;
    timer.start();
    const OpenedStore opened = openPostgresStore(server, m_db->credentials());
    // The bound itself, with room for a loaded machine; without it the wait has no end.
    QVERIFY2(timer.elapsed() < kShortDeadlineMs + 5000, qPrintable(QString::number(timer.elapsed())));
    // Shows that the proxy really went silent, so that the failure is not one of another kind.
    QVERIFY(proxy.silenced());
    QVERIFY(opened.failed());
    QCOMPARE(opened.error(), told.arg(serverName(server)));
}

void TestPostgresStore::silentAtCommitLeavesTheOutcomeUnknown_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("insert") << "insert";
    QTest::newRow("import") << "import";
    QTest::newRow("update") << "update";
    QTest::newRow("remove") << "remove";
}

void TestPostgresStore::silentAtCommitLeavesTheOutcomeUnknown()
{
    QFETCH(QString, action);
    {
        // Goes straight to the server, because through the proxy this insert's commit would be the
        // one left without an answer.
        auto direct = openOrFail();
        QVERIFY(direct);
        QVERIFY(direct->insert(makeRecord(QStringLiteral("3"), QStringLiteral("Three"))).ok());
    }
    setPostgresDeadlineForTesting(kShortDeadlineMs);
    SilentProxy proxy(m_db->server().host, m_db->server().port, SilentProxy::At::Commit);
    QVERIFY(proxy.ready());
    ServerSettings server = m_db->server();
    server.host = proxy.folder();
    OpenedStore opened = openPostgresStore(server, m_db->credentials());
    QVERIFY2(opened.found(), qPrintable(opened.error()));
    AddressStore &store = *opened.value();
    // Read before the timed action, as the update and the removal need the key of a stored row.
    const RowKey three = store.first()->key;
    QElapsedTimer timer;
    timer.start();
    WriteResult r;
    if (action == QLatin1String("insert")) {
        r = store.insert(makeRecord(QStringLiteral("7"), QStringLiteral("Seven")));
    } else if (action == QLatin1String("import")) {
        // The records have no ids yet. The plan counts on from the 3 that is stored, so they would
        // become 4 and 5.
        std::vector<AddressRecord> batch{makeRecord(QString(), QStringLiteral("A")),
                                         makeRecord(QString(), QStringLiteral("B"))};
        r = store.insertNew(batch, nextIds(2));
    } else if (action == QLatin1String("update")) {
        r = store.update(three, makeRecord(QStringLiteral("3"), QStringLiteral("Changed")));
    } else {
        r = store.remove(three);
    }
    QVERIFY2(timer.elapsed() < kShortDeadlineMs + 5000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(proxy.silenced());
    // Once the commit is sent and no answer comes, the client cannot tell whether it took effect.
    // Failed would claim that nothing was stored, which it does not know.
    QCOMPARE(r.outcome, WriteOutcome::Unknown);
    QCOMPARE(r.error, QStringLiteral("the server %1 did not answer within 1.5 seconds, so Kinroll closed the "
                                     "connection")
                          .arg(serverName(server)));
    // The commit never reached the server: once the connection closed, it rolled back.
    PgSession s = session();
    // The server takes a moment to notice the closed connection, so this asks again until no
    // transaction of Kinroll's is left open. Only then are its changes rolled back and its locks
    // released.
    QTRY_COMPARE(s.value(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE datname = $1 AND "
                                        "application_name = 'Kinroll' AND state LIKE 'idle in transaction%'"),
                         {m_db->server().database}),
                 QStringLiteral("0"));
    // The same single row is expected for all four actions: no insert or import came through, the
    // update did not change the name and the removal did not take the row.
    QCOMPARE(s.column(QStringLiteral("SELECT \"LastName\" FROM \"Address\" ORDER BY \"RowNo\"")),
             QStringList{QStringLiteral("Three")});
    // The store goes on, on a new connection, and says what became of an insert.
    if (action == QLatin1String("insert")) {
        // An insert left unknown is looked into later, and the store keeps the finding until it is
        // asked for. It must be there now and say that the row was not stored.
        const std::optional<UnknownWriteVerdict> verdict = store.takeUnknownWriteVerdict();
        QVERIFY(verdict);
        QVERIFY(!verdict->stored);
    }
    QVERIFY(store.insert(makeRecord(QStringLiteral("9"), QStringLiteral("Nine"))).ok());
}

QTEST_GUILESS_MAIN(TestPostgresStore)
#include "test_postgres_store.moc"
