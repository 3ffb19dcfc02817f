// What every engine behind AddressStore promises, run against each engine in turn.

#include "data/store/address_store.h"
#include "data/number_reading.h"
#include "data/store/id_rules.h"
#include "data/store/table_description.h"
#include "data/store/register_copy.h"

#include "data_values.h"
#include "store_fixture.h"
#include "tests/support/engine_register.h"

#include <QProcess>
#include <QSet>
#include <QUuid>
#include <QTest>

#include <atomic>
#include <thread>

using namespace kinroll;
using namespace kinroll::test;

// Makes AddressRecord a Qt meta type, so that it can be the column type in
// insertNewRecordsKeepsValuesExactly_data() and be fetched back with QFETCH. The macro has to
// stand outside the kinroll namespaces.
Q_DECLARE_METATYPE(kinroll::AddressRecord)

class TestStoreEngines : public QObject
{
    Q_OBJECT

private slots:
    // Global data in Qt Test: each test function runs once for each row given here, and one with
    // its own _data() runs for each pair of the two. A case added to a test is thus run on both
    // engines without further code.
    void initTestCase_data();
    // Qt Test calls init() before and cleanup() after each data row, not just once per function,
    // so two rows of one test do not share a register.
    void init();
    void cleanup();

    void keepsTextsExactly_data();
    void keepsTextsExactly();
    void keepsAbsentAndEmptyValues();
    void emptyRegisterReadsNothingWithoutError();
    void storedOrderIsInsertionOrder();
    void findsByNumericId_data();
    void findsByNumericId();
    void largestId();
    void insertRefusesTakenId_data();
    void insertRefusesTakenId();
    void preparedInsertSeesWritesMadeSince_data();
    void preparedInsertSeesWritesMadeSince();
    void insertAllIsAllOrNothing_data();
    void insertAllIsAllOrNothing();
    void insertNewPlansWithWhatIsStoredAtTheWrite();
    void insertAllKeepsTextsAndOrderAcrossChunks();
    void insertNewRecordsKeepsValuesExactly_data();
    void insertNewRecordsKeepsValuesExactly();
    void newRecordsAreWrittenWholeOrNotAtAll_data();
    void newRecordsAreWrittenWholeOrNotAtAll();
    void scanGivesStoredOrderAndStops();
    void scanReadsALargeRegisterWhole();
    void scanBytesGivesWhatScanGives();
    void updateAndRemoveOfRowsChangedElsewhere();
    void uidIsGivenOnceAndKept();
    void writesRefuseRowChangedSinceRead_data();
    void writesRefuseRowChangedSinceRead();
    void eightStoresCreatingOneIdAtOnce();
    void eightProcessesCreatingAtOnce();
    void syncStatusIsKeptPerBook();
    void writeSyncIsAllOrNothing_data();
    void writeSyncIsAllOrNothing();
    void writeSyncOfAFirstSyncAcrossChunks();
    void copyLeavesTheSyncStatusBehind();

private:
    // Opens a further store on the current register; calling it twice gives two stores that see
    // each other's writes only through the database. A failure comes back as null with the reason
    // as a warning, because QVERIFY returns from a void function and cannot be used here. Callers
    // must therefore check the pointer before they use it.
    std::unique_ptr<AddressStore> openOrFail()
    {
        OpenedStore opened = m_register->open();
        if (!opened.found()) {
            qWarning("open: %s", qPrintable(opened.error()));
            return nullptr;
        }
        return std::move(opened).value();
    }

    // A statement on the table behind the stores' backs, as an older Kinroll would run it.
    QString rawExec(const QString &sql) const
    {
        // Both branches return the error text, and an empty one means success, which is why
        // callers compare the result with QString(). The session or connection is a temporary,
        // closed again when the statement is done, so it holds nothing open while the stores go
        // on.
        if (m_register->engine() == Engine::Postgres)
            return PgSession(m_register->server(), m_register->server().database).exec(sql);
        return RawConnection(m_register->sqlitePath()).exec(sql);
    }

    // The database that the stores of one data row share. Stores are locals of the test functions
    // and so are gone before cleanup() resets this; a store kept as a member would outlive its
    // register.
    std::unique_ptr<EngineRegister> m_register;
};

// The engine is a column of the global table, so init() and the tests read it with QFETCH_GLOBAL;
// a plain QFETCH looks in a test's own table first.
void TestStoreEngines::initTestCase_data()
{
    QTest::addColumn<Engine>("engine");
    QTest::newRow("sqlite") << Engine::Sqlite;
    QTest::newRow("postgresql") << Engine::Postgres;
}

// Builds a register for the coming row. Tests such as emptyRegisterReadsNothingWithoutError()
// count on it holding no records. Where the engine cannot be used, QSKIP reports why() and the
// test body is not run, so a machine without a server shows skipped rows rather than failures.
void TestStoreEngines::init()
{
    QFETCH_GLOBAL(Engine, engine);
    m_register = std::make_unique<EngineRegister>(engine);
    if (!m_register->ready())
        QSKIP(qPrintable(m_register->why()));
}

// Drops the register as soon as the row is over, whether it passed or failed, rather than leaving
// it until the next init() replaces it.
void TestStoreEngines::cleanup()
{
    m_register.reset();
}

// Each text goes into all fields but the id. The rows hold what tends to get lost between a
// QString and a column: characters with a meaning in SQL or in placeholders, characters outside
// Latin-1, mixed line ends, blanks that something might trim, and sheer length.
void TestStoreEngines::keepsTextsExactly_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QStringLiteral("");
    QTest::newRow("blanks only") << QStringLiteral("   ");
    // Holds the placeholder forms $1 and ? besides quotes and backslashes: a text pasted into a
    // statement, or scanned for parameters, would come back altered or make the statement fail.
    QTest::newRow("quotes and backslashes") << QStringLiteral("it's \"quoted\" \\ \\\\ $1 ? %s");
    QTest::newRow("looks like SQL") << QStringLiteral("'); DROP TABLE \"Address\"; --");
    // U+1F600 takes two UTF-16 units in a QString and four bytes in UTF-8, so it shows up code
    // that handles units singly. U+202E is an invisible direction mark that must survive as well.
    QTest::newRow("beyond Latin-1") << QStringLiteral(u"M\u00fcller \u6771\u4eac \U0001F600 \u202Eabc");
    QTest::newRow("line ends and tabs") << QStringLiteral("one\r\ntwo\nthree\rfour\tfive\r\n");
    // 1 << 20 is 1048576 characters. The update in the test stores the text twice over in
    // Comments, so that field reaches two MiB.
    QTest::newRow("one MiB") << QString(1 << 20, QLatin1Char('x'));
}

void TestStoreEngines::keepsTextsExactly()
{
    QFETCH(QString, text);
    auto store = openOrFail();
    QVERIFY(store);
    AddressRecord r = makeRecord(QStringLiteral("7    "), QStringLiteral("Name"));
    // The id stays at "7    ", since findById(7) below has to find the row; a text such as the
    // empty one or the SQL fragment would not read as 7.
    for (const FieldSpec &spec : kFieldMap) {
        if (spec.field != Field::AddressId)
            r.setValue(spec.field, text);
    }
    const WriteResult added = store->insert(r);
    QCOMPARE(added.outcome, WriteOutcome::Done);

    // Read back through another store: nothing cached on the way.
    auto other = openOrFail();
    QVERIFY(other);
    const ReadResult<StoredRow> found = other->findById(7);
    QVERIFY(found.found());
    QVERIFY(found->record == r);

    // The update goes through the second store and is read back through the first, using the key
    // that the first one's insert returned. This checks that a key means the same row to both
    // stores, and that the first store does not answer with what it wrote earlier.
    r.setValue(Field::Comments, text + text);
    QCOMPARE(other->update(found->key, r).outcome, WriteOutcome::Done);
    QVERIFY(store->row(added.key)->record == r);
}

// An absent value (nullopt) and an empty text are two different things and must stay so. A null
// QString put in as a value counts as present and empty, which Relation checks: it has to come
// back as an optional that holds an empty text.
void TestStoreEngines::keepsAbsentAndEmptyValues()
{
    auto store = openOrFail();
    QVERIFY(store);
    AddressRecord r = makeRecord(QStringLiteral("7    "), QStringLiteral(u"M\u00fcller"));
    r.setValue(Field::HomePage, std::nullopt);
    r.setValue(Field::Phone, QStringLiteral(""));
    r.setValue(Field::Relation, QString());
    r.setValue(Field::Comments, QStringLiteral("line one\r\nline two"));
    QCOMPARE(store->insert(r).outcome, WriteOutcome::Done);
    const ReadResult<StoredRow> row = store->first();
    QVERIFY(row.found());
    QCOMPARE(row->record.value(Field::HomePage), std::optional<QString>());
    // QString() equals an empty QString in Qt, so this comparison does not care whether the text
    // is null or empty; it fails only if the optional is disengaged or the text has content.
    QCOMPARE(row->record.value(Field::Phone), std::optional<QString>(QString()));
    QCOMPARE(row->record.value(Field::Relation), std::optional<QString>(QString()));
    // Ids are kept with their trailing blanks: "7    " is five characters and must not come back
    // trimmed, although lookups treat it as 7.
    QCOMPARE(row->record.text(Field::AddressId), QStringLiteral("7    "));
    QVERIFY(row->record == r);
}

// Finding nothing is an answer of its own, apart from failure: missing() must hold for each kind
// of read, with keys that no row has. For largestId() this means none(), not a 0 that could be
// taken for an id.
void TestStoreEngines::emptyRegisterReadsNothingWithoutError()
{
    auto store = openOrFail();
    QVERIFY(store);
    QVERIFY(store->first().missing());
    QVERIFY(store->last().missing());
    QVERIFY(store->next(0).missing());
    QVERIFY(store->previous(1).missing());
    QVERIFY(store->row(1).missing());
    QVERIFY(store->findById(1).missing());
    QCOMPARE(store->largestId(), ReadResult<int>::none());
}

void TestStoreEngines::storedOrderIsInsertionOrder()
{
    auto store = openOrFail();
    QVERIFY(store);
    // The last character serves as the id, so the rows go in with ids 3, 1, 2. Sorting by id or by
    // name would both give a1, b2, c3; only the order of insertion gives c3, a1, b2.
    for (const char *name : {"c3", "a1", "b2"})
        QCOMPARE(
            store->insert(makeRecord(QString::fromLatin1(name).right(1), QString::fromLatin1(name))).outcome,
            WriteOutcome::Done);
    QCOMPARE(lastNames(*store), (QStringList{"c3", "a1", "b2"}));
    QCOMPARE(lastNames(*store, Browse::Backward), (QStringList{"b2", "a1", "c3"}));

    // The last row is the one to remove, since an engine that picks the largest key plus one, as
    // SQLite does for a table without AUTOINCREMENT, would hand this very key to the next insert.
    // A cursor still holding the old key would then land on d4 instead of learning that its row is
    // gone.
    const ReadResult<StoredRow> removed = store->last();
    QVERIFY(removed.found());
    QCOMPARE(store->remove(removed->key).outcome, WriteOutcome::Done);
    const WriteResult added = store->insert(makeRecord(QStringLiteral("4"), QStringLiteral("d4")));
    QCOMPARE(added.outcome, WriteOutcome::Done);
    QCOMPARE(lastNames(*store), (QStringList{"c3", "a1", "d4"}));
    // A removed row's key is never given to another row.
    QVERIFY(added.key != removed->key);
    QVERIFY(store->row(removed->key).missing());
    QCOMPARE(store->row(added.key)->record.text(Field::LastName), QStringLiteral("d4"));
}

// A typed id finds a row only when it reads as the very number the stored id reads as,
// unrounded; the keyed cursor asks for typedIdKey() and nothing else.
void TestStoreEngines::findsByNumericId_data()
{
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("found"); // the found row's AddressId; empty for none
    // One set for many rows: a padded id, a plain one, a negative one, a fraction, one above the
    // 16-bit limit of 32767, and one with no digits. Each typed text must pick out its own row or
    // none.
    const QStringList several{"7    ", "8", "-3", "12.5", "40000", "x"};
    QTest::newRow("padded id") << several << "7"
                               << "7    ";
    QTest::newRow("padded id, typed with a zero fraction") << several << "7.0"
                                                           << "7    ";
    QTest::newRow("padded id, typed with blanks around") << several << " 7 "
                                                         << "7    ";
    QTest::newRow("plain id") << several << "8"
                              << "8";
    QTest::newRow("negative") << several << "-3"
                              << "-3";
    // 12.5 rounds to 12 when halves go to the even neighbour, so a lookup comparing rounded values
    // would find it here. The unrounded 12.5 is not 12, hence no row.
    QTest::newRow("fraction, typed as its rounding") << several << "12"
                                                     << "";
    // The key passed to findById() is a qint16 and cannot carry 12.5, so a stored fraction is out
    // of reach even when it is typed exactly as stored.
    QTest::newRow("fraction, typed as stored") << several << "12.5"
                                               << "";
    QTest::newRow("fraction, typed above") << several << "13"
                                           << "";
    // The same for 2.5, whose even neighbour is 2. insertRefusesTakenId() has the counterpart:
    // there the stored 2.5 does block a new 2.
    QTest::newRow("half, typed as the even neighbour") << QStringList{"2.5"} << "2"
                                                       << "";
    QTest::newRow("half, typed as stored") << QStringList{"2.5"} << "2.5"
                                           << "";
    QTest::newRow("half, typed as the odd neighbour") << QStringList{"2.5"} << "3"
                                                      << "";
    QTest::newRow("just off a whole number") << QStringList{"7.0001"} << "7"
                                             << "";
    QTest::newRow("zero fraction stored") << QStringList{"7.0"} << "7"
                                          << "7.0";
    QTest::newRow("leading zeros stored") << QStringList{"007"} << "7"
                                          << "007";
    // Blanks inside an id are passed over, not treated as its end: "3 4" reads as 34, not as 3.
    QTest::newRow("blanks inside stored") << QStringList{"3 4"} << "34"
                                          << "3 4";
    // "x" reads as 0, as every id is read: a lookup of 0 finds it.
    QTest::newRow("letters read as 0") << several << "0"
                                       << "x";
    // Letters are treated differently on the two sides: a stored "x" reads as 0, but a typed "x"
    // must find nothing, not even that row.
    QTest::newRow("letters typed") << several << "x"
                                   << "";
    // The stored set does hold "40000", yet neither side gives a 16-bit number, so equal texts do
    // not help.
    QTest::newRow("beyond 16 bits") << several << "40000"
                                    << "";
    QTest::newRow("no such id") << several << "13"
                                << "";
    QTest::newRow("no row reads as 0") << QStringList{"7"} << "0"
                                       << "";
    // -32768 is the lowest qint16, the edge where a negation or a range check that is off by one
    // would show.
    QTest::newRow("smallest") << QStringList{"-32768"} << "-32768"
                              << "-32768";
}

void TestStoreEngines::findsByNumericId()
{
    QFETCH(QStringList, stored);
    QFETCH(QString, typed);
    QFETCH(QString, found);
    auto store = openOrFail();
    QVERIFY(store);
    // The last name is "n" plus the stored id, so the checks below can tell which row was found
    // even if the id column alone looked right.
    for (const QString &id : stored)
        QCOMPARE(store->insert(makeRecord(id, QStringLiteral("n") + id)).outcome, WriteOutcome::Done);

    // Goes the way a typed id goes in use: typedIdKey() decides whether there is a number to ask
    // for, and without one the store is not asked at all. An empty optional counts as not found.
    const std::optional<qint16> key = typedIdKey(typed);
    const ReadResult<StoredRow> row = key ? store->findById(*key) : ReadResult<StoredRow>::none();
    // Must come before the comparison below, which turns every row not found into an empty text; a
    // read that failed would otherwise pass wherever no row is expected.
    QVERIFY2(!row.failed(), qPrintable(row.error()));
    QCOMPARE(row.found() ? row->record.text(Field::AddressId) : QString(), found);
    if (row.found())
        QCOMPARE(row->record.text(Field::LastName), QStringLiteral("n") + found);
}

// Adds ids step by step. With only -5 stored the answer is -5, so the search may not start from 0.
// Then 40000, 12 and 3 follow: 40000 does not fit 16 bits and is left out, and 12 beats 3 by
// number although "3" sorts after "12" as text and is the newer row.
void TestStoreEngines::largestId()
{
    auto store = openOrFail();
    QVERIFY(store);
    QCOMPARE(store->insert(makeRecord(QStringLiteral("-5"), QStringLiteral("a"))).outcome,
             WriteOutcome::Done);
    QCOMPARE(store->largestId(), ReadResult<int>::of(-5));
    QCOMPARE(store->insert(makeRecord(QStringLiteral("40000"), QStringLiteral("b"))).outcome,
             WriteOutcome::Done);
    QCOMPARE(store->insert(makeRecord(QStringLiteral("12   "), QStringLiteral("c"))).outcome,
             WriteOutcome::Done);
    QCOMPARE(store->insert(makeRecord(QStringLiteral("3"), QStringLiteral("d"))).outcome, WriteOutcome::Done);
    QCOMPARE(store->largestId(), ReadResult<int>::of(12));
}

// The expected outcomes rest on the four rows the test stores first, with ids "7    ", "40000",
// "abc" and "2.5". For the check on taken ids these count as 7, nothing, 0 and 2.
void TestStoreEngines::insertRefusesTakenId_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<WriteOutcome>("outcome");
    // The insert's statements readied first, as an opening in Create does.
    QTest::addColumn<bool>("prepared");
    QTest::newRow("same digits") << "7" << WriteOutcome::IdTaken << false;
    QTest::newRow("leading zeros") << "007" << WriteOutcome::IdTaken << false;
    QTest::newRow("blank before") << " 7" << WriteOutcome::IdTaken << false;
    // 7.4 rounds to 7, which is stored, so it is refused even though findsByNumericId() would not
    // treat 7.4 and 7 as one number.
    QTest::newRow("rounds to it") << "7.4" << WriteOutcome::IdTaken << false;
    // 7.5 lies halfway and goes to the even 8, not down to 7. No stored id reads as 8, so the
    // insert goes through.
    QTest::newRow("half rounds to even, away") << "7.5" << WriteOutcome::Done << false;
    QTest::newRow("other id") << "9" << WriteOutcome::Done << false;
    // An id outside 16 bits has no number to compare, so a second "40000" is stored next to the
    // first one without a clash.
    QTest::newRow("overflow beside a stored overflow") << "40000" << WriteOutcome::Done << false;
    // "abc" is among the stored ids and reads as 0, which makes 0 a taken id.
    QTest::newRow("no number reads as 0") << "0" << WriteOutcome::IdTaken << false;
    // No lookup finds the row "2.5", yet its id is taken: taken ids are compared rounded.
    QTest::newRow("a stored half's even neighbour") << "2" << WriteOutcome::IdTaken << false;
    // 2.5 rounds to 2 and not to 3, so 3 is still free.
    QTest::newRow("a stored half's odd neighbour") << "3" << WriteOutcome::Done << false;
    QTest::newRow("same digits, prepared") << "7" << WriteOutcome::IdTaken << true;
    QTest::newRow("other id, prepared") << "9" << WriteOutcome::Done << true;
}

void TestStoreEngines::insertRefusesTakenId()
{
    QFETCH(QString, id);
    QFETCH(WriteOutcome, outcome);
    QFETCH(bool, prepared);
    auto store = openOrFail();
    QVERIFY(store);
    // Prepared on the empty register, before the four inserts, so those run on the readied
    // statements too and the checked insert is not the first to use them.
    if (prepared)
        store->prepareInsert();
    for (const char *stored : {"7    ", "40000", "abc", "2.5"})
        QCOMPARE(store->insert(makeRecord(QString::fromLatin1(stored), QStringLiteral("first"))).outcome,
                 WriteOutcome::Done);
    QCOMPARE(store->insert(makeRecord(id, QStringLiteral("second"))).outcome, outcome);
    // A refused insert must leave just the four rows behind; an accepted one adds its row at the
    // end.
    QStringList expected(4, QStringLiteral("first"));
    if (outcome == WriteOutcome::Done)
        expected << QStringLiteral("second");
    QCOMPARE(lastNames(*store), expected);
}

// The other store's ids run from 2 to otherRows + 1. With 600 rows they end at 601, so 450 lies
// among them and 602 is the first free one; with one row, 2 is taken and 3 is free.
void TestStoreEngines::preparedInsertSeesWritesMadeSince_data()
{
    QTest::addColumn<int>("otherRows"); // stored by another store after the preparing, ids 2, 3, ...
    QTest::addColumn<QString>("id");
    QTest::addColumn<WriteOutcome>("outcome");
    QTest::newRow("the next id taken") << 1 << "2" << WriteOutcome::IdTaken;
    QTest::newRow("the next id free") << 1 << "3" << WriteOutcome::Done;
    // Enough rows that the last pages read at the preparing are split.
    QTest::newRow("many rows since, id taken") << 600 << "450" << WriteOutcome::IdTaken;
    QTest::newRow("many rows since, the next id free") << 600 << "602" << WriteOutcome::Done;
}

// An opening in Create readies the insert and reads what it will touch; another store
// may write before the Create.
void TestStoreEngines::preparedInsertSeesWritesMadeSince()
{
    QFETCH(int, otherRows);
    QFETCH(QString, id);
    QFETCH(WriteOutcome, outcome);
    auto store = openOrFail();
    auto other = openOrFail();
    QVERIFY(store && other);
    QCOMPARE(store->insert(makeRecord(QStringLiteral("1"), QStringLiteral("first"))).outcome,
             WriteOutcome::Done);
    // The order matters: the preparing comes after row 1 is stored and before the other store
    // writes. Anything it keeps about the rows is out of date by the time of the insert below,
    // which must decide by what is stored then.
    store->prepareInsert();
    std::vector<AddressRecord> rows;
    for (int i = 0; i < otherRows; ++i)
        rows.push_back(makeRecord(QString::number(i + 2), QStringLiteral("other")));
    // Has to succeed while the first store is prepared, so prepareInsert() may not leave behind a
    // lock that keeps other writers out.
    QCOMPARE(other->insertAll(rows).outcome, WriteOutcome::Done);

    QCOMPARE(store->insert(makeRecord(id, QStringLiteral("late"))).outcome, outcome);
    // Counted through the other store, which shows that the insert is committed. For 600 rows and
    // a free id this gives 1 + 600 + 1 = 602 names, with "late" as the last.
    const QStringList names = lastNames(*other);
    QCOMPARE(names.size(), 1 + otherRows + (outcome == WriteOutcome::Done ? 1 : 0));
    QCOMPARE(names.count(QStringLiteral("late")), outcome == WriteOutcome::Done ? 1 : 0);
    if (outcome == WriteOutcome::Done) {
        QCOMPARE(names.last(), QStringLiteral("late"));
        QCOMPARE(other->findById(readId(id).value())->record.text(Field::LastName), QStringLiteral("late"));
        QCOMPARE(store->largestId(), ReadResult<int>::of(readId(id).value()));
    } else {
        // After a refusal the id must still belong to the other store's row; an insert that
        // replaced the row would keep the count right and fail only here.
        QCOMPARE(store->findById(readId(id).value())->record.text(Field::LastName), QStringLiteral("other"));
    }
}

// A batch may fail on a stored row or on one of its own. Ids are compared as numbers in both
// cases, so "007" clashes with "7    " and "8.0" with "8". Padded and unpadded stored ids each get
// their own rows, since a check on the text could pass with the one and miss the other.
void TestStoreEngines::insertAllIsAllOrNothing_data()
{
    QTest::addColumn<QString>("storedId"); // the one row stored before the batch
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<WriteOutcome>("outcome");
    QTest::newRow("free ids") << "7    " << QStringList{"8", "9", "10"} << WriteOutcome::Done;
    // Two equal ids in one batch are accepted here, because 40000 is past 32767 and takes no part
    // in the comparison.
    QTest::newRow("free ids, one past 16 bits twice")
        << "7" << QStringList{"1", "2", "40000", "40000"} << WriteOutcome::Done;
    // "abc" reads as 0, and with only 7 stored nothing else reads as 0, so it is free.
    QTest::newRow("ids that are no 16-bit number")
        << "7    " << QStringList{"40000", "abc"} << WriteOutcome::Done;
    QTest::newRow("last one taken by a stored row")
        << "7    " << QStringList{"8", "9", "007"} << WriteOutcome::IdTaken;
    QTest::newRow("an id stored already, the stored one unpadded")
        << "7" << QStringList{"1", "07"} << WriteOutcome::IdTaken;
    QTest::newRow("one id twice in the batch")
        << "7    " << QStringList{"8", "9", "8.0"} << WriteOutcome::IdTaken;
    QTest::newRow("one id twice in the batch, the stored one unpadded")
        << "7" << QStringList{"1", "2", "2.0"} << WriteOutcome::IdTaken;
}

void TestStoreEngines::insertAllIsAllOrNothing()
{
    QFETCH(QString, storedId);
    QFETCH(QStringList, ids);
    QFETCH(WriteOutcome, outcome);
    auto store = openOrFail();
    QVERIFY(store);
    QCOMPARE(store->insert(makeRecord(storedId, QStringLiteral("stored"))).outcome, WriteOutcome::Done);
    std::vector<AddressRecord> batch;
    // The names the register should show after success, in batch order behind the stored row.
    // After a refusal only "stored" may remain, even where the clash comes with the last record
    // and the earlier ones could have been written.
    QStringList names{QStringLiteral("stored")};
    for (int i = 0; i < ids.size(); ++i) {
        batch.push_back(makeRecord(ids[i], QStringLiteral("new%1").arg(i)));
        names << QStringLiteral("new%1").arg(i);
    }
    const WriteResult result = store->insertAll(batch);
    QCOMPARE(result.outcome, outcome);
    QCOMPARE(lastNames(*store), outcome == WriteOutcome::Done ? names : QStringList{"stored"});
    // The key returned for a batch is that of its last record.
    if (outcome == WriteOutcome::Done)
        QCOMPARE(result.key, store->last()->key);
    // The transaction is over either way: another write goes through.
    QCOMPARE(store->insert(makeRecord(QStringLiteral("99"), QStringLiteral("after"))).outcome,
             WriteOutcome::Done);
}

// A server adds a batch a chunk of rows a round trip, as array literals: what those must
// escape comes back exactly, absent values stay absent, and the order is the batch's.
void TestStoreEngines::insertAllKeepsTextsAndOrderAcrossChunks()
{
    auto store = openOrFail();
    QVERIFY(store);
    // Texts that mean something in a PostgreSQL array literal: an unquoted NULL is an absent
    // value, braces and commas divide elements, quotes and backslashes need escaping, and an empty
    // text must be quoted to exist at all. Blanks around a comma vanish unless they are quoted
    // too.
    const QStringList awkward{QStringLiteral("NULL"), QStringLiteral("{a,b}"), QStringLiteral("\"\"quoted\""),
                              QStringLiteral("back\\slash\\"), QStringLiteral(""), QStringLiteral(" , "),
                              QStringLiteral("line\nbreak"), QStringLiteral("Ω\u00A0ß")};
    std::vector<AddressRecord> batch;
    // There are eight awkward texts and Phone is absent in each seventh row. As 8 and 7 share no
    // factor, each text meets both a present and an absent Phone within 56 rows. 2345 is also no
    // round number, so a chunk size in whole hundreds leaves a last chunk that is only partly
    // filled.
    for (int i = 1; i <= 2345; ++i) {
        AddressRecord r = makeRecord(QString::number(i), QStringLiteral("row%1").arg(i));
        r.setValue(Field::Comments, awkward[i % awkward.size()]);
        if (i % 7 == 0)
            r.setValue(Field::Phone, std::nullopt);
        batch.push_back(r);
    }
    const WriteResult written = store->insertAll(batch);
    QCOMPARE(written.outcome, WriteOutcome::Done);
    QCOMPARE(written.key, store->last()->key);
    std::vector<AddressRecord> back;
    QVERIFY(store->scan([&](const StoredRow &row) {
                     back.push_back(row.record);
                     return true;
                 })
                .found());
    // The sizes are compared first, since the loop indexes both lists by the batch's length.
    QCOMPARE(back.size(), batch.size());
    for (size_t i = 0; i < batch.size(); ++i)
        QVERIFY2(back[i] == batch[i], qPrintable(QStringLiteral("row %1").arg(i + 1)));
    QCOMPARE(store->findById(2345)->record.text(Field::LastName), QStringLiteral("row2345"));
}

// insertNew() leaves the choice of ids to a callback, which it calls with a test for taken ids and
// the largest one stored. The callback must see the state at the time of the write; a plan made
// from an earlier look could give out an id that another writer has since used.
void TestStoreEngines::insertNewPlansWithWhatIsStoredAtTheWrite()
{
    auto store = openOrFail();
    auto other = openOrFail();
    QVERIFY(store && other);
    QVERIFY(store->insert(makeRecord(QStringLiteral("3"), QStringLiteral("stored"))).ok());
    // Another writer stores 5 after this store's last look: the plan sees it all the same.
    QVERIFY(other->insert(makeRecord(QStringLiteral("5"), QStringLiteral("other"))).ok());
    std::vector<AddressRecord> batch{makeRecord(QString(), QStringLiteral("a")),
                                     makeRecord(QString(), QStringLiteral("b"))};
    std::optional<int> largestSeen;
    QList<int> takenSeen;
    const WriteResult written =
        store->insertNew(batch, [&](const std::function<bool(int)> &taken, std::optional<int> largest) {
            largestSeen = largest;
            // Asks for ids 1 to 7 and notes those reported as taken. With 3 stored by this store
            // and 5 by the other, the list must be exactly 3, 5, and the largest must be 5.
            for (int id = 1; id <= 7; ++id) {
                if (taken(id))
                    takenSeen << id;
            }
            // 4 is offered and free, so the first record gets it. 5 is taken, which leaves 6 for
            // the second.
            return planIds(QStringLiteral("4    "), taken, largest, 2);
        });
    QCOMPARE(written.outcome, WriteOutcome::Done);
    QCOMPARE(takenSeen, (QList<int>{3, 5}));
    QCOMPARE(largestSeen, std::optional<int>(5));
    // insertNew() writes the planned ids back into the caller's records, padded with blanks to
    // five characters, so the caller knows them without another read.
    QCOMPARE(batch[0].text(Field::AddressId), QStringLiteral("4    "));
    QCOMPARE(batch[1].text(Field::AddressId), QStringLiteral("6    "));
    QCOMPARE(lastNames(*other), (QStringList{"stored", "other", "a", "b"}));
    QCOMPARE(store->findById(6)->record.text(Field::LastName), QStringLiteral("b"));

    // A plan that gives no ids stores nothing, and the write is over.
    std::vector<AddressRecord> more{makeRecord(QString(), QStringLiteral("c"))};
    const WriteResult refused = store->insertNew(more, [](const std::function<bool(int)> &, std::optional<int>) {
        IdPlan plan;
        plan.error = QStringLiteral("no ids are left");
        return plan;
    });
    QCOMPARE(refused.outcome, WriteOutcome::Failed);
    QVERIFY2(refused.error.contains(QLatin1String("no ids are left")), qPrintable(refused.error));
    QCOMPARE(lastNames(*other).size(), 4);
    QVERIFY(other->insert(makeRecord(QStringLiteral("9"), QStringLiteral("after"))).ok());
}

void TestStoreEngines::insertNewRecordsKeepsValuesExactly_data()
{
    QTest::addColumn<AddressRecord>("record");
    QTest::newRow("plain") << makeRecord(QString(), QStringLiteral("plain"));
    AddressRecord wide = makeRecord(QString(), QStringLiteral("wide"));
    // Each field gets the name of its column behind the text, so no two fields hold the same value
    // and a mix-up of columns in the write would show. The id is overwritten too, which does no
    // harm because the plan replaces it.
    for (const FieldSpec &spec : kFieldMap)
        wide.setValue(spec.field, QStringLiteral(u"M\u00fcller \u6771\u4eac \U0001F600 ") + spec.column);
    QTest::newRow("beyond Latin-1") << wide;
    AddressRecord absent = makeRecord(QString(), QStringLiteral("absent"));
    absent.setValue(Field::HomePage, std::nullopt);
    absent.setValue(Field::Phone, QStringLiteral(""));
    absent.setValue(Field::Comments, std::nullopt);
    QTest::newRow("absent and empty values") << absent;
    // Holds bytes that cannot be turned into text without loss: E9 at the end announces a longer
    // UTF-8 sequence that never comes, and FF and FE do not occur in UTF-8. They must be stored as
    // they are, not as replacement characters.
    AddressRecord undecoded = makeRecord(QString(), QStringLiteral("undecoded"));
    undecoded.setUndecoded(Field::City, QByteArray("Osl\xE9"));
    undecoded.setUndecoded(Field::Comments, QByteArray("\xFF\xFE"));
    QTest::newRow("bytes not UTF-8") << undecoded;
    AddressRecord nul = makeRecord(QString(), QStringLiteral("nul"));
    // The zero character is appended as a QChar, so the text goes on behind it. Code that treats
    // the value as a C string would keep only "one".
    nul.setValue(Field::Comments, QStringLiteral("one") + QChar(0) + QStringLiteral("two"));
    QTest::newRow("a NUL inside") << nul;
    AddressRecord uid = makeRecord(QString(), QStringLiteral("uid"));
    uid.setUid(QStringLiteral("urn:uuid:0b7c6a52-5d1e-4f0e-9a39-3c2b1d4e5f60"));
    QTest::newRow("its own UID") << uid;
}

// Records held as bytes come back as the same records stored from QStrings would, on
// every engine: the one overriding the write and those left to the general one.
void TestStoreEngines::insertNewRecordsKeepsValuesExactly()
{
    QFETCH(AddressRecord, record);
    auto store = openOrFail();
    QVERIFY(store);
    // Whether this engine can hold the record, worked out from its own capacity(): a record with
    // undecoded bytes needs nonUtf8, one with a zero character in Comments needs nul. The other
    // records are expected to be stored on both engines.
    const bool holds = !(record.hasUndecoded() && !store->capacity().nonUtf8) &&
                       !(record.text(Field::Comments).contains(QChar(0)) && !store->capacity().nul);
    // Takes id 4, the very one the plan offers below, so the two records must get 5 and 6.
    QVERIFY(store->insert(makeRecord(QStringLiteral("4"), QStringLiteral("stored"))).ok());
    NewRecords batch;
    // Another record after it, so that its bytes are not the last ones held.
    batch.append(record);
    batch.append(makeRecord(QString(), QStringLiteral("after")));
    const WriteResult written =
        store->insertNewRecords(batch, [](const std::function<bool(int)> &taken, std::optional<int> largest) {
            return planIds(QStringLiteral("4    "), taken, largest, 2);
        });
    if (!holds) {
        // An engine that cannot hold the values says so and stores none of the batch,
        // rather than something else in their place.
        QCOMPARE(written.outcome, WriteOutcome::Failed);
        QVERIFY2(written.error.contains(QLatin1String("cannot store")), qPrintable(written.error));
        auto other = openOrFail();
        QVERIFY(other);
        QCOMPARE(lastNames(*other), QStringList{QStringLiteral("stored")});
        return;
    }
    QCOMPARE(written.outcome, WriteOutcome::Done);
    // The ids are put into the batch itself, as padded bytes, for both records. A write that moved
    // the second record's bytes wrongly while filling in the first id would show here or in the
    // "after" row.
    QCOMPARE(batch.bytes(0, Field::AddressId)->toByteArray(), QByteArray("5    "));
    QCOMPARE(batch.bytes(1, Field::AddressId)->toByteArray(), QByteArray("6    "));

    auto other = openOrFail();
    QVERIFY(other);
    const ReadResult<StoredRow> stored = other->findById(5);
    QVERIFY(stored.found());
    AddressRecord expected = record;
    expected.setValue(Field::AddressId, QStringLiteral("5    "));
    // The comparison of records leaves the UID out: a record without one is stored with a new UID
    // and must still count as equal. That is why the UID is checked on its own in the lines that
    // follow.
    QVERIFY(stored->record == expected);
    if (record.uid().isEmpty())
        QVERIFY(stored->record.uid().startsWith(QLatin1String("urn:uuid:")));
    else
        QCOMPARE(stored->record.uid(), record.uid());
    QCOMPARE(other->findById(6)->record.text(Field::LastName), QStringLiteral("after"));
    // The second record came without a UID, so it gets one of its own, not a copy of its
    // neighbour's.
    QVERIFY(other->findById(6)->record.uid() != stored->record.uid());

    // A plan that gives no ids stores none of them.
    NewRecords refused;
    refused.append(record);
    const WriteResult none =
        store->insertNewRecords(refused, [](const std::function<bool(int)> &, std::optional<int>) {
            IdPlan plan;
            plan.error = QStringLiteral("no ids are left");
            return plan;
        });
    QCOMPARE(none.outcome, WriteOutcome::Failed);
    // Still three rows: "stored", the record and "after".
    QCOMPARE(lastNames(*other).size(), 3);
}

void TestStoreEngines::newRecordsAreWrittenWholeOrNotAtAll_data()
{
    QTest::addColumn<QString>("ending");
    QTest::addColumn<int>("ids"); // the most the plan gives
    QTest::addColumn<QString>("refused"); // a part of the failure; empty: Done
    QTest::newRow("kept") << QStringLiteral("keep") << 1000 << QString();
    // The test reports each id above 451 as taken. Of 1 to 451 the stored row holds 2, which
    // leaves 450 for 600 records, the number the message must give.
    QTest::newRow("more records than ids") << QStringLiteral("keep") << 451
                                           << QStringLiteral("600 record(s) need new ids, but only 450");
    QTest::newRow("a record refused on the way") << QStringLiteral("refuse") << 1000
                                                 << QStringLiteral("refused by the trigger");
}

// A batch holds exactly what its records held, with the ids planned from those stored
// at the write, or, however it fails, none of it: another connection sees all or
// nothing, and can write as soon as the write is over.
void TestStoreEngines::newRecordsAreWrittenWholeOrNotAtAll()
{
    QFETCH(QString, ending);
    QFETCH(int, ids);
    QFETCH(QString, refused);
    auto store = openOrFail();
    QVERIFY(store);
    QVERIFY(store->insert(makeRecord(QStringLiteral("2"), QStringLiteral("stored"))).ok());
    // Makes the database itself refuse one record in the middle of the batch, so that rows before
    // it may already have been sent. PostgreSQL needs a function first and then the trigger
    // calling it, and the statements run in that order; SQLite takes the whole in one.
    if (ending == QLatin1String("refuse")) {
        const QStringList trigger =
            m_register->engine() == Engine::Postgres
                ? QStringList{QStringLiteral("CREATE FUNCTION refuse() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION "
                                             "'refused by the trigger'; END $$ LANGUAGE plpgsql"),
                              QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON \"Address\" FOR EACH ROW WHEN "
                                             "(NEW.\"LastName\" = 'boom') EXECUTE FUNCTION refuse()")}
                : QStringList{QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON Address WHEN NEW.LastName = "
                                             "'boom' BEGIN SELECT RAISE(ABORT, 'refused by the trigger'); END")};
        for (const QString &sql : trigger)
            QCOMPARE(rawExec(sql), QString());
    }
    constexpr int kRecords = 600;
    NewRecords batch;
    // Called once to fill the batch and again later to build the expected record, so its values
    // must depend on i alone. The UID of each fifth record is the exception: it is drawn anew at
    // each call, which the comparison of records does not see. For "refuse", record 400 carries
    // the name that sets off the trigger.
    const auto record = [&](int i) {
        AddressRecord r = makeRecord(QString(), ending == QLatin1String("refuse") && i == 400
                                                    ? QStringLiteral("boom")
                                                    : QStringLiteral("new %1").arg(i));
        r.setValue(Field::City, QStringLiteral(u"K\u00f8benhavn %1").arg(i));
        if (i % 3 == 0)
            r.setValue(Field::Phone, std::nullopt);
        if (i % 5 == 0)
            r.setUid(QStringLiteral("urn:uuid:%1").arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
        return r;
    };
    for (int i = 0; i < kRecords; ++i)
        batch.append(record(i));
    // Kept outside the callback so that the ids handed out can be compared with the stored rows
    // afterwards.
    IdPlan plan;
    const WriteResult result =
        store->insertNewRecords(batch, [&](const std::function<bool(int)> &taken, std::optional<int> largest) {
            // Wraps taken() so that ids beyond the limit look used, which runs the plan out of ids
            // without storing hundreds of rows first. With a limit of 1000 the 600 records get 1
            // and then 3 to 601.
            plan = planIds(QStringLiteral("1    "), [&](int id) { return id > ids || taken(id); }, largest,
                           kRecords);
            return plan;
        });

    auto other = openOrFail();
    QVERIFY(other);
    if (!refused.isEmpty()) {
        QVERIFY2(result.outcome == WriteOutcome::Failed && result.error.contains(refused), qPrintable(result.error));
        QCOMPARE(lastNames(*other), QStringList{QStringLiteral("stored")});
        // Id 3 would have gone to the second record of the batch; that another store can use it
        // now shows that nothing of the batch stayed and that no lock is left.
        QVERIFY(other->insert(makeRecord(QStringLiteral("3"), QStringLiteral("other"))).ok());
        return;
    }
    QCOMPARE(result.outcome, WriteOutcome::Done);
    // The ids as planned, the stored 2 skipped; every value as the record's.
    QList<StoredRow> rows;
    QVERIFY(other->scan([&](const StoredRow &row) {
                     rows << row;
                     return true;
                 })
                .found());
    QCOMPARE(rows.size(), kRecords + 1);
    QCOMPARE(result.key, rows.last().key);
    // rows[0] is the row stored before the batch, so record i is found at i + 1. The id is padded
    // on the right to five characters, for example "3    " for record 1, and must read the same in
    // the batch and in the register.
    for (int i = 0; i < kRecords; ++i) {
        AddressRecord expected = record(i);
        const QString id = QString::number(plan.ids[size_t(i)]).leftJustified(5);
        expected.setValue(Field::AddressId, id);
        QCOMPARE(batch.bytes(size_t(i), Field::AddressId)->toByteArray(), id.toLatin1());
        const AddressRecord &stored = rows[i + 1].record;
        QVERIFY2(stored == expected, qPrintable(QStringLiteral("record %1").arg(i)));
        // Records with i divisible by 5 brought their own UID; the others must have been given one
        // during the write.
        if (i % 5 != 0)
            QVERIFY(stored.uid().startsWith(QLatin1String("urn:uuid:")));
    }
    // 1 is offered and free, 2 belongs to the stored row, so the second record goes to 3.
    QCOMPARE(plan.ids[0], 1);
    QCOMPARE(plan.ids[1], 3);
}

// The visitor decides after each row whether to go on, and scan() returns how many rows it has
// visited. The ids go in as 3, 1, 2, so an order by id would be noticed.
void TestStoreEngines::scanGivesStoredOrderAndStops()
{
    auto store = openOrFail();
    QVERIFY(store);
    QVERIFY(store
                ->insertAll({makeRecord(QStringLiteral("3"), QStringLiteral("c")),
                             makeRecord(QStringLiteral("1"), QStringLiteral("a")),
                             makeRecord(QStringLiteral("2"), QStringLiteral("b"))})
                .ok());
    QStringList seen;
    QCOMPARE(store
                 ->scan([&](const StoredRow &row) {
                     seen << row.record.text(Field::LastName);
                     return true;
                 })
                 .value(),
             qsizetype(3));
    QCOMPARE(seen, (QStringList{"c", "a", "b"}));
    seen.clear();
    QCOMPARE(store
                 ->scan([&](const StoredRow &row) {
                     seen << row.record.text(Field::LastName);
                     // False comes with the second row, when two names are held. That row has been
                     // visited and is counted, hence 2 and not 1.
                     return seen.size() < 2;
                 })
                 .value(),
             qsizetype(2));
    QCOMPARE(seen, (QStringList{"c", "a"}));
    // No read stays open after a scan that stopped early: another store can write.
    auto other = openOrFail();
    QVERIFY(other);
    QCOMPARE(other->remove(store->first()->key).outcome, WriteOutcome::Done);
}

// More rows than a server sends at once, stored against their ids' order.
void TestStoreEngines::scanReadsALargeRegisterWhole()
{
    auto store = openOrFail();
    QVERIFY(store);
    std::vector<AddressRecord> records;
    QStringList stored;
    // Ids run downwards from 1234 to 1, so reading by id would give the reverse of the stored
    // order.
    for (int id = 1234; id >= 1; --id) {
        records.push_back(makeRecord(QString::number(id), QStringLiteral("n")));
        stored << QString::number(id);
    }
    QVERIFY(store->insertAll(records).ok());
    // The visitor returns false on the row that brings the count to stopAfter, so 1234 stops on
    // the very last row and the others part-way. Round numbers and one just past 500 are there
    // because a read in portions is most likely to lose or repeat a row where one portion ends.
    for (const qsizetype stopAfter : {qsizetype(1234), qsizetype(500), qsizetype(501), qsizetype(1000)}) {
        QStringList seen;
        const ReadResult<qsizetype> visited = store->scan([&](const StoredRow &row) {
            seen << row.record.text(Field::AddressId);
            return seen.size() < stopAfter;
        });
        QVERIFY2(visited.found(), qPrintable(visited.error()));
        QCOMPARE(visited.value(), stopAfter);
        QCOMPARE(seen, stored.mid(0, stopAfter));
    }
}

// A search looks at the bytes and decodes only what it finds: both must be the row as read.
void TestStoreEngines::scanBytesGivesWhatScanGives()
{
    // scanBytes() offers the same rows without decoding them. The test reads them with scan()
    // first and then holds each field's null state, bytes and text, and the decoded row, against
    // that result.
    QFETCH_GLOBAL(Engine, engine);
    auto store = openOrFail();
    QVERIFY(store);
    AddressRecord absent = makeRecord(QStringLiteral("1"), QStringLiteral("absent"));
    absent.setValue(Field::Phone, std::nullopt);
    absent.setValue(Field::Comments, QStringLiteral(""));
    AddressRecord wide =
        makeRecord(QStringLiteral("2"), QStringLiteral(u"Stra\u00dfe \u6771\u4eac \U0001F600"));
    QVERIFY(store->insertAll({absent, wide, makeRecord(QStringLiteral("3"), QStringLiteral("c"))}).ok());
    // Only SQLite is given such bytes, since it stores a cast to TEXT unchecked, while a
    // PostgreSQL database in UTF-8 rejects invalid sequences. The update runs outside the store,
    // as no record could bring these bytes in on both engines.
    if (engine == Engine::Sqlite) {
        // Bytes another program stored, not UTF-8.
        QCOMPARE(rawExec(QStringLiteral("UPDATE \"Address\" SET \"city\" = CAST(X'4F736CE9' AS TEXT) "
                                        "WHERE \"LastName\" = 'c'")),
                 QString());
    }
    std::vector<StoredRow> scanned;
    QVERIFY(store
                ->scan([&](const StoredRow &row) {
                    scanned.push_back(row);
                    return true;
                })
                .found());
    // Position in the list from scan(); it works only because both scans go through the rows in
    // the same order. Were there more rows than before, at() would throw rather than read past the
    // end.
    size_t at = 0;
    // Differences are gathered and compared after the scan, because QCOMPARE returns without a
    // value and so cannot be used in a visitor that returns bool.
    QStringList differing;
    const ReadResult<qsizetype> visited = store->scanBytes([&](const StoredBytesRow &row) {
        const AddressRecord &expected = scanned.at(at).record;
        for (const FieldSpec &spec : kFieldMap) {
            const std::optional<QString> &value = expected.value(spec.field);
            const QByteArray *undecoded = expected.undecodedBytes(spec.field);
            // Three conditions for each field: null exactly when the value is absent, the bytes
            // equal to the raw ones or else to the text in UTF-8, and the same text. The bytes are
            // compared only where a value is present.
            if (row.isNull(spec.field) != !value ||
                (value && row.bytes(spec.field) != (undecoded ? *undecoded : value->toUtf8())) ||
                row.text(spec.field) != expected.text(spec.field))
                differing << QStringLiteral("row %1 %2").arg(at).arg(QLatin1String(spec.column));
        }
        const StoredRow decoded = row.decoded();
        if (decoded.key != scanned[at].key || !(decoded.record == expected) ||
            decoded.record.uid() != expected.uid())
            differing << QStringLiteral("row %1 decoded").arg(at);
        ++at;
        return true;
    });
    QVERIFY2(visited.found(), qPrintable(visited.error()));
    QCOMPARE(visited.value(), qsizetype(3));
    QCOMPARE(differing, QStringList());
    // Makes sure that the third row really held undecoded bytes; had they been read as ordinary
    // text, the comparisons above would pass without having tried that case.
    if (engine == Engine::Sqlite)
        QVERIFY(scanned[2].record.undecodedBytes(Field::City));
    // A visitor that refuses at once has still seen one row.
    QCOMPARE(store->scanBytes([](const StoredBytesRow &) { return false; }).value(), qsizetype(1));
    // No read stays open after a scan that stopped early: another store can write.
    auto other = openOrFail();
    QVERIFY(other);
    QCOMPARE(other->remove(store->first()->key).outcome, WriteOutcome::Done);
}

void TestStoreEngines::updateAndRemoveOfRowsChangedElsewhere()
{
    auto store = openOrFail();
    auto other = openOrFail();
    QVERIFY(store && other);
    const RowKey seven = store->insert(makeRecord(QStringLiteral("7"), QStringLiteral("Seven"))).key;
    const RowKey eight = store->insert(makeRecord(QStringLiteral("8"), QStringLiteral("Eight"))).key;

    // "07" reads as 7, the id the row has already. A row must not clash with itself when its id is
    // merely written differently.
    QCOMPARE(store->update(seven, makeRecord(QStringLiteral("07"), QStringLiteral("Still"))).outcome,
             WriteOutcome::Done);
    // "8.0" reads as 8, which the other row holds. The update is refused as a whole, so the name
    // stays "Still".
    QCOMPARE(store->update(seven, makeRecord(QStringLiteral("8.0"), QStringLiteral("Taken"))).outcome,
             WriteOutcome::IdTaken);
    QCOMPARE(store->row(seven)->record.text(Field::LastName), QStringLiteral("Still"));

    QCOMPARE(other->remove(eight).outcome, WriteOutcome::Done);
    // Once the row is gone, an update must say so: it may neither report Done for zero rows
    // touched nor bring the row back, even though id 8 is free by now.
    QCOMPARE(store->update(eight, makeRecord(QStringLiteral("8"), QStringLiteral("Back"))).outcome,
             WriteOutcome::RowGone);
    QCOMPARE(store->remove(eight).outcome, WriteOutcome::RowGone);
    // The id a removed row had is free again.
    QCOMPARE(store->update(seven, makeRecord(QStringLiteral("8"), QStringLiteral("Moved"))).outcome,
             WriteOutcome::Done);
    QCOMPARE(lastNames(*other), QStringList{QStringLiteral("Moved")});
}

// A UID identifies a record beyond its row: one brought along is kept word for word, a missing one
// is made up at the insert, and later updates leave it alone.
void TestStoreEngines::uidIsGivenOnceAndKept()
{
    auto store = openOrFail();
    auto other = openOrFail();
    QVERIFY(store && other);
    const RowKey one = store->insert(makeRecord(QStringLiteral("1"), QStringLiteral("One"))).key;
    AddressRecord given = makeRecord(QStringLiteral("2"), QStringLiteral("Given"));
    given.setUid(QStringLiteral("urn:uuid:from-another-program"));
    QVERIFY(store->insertAll({given}).ok());
    const QString uid = store->row(one)->record.uid();
    // "urn:uuid:" is nine characters long, so mid(9) is the bare UUID. Version 4, the random kind,
    // tells a UID given at the insert from the name-based one used further down.
    QVERIFY2(QUuid::fromString(uid.mid(9)).version() == QUuid::Random && uid.startsWith(QLatin1String("urn:uuid:")),
             qPrintable(uid));
    QCOMPARE(other->findById(2)->record.uid(), QStringLiteral("urn:uuid:from-another-program"));
    // Modify's record carries none: the stored one stays.
    QVERIFY(store->update(one, makeRecord(QStringLiteral("1"), QStringLiteral("Renamed"))).ok());
    QCOMPARE(other->row(one)->record.uid(), uid);

    // Rows an older Kinroll added are known by a name-based UID, the same on every reading
    // and from every store, and the next write stores that very value.
    QCOMPARE(rawExec(QStringLiteral("UPDATE \"Address\" SET \"UID\" = NULL")), QString());
    // Computed from the row without storing anything. Both stores must arrive at the same value,
    // and the other row at a different one; version 5 is the kind made from a SHA-1 hash.
    const QString derived = table::uidOf(store->row(one).value());
    QCOMPARE(QUuid::fromString(derived.mid(9)).version(), QUuid::Sha1);
    QCOMPARE(table::uidOf(other->row(one).value()), derived);
    QVERIFY(table::uidOf(store->findById(2).value()) != derived);
    // This update changes the name, and the UID stored along with it must still be the one known
    // before the update, not one worked out from the new values.
    QVERIFY(store->update(one, makeRecord(QStringLiteral("1"), QStringLiteral("Names changed"))).ok());
    // Tells a stored UID from one worked out on reading: only rows whose column is still NULL
    // become 'x'. Had the update above left row one without a UID, it would now read 'x' instead
    // of the derived value.
    QCOMPARE(rawExec(QStringLiteral("UPDATE \"Address\" SET \"UID\" = 'x' WHERE \"UID\" IS NULL")),
             QString());
    QCOMPARE(other->row(one)->record.uid(), derived);
}

void TestStoreEngines::writesRefuseRowChangedSinceRead_data()
{
    QTest::addColumn<bool>("remove");
    // Codes for what the second store does: 0 nothing, 1 changes City, 2 turns the empty Phone
    // into an absent one, 3 changes City and writes the old record back, 4 removes the row.
    QTest::addColumn<int>("elsewhere");
    QTest::addColumn<WriteOutcome>("outcome");
    // What a second store does between the first store's read and its update or remove.
    for (const bool remove : {false, true}) {
        const char *action = remove ? "remove" : "update";
        QTest::addRow("%s, nothing", action) << remove << 0 << WriteOutcome::Done;
        QTest::addRow("%s, another field changed", action) << remove << 1 << WriteOutcome::Changed;
        QTest::addRow("%s, empty value made absent", action) << remove << 2 << WriteOutcome::Changed;
        // Done, because the values stored now are compared with those read; that the row was
        // written twice in between does not count.
        QTest::addRow("%s, changed and changed back", action) << remove << 3 << WriteOutcome::Done;
        QTest::addRow("%s, removed", action) << remove << 4 << WriteOutcome::RowGone;
    }
}

void TestStoreEngines::writesRefuseRowChangedSinceRead()
{
    QFETCH(bool, remove);
    QFETCH(int, elsewhere);
    QFETCH(WriteOutcome, outcome);
    auto store = openOrFail();
    auto other = openOrFail();
    QVERIFY(store && other);
    AddressRecord original = makeRecord(QStringLiteral("7"), QStringLiteral("Original"));
    original.setValue(Field::Phone, QStringLiteral(""));
    const WriteResult added = store->insert(original);
    QCOMPARE(added.outcome, WriteOutcome::Done);
    // This is the state that the write below claims to start from. It must be read before the
    // other store acts, or there would be nothing to detect.
    const ReadResult<StoredRow> read = store->findById(7);
    QVERIFY(read.found());

    AddressRecord theirs = read->record;
    if (elsewhere == 1 || elsewhere == 3)
        theirs.setValue(Field::City, QStringLiteral("Elsewhere"));
    if (elsewhere == 2)
        theirs.setValue(Field::Phone, std::nullopt);
    if (elsewhere >= 1 && elsewhere <= 3)
        QCOMPARE(other->update(added.key, theirs).outcome, WriteOutcome::Done);
    if (elsewhere == 3)
        QCOMPARE(other->update(added.key, read->record).outcome, WriteOutcome::Done);
    if (elsewhere == 4)
        QCOMPARE(other->remove(added.key).outcome, WriteOutcome::Done);
    // Taken after the other store's work, so a refused write is held against what that store left,
    // including its change or its removal.
    const ReadResult<StoredRow> before = other->row(added.key);

    AddressRecord mine = read->record;
    mine.setValue(Field::Comments, QStringLiteral("mine"));
    // The last argument is the record as it was read; the write goes through only while the stored
    // row still equals it. updateAndRemoveOfRowsChangedElsewhere() leaves it out and so gets no
    // such check.
    const WriteResult result =
        remove ? store->remove(added.key, &read->record) : store->update(added.key, mine, &read->record);
    QCOMPARE(result.outcome, outcome);
    const ReadResult<StoredRow> after = other->row(added.key);
    if (outcome != WriteOutcome::Done) {
        QCOMPARE(after.found(), before.found());
        // Short-circuits for a removed row, where there is no record to compare; the line before
        // has then already shown that the row did not come back.
        QVERIFY(!after.found() || after->record == before->record);
    } else if (remove) {
        QVERIFY(after.missing());
    } else {
        QVERIFY(after.found() && after->record == mine);
    }
}

// Eight threads insert the same id 5, each through its own store. One must win and the other seven
// must hear IdTaken: two winners would mean that check and insert are not one step, and an error
// would mean that a waiting writer gave up.
void TestStoreEngines::eightStoresCreatingOneIdAtOnce()
{
    constexpr int kStores = 8;
    // The register exists already: this is about the ids, not about creating it.
    QVERIFY(openOrFail());
    // One slot for each thread, sized before the threads start, so they can write without a lock.
    // Failed is the starting value, so a thread that could not open its store is reported and not
    // counted as a loser.
    std::vector<WriteOutcome> outcomes(kStores, WriteOutcome::Failed);
    std::vector<QString> errors(kStores);
    std::atomic<int> arrived{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kStores; ++i) {
        threads.emplace_back([&, i] {
            // A connection belongs to the thread that opened it.
            OpenedStore opened = m_register->open();
            // Holds the threads until all eight have opened, so that the inserts really meet. The
            // count goes up even when the opening failed; if a failed thread returned first, the
            // others would wait here for good.
            ++arrived;
            while (arrived.load() < kStores)
                std::this_thread::yield();
            if (!opened.found()) {
                errors[i] = opened.error();
                return;
            }
            const WriteResult r = opened.value()->insert(makeRecord(QStringLiteral("5"), QString::number(i)));
            outcomes[i] = r.outcome;
            errors[i] = r.error;
        });
    }
    for (std::thread &t : threads)
        t.join();
    int done = 0;
    for (int i = 0; i < kStores; ++i) {
        // Checked only after the join, on the main thread, as a failing QVERIFY returns from the
        // function it stands in and would otherwise leave threads running.
        QVERIFY2(outcomes[i] == WriteOutcome::Done || outcomes[i] == WriteOutcome::IdTaken,
                 qPrintable(errors[i]));
        done += outcomes[i] == WriteOutcome::Done;
    }
    QCOMPARE(done, 1);
    auto store = openOrFail();
    QVERIFY(store);
    QCOMPARE(lastNames(*store).size(), 1);
}

// The same question across processes, where nothing is shared but the database. Each helper
// process prints a line with id and name for each record it was told is stored, and in the end
// these lines and the register must agree in both directions.
void TestStoreEngines::eightProcessesCreatingAtOnce()
{
    QFETCH_GLOBAL(Engine, engine);
    constexpr int kProcesses = 8;
    const QString where = engine == Engine::Sqlite ? m_register->sqlitePath() : m_register->server().database;
    // Creates the register and closes the store again, so the processes compete over records and
    // not over the first opening.
    QVERIFY(openOrFail());
    std::vector<std::unique_ptr<QProcess>> processes;
    for (int i = 0; i < kProcesses; ++i) {
        auto p = std::make_unique<QProcess>();
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // All processes are started before the first is waited for; waiting inside this loop would
        // run them one after the other. Each gets its own name, p0 to p7, by which its records can
        // be told apart.
        p->start(QStringLiteral(KINROLL_STORE_CREATOR),
                 {QString::fromLatin1(engineName(engine)), where, QStringLiteral("p%1").arg(i),
                  QStringLiteral("1500")});
        processes.push_back(std::move(p));
    }
    // Every id a process was told it stored, with the name it stored it under.
    QHash<int, QString> acknowledged;
    for (int i = 0; i < kProcesses; ++i) {
        QProcess &p = *processes[i];
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        // The output ends in a line break, so split() gives an empty last piece, which is skipped.
        for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
            if (line.isEmpty())
                continue;
            const QList<QByteArray> parts = line.split(' ');
            QCOMPARE(parts.size(), 2);
            const int id = parts[0].toInt();
            // Two processes told that they stored the same id would mean that one record was lost
            // or stored under a taken id.
            QVERIFY2(!acknowledged.contains(id), qPrintable(QStringLiteral("id %1 given twice").arg(id)));
            acknowledged.insert(id, QString::fromLatin1(parts[1]));
        }
    }
    // Eight ids could come from one record per process; more than that shows that at least one
    // went on creating among the others.
    QVERIFY(acknowledged.size() > kProcesses);

    auto store = openOrFail();
    QVERIFY(store);
    QSet<int> storedIds;
    for (ReadResult<StoredRow> row = store->first(); row.found(); row = store->next(row->key)) {
        const int id = *readId(row->record.text(Field::AddressId));
        QVERIFY2(!storedIds.contains(id), qPrintable(QStringLiteral("id %1 stored twice").arg(id)));
        storedIds.insert(id);
        // value() gives an empty name for an id that no process reported, so an extra row fails
        // here just as one with the wrong name does. Together with the equal counts below, the
        // rows and the reports match one to one.
        QCOMPARE(row->record.text(Field::LastName), acknowledged.value(id));
    }
    QCOMPARE(storedIds.size(), acknowledged.size());
}

namespace {

const QString kBook = QStringLiteral("https://dav.example.org/alice/contacts/");
const QString kOtherBook = QStringLiteral("https://dav.example.org/alice/family/");

// Builds an entry from a UID and an etag. mid(9) cuts off "urn:uuid:", so "urn:uuid:one" gives a
// path ending in one.vcf. The two hashes are the etag behind "r-" and "c-", which keeps the three
// byte fields different and lets a swapped column show.
SyncStatusEntry statusEntry(const QString &uid, const QByteArray &etag)
{
    return {uid, QStringLiteral("/alice/contacts/") + uid.mid(9) + QStringLiteral(".vcf"), etag, "r-" + etag,
            "c-" + etag};
}

// A status as one comparable list: the token, then each entry by UID, bytes in hex.
QStringList described(const ReadResult<SyncStatus> &status)
{
    // A missing or failed status becomes one item in angle brackets. A real one begins with "token
    // ", so the two can never compare equal, and a failed read shows its error in the test's
    // output.
    if (!status.found())
        return {QStringLiteral("<%1>").arg(status.failed() ? status.error() : QStringLiteral("none"))};
    QStringList entries;
    for (const SyncStatusEntry &e : status->entries)
        entries << QStringList{e.uid, e.href, QString::fromLatin1(e.etag.toHex()),
                               QString::fromLatin1(e.recordHash.toHex()), QString::fromLatin1(e.cardHash.toHex())}
                       .join(u' ');
    // The order of entries in a status carries no meaning here, so they are sorted. The token is
    // put in front afterwards and thus stays first.
    entries.sort();
    return QStringList{QStringLiteral("token ") + QString::fromLatin1(status->syncToken.toHex())} + entries;
}

// Puts the expected token and entries through the same description, so both sides of a comparison
// are formed alike.
QStringList described(const QByteArray &token, const std::vector<SyncStatusEntry> &entries)
{
    SyncStatus status;
    status.syncToken = token;
    status.entries = entries;
    return described(ReadResult<SyncStatus>::of(status));
}

// Makes a planner that offers one id and asks for a fixed number of them. Both are captured by
// value, because the planner runs later, inside the write, when the arguments of this call are
// gone.
IdPlanner planFrom(const QString &offered, int needed)
{
    return [offered, needed](const std::function<bool(int)> &taken, std::optional<int> largest) {
        return planIds(offered, taken, largest, needed);
    };
}

AddressRecord withUid(AddressRecord record, const QString &uid)
{
    record.setUid(uid);
    return record;
}

} // namespace

// Each book its own status; what a write leaves out stays as it was.
void TestStoreEngines::syncStatusIsKeptPerBook()
{
    auto store = openOrFail();
    auto other = openOrFail();
    QVERIFY(store && other);
    // A book that was never synced gives a status that is found, with an empty token and no
    // entries, rather than a missing one.
    QCOMPARE(described(store->syncStatus(kBook)), QStringList{QStringLiteral("token ")});

    // Bytes of every kind, and texts an array literal or a statement must escape.
    const QByteArray binary("\x00\xff\x01\"{},\\ NULL", 14);
    // An empty etag next to a hash of a single zero byte: a column handled as a C string would
    // make the two look the same.
    const SyncStatusEntry odd{QStringLiteral("urn:uuid:odd"), QStringLiteral(u"/alice/contacts/M\u00fcller {\"1\"}, \\.vcf"),
                              QByteArray(), binary, QByteArray("\0", 1)};
    SyncWrite first;
    first.book = kBook;
    first.statusSet = {statusEntry(QStringLiteral("urn:uuid:1"), "\"e1\""), odd};
    first.syncToken = binary;
    QCOMPARE(store->writeSync(first).outcome, WriteOutcome::Done);
    SyncWrite family;
    family.book = kOtherBook;
    // The same UID as in the first book, with another etag. Entries kept by UID alone would
    // overwrite each other.
    family.statusSet = {statusEntry(QStringLiteral("urn:uuid:1"), "f1")};
    family.syncToken = QByteArray("family-1");
    QCOMPARE(store->writeSync(family).outcome, WriteOutcome::Done);

    const QStringList familyStatus = described(family.syncToken.value(), family.statusSet);
    QCOMPARE(described(other->syncStatus(kBook)), described(binary, first.statusSet));
    QCOMPARE(described(other->syncStatus(kOtherBook)), familyStatus);

    // An entry replaced, one dropped, the token left alone; then only the token replaced.
    SyncWrite second;
    second.book = kBook;
    second.statusSet = {statusEntry(QStringLiteral("urn:uuid:odd"), "e2")};
    // Dropping a UID that has no entry is no error; the write still has to be Done. syncToken is
    // not set here, so the token from the first write must still be there afterwards.
    second.statusDropped = {QStringLiteral("urn:uuid:1"), QStringLiteral("urn:uuid:never-there")};
    QCOMPARE(other->writeSync(second).outcome, WriteOutcome::Done);
    QCOMPARE(described(store->syncStatus(kBook)), described(binary, second.statusSet));
    SyncWrite third;
    third.book = kBook;
    // The reverse case: no entries are named, which leaves them as they are and does not clear
    // them.
    third.syncToken = QByteArray("token-3");
    QCOMPARE(store->writeSync(third).outcome, WriteOutcome::Done);
    QCOMPARE(described(other->syncStatus(kBook)), described("token-3", second.statusSet));
    QCOMPARE(described(other->syncStatus(kOtherBook)), familyStatus);
    // No record was touched on the way.
    QVERIFY(store->first().missing());
}

// Each row names one thing that goes wrong between the reading and the sync write. The error must
// name the record concerned by its UID, or give the planner's reason, so that a user can tell
// which of many records stopped the sync.
void TestStoreEngines::writeSyncIsAllOrNothing_data()
{
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<WriteOutcome>("outcome");
    QTest::addColumn<QString>("named"); // in the error
    QTest::newRow("nothing") << "nothing" << WriteOutcome::Done << "";
    QTest::newRow("the removed row changed") << "removed changed" << WriteOutcome::Changed << "urn:uuid:two";
    QTest::newRow("the removed row gone") << "removed gone" << WriteOutcome::RowGone << "urn:uuid:two";
    QTest::newRow("the changed row changed") << "changed changed" << WriteOutcome::Changed << "urn:uuid:one";
    QTest::newRow("the changed row gone") << "changed gone" << WriteOutcome::RowGone << "urn:uuid:one";
    QTest::newRow("the change takes a stored id") << "id taken" << WriteOutcome::IdTaken << "urn:uuid:one";
    QTest::newRow("no ids left") << "no ids" << WriteOutcome::Failed << "no ids are left";
    QTest::newRow("a plan of too few ids") << "too few ids" << WriteOutcome::Failed << "gave 1 of the 2 ids";
}

// Records created, changed and removed, and the status that describes them: one write.
void TestStoreEngines::writeSyncIsAllOrNothing()
{
    QFETCH(QString, meanwhile);
    QFETCH(WriteOutcome, outcome);
    QFETCH(QString, named);
    auto store = openOrFail();
    auto other = openOrFail();
    QVERIFY(store && other);
    QVERIFY(store
                ->insertAll({withUid(makeRecord(QStringLiteral("1"), QStringLiteral("One")), QStringLiteral("urn:uuid:one")),
                             withUid(makeRecord(QStringLiteral("2"), QStringLiteral("Two")), QStringLiteral("urn:uuid:two")),
                             makeRecord(QStringLiteral("3"), QStringLiteral("Three"))})
                .ok());
    // Gives the keys for the write as well as the records as read, against which the write checks
    // changed and removed rows: read[0] is One, read[1] is Two.
    const QList<StoredRow> read = rowsOf(*store);
    QCOMPARE(read.size(), 3);
    SyncWrite earlier;
    earlier.book = kBook;
    // "urn:uuid:old" belongs to no stored record, so dropping it later concerns the status alone.
    earlier.statusSet = {statusEntry(QStringLiteral("urn:uuid:one"), "1"), statusEntry(QStringLiteral("urn:uuid:two"), "2"),
                         statusEntry(QStringLiteral("urn:uuid:old"), "0")};
    earlier.syncToken = QByteArray("t0");
    QVERIFY(store->writeSync(earlier).ok());
    // Stored by another writer after this store's last look: the plan sees it.
    QVERIFY(other->insert(makeRecord(QStringLiteral("4"), QStringLiteral("Other"))).ok());

    SyncWrite write;
    write.book = kBook;
    write.created = {withUid(makeRecord(QString(), QStringLiteral("New1")), QStringLiteral("urn:uuid:new1")),
                     withUid(makeRecord(QString(), QStringLiteral("New2")), QStringLiteral("urn:uuid:new2"))};
    write.planner = planFrom(QStringLiteral("1    "), 2);
    AddressRecord changed = read[0].record;
    changed.setValue(Field::City, QStringLiteral("From the phone"));
    // Key, new record, and the record as read. A removal below has only the key and the record as
    // read.
    write.changed = {{read[0].key, changed, read[0].record}};
    write.removed = {{read[1].key, read[1].record}};
    write.statusSet = {statusEntry(QStringLiteral("urn:uuid:one"), "1b"), statusEntry(QStringLiteral("urn:uuid:new1"), "n1"),
                       statusEntry(QStringLiteral("urn:uuid:new2"), "n2")};
    write.statusDropped = {QStringLiteral("urn:uuid:two"), QStringLiteral("urn:uuid:old")};
    write.syncToken = QByteArray("t1");

    AddressRecord theirs;
    // "nothing" matches none of the branches and leaves the write as built above. The first four
    // change the register through the other store; the last three spoil the write itself.
    if (meanwhile == QLatin1String("removed changed")) {
        theirs = read[1].record;
        theirs.setValue(Field::Comments, QStringLiteral("theirs"));
        QVERIFY(other->update(read[1].key, theirs).ok());
    } else if (meanwhile == QLatin1String("removed gone")) {
        QVERIFY(other->remove(read[1].key).ok());
    } else if (meanwhile == QLatin1String("changed changed")) {
        theirs = read[0].record;
        theirs.setValue(Field::Comments, QStringLiteral("theirs"));
        QVERIFY(other->update(read[0].key, theirs).ok());
    } else if (meanwhile == QLatin1String("changed gone")) {
        QVERIFY(other->remove(read[0].key).ok());
    } else if (meanwhile == QLatin1String("id taken")) {
        // Id 3 belongs to the row Three, which this write does not touch, so the change cannot be
        // stored.
        write.changed[0].record.setValue(Field::AddressId, QStringLiteral("3"));
    } else if (meanwhile == QLatin1String("too few ids")) {
        // The planner now asks for one id although two records are to be created; the write must
        // notice that the plan is short.
        write.planner = planFrom(QStringLiteral("1    "), 1);
    } else if (meanwhile == QLatin1String("no ids")) {
        write.planner = [](const std::function<bool(int)> &, std::optional<int>) {
            IdPlan plan;
            plan.error = QStringLiteral("no ids are left");
            return plan;
        };
    }
    // Taken after the interference, so the other store's change belongs to what must be left
    // untouched.
    const QList<StoredRow> before = rowsOf(*other);
    const QStringList statusBefore = described(other->syncStatus(kBook));

    const WriteResult result = store->writeSync(write);
    QCOMPARE(result.outcome, outcome);
    if (outcome != WriteOutcome::Done) {
        QVERIFY2(result.error.contains(named), qPrintable(result.error));
        const QList<StoredRow> after = rowsOf(*other);
        // Comparing the names first also makes sure that both lists are equally long before the
        // loop indexes them side by side.
        QCOMPARE(lastNames(after), lastNames(before));
        for (int i = 0; i < after.size(); ++i)
            QVERIFY2(after[i].record == before[i].record, qPrintable(lastNames(after)[i]));
        QCOMPARE(described(other->syncStatus(kBook)), statusBefore);
        // The transaction is over: another writer goes through.
        QVERIFY(other->insert(makeRecord(QStringLiteral("99"), QStringLiteral("After"))).ok());
        return;
    }
    // Create's rule, from the ids stored at the write: 1 is taken, so past the largest, 4.
    QCOMPARE(write.created[0].text(Field::AddressId), QStringLiteral("5    "));
    QCOMPARE(write.created[1].text(Field::AddressId), QStringLiteral("6    "));
    // Two is gone, One keeps its place although it was changed, and the new records come after the
    // row that the other store added in the meantime.
    QCOMPARE(lastNames(*other), (QStringList{"One", "Three", "Other", "New1", "New2"}));
    QCOMPARE(other->findById(6)->record.uid(), QStringLiteral("urn:uuid:new2"));
    QVERIFY(other->row(read[0].key)->record == changed);
    QCOMPARE(described(other->syncStatus(kBook)), described("t1", write.statusSet));
}

// A first sync of a full book: more rows than a round trip takes, and an entry given
// twice, of which the last counts.
void TestStoreEngines::writeSyncOfAFirstSyncAcrossChunks()
{
    auto store = openOrFail();
    QVERIFY(store);
    constexpr int kCards = 2345;
    SyncWrite write;
    write.book = kBook;
    for (int i = 0; i < kCards; ++i) {
        const QString uid = QStringLiteral("urn:uuid:card-%1").arg(i);
        write.created.push_back(withUid(makeRecord(QString(), QStringLiteral("card%1").arg(i)), uid));
        write.statusSet.push_back(statusEntry(uid, QByteArray::number(i)));
    }
    // Comes after the loop, so there are 2346 entries for 2345 UIDs. The count below must be 2345,
    // and card-7 must have the etag "again", also where the two entries fall into different
    // chunks.
    write.statusSet.push_back(statusEntry(QStringLiteral("urn:uuid:card-7"), "again"));
    write.planner = planFrom(QStringLiteral("1    "), kCards);
    write.syncToken = QByteArray("first");
    const WriteResult written = store->writeSync(write);
    QVERIFY2(written.ok(), qPrintable(written.error));
    QCOMPARE(written.key, store->last()->key);
    // Ids begin at 1 and cards at 0, so card i has id i + 1 and id 2345 belongs to card-2344.
    QCOMPARE(store->findById(kCards)->record.uid(), QStringLiteral("urn:uuid:card-%1").arg(kCards - 1));

    auto other = openOrFail();
    QVERIFY(other);
    ReadResult<SyncStatus> status = other->syncStatus(kBook);
    QVERIFY2(status.found(), qPrintable(status.error()));
    QCOMPARE(status->entries.size(), size_t(kCards));
    QCOMPARE(status->syncToken, QByteArray("first"));
    std::map<QString, SyncStatusEntry> byUid;
    for (const SyncStatusEntry &e : status->entries)
        byUid[e.uid] = e;
    QVERIFY(byUid[QStringLiteral("urn:uuid:card-7")] == statusEntry(QStringLiteral("urn:uuid:card-7"), "again"));
    // statusSet was filled in the order of i, so index 2000 is the entry of card-2000; it lies far
    // enough in to come from a later part of the write.
    QVERIFY(byUid[QStringLiteral("urn:uuid:card-2000")] == write.statusSet[2000]);

    SyncWrite drop;
    drop.book = kBook;
    // Drops the entries of cards 0 to 1499, which leaves 2345 - 1500 = 845. The records themselves
    // must all remain, since dropping a status entry removes no contact.
    for (int i = 0; i < 1500; ++i)
        drop.statusDropped.push_back(QStringLiteral("urn:uuid:card-%1").arg(i));
    QVERIFY(other->writeSync(drop).ok());
    status = store->syncStatus(kBook);
    QCOMPARE(status->entries.size(), size_t(kCards - 1500));
    QCOMPARE(lastNames(*store).size(), kCards);
}

// A copy is a new register: its first sync matches by UID.
void TestStoreEngines::copyLeavesTheSyncStatusBehind()
{
    // Declared before the source store, so it is destroyed after it: the database file is closed
    // before its directory is deleted.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The source is an SQLite file on both runs, and only the target is of the engine under test,
    // so the second run copies from one engine to the other.
    OpenedStore source = openSqliteStore(dir.filePath(QStringLiteral("source.db")));
    QVERIFY2(source.found(), qPrintable(source.error()));
    SyncWrite write;
    write.book = kBook;
    write.created = {withUid(makeRecord(QString(), QStringLiteral("Synced")), QStringLiteral("urn:uuid:synced"))};
    write.planner = planFrom(QStringLiteral("1    "), 1);
    write.statusSet = {statusEntry(QStringLiteral("urn:uuid:synced"), "1")};
    write.syncToken = QByteArray("t");
    QVERIFY(source.value()->writeSync(write).ok());

    auto target = openOrFail();
    QVERIFY(target);
    const CopyResult copied = copyRegister(*source.value(), *target, false);
    QVERIFY2(copied.ok, qPrintable(copied.error));
    QCOMPARE(target->findById(1)->record.uid(), QStringLiteral("urn:uuid:synced"));
    // The token and the entry stay behind while the record's UID came along, so the target looks
    // like a book never synced. The source must keep its own status unchanged.
    QCOMPARE(described(target->syncStatus(kBook)), QStringList{QStringLiteral("token ")});
    QCOMPARE(described(source.value()->syncStatus(kBook)), described("t", write.statusSet));
}

// Runs the tests with a QCoreApplication, as nothing here needs a display; QProcess works with
// that too. The moc file is included below because the Q_OBJECT class is defined in this source
// file and not in a header.
QTEST_GUILESS_MAIN(TestStoreEngines)
#include "test_store_engines.moc"
