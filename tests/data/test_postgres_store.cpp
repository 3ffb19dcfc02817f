// What only the server store has to do: share one register between machines, keep
// waits bounded, and say plainly when the server cannot be reached.

#include "data/postgres/postgres_address_store.h"
#include "data/settings.h"

#include "data_values.h"
#include "store_fixture.h"
#include "tests/support/pg_test_server.h"

#include <QElapsedTimer>
#include <QTest>

#include <atomic>
#include <thread>

using namespace kinroll;
using namespace kinroll::test;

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
    void connectionCutBetweenActionsIsReportedThenRenewed();

private:
    std::unique_ptr<AddressStore> openOrFail()
    {
        OpenedStore opened = openPostgresStore(m_db->server(), m_db->credentials());
        if (!opened.found()) {
            qWarning("open: %s", qPrintable(opened.error()));
            return nullptr;
        }
        return std::move(opened).value();
    }
    PgSession session() const { return PgSession(m_db->server(), m_db->server().database); }

    std::unique_ptr<TestDatabase> m_db;
};

void TestPostgresStore::init()
{
    m_db = std::make_unique<TestDatabase>();
    if (!m_db->ready())
        QSKIP(qPrintable(m_db->why()));
}

void TestPostgresStore::cleanup()
{
    m_db.reset();
}

void TestPostgresStore::machinesCreatingTheTableAtOnce()
{
    constexpr int kMachines = 8;
    std::vector<QString> errors(kMachines);
    std::atomic<int> arrived{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kMachines; ++i) {
        threads.emplace_back([&, i] {
            ++arrived;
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
    QVERIFY2(refused.contains(QLatin1String("Address_IdKey")), qPrintable(refused));
    QCOMPARE(session().value(QStringLiteral("SELECT count(*) FROM \"Address\"")), QStringLiteral("1"));
}

void TestPostgresStore::readsUseTheIndex_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QStringList>("arguments");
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
        else if (name == "kinroll_insert" || name == "kinroll_update")
            continue; // writes of whole rows: nothing to look up
        else if (name == "kinroll_same_row")
            continue; // compares every column, only once a commit went unanswered
        else if (name == "kinroll_stored_ids")
            continue; // every id, once an import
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
    QCOMPARE(s.exec(QStringLiteral("PREPARE s AS ") + QString::fromUtf8(sql)), QString());
    const QString call = arguments.isEmpty() ? QStringLiteral("EXECUTE s")
                                             : QStringLiteral("EXECUTE s(%1)").arg(arguments.join(u','));
    const QString plan = s.column(QStringLiteral("EXPLAIN ") + call).join(u'\n');
    QVERIFY2(plan.contains(QLatin1String("Index")) && !plan.contains(QLatin1String("Seq Scan")),
             qPrintable(plan));
}

void TestPostgresStore::refusesNulInText()
{
    auto store = openOrFail();
    QVERIFY(store);
    AddressRecord r = makeRecord(QStringLiteral("7"), QStringLiteral("Nul"));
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
    QTest::newRow("server down") << "/nonexistent/kinroll-socket"
                                 << ""
                                 << "No such file or directory";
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
    s.exec(QStringLiteral("CREATE ROLE kinroll_nologin NOLOGIN"));
    ServerSettings server = m_db->server();
    if (!host.isEmpty())
        server.host = host;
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
    QCOMPARE(other.exec(QStringLiteral("LOCK TABLE \"Address\" IN ACCESS EXCLUSIVE MODE")), QString());
    QElapsedTimer timer;
    timer.start();
    const WriteResult r = store->insert(makeRecord(QStringLiteral("7"), QStringLiteral("Waits")));
    QCOMPARE(r.outcome, WriteOutcome::Failed);
    QVERIFY2(r.error.contains(QLatin1String("timeout")), qPrintable(r.error));
    QCOMPARE(other.exec(QStringLiteral("ROLLBACK")), QString());
    // Nothing half-stored, and the store works on.
    QVERIFY(store->first().missing());
    QVERIFY(store->insert(makeRecord(QStringLiteral("7"), QStringLiteral("Waits"))).ok());
}

void TestPostgresStore::connectionCutBetweenActionsIsReportedThenRenewed()
{
    auto store = openOrFail();
    QVERIFY(store);
    QVERIFY(store->insert(makeRecord(QStringLiteral("7"), QStringLiteral("Seven"))).ok());
    PgSession admin(m_db->server(), QStringLiteral("postgres"));
    QCOMPARE(admin.value(QStringLiteral("SELECT count(pg_terminate_backend(pid)) > 0 FROM pg_stat_activity "
                                        "WHERE datname = $1 AND application_name = 'Kinroll'"),
                         {m_db->server().database}),
             QStringLiteral("t"));
    // Not "no such row": the reason comes back.
    const ReadResult<StoredRow> cut = store->findById(7);
    QVERIFY(cut.failed());
    QVERIFY2(cut.error().contains(QLatin1String("connection")), qPrintable(cut.error()));
    // The next action connects again.
    const ReadResult<StoredRow> row = store->findById(7);
    QVERIFY2(row.found(), qPrintable(row.error()));
    QCOMPARE(row->record.text(Field::LastName), QStringLiteral("Seven"));
}

QTEST_GUILESS_MAIN(TestPostgresStore)
#include "test_postgres_store.moc"
