/*
 * Runs the SQLite address store against real files in a temporary folder and checks both what the
 * store answers and what it leaves in the file. A test typically opens the store through open() or
 * openOrFail(), acts on it, then looks at the same file through a RawConnection or compares its
 * bytes with a copy taken before. Registers of older layouts are built by hand with raw SQL, so
 * that opening them exercises the upgrade. Other writers are played by LockHolder's thread, by a
 * second store or by a hook inside the opening. init() gives each run a fresh folder and cleanup()
 * requires that no connection is left, so stores and raw connections must be gone when a test
 * returns.
 */
#include "data/number_reading.h"
#include "data/sqlite/sqlite_address_store.h"
#include "data/sqlite/sqlite_statements.h"
#include "data/store/table_description.h"

#include "data_values.h"
#include "store_fixture.h"
#include "tests/support/as_nobody.h"
#include "tests/support/damaged_register.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <future>
#include <thread>
#include <unistd.h>

using namespace kinroll;
using namespace kinroll::test;

// Lets a Statement travel in a QVariant, which the data table of readsUseIndexes needs for its
// column and QFETCH. The macro has to stand at global scope, outside any namespace.
Q_DECLARE_METATYPE(kinroll::sqlite_sql::Statement)

namespace {

// Another connection that takes the write lock in its own thread and keeps it
// until release() (or, with holdMs, for that long).
class LockHolder
{
public:
    // Returns only once the thread has tried to take the lock, so a caller that finds locked()
    // true knows the writer is already in the way. With a negative holdMs the lock stays until
    // release() or join().
    LockHolder(const QString &path, int holdMs = -1)
    {
        // The promise is moved into the thread's closure, since this local ends with the
        // constructor while the thread runs on. The future is taken first, because a moved-from
        // promise has none to give.
        std::promise<bool> locked;
        std::future<bool> lockedFuture = locked.get_future();
        // The closure is mutable because set_value changes the promise it owns.
        m_thread = std::thread([this, path, holdMs, locked = std::move(locked)]() mutable {
            // The connection is made inside the thread because Qt allows an SQL connection to be
            // used only in the thread that created it.
            RawConnection raw(path);
            // BEGIN IMMEDIATE takes the write lock at once instead of at the first write. The
            // inserted row, named Other, later shows in the tests whether this writer committed
            // before or after the store wrote.
            const bool ok =
                raw.isOpen() && raw.exec(QStringLiteral("BEGIN IMMEDIATE")).isEmpty() &&
                raw.exec(QStringLiteral("INSERT INTO Address (AddressId, LastName) VALUES ('50', 'Other')"))
                    .isEmpty();
            // Reported before the wait, not after it: the constructor is blocked on this value,
            // and the tests need the lock still held when it returns.
            locked.set_value(ok);
            // With a time given the thread does not look at m_release at all, so join() waits out
            // the rest of the hold.
            if (holdMs >= 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
            else
                m_release.get_future().wait();
            // Written in the thread without a lock or atomic. That works because join() reads it
            // only after the thread has been joined.
            m_committed = raw.exec(QStringLiteral("COMMIT")).isEmpty();
        });
        // Blocks until the thread has reported, which also orders its attempt at the lock before
        // everything the test does next.
        m_locked = lockedFuture.get();
    }
    // A std::thread destroyed while still joinable ends the program, so a test that returns early
    // from a failed check still has to release and join here.
    ~LockHolder() { join(); }
    bool locked() const { return m_locked; }
    void release()
    {
        // A promise may be set only once, and a second set_value throws. join() calls release()
        // too, and the destructor calls join() again after a test already has, hence the flag.
        if (!m_released) {
            m_released = true;
            m_release.set_value();
        }
    }
    // Tells whether the other writer's COMMIT went through. It can be called repeatedly: later
    // calls skip the join and return the same answer.
    bool join()
    {
        // Must come before the join, or a holder without a time limit would wait for m_release
        // forever.
        release();
        // False after the first join, and joining such a thread again would throw.
        if (m_thread.joinable())
            m_thread.join();
        return m_committed;
    }

private:
    // Assigned in the constructor's body, when the members declared after it are already
    // initialised. Starting the thread in the initialiser list would let it use m_release before
    // that exists.
    std::thread m_thread;
    std::promise<void> m_release;
    bool m_released = false;
    bool m_locked = false;
    bool m_committed = false;
};

} // namespace

// Qt Test runs the private slots in declared order, and those with a matching _data slot once per
// row of its table. init() and cleanup() run around every such row, so rows share no files.
class TestSqliteStore : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void keepsBytesThatAreNotUtf8_data();
    void keepsBytesThatAreNotUtf8();

    void createsMissingFileWithTable();
    void readsUseIndexes_data();
    void readsUseIndexes();
    void absentIsNullEmptyIsText();
    void insertAllRefusedByTheEngineStoresNothing();
    void updateRefusesIdOfAnotherRow();
    void rowGoneAfterAnotherConnectionRemovedIt();
    void leavesNoLockBetweenCalls();
    void writeWaitsForAnotherWriter();
    void writeFailsWhenLockOutlastsWait();
    void readOnlyDatabaseRefusesWrites();
    void damagedFileIsOnlyRead_data();
    void damagedFileIsOnlyRead();
    void leavesForeignFileUntouched_data();
    void leavesForeignFileUntouched();
    void folderIsNoDatabase();
    void removesTheOldSearchCopy_data();
    void removesTheOldSearchCopy();
    void upgradesTableWithoutBookkeeping();
    void upgradeTakesNoDefinitionFromTheFile();
    void refusesTableWithoutItsColumns();
    void marksSchemaVersion_data();
    void marksSchemaVersion();
    void upgradeStoresTheUidsReadBefore();
    void oldRegisterLooksUpExactly_data();
    void oldRegisterLooksUpExactly();
    void rowsWrittenByAnotherKinrollAreFound_data();
    void rowsWrittenByAnotherKinrollAreFound();
    void openingsRaceToCreate_data();
    void openingsRaceToCreate();
    void registerFromBeforeTheSyncStatus_data();
    void registerFromBeforeTheSyncStatus();
    void restoreTakesTheSyncStatusOnlyAsOurs_data();
    void restoreTakesTheSyncStatusOnlyAsOurs();

private:
    // Hands back the whole result, for the tests that expect a refusal or look at the error text.
    OpenedStore open(const SqliteStoreOptions &options = SqliteStoreOptions())
    {
        return openSqliteStore(m_path, options);
    }
    // For tests that need a working store. It returns null on failure, so callers check the
    // pointer before using it.
    std::unique_ptr<AddressStore> openOrFail()
    {
        OpenedStore opened = open();
        if (!opened.found()) {
            // init() turns any warning into a failure, so this line both fails the test and puts
            // the reason into its output.
            qWarning("open failed: %s", qPrintable(opened.error()));
            return nullptr;
        }
        // The result is cast to an rvalue because a unique_ptr cannot be copied, only moved out.
        return std::move(opened).value();
    }
    // A table Address as an older Kinroll wrote it: the fifteen text columns only.
    void writeOldTable(const QStringList &ids, bool withCity = true);
    // A table Address as the Kinroll before the exact id key wrote it, marked version 1.
    void writeVersion1Table(const QStringList &ids);

    // Held by pointer so that init() can replace it. Replacing it destroys the previous folder
    // object, which deletes that folder and its files.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
};

void TestSqliteStore::init()
{
    // Makes every warning a failure, Qt's own included, such as the one it prints when a
    // connection is removed while queries still use it.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_path = m_dir->filePath(QStringLiteral("Address.mdb"));
}

void TestSqliteStore::cleanup()
{
    // Every store and test connection has been removed cleanly.
    QCOMPARE(openSqliteConnections(), 0);
    // Compares the list rather than its length, so a failure names the connection left over.
    QCOMPARE(QSqlDatabase::connectionNames(), QStringList());
}

// Builds the table with raw SQL: no RowNo, IdKey or UID, no index, and user_version left at 0. A
// failed check in here returns from this helper only; the calling test runs on, already marked as
// failed.
void TestSqliteStore::writeOldTable(const QStringList &ids, bool withCity)
{
    RawConnection raw(m_path);
    QVERIFY(raw.isOpen());
    QStringList columns;
    for (const FieldSpec &spec : kFieldMap) {
        if (withCity || spec.field != Field::City)
            columns << QLatin1Char('"') + QLatin1String(spec.column) + QLatin1String("\" TEXT");
    }
    // A column the field map does not know, as another program might have added. The upgrade tests
    // look for its values afterwards.
    columns << QStringLiteral("Notes TEXT");
    QCOMPARE(raw.exec(QStringLiteral("CREATE TABLE Address (%1)").arg(columns.join(QLatin1String(", ")))),
             QString());
    // Names and notes are derived from the id, so order and content can be checked together: id
    // "05" gives LastName "n05" and Notes "note 05".
    for (const QString &id : ids) {
        QCOMPARE(raw.exec(QStringLiteral("INSERT INTO Address (AddressId, LastName, Notes) VALUES (?, ?, ?)"),
                          {id, QStringLiteral("n") + id, QStringLiteral("note ") + id}),
                 QString());
    }
}

// Unlike the old table this one has RowNo, IdKey and the index, but no UID. As with writeOldTable,
// a failed check leaves only the helper.
void TestSqliteStore::writeVersion1Table(const QStringList &ids)
{
    RawConnection raw(m_path);
    QVERIFY(raw.isOpen());
    QStringList columns{QStringLiteral("RowNo INTEGER PRIMARY KEY AUTOINCREMENT")};
    for (const FieldSpec &spec : kFieldMap)
        columns << QLatin1Char('"') + QLatin1String(spec.column) + QLatin1String("\" TEXT");
    columns << QStringLiteral("IdKey INTEGER");
    QCOMPARE(raw.exec(QStringLiteral("CREATE TABLE Address (%1)").arg(columns.join(QLatin1String(", ")))),
             QString());
    QCOMPARE(raw.exec(QStringLiteral("CREATE INDEX Address_IdKey ON Address (IdKey)")), QString());
    for (const QString &id : ids) {
        // The key is stored as readId gives it, which for "2.5" is the rounded 2, so the table can
        // hold keys that an exact lookup must not trust. An id for which readId gives nothing gets
        // a NULL key.
        const std::optional<qint16> key = readId(id);
        QCOMPARE(raw.exec(QStringLiteral("INSERT INTO Address (AddressId, LastName, IdKey) VALUES (?, ?, ?)"),
                          {id, QStringLiteral("n") + id, key ? QVariant(int(*key)) : QVariant()}),
                 QString());
    }
    // user_version is an integer in the SQLite header that SQLite itself leaves to the
    // application. Setting it last marks the finished table, and without it the file would count
    // as unmarked.
    QCOMPARE(raw.exec(QStringLiteral("PRAGMA user_version = 1")), QString());
}

void TestSqliteStore::createsMissingFileWithTable()
{
    {
        OpenedStore opened = open();
        QVERIFY2(opened.found(), qPrintable(opened.error()));
        QVERIFY(QFile::exists(m_path));
        // An empty table answers missing, not failed, so callers can tell no rows from an error.
        QVERIFY(opened.value()->first().missing());
    }
    RawConnection raw(m_path);
    // The order is part of the check: RowNo first, the mapped fields in the order of kFieldMap,
    // then IdKey and UID at the end.
    QStringList expected{QStringLiteral("RowNo")};
    for (const FieldSpec &spec : kFieldMap)
        expected << QString::fromLatin1(spec.column);
    expected << QStringLiteral("IdKey") << QStringLiteral("UID");
    QCOMPARE(raw.column(QStringLiteral("SELECT name FROM pragma_table_info('Address')")), expected);
    // DISTINCT folds equal types together, so a single TEXT comes back only if every column apart
    // from RowNo and IdKey is declared so.
    QCOMPARE(
        raw.column(QStringLiteral("SELECT DISTINCT type FROM pragma_table_info('Address') WHERE name NOT IN "
                                  "('RowNo', 'IdKey')")),
        QStringList{QStringLiteral("TEXT")});
}

namespace {

// The wording is SQLite's own from EXPLAIN QUERY PLAN. COVERING is absent because the lookup goes
// on from the index to the table for the rest of the row. oldRegisterLooksUpExactly uses it again
// on an upgraded file.
const char *const kLookupPlan = "SEARCH Address USING INDEX Address_IdKey (IdKey=?)";

// The plan of one of the store's statements, its lines joined. Qt's driver makes each
// '?' a parameter of its own: every one is bound to NULL.
QString planOf(const RawConnection &raw, const QString &sql)
{
    // Column 3 of EXPLAIN QUERY PLAN is the readable detail, after id, parent and an unused
    // column. A plan with an added step, such as a temporary B-tree for sorting, gives a second
    // line and so no longer equals the expected text.
    return raw
        .column(QStringLiteral("EXPLAIN QUERY PLAN ") + sql, 3,
                QVariantList(sql.count(QLatin1Char('?')), QVariant()))
        .join(QLatin1String(" | "));
}

} // namespace

// One row for each statement checked, with the exact plan expected. The texts come from SQLite, so
// a changed query, a changed index or another wording in the engine shows up here.
void TestSqliteStore::readsUseIndexes_data()
{
    using sqlite_sql::Statement;
    QTest::addColumn<Statement>("statement");
    QTest::addColumn<QString>("plan");
    QTest::newRow("lookup") << Statement::FindById << kLookupPlan;
    // COVERING means that the index alone answers the question and the table is not read.
    QTest::newRow("taken id") << Statement::IdTaken
                              << "SEARCH Address USING COVERING INDEX Address_IdKey (IdKey=?)";
    QTest::newRow("taken by another row")
        << Statement::IdTakenByOther << "SEARCH Address USING COVERING INDEX Address_IdKey (IdKey=?)";
    // No condition follows the index name: SQLite answers a maximum by going straight to one end
    // of the index.
    QTest::newRow("largest id") << Statement::LargestId
                                << "SEARCH Address USING COVERING INDEX Address_IdKey";
    // SQLite speaks of rowid here because an INTEGER PRIMARY KEY column such as RowNo is another
    // name for the rowid. A cursor step is thus a seek in the table itself.
    QTest::newRow("next") << Statement::Next << "SEARCH Address USING INTEGER PRIMARY KEY (rowid>?)";
    QTest::newRow("previous") << Statement::Previous << "SEARCH Address USING INTEGER PRIMARY KEY (rowid<?)";
    QTest::newRow("row") << Statement::Row << "SEARCH Address USING INTEGER PRIMARY KEY (rowid=?)";
    QTest::newRow("row exists") << Statement::RowForWrite
                                << "SEARCH Address USING INTEGER PRIMARY KEY (rowid=?)";
    QTest::newRow("update") << Statement::Update << "SEARCH Address USING INTEGER PRIMARY KEY (rowid=?)";
    QTest::newRow("remove") << Statement::Remove << "SEARCH Address USING INTEGER PRIMARY KEY (rowid=?)";
    // A scan in key order that stops at its first row.
    QTest::newRow("first") << Statement::First << "SCAN Address";
    QTest::newRow("last") << Statement::Last << "SCAN Address";
    // Reading the whole table is right here. What the exact text rules out is a sort step, because
    // stored order is already the table's own order.
    QTest::newRow("every row, in stored order") << Statement::AllRows << "SCAN Address";
    // Both bounds are exclusive in the plan, so a row whose key equals a bound is not in the
    // range.
    QTest::newRow("ids in a range")
        << Statement::IdsBetween << "SEARCH Address USING COVERING INDEX Address_IdKey (IdKey>? AND IdKey<?)";
}

// The lookup, the taken-id check, each cursor step and each write must not scan or
// sort the table: the store's own statements, explained.
void TestSqliteStore::readsUseIndexes()
{
    QFETCH(sqlite_sql::Statement, statement);
    QFETCH(QString, plan);
    {
        // The store is a temporary that closes at the end of this statement; just the file with
        // its schema is wanted.
        QVERIFY(openOrFail());
    }
    // Takes the SQL from the store's own table of statements, so the plan checked cannot drift
    // away from the query in use.
    const QString sql = QString::fromStdString(sqlite_sql::text(statement));
    RawConnection raw(m_path);
    QCOMPARE(planOf(raw, sql), plan);
}

// What an absent and an empty value are in the file, for other programs reading it.
void TestSqliteStore::absentIsNullEmptyIsText()
{
    auto store = openOrFail();
    QVERIFY(store);
    AddressRecord r = makeRecord(QStringLiteral("7"), QStringLiteral("Name"));
    // Three ways of having nothing: no value at all, an empty string, and a null QString. Only the
    // first is absent; the other two are present and empty.
    r.setValue(Field::HomePage, std::nullopt);
    r.setValue(Field::Phone, QStringLiteral(""));
    r.setValue(Field::Relation, QString());
    QCOMPARE(store->insert(r).outcome, WriteOutcome::Done);

    RawConnection raw(m_path);
    // RawConnection::column shows an SQL NULL as the word NULL.
    QCOMPARE(raw.column(QStringLiteral("SELECT HomePage FROM Address")), QStringList{QStringLiteral("NULL")});
    // typeof gives "text" for an empty string and "null" for NULL, so the joined result is
    // "texttext" only if both fields were stored as text.
    QCOMPARE(raw.column(QStringLiteral("SELECT typeof(Phone) || typeof(Relation) FROM Address")),
             QStringList{QStringLiteral("texttext")});
}

// The batch write's outcomes on both engines are in test_store_engines; here the
// engine itself refuses a row in the middle.
void TestSqliteStore::insertAllRefusedByTheEngineStoresNothing()
{
    auto store = openOrFail();
    QVERIFY(store);
    QCOMPARE(store->insert(makeRecord(QStringLiteral("7    "), QStringLiteral("stored"))).outcome,
             WriteOutcome::Done);
    {
        // A connection of its own, closed with the block, so that it holds nothing when the batch
        // starts.
        RawConnection raw(m_path);
        // The trigger refuses the second of the three rows by its name. RAISE(ABORT) undoes the
        // failing statement alone and leaves the transaction with its earlier rows open, so new0
        // disappears only if the store rolls back.
        QCOMPARE(raw.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON Address WHEN NEW.LastName = "
                                         "'new1' BEGIN SELECT RAISE(ABORT, 'refused'); END")),
                 QString());
    }
    // The ids 8, 9 and 10 are all free, so the trigger is the one reason for the batch to fail.
    const WriteResult result = store->insertAll({makeRecord(QStringLiteral("8"), QStringLiteral("new0")),
                                                 makeRecord(QStringLiteral("9"), QStringLiteral("new1")),
                                                 makeRecord(QStringLiteral("10"), QStringLiteral("new2"))});
    QCOMPARE(result.outcome, WriteOutcome::Failed);
    // The engine's own message has to reach the caller.
    QVERIFY2(result.error.contains(QStringLiteral("refused")), qPrintable(result.error));
    QCOMPARE(lastNames(*store), QStringList{"stored"});
    // The transaction is over: another write goes through.
    QCOMPARE(store->insert(makeRecord(QStringLiteral("99"), QStringLiteral("after"))).outcome,
             WriteOutcome::Done);
}

void TestSqliteStore::updateRefusesIdOfAnotherRow()
{
    auto store = openOrFail();
    QVERIFY(store);
    // Ids are typed with trailing spaces on purpose: conflicts are judged by the number, while the
    // stored text keeps its spaces.
    const RowKey seven = store->insert(makeRecord(QStringLiteral("7    "), QStringLiteral("Seven"))).key;
    const RowKey eight = store->insert(makeRecord(QStringLiteral("8    "), QStringLiteral("Eight"))).key;

    AddressRecord changed = makeRecord(QStringLiteral("7"), QStringLiteral("Changed"));
    // "7" clashes with the stored "7    " although the texts differ. The comparison after it shows
    // that no other field of the refused update was written either.
    QCOMPARE(store->update(eight, changed).outcome, WriteOutcome::IdTaken);
    QCOMPARE(store->row(eight)->record, makeRecord(QStringLiteral("8    "), QStringLiteral("Eight")));

    // The row's own id in another notation is no conflict, and is written as typed.
    changed.setValue(Field::AddressId, QStringLiteral("008"));
    // An update must also be able to take a value away, not just to replace one.
    changed.setValue(Field::HomePage, std::nullopt);
    QCOMPARE(store->update(eight, changed).outcome, WriteOutcome::Done);
    QCOMPARE(store->row(eight)->record, changed);
    // The key has followed the new notation: "008" is still found as 8, in the same row.
    QCOMPARE(store->findById(8)->key, eight);

    // Moving to a free id frees the old one.
    changed.setValue(Field::AddressId, QStringLiteral("9"));
    // With row eight moved to 9, nothing is found under 8, and row seven may take that id next. A
    // stale IdKey would make either step fail.
    QCOMPARE(store->update(eight, changed).outcome, WriteOutcome::Done);
    QVERIFY(store->findById(8).missing());
    AddressRecord seventh = store->row(seven)->record;
    seventh.setValue(Field::AddressId, QStringLiteral("8"));
    QCOMPARE(store->update(seven, seventh).outcome, WriteOutcome::Done);
    QCOMPARE(store->findById(8)->key, seven);
}

void TestSqliteStore::rowGoneAfterAnotherConnectionRemovedIt()
{
    // Two stores on one file, each with its own connection, as two running programs would have.
    auto store = openOrFail();
    auto other = openOrFail();
    QVERIFY(store && other);
    const RowKey key = store->insert(makeRecord(QStringLiteral("7"), QStringLiteral("Seven"))).key;
    QCOMPARE(other->remove(key).outcome, WriteOutcome::Done);

    // Id 7 is free again by now, but the row key is what counts: an update must not bring a
    // removed row back as a new one.
    QCOMPARE(store->update(key, makeRecord(QStringLiteral("7"), QStringLiteral("Again"))).outcome,
             WriteOutcome::RowGone);
    QCOMPARE(store->remove(key).outcome, WriteOutcome::RowGone);
    QVERIFY(store->first().missing());
}

// A read left unfinished, or a transaction left open, would keep another writer out.
void TestSqliteStore::leavesNoLockBetweenCalls()
{
    auto store = openOrFail();
    QVERIFY(store);
    // The calls up to the raw connection cover the ways a call can end: a write done, a read that
    // found something, an insert refused for its id and a remove that matched no row. Each of them
    // has to finish its statement and transaction.
    store->insert(makeRecord(QStringLiteral("1"), QStringLiteral("a")));
    store->insert(makeRecord(QStringLiteral("2"), QStringLiteral("b")));
    QVERIFY(store->first().found());
    QVERIFY(store->findById(2).found());
    QVERIFY(store->largestId().found());
    QCOMPARE(store->insert(makeRecord(QStringLiteral("1"), QStringLiteral("taken"))).outcome,
             WriteOutcome::IdTaken);
    QCOMPARE(store->remove(999).outcome, WriteOutcome::RowGone);

    // With a timeout of 0 SQLite does not retry, so a lock left behind shows as an error at once
    // instead of being waited out.
    RawConnection raw(m_path, 0); // no waiting at all
    QCOMPARE(raw.exec(QStringLiteral("BEGIN IMMEDIATE")), QString());
    // The update gives the transaction something to write. With a rollback journal BEGIN IMMEDIATE
    // still succeeds beside a reader; only the COMMIT of changed pages needs every reader gone, so
    // it is the COMMIT that would uncover an unfinished read.
    QCOMPARE(raw.exec(QStringLiteral("UPDATE Address SET city = 'x'")), QString());
    QCOMPARE(raw.exec(QStringLiteral("COMMIT")), QString());
}

void TestSqliteStore::writeWaitsForAnotherWriter()
{
    {
        // Creates the register first, since the holder's INSERT needs the table Address.
        QVERIFY(openOrFail());
    }
    // Opened before the lock is taken, so that the insert is what has to wait and not the opening.
    OpenedStore opened = open();
    QVERIFY(opened.found());
    // 300 ms has to stay below the store's default busy timeout, or the insert would give up
    // instead of waiting.
    LockHolder holder(m_path, 300);
    QVERIFY(holder.locked());
    const WriteResult result =
        opened.value()->insert(makeRecord(QStringLiteral("1"), QStringLiteral("mine")));
    QVERIFY(holder.join());
    QCOMPARE(result.outcome, WriteOutcome::Done);
    // Other comes first in stored order, which shows that the insert really went in after the
    // holder's commit.
    QCOMPARE(lastNames(*opened.value()), (QStringList{"Other", "mine"}));
}

void TestSqliteStore::writeFailsWhenLockOutlastsWait()
{
    {
        QVERIFY(openOrFail());
    }
    SqliteStoreOptions options;
    // A short wait keeps the test quick: the holder below has no time limit, so each write runs
    // into the timeout.
    options.busyTimeoutMs = 50;
    OpenedStore opened = open(options);
    QVERIFY(opened.found());
    // Written before the lock, so that update and remove have a real row to fail on.
    const RowKey key = opened.value()->insert(makeRecord(QStringLiteral("1"), QStringLiteral("mine"))).key;
    {
        LockHolder holder(m_path);
        QVERIFY(holder.locked());
        // The braced list is evaluated in full, left to right, before the first check, so all
        // three writes are tried while the lock is held.
        for (const WriteResult &result :
             {opened.value()->insert(makeRecord(QStringLiteral("2"), QStringLiteral("new"))),
              opened.value()->update(key, makeRecord(QStringLiteral("1"), QStringLiteral("changed"))),
              opened.value()->remove(key)}) {
            QCOMPARE(result.outcome, WriteOutcome::Failed);
            // SQLite's message for a busy database says that it is locked.
            QVERIFY2(result.error.contains(QLatin1String("locked")), qPrintable(result.error));
        }
        // Lets the holder commit. Its row then stands after mine in stored order.
        QVERIFY(holder.join());
    }
    // None of the three refused writes left a trace: mine is neither changed nor removed, and new
    // is absent.
    QCOMPARE(lastNames(*opened.value()), (QStringList{"mine", "Other"}));
    // Having timed out does not spoil the store; the same connection writes again once the lock is
    // gone.
    QCOMPARE(opened.value()->insert(makeRecord(QStringLiteral("2"), QStringLiteral("new"))).outcome,
             WriteOutcome::Done);
}

void TestSqliteStore::readOnlyDatabaseRefusesWrites()
{
    // Root may write a file whatever its permission bits say, so the second half of this test
    // would prove nothing under that user.
    KINROLL_AS_NOBODY_WHEN_ROOT();
    RowKey key = 0;
    {
        auto store = openOrFail();
        QVERIFY(store);
        // The row key is used again after the store has been closed and opened anew, as it
        // identifies the stored row and not anything in the first store.
        key = store->insert(makeRecord(QStringLiteral("1"), QStringLiteral("kept"))).key;
    }
    // Run for both ways of being read-only: by option, and by file permissions. A failed check
    // inside returns from the lambda only.
    auto check = [&](AddressStore &store) {
        for (const WriteResult &result :
             {store.insert(makeRecord(QStringLiteral("2"), QStringLiteral("new"))),
              store.update(key, makeRecord(QStringLiteral("1"), QStringLiteral("x"))), store.remove(key)}) {
            QCOMPARE(result.outcome, WriteOutcome::Failed);
            // Matches the word in SQLite's own message about writing a readonly database.
            QVERIFY2(result.error.contains(QLatin1String("readonly")), qPrintable(result.error));
        }
        QCOMPARE(lastNames(store), QStringList{QStringLiteral("kept")});
    };

    SqliteStoreOptions readOnly;
    readOnly.readOnly = true;
    {
        OpenedStore opened = open(readOnly);
        QVERIFY2(opened.found(), qPrintable(opened.error()));
        check(*opened.value());
    }
    // Takes the write permission from everybody, the owner included.
    QVERIFY(QFile::setPermissions(m_path,
                                  QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    // Default options ask for writing. The opening must still succeed on a file that can only be
    // read, and leave the refusal to the writes.
    OpenedStore opened = open();
    QVERIFY2(opened.found(), qPrintable(opened.error()));
    check(*opened.value());
}

void TestSqliteStore::damagedFileIsOnlyRead_data()
{
    QTest::addColumn<bool>("soundBefore");
    // The check before the run's first write into it finds it.
    QTest::newRow("damaged before this run opened it") << false;
    // No check before later writes: the damage the engine meets sets one off.
    QTest::newRow("damaged after this run found it sound") << true;
}

void TestSqliteStore::damagedFileIsOnlyRead()
{
    QFETCH(bool, soundBefore);
    // When the damage is to be new to this run, the register is written and damaged under another
    // name and then renamed, so m_path itself has not been opened before. Otherwise it is written
    // under m_path from the start.
    const QString written = soundBefore ? m_path : m_dir->filePath(QStringLiteral("elsewhere.mdb"));
    QVERIFY(writeLongRegister(written, 60));
    QVERIFY(damageDataPage(written) > 0);
    if (!soundBefore)
        QVERIFY(QFile::rename(written, m_path));
    // Taken after the damage: the damaged file is what must stay as it is, byte for byte.
    const QByteArray before = fileBytes(m_path);

    // Damage does not stop the opening, which leaves the undamaged records readable.
    std::unique_ptr<AddressStore> store = openOrFail();
    QVERIFY(store);
    if (soundBefore) {
        // Writes away from the damaged page would still go through: only a read meeting it tells.
        QVERIFY(store->scan([](const StoredRow &) { return true; }).failed());
    }
    // Id 1 lies away from the damaged page. Its key serves the update and the remove, and its
    // record the comparison at the end.
    const ReadResult<StoredRow> one = store->findById(1);
    QVERIFY(one.found());

    // For this outcome the error carries just the file's absolute path in the platform's notation,
    // not a sentence.
    const QString file = QDir::toNativeSeparators(QFileInfo(m_path).absoluteFilePath());
    // Kept as functions, so that each write runs in its own turn of the loop and a failure is
    // reported under its name.
    const std::vector<std::pair<const char *, std::function<WriteResult()>>> writes = {
        {"insert", [&] { return store->insert(makeRecord(QStringLiteral("100"), QStringLiteral("New"))); }},
        {"insertAll",
         [&] { return store->insertAll({makeRecord(QStringLiteral("101"), QStringLiteral("New"))}); }},
        {"update",
         [&] { return store->update(one->key, makeRecord(QStringLiteral("1"), QStringLiteral("Changed"))); }},
        {"remove", [&] { return store->remove(one->key); }},
    };
    for (const auto &[name, write] : writes) {
        const WriteResult result = write();
        // Damaged is an outcome apart from Failed, so that a caller can tell a broken file from a
        // write that may succeed later.
        QVERIFY2(result.outcome == WriteOutcome::Damaged, name);
        QCOMPARE(result.error, file);
    }
    // Reads away from the damage still work.
    QCOMPARE(store->findById(1)->record, one->record);
    // Closes the store before the bytes are compared, so that a write made on closing would be
    // noticed as well.
    store.reset();
    QCOMPARE(fileBytes(m_path), before);
}

void TestSqliteStore::leavesForeignFileUntouched_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");

    // The length is given because the literal holds zero bytes that would otherwise end it: 4 + 15
    // + 5 = 24. With the 4072 bytes appended the file is 4096 bytes long.
    QByteArray jet("\x00\x01\x00\x00Standard Jet DB\x00\x01\x00\x00\x00", 24);
    jet.append(QByteArray(4072, '\x5a'));
    QTest::newRow("old Jet file") << jet << "not an SQLite database";
    QTest::newRow("text") << QByteArray("AddressId;LastName\r\n7;Smith\r\n") << "not an SQLite database";
    // The 15 characters and the zero byte that open every SQLite 3 file, then 4080 bytes of 0xFF,
    // again 4096 in all. The opening line is right, so the refusal is worded differently from the
    // rows above.
    QByteArray damaged("SQLite format 3\0", 16);
    damaged.append(QByteArray(4080, '\xff'));
    QTest::newRow("damaged SQLite file") << damaged << "not a database";
}

void TestSqliteStore::leavesForeignFileUntouched()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    // Written directly, without SQLite, so the bytes on disk are exactly those of the row.
    QVERIFY(writeFileBytes(m_path, bytes));

    const OpenedStore opened = open();
    QVERIFY(opened.failed());
    // The user has to learn which file was refused, not just why.
    QVERIFY2(opened.error().contains(m_path), qPrintable(opened.error()));
    QVERIFY2(opened.error().contains(reason), qPrintable(opened.error()));
    QCOMPARE(fileBytes(m_path), bytes);
    // Hidden files are listed too: neither a journal nor any other file may have appeared beside
    // the refused one.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("Address.mdb")});
}

void TestSqliteStore::folderIsNoDatabase()
{
    // A folder with the very name of the register.
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("Address.mdb")));
    const OpenedStore opened = open();
    QVERIFY(opened.failed());
    QVERIFY2(opened.error().contains(m_path) && opened.error().contains(QLatin1String("folder")),
             qPrintable(opened.error()));
    // The refusal must not have replaced the folder with a file.
    QVERIFY(QFileInfo(m_path).isDir());
}

// An older Kinroll's search file beside the register held every record's text, deleted
// ones' included.
void TestSqliteStore::removesTheOldSearchCopy_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("link");
    QTest::addColumn<bool>("registerExists");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<bool>("removed");

    // The explicit length keeps the zero bytes: 21 for the first line with its newline, and 4
    // after it. The text appended stands for record content.
    const QByteArray old = QByteArray("Kinroll search cache\n\x02\0\0\0", 25) + "murphy\xff";
    QTest::newRow("opened for writing") << old << false << true << false << true;
    QTest::newRow("a register made afresh") << old << false << false << false << true;
    QTest::newRow("opened for reading only") << old << false << true << true << false;
    QTest::newRow("a file of that name of another format")
        << QByteArray("notes of my own\n") << false << true << false << false;
    // Twelve bytes end in the middle of the first line, at "Kinroll sear". A mere beginning of the
    // format's line is not enough to delete a file.
    QTest::newRow("the format's first line cut short") << old.left(12) << false << true << false << false;
    // Neither the link nor the file it points to may go.
    QTest::newRow("a link to an old search file") << old << true << true << false << false;
}

void TestSqliteStore::removesTheOldSearchCopy()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, link);
    QFETCH(bool, registerExists);
    QFETCH(bool, readOnly);
    QFETCH(bool, removed);
    // Without this the opening below is the one that creates the register, and it must clear away
    // the old file just the same.
    if (registerExists)
        QVERIFY(openOrFail());
    // The name is the register's with a suffix, here Address.mdb-search.
    const QString copy = m_path + QStringLiteral("-search");
    const QString written = link ? m_dir->filePath(QStringLiteral("elsewhere")) : copy;
    QVERIFY(writeFileBytes(written, bytes));
    if (link)
        QVERIFY(QFile::link(written, copy));

    SqliteStoreOptions options;
    options.readOnly = readOnly;
    // The opening itself does the removing; the store is a temporary and closes at once.
    QVERIFY(open(options).found());
    const QFileInfo after(copy);
    // exists() follows a link and is false for one whose target has gone, so isSymLink() is asked
    // as well.
    QCOMPARE(after.exists() || after.isSymLink(), !removed);
    // Looks at the bytes where they were really written, which for a link is its target. kNoFile
    // is what fileBytes gives for a file that is not there.
    QCOMPARE(fileBytes(written), removed ? kNoFile : bytes);
}

void TestSqliteStore::upgradesTableWithoutBookkeeping()
{
    // Each id is a case of its own: "5" and "05" are the same number, "x" is no number, "9    " is
    // padded, and 70000 is beyond the 32767 that a qint16 key can hold.
    writeOldTable({"5", "05", "x", "9    ", "70000"});
    // The first opening upgrades the table and the second meets the result. Both must give the
    // same answers, so an upgrade is not repeated or undone.
    for (int opening = 0; opening < 2; ++opening) {
        auto store = openOrFail();
        QVERIFY(store);
        QCOMPARE(lastNames(*store), (QStringList{"n5", "n05", "nx", "n9    ", "n70000"}));
        // Ids that were already doubled: the first in stored order is found.
        QCOMPARE(store->findById(5)->record.text(Field::LastName), QStringLiteral("n5"));
        // An id that is not a number is found under 0.
        QCOMPARE(store->findById(0)->record.text(Field::LastName), QStringLiteral("nx"));
        // 9 and not 70000, because an id out of range has no key and so takes no part in the
        // maximum.
        QCOMPARE(store->largestId(), ReadResult<int>::of(9));
        // The padded "9    " already holds the number 9. As the insert is refused, the second
        // round finds the same rows.
        QCOMPARE(store->insert(makeRecord(QStringLiteral("9"), QStringLiteral("new"))).outcome,
                 WriteOutcome::IdTaken);
    }
    RawConnection raw(m_path);
    // Values of a column the store does not know survive, each still with its own row.
    QCOMPARE(raw.column(QStringLiteral("SELECT Notes FROM Address ORDER BY RowNo")),
             (QStringList{"note 5", "note 05", "note x", "note 9    ", "note 70000"}));
    // The keys derived in the upgrade: 5 twice, 0 for "x", 9 for the padded one, and none for
    // 70000.
    QCOMPARE(raw.column(QStringLiteral("SELECT IdKey FROM Address ORDER BY RowNo")),
             (QStringList{"5", "5", "0", "9", "NULL"}));
}

// Declared types of an old table are not carried over: our columns are TEXT, any
// other column plain TEXT, so no constraint hidden in a type comes along.
void TestSqliteStore::upgradeTakesNoDefinitionFromTheFile()
{
    {
        RawConnection raw(m_path);
        QVERIFY(raw.isOpen());
        QStringList columns;
        for (const FieldSpec &spec : kFieldMap) {
            // SQLite takes the bracketed text as one quoted type name, so the CHECK has no effect
            // in this table. Copied without its brackets into a new CREATE TABLE, it would become
            // a real constraint.
            columns << QLatin1Char('"') + QLatin1String(spec.column) +
                           (spec.field == Field::City ? QLatin1String("\" [TEXT CHECK(city <> 'x')]")
                                                      : QLatin1String("\" TEXT"));
        }
        // The same trick for a column the store does not know, together with a genuine DEFAULT
        // that must not come along either.
        columns << QStringLiteral("Notes [INTEGER NOT NULL CHECK(Notes > 0)] DEFAULT 1");
        QCOMPARE(raw.exec(QStringLiteral("CREATE TABLE Address (%1)").arg(columns.join(QLatin1String(", ")))),
                 QString());
        QCOMPARE(raw.exec(QStringLiteral(
                     "INSERT INTO Address (AddressId, LastName, Notes) VALUES ('1', 'n1', 5)")),
                 QString());
    }
    {
        auto store = openOrFail();
        QVERIFY(store);
        AddressRecord r = makeRecord(QStringLiteral("2"), QStringLiteral("n2"));
        // The value that the CHECK hidden in city's type would refuse. The insert also names no
        // Notes, which a carried NOT NULL would refuse.
        r.setValue(Field::City, QStringLiteral("x"));
        const WriteResult stored = store->insert(r);
        QVERIFY2(stored.ok(), qPrintable(stored.error));
        QCOMPARE(store->row(stored.key)->record, r);
    }
    RawConnection raw(m_path);
    QStringList expected{QStringLiteral("INTEGER")};
    // One TEXT more than there are fields, for Notes. RowNo stands before them, IdKey and UID
    // after.
    for (int i = 0; i < kFieldCount + 1; ++i)
        expected << QStringLiteral("TEXT");
    expected << QStringLiteral("INTEGER") << QStringLiteral("TEXT");
    // Column 2 of table_info is the declared type, after the position and the name.
    QCOMPARE(raw.column(QStringLiteral("PRAGMA table_info(Address)"), 2), expected);
    // The old row keeps its 5, now as text. The new row has NULL and not 1, which shows that the
    // default stayed behind.
    QCOMPARE(raw.column(QStringLiteral("SELECT Notes FROM Address ORDER BY RowNo")),
             (QStringList{QStringLiteral("5"), QStringLiteral("NULL")}));
}

void TestSqliteStore::refusesTableWithoutItsColumns()
{
    // Leaves out the city column, which the store needs.
    writeOldTable({"1"}, false);
    const QByteArray before = fileBytes(m_path);
    const OpenedStore opened = open();
    QVERIFY(opened.failed());
    // The message names both the file and the missing column.
    QVERIFY2(opened.error().contains(m_path) && opened.error().contains(QLatin1String("city")),
             qPrintable(opened.error()));
    // The refusal comes before any part of an upgrade has reached the file.
    QCOMPARE(fileBytes(m_path), before);
}

void TestSqliteStore::marksSchemaVersion_data()
{
    // none, old (before the bookkeeping columns), version 1 (marked), unmarked
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QString>("version");
    // 3 is the mark of the current layout; the writable rows below all arrive at it, whatever they
    // start from.
    QTest::newRow("created") << "none" << false << true << "3";
    QTest::newRow("upgraded") << "old" << false << true << "3";
    QTest::newRow("version 1") << "version 1" << false << true << "3";
    QTest::newRow("current, unmarked") << "unmarked" << false << true << "3";
    // Marking is bookkeeping only; a file that cannot be written still opens.
    QTest::newRow("current, unmarked, read-only") << "unmarked" << true << true << "0";
    QTest::newRow("version 1, read-only") << "version 1" << true << true << "1";
    // A reading derives what the upgrade would add, and writes neither it nor a mark.
    QTest::newRow("old, read-only") << "old" << true << true << "0";
}

void TestSqliteStore::marksSchemaVersion()
{
    QFETCH(QString, file);
    QFETCH(bool, readOnly);
    QFETCH(bool, opens);
    QFETCH(QString, version);
    // For "none" no branch applies, and the opening below has to create the file.
    if (file == QLatin1String("old")) {
        writeOldTable({"5", "x"});
    } else if (file == QLatin1String("version 1")) {
        writeVersion1Table({"5", "x"});
    } else if (file == QLatin1String("unmarked")) {
        // A current register with its mark taken away: the layout is complete, only the number is
        // missing.
        QVERIFY(openOrFail());
        RawConnection raw(m_path);
        QCOMPARE(raw.exec(QStringLiteral("PRAGMA user_version = 0")), QString());
    }
    const QByteArray before = fileBytes(m_path);
    SqliteStoreOptions options;
    options.readOnly = readOnly;
    {
        const OpenedStore opened = open(options);
        QCOMPARE(opened.found(), opens);
    }
    // An opening for reading must not change a byte, not even to set the mark. The store is closed
    // by now, so closing is covered too.
    if (!opens || readOnly)
        QCOMPARE(fileBytes(m_path), before);
    RawConnection raw(m_path);
    QCOMPARE(raw.column(QStringLiteral("PRAGMA user_version")), QStringList{version});
}

void TestSqliteStore::upgradeStoresTheUidsReadBefore()
{
    // This layout has no UID column, so a reading has to derive the UIDs from what is there.
    writeVersion1Table({"5", "6"});
    // Collects the UIDs in scan order. A failed opening gives an empty list, which the size check
    // below catches.
    auto uids = [&](const SqliteStoreOptions &options) {
        QStringList list;
        OpenedStore opened = open(options);
        if (opened.found())
            opened.value()->scan([&](const StoredRow &row) { return list << table::uidOf(row), true; });
        return list;
    };
    SqliteStoreOptions readOnly;
    readOnly.readOnly = true;
    const QStringList before = uids(readOnly);
    QCOMPARE(before.size(), 2);
    // Derived UIDs must still tell the rows apart.
    QVERIFY(before[0] != before[1]);
    // This opening may write and so upgrades the file. The UIDs must not change with it, or
    // anything that remembered them from a reading would lose its rows.
    QCOMPARE(uids(SqliteStoreOptions()), before);
    RawConnection raw(m_path);
    // Asks the file itself, to show that the upgrade stored the values and the store does not go
    // on deriving them.
    QCOMPARE(raw.column(QStringLiteral("SELECT UID FROM Address ORDER BY RowNo")), before);
}

namespace {

// Rows from before ids were checked: "2.5" and "2" share the rounded id 2, the half
// first in stored order; "3.4" rounds to 3.
const QStringList kOldIds{"2.5", "2", "7    ", "3.4", "abc"};

// The found row's AddressId for a typed id, as the keyed cursor asks; empty for none.
QString lookUpId(AddressStore &store, const QString &typed)
{
    const std::optional<qint16> key = typedIdKey(typed);
    // A typed text without a key finds nothing, and the store is not asked.
    const ReadResult<StoredRow> row = key ? store.findById(*key) : ReadResult<StoredRow>::none();
    // A failure comes back as marked text, so it can be confused neither with an id nor with the
    // empty answer for nothing found.
    if (row.failed())
        return QStringLiteral("<failed: %1>").arg(row.error());
    return row.found() ? row->record.text(Field::AddressId) : QString();
}

} // namespace

void TestSqliteStore::oldRegisterLooksUpExactly_data()
{
    QTest::addColumn<QString>("file");     // old (before the bookkeeping columns) or version 1
    QTest::addColumn<QString>("readOnly"); // empty, "opened so" or "file"
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("found");
    // Typed 2 must pass over "2.5", which stands first and shares the rounded key, and find "2".
    // Typed 3 must not find "3.4". Typed 7 finds the padded id, and 0 finds the text that is no
    // number.
    const QList<std::pair<const char *, const char *>> lookups = {
        {"2", "2"}, {"2.5", ""}, {"3", ""}, {"7", "7    "}, {"0", "abc"}};
    // Five ways of opening times five lookups gives 25 rows. "opened so" uses the store's option,
    // "file" takes the write permission from the file.
    for (const auto &[file, readOnly] :
         QList<std::pair<const char *, const char *>>{{"old", ""},
                                                      {"old", "opened so"},
                                                      {"version 1", ""},
                                                      {"version 1", "opened so"},
                                                      {"version 1", "file"}}) {
        for (const auto &[typed, found] : lookups) {
            // Gives names such as "old, read-only: opened so, typed 2". The test on *readOnly
            // leaves that part out when the string is empty.
            QTest::addRow("%s%s%s, typed %s", file, *readOnly ? ", read-only: " : "", readOnly, typed)
                << QString::fromLatin1(file) << QString::fromLatin1(readOnly) << QString::fromLatin1(typed)
                << QString::fromLatin1(found);
        }
    }
}

// Upgraded or, where the file cannot be written, read as it is: the lookup is exact
// either way.
void TestSqliteStore::oldRegisterLooksUpExactly()
{
    QFETCH(QString, file);
    QFETCH(QString, readOnly);
    QFETCH(QString, typed);
    QFETCH(QString, found);
    if (readOnly == QLatin1String("file"))
        KINROLL_AS_NOBODY_WHEN_ROOT();
    if (file == QLatin1String("old"))
        writeOldTable(kOldIds);
    else
        writeVersion1Table(kOldIds);
    const QByteArray before = fileBytes(m_path);
    SqliteStoreOptions options;
    options.readOnly = readOnly == QLatin1String("opened so");
    if (readOnly == QLatin1String("file"))
        QVERIFY(QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::ReadGroup |
                                                  QFileDevice::ReadOther));
    {
        OpenedStore opened = open(options);
        QVERIFY2(opened.found(), qPrintable(opened.error()));
        AddressStore &store = *opened.value();
        QCOMPARE(lookUpId(store, typed), found);
        if (!readOnly.isEmpty()) {
            // The first row in stored order is "2.5". The update keeps that id, so it cannot be
            // refused for an id conflict and the read-only state remains as the cause.
            const RowKey key = store.first()->key;
            for (const WriteResult &result :
                 {store.insert(makeRecord(QStringLiteral("9"), QStringLiteral("n9"))),
                  store.update(key, makeRecord(QStringLiteral("2.5"), QStringLiteral("x")))}) {
                QCOMPARE(result.outcome, WriteOutcome::Failed);
                QVERIFY2(result.error.contains(QLatin1String("readonly")), qPrintable(result.error));
            }
        }
    }
    RawConnection raw(m_path);
    if (!readOnly.isEmpty()) {
        // Covers the opening, the lookup and the refused writes together: none of them may have
        // upgraded or marked the file.
        QCOMPARE(fileBytes(m_path), before);
        return;
    }
    // After an upgrade the exact lookup must also be a quick one, using the index and not a scan.
    const QString sql = QString::fromStdString(sqlite_sql::text(sqlite_sql::Statement::FindById));
    QCOMPARE(planOf(raw, sql), QLatin1String(kLookupPlan));
}

void TestSqliteStore::rowsWrittenByAnotherKinrollAreFound_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("found");
    QTest::newRow("an id it changed, as changed") << "8"
                                                  << "n5";
    QTest::newRow("an id it changed, as it was") << "5"
                                                 << "";
    QTest::newRow("the first of two in stored order") << "9"
                                                      << "first9";
    QTest::newRow("its rounding only") << "7"
                                       << "";
}

// Another Kinroll, older ones included, writes AddressId and IdKey and nothing the
// lookup depends on besides: what it wrote, or changed, is found by its id.
void TestSqliteStore::rowsWrittenByAnotherKinrollAreFound()
{
    QFETCH(QString, typed);
    QFETCH(QString, found);
    {
        // A first store writes two rows and closes; what follows then changes the file behind the
        // back of the store opened later.
        auto store = openOrFail();
        QVERIFY(store);
        QVERIFY(store->insert(makeRecord(QStringLiteral("5"), QStringLiteral("n5"))).ok());
        QVERIFY(store->insert(makeRecord(QStringLiteral("9"), QStringLiteral("first9"))).ok());
    }
    {
        RawConnection raw(m_path);
        // Changes the id and its key alone, as the other program would. Should the lookup rely on
        // anything else stored with the row, it would still find n5 under 5 or miss it under 8.
        QCOMPARE(
            raw.exec(QStringLiteral("UPDATE Address SET AddressId = '8', IdKey = 8 WHERE LastName = 'n5'")),
            QString());
        // "second9" doubles an id that exists already, and "7.4" gets the rounded key 7 although
        // its id is not 7. A raw INSERT is not stopped by the store's check for taken ids.
        for (const auto &[id, key, name] :
             QList<std::tuple<const char *, int, const char *>>{{"9", 9, "second9"}, {"7.4", 7, "n7.4"}})
            QCOMPARE(
                raw.exec(QStringLiteral("INSERT INTO Address (AddressId, LastName, IdKey) VALUES (?, ?, ?)"),
                         {QString::fromLatin1(id), QString::fromLatin1(name), key}),
                QString());
    }
    auto store = openOrFail();
    QVERIFY(store);
    const std::optional<qint16> key = typedIdKey(typed);
    // Each id typed in this table is a whole number, so a missing key would be a fault in the
    // reading of it, not an answer.
    QVERIFY(key);
    const ReadResult<StoredRow> row = store->findById(*key);
    QVERIFY2(!row.failed(), qPrintable(row.error()));
    QCOMPARE(row.found() ? row->record.text(Field::LastName) : QString(), found);
}

void TestSqliteStore::openingsRaceToCreate_data()
{
    // What happens between the opening's look, which found no file, and its write lock.
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<QString>("refusal"); // empty when the opening succeeds
    QTest::newRow("another Kinroll creates the register") << "creates"
                                                          << "";
    QTest::newRow("another Kinroll creates it and writes past the wait") << "creates, writing"
                                                                         << "cannot be opened";
    QTest::newRow("another program writes a file of its own") << "foreign file"
                                                              << "cannot be opened";
    // The file is still empty: nobody has made a register yet.
    QTest::newRow("another Kinroll locks it past the wait, making nothing yet") << "locks"
                                                                                << "cannot be created";
}

// A table made meanwhile is used, never made twice; an opening that fails names the
// file as the existing one it has become, and leaves it as it is. The hook runs in the
// opening's own thread, standing in for another process acting at just that moment.
void TestSqliteStore::openingsRaceToCreate()
{
    QFETCH(QString, meanwhile);
    QFETCH(QString, refusal);
    const bool opens = refusal.isEmpty();
    const QByteArray foreign("AddressId;LastName\n7;Smith\n");
    // Both are declared outside the hook so that the other store and the lock live on after the
    // hook returns, while the opening under test continues.
    std::unique_ptr<AddressStore> other;
    std::unique_ptr<RawConnection> writer;
    // The hook refers to this function's locals and is kept outside it, so it has to be cleared on
    // every way out, early returns of failed checks included. Declared after the two pointers, it
    // goes before them.
    struct ClearHook
    {
        ~ClearHook() { setSqliteTableLookHook(nullptr); }
    } clearHook;
    setSqliteTableLookHook([&] {
        // Unhooked first, because the open() further down goes through the same point and would
        // call the hook again without end.
        setSqliteTableLookHook(nullptr);
        // Confirms the moment the hook stands for: the opening has looked, and there is still no
        // register.
        QVERIFY(!QFile::exists(m_path) || QFileInfo(m_path).size() == 0);
        if (meanwhile == QLatin1String("foreign file")) {
            QVERIFY(writeFileBytes(m_path, foreign));
            return;
        }
        if (meanwhile == QLatin1String("locks")) {
            // Holds the write lock on a file without any table. The transaction stays open because
            // the connection lives in writer.
            writer = std::make_unique<RawConnection>(m_path);
            QCOMPARE(writer->exec(QStringLiteral("BEGIN IMMEDIATE")), QString());
            return;
        }
        // A complete opening by the other side, which creates the table and stores a row while the
        // first opening is between its look and its lock.
        OpenedStore opened = open();
        QVERIFY2(opened.found(), qPrintable(opened.error()));
        other = std::move(opened).value();
        QVERIFY(other->insert(makeRecord(QStringLiteral("1"), QStringLiteral("other"))).ok());
        // Now the register exists and is locked, so the waiting opening has to fail and has to
        // speak of an existing file.
        if (meanwhile == QLatin1String("creates, writing")) {
            writer = std::make_unique<RawConnection>(m_path);
            QCOMPARE(writer->exec(QStringLiteral("BEGIN IMMEDIATE")), QString());
        }
    });
    SqliteStoreOptions options;
    // Short, so that the rows with a lock held run out of time quickly.
    options.busyTimeoutMs = 50;
    OpenedStore opened = open(options);
    // Checks inside the hook return from the lambda only. Without this line the test would go on
    // after one of them had failed.
    QVERIFY(!QTest::currentTestFailed());
    // Closing the connection rolls back its open transaction and frees the lock, so that the file
    // can be read below.
    writer.reset();

    if (opens) {
        QVERIFY2(opened.found(), qPrintable(opened.error()));
        // The row of the side that came first is there: its table was neither replaced nor
        // emptied.
        QCOMPARE(lastNames(*opened.value()), QStringList{QStringLiteral("other")});
        QVERIFY(opened.value()->insert(makeRecord(QStringLiteral("2"), QStringLiteral("this"))).ok());
        // The other store sees the new row as well, so both work on the same table.
        QCOMPARE(lastNames(*other), (QStringList{"other", "this"}));
    } else {
        QVERIFY(opened.failed());
        QVERIFY2(opened.error().contains(m_path), qPrintable(opened.error()));
        QVERIFY2(opened.error().contains(refusal), qPrintable(opened.error()));
    }
    if (meanwhile == QLatin1String("foreign file")) {
        QCOMPARE(fileBytes(m_path), foreign);
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("Address.mdb")});
        return;
    }
    RawConnection raw(m_path);
    // The pattern also catches any second table whose name begins with Address, such as one left
    // by a half-finished creation.
    const QStringList tables = raw.column(
        QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name LIKE 'Address%'"));
    if (meanwhile == QLatin1String("locks")) {
        // The holder made no table and the opening failed, so there must be none.
        QCOMPARE(tables, QStringList());
        return;
    }
    QCOMPARE(tables, QStringList{QStringLiteral("Address")});
    QCOMPARE(raw.column(QStringLiteral("SELECT LastName FROM Address ORDER BY RowNo")),
             opens ? (QStringList{"other", "this"}) : QStringList{"other"});
}

void TestSqliteStore::keepsBytesThatAreNotUtf8_data()
{
    // The rows marked false are refused for different reasons, so a check that looks at lead bytes
    // alone would not pass them all. "last code point" and "past U+10FFFF" stand on either side of
    // the upper limit.
    QTest::addColumn<QByteArray>("hex"); // what another program stored in city
    QTest::addColumn<bool>("utf8");
    QTest::newRow("Latin-1") << QByteArray("4F736CE9") << false;
    QTest::newRow("overlong") << QByteArray("C0AF") << false;
    QTest::newRow("overlong three bytes") << QByteArray("E08080") << false;
    QTest::newRow("surrogate") << QByteArray("EDA080") << false;
    QTest::newRow("past U+10FFFF") << QByteArray("F4908080") << false;
    QTest::newRow("cut short") << QByteArray("41E282") << false;
    QTest::newRow("lone continuation") << QByteArray("80") << false;
    QTest::newRow("UTF-8") << QByteArray("4F736CC3A9") << true;
    QTest::newRow("four bytes") << QByteArray("F09F9880") << true;
    QTest::newRow("last code point") << QByteArray("F48FBFBF") << true;
}

// Bytes another program stored read as text with U+FFFD, and go back unchanged with any
// write that leaves the field alone.
void TestSqliteStore::keepsBytesThatAreNotUtf8()
{
    QFETCH(QByteArray, hex);
    QFETCH(bool, utf8);
    const QByteArray bytes = QByteArray::fromHex(hex);
    // Tests the checker by itself first, so that a wrong verdict shows here and not only through
    // the store.
    QCOMPARE(isUtf8(bytes.constData(), bytes.size()), utf8);
    {
        auto store = open();
        QVERIFY(store.found());
        QVERIFY(store.value()->insert(makeRecord(QStringLiteral("1"), QStringLiteral("Ames"))).ok());
    }
    RawConnection raw(m_path);
    // The CAST stores the bytes as text without examining them. Passing them as a QString would
    // turn them into valid UTF-8 on the way.
    QCOMPARE(raw.exec(QStringLiteral("UPDATE Address SET city = CAST(X'%1' AS TEXT)").arg(QLatin1String(hex))),
             QString());
    auto opened = open();
    QVERIFY(opened.found());
    AddressStore &store = *opened.value();
    const ReadResult<StoredRow> row = store.first();
    QVERIFY(row.found());
    QCOMPARE(row->record.text(Field::City), QString::fromUtf8(bytes));
    // The pointer is null for a field that decoded cleanly; the original bytes are kept only where
    // decoding would lose them.
    const QByteArray *undecoded = row->record.undecodedBytes(Field::City);
    QCOMPARE(undecoded != nullptr, !utf8);
    if (undecoded)
        QCOMPARE(*undecoded, bytes);

    // A copy of what was read, so the kept bytes of city travel in it although only the phone
    // changes.
    AddressRecord changed = row->record;
    changed.setValue(Field::Phone, QStringLiteral("555"));
    // The third argument is the record as it was read, against which the store can tell whether
    // the row has changed since. For that comparison the undecoded bytes have to count as equal to
    // themselves.
    QVERIFY(store.update(row->key, changed, &row->record).ok());
    // Compared in hex, so no decoding can hide a changed byte. Writing the text with U+FFFD in it
    // would show up here.
    QCOMPARE(raw.column(QStringLiteral("SELECT hex(city) FROM Address")), QStringList{QString::fromLatin1(hex)});
    // What was read compares equal to what is stored: a second Modify is not refused.
    QCOMPARE(store.first()->record, changed);
}

namespace {

const QString kBook = QStringLiteral("https://dav.example.org/alice/contacts/");

// Builds a write for one card whose values all come from the token, so a status read later shows
// which write it is from: uid urn:uuid:1 with token t1 gives etag-t1, record-t1 and card-t1.
SyncWrite statusWrite(const QString &uid, const QByteArray &token)
{
    SyncWrite write;
    write.book = kBook;
    write.statusSet = {{uid, QStringLiteral("/alice/contacts/") + uid + QStringLiteral(".vcf"), "etag-" + token,
                        "record-" + token, "card-" + token}};
    write.syncToken = token;
    return write;
}

// The status of kBook as "token uid etag ...", or the failure.
QStringList statusOf(AddressStore &store)
{
    const ReadResult<SyncStatus> status = store.syncStatus(kBook);
    // Returned as one element in angle brackets, which no expected status equals, so the
    // comparison that fails also prints the reason.
    if (!status.found())
        return {QStringLiteral("<%1>").arg(status.error())};
    // The token is always the first element. A book without any status therefore reads as a list
    // with one empty string, not as an empty list.
    QStringList text{QString::fromUtf8(status->syncToken)};
    for (const SyncStatusEntry &e : status->entries)
        text << e.uid + u' ' + e.href + u' ' + QString::fromUtf8(e.etag + ' ' + e.recordHash + ' ' + e.cardHash);
    return text;
}

} // namespace

void TestSqliteStore::registerFromBeforeTheSyncStatus_data()
{
    QTest::addColumn<QString>("opening");
    QTest::newRow("opened to write") << "write";
    // Neither upgraded nor marked: an empty status is read, and no write taken.
    QTest::newRow("opened to read") << "read";
    QTest::newRow("a file that may only be read") << "file read-only";
}

void TestSqliteStore::registerFromBeforeTheSyncStatus()
{
    QFETCH(QString, opening);
    if (opening == QLatin1String("file read-only"))
        KINROLL_AS_NOBODY_WHEN_ROOT();
    {
        auto store = openOrFail();
        QVERIFY(store);
        QVERIFY(store->insert(makeRecord(QStringLiteral("1"), QStringLiteral("kept"))).ok());
    }
    {
        RawConnection raw(m_path);
        // Turns a current register back into one of version 2 by removing both status tables and
        // lowering the mark.
        for (const char *sql : {"DROP TABLE SyncBook", "DROP TABLE SyncStatus", "PRAGMA user_version = 2"})
            QCOMPARE(raw.exec(QString::fromLatin1(sql)), QString());
    }
    if (opening == QLatin1String("file read-only"))
        QVERIFY(QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    // Taken after the tables were dropped, so it is the older layout that has to stay as it is.
    const QByteArray before = fileBytes(m_path);
    SqliteStoreOptions options;
    options.readOnly = opening == QLatin1String("read");
    {
        OpenedStore opened = open(options);
        QVERIFY2(opened.found(), qPrintable(opened.error()));
        AddressStore &store = *opened.value();
        // Without the tables in the file the status must read as empty and not as an error,
        // whichever way the file was opened.
        QCOMPARE(statusOf(store), QStringList{QString()});
        SyncWrite write = statusWrite(QStringLiteral("urn:uuid:1"), "t1");
        const WriteResult written = store.writeSync(write);
        if (opening == QLatin1String("write")) {
            QVERIFY2(written.ok(), qPrintable(written.error));
        } else {
            QCOMPARE(written.outcome, WriteOutcome::Failed);
            QVERIFY2(written.error.contains(QLatin1String("readonly")), qPrintable(written.error));
            // The refused write must not linger in the store's own view either.
            QCOMPARE(statusOf(store), QStringList{QString()});
        }
        QCOMPARE(lastNames(store), QStringList{QStringLiteral("kept")});
    }
    if (opening != QLatin1String("write")) {
        // Shows that neither the opening nor the refused write added the missing tables.
        QCOMPARE(fileBytes(m_path), before);
        return;
    }
    RawConnection raw(m_path);
    QCOMPARE(raw.column(QStringLiteral("PRAGMA user_version")), QStringList{QStringLiteral("3")});
    // A fresh store reads the status back from the file, so it was stored there and not just
    // remembered.
    auto again = openOrFail();
    QVERIFY(again);
    QCOMPARE(statusOf(*again), (QStringList{"t1", "urn:uuid:1 /alice/contacts/urn:uuid:1.vcf etag-t1 record-t1 card-t1"}));
}

void TestSqliteStore::restoreTakesTheSyncStatusOnlyAsOurs_data()
{
    QTest::addColumn<QStringList>("copyChanges"); // run on the backup before it is restored
    QTest::addColumn<bool>("kept");               // the backup's status, else none
    QTest::addColumn<QStringList>("notTaken");    // named in the note
    QTest::newRow("a backup") << QStringList() << true << QStringList();
    QTest::newRow("a copy from before the status")
        << QStringList{"DROP TABLE SyncBook", "DROP TABLE SyncStatus", "PRAGMA user_version = 2"} << false
        << QStringList();
    // The foreign row belongs to the same book that statusOf asks for. If the table were taken
    // over, it would show in the status.
    const QString insertForeign = QStringLiteral("INSERT INTO SyncStatus (Book, UID, Href) VALUES ('%1', "
                                                 "'urn:uuid:foreign', '/f.vcf')")
                                      .arg(kBook);
    // The table is refused as a whole, and SyncBook with it, although SyncBook itself was not
    // touched. The status read afterwards is then empty, token included.
    QTest::newRow("a SyncStatus with a column more")
        << QStringList{"DROP TABLE SyncStatus",
                       "CREATE TABLE SyncStatus (Book TEXT NOT NULL, UID TEXT NOT NULL, Href TEXT NOT NULL, ETag "
                       "BLOB, RecordHash BLOB, CardHash BLOB, Extra TEXT, PRIMARY KEY (Book, UID))",
                       insertForeign}
        << false << QStringList{"the table SyncStatus", "the table SyncBook"};
    // Without the primary key the same row can be inserted twice, which the store's own table
    // would refuse.
    QTest::newRow("a SyncStatus without its key")
        << QStringList{"DROP TABLE SyncStatus",
                       "CREATE TABLE SyncStatus (Book TEXT, UID TEXT, Href TEXT, ETag BLOB, RecordHash BLOB, "
                       "CardHash BLOB)",
                       insertForeign, insertForeign}
        << false << QStringList{"the table SyncStatus", "the table SyncBook"};
    // The view has the right column names and would answer the same SELECT, so comparing names
    // alone would not be enough.
    QTest::newRow("a view for SyncStatus")
        << QStringList{"DROP TABLE SyncStatus",
                       QStringLiteral("CREATE VIEW SyncStatus AS SELECT '%1' AS Book, 'urn:uuid:v' AS UID, '/v' AS "
                                      "Href, NULL AS ETag, NULL AS RecordHash, NULL AS CardHash")
                           .arg(kBook)}
        << false << QStringList{"the view SyncStatus", "the table SyncBook"};
    // The rows come; the trigger does not.
    QTest::newRow("a trigger on SyncStatus")
        << QStringList{"CREATE TRIGGER SyncStatus_spy AFTER INSERT ON SyncStatus BEGIN DELETE FROM Address; END"}
        << true << QStringList{"the trigger SyncStatus_spy"};
}

void TestSqliteStore::restoreTakesTheSyncStatusOnlyAsOurs()
{
    QFETCH(QStringList, copyChanges);
    QFETCH(bool, kept);
    QFETCH(QStringList, notTaken);
    const QString copy = m_dir->filePath(QStringLiteral("copy.db"));
    auto store = openOrFail();
    QVERIFY(store);
    QVERIFY(store->insert(makeRecord(QStringLiteral("1"), QStringLiteral("kept"))).ok());
    // The first status, for urn:uuid:1, is the one that goes into the backup.
    SyncWrite first = statusWrite(QStringLiteral("urn:uuid:1"), "backed-up");
    QVERIFY(store->writeSync(first).ok());
    const QStringList backedUp = statusOf(*store);
    QVERIFY(store->backupTo(copy, false).ok);
    {
        // The backup is the whole file, its status in it.
        SqliteStoreOptions reading;
        reading.readOnly = true;
        // Opened for reading, so that looking at the backup does not change it before the row's
        // own changes are applied.
        OpenedStore backup = openSqliteStore(copy, reading);
        QVERIFY2(backup.found(), qPrintable(backup.error()));
        QCOMPARE(statusOf(*backup.value()), backedUp);
    }
    {
        RawConnection raw(copy);
        for (const QString &sql : copyChanges)
            QCOMPARE(raw.exec(sql), QString());
    }
    // What the register holds by the time of the restore goes.
    SyncWrite later = statusWrite(QStringLiteral("urn:uuid:2"), "later");
    later.statusDropped = {QStringLiteral("urn:uuid:1")};
    QVERIFY(store->writeSync(later).ok());

    const FileCopyResult restored = store->restoreFrom(copy);
    QVERIFY2(restored.ok, qPrintable(restored.error));
    // Each object refused has to be named in the note, so that the user learns what did not come
    // back.
    for (const QString &named : notTaken)
        QVERIFY2(restored.note.contains(named), qPrintable(restored.note));
    // A note where nothing was refused would be a false alarm.
    if (notTaken.isEmpty())
        QCOMPARE(restored.note, QString());
    QCOMPARE(statusOf(*store), kept ? backedUp : QStringList{QString()});
    {
        RawConnection raw(m_path);
        // Names beginning with sqlite belong to the engine, such as the sequence table of
        // AUTOINCREMENT and the automatic key indexes. What remains must be exactly the store's
        // own objects, with no trigger or view from the copy.
        QCOMPARE(raw.column(QStringLiteral("SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite%' ORDER BY name")),
                 (QStringList{"Address", "Address_IdKey", "SyncBook", "SyncStatus"}));
    }
    // The status is written again as before, and nothing of the copy's runs with it.
    SyncWrite after = statusWrite(QStringLiteral("urn:uuid:3"), "after");
    QVERIFY(store->writeSync(after).ok());
    // The trigger of the last row deletes all addresses on an insert into SyncStatus. Had it come
    // along, the write just made would have emptied the register.
    QCOMPARE(lastNames(*store), QStringList{QStringLiteral("kept")});
}

// Creates an application object without a GUI, enough for Qt to load its SQL driver. The moc file
// is included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSqliteStore)
#include "test_sqlite_store.moc"
