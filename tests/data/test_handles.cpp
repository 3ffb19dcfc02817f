/*
 * Drives the two kinds of cursor, Recordset over a whole table and KeyedRecordset over the row of
 * one id, against a real database file in a temporary directory. init gives each test a new file
 * and m_db, and rows are seeded through m_db's store, not through the cursors being checked. A
 * KeyedRecordset needs an open Connection from connect before Open, and a Close before the next
 * Open. Writes made through one handle are read back through another. cleanup counts the open
 * SQLite connections, so a test must let go of what it opened locally; the handles in Module1 are
 * released there.
 */
#include "data/module1.h"
#include "data/sqlite/sqlite_address_store.h"

#include "data_values.h"
#include "store_fixture.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace kinroll;
using namespace kinroll::test;

namespace {

// Where a table cursor stands: the current row's LastName, or the ends it is past.
QString position(const Recordset &rs)
{
    // A current row together with an end gets a text of its own, as does no row without an end
    // below. Neither text occurs in an expected list, so such a state fails the comparison and
    // shows up by name.
    if (rs.current()) {
        if (rs.eof() || rs.bof())
            return QStringLiteral("row with eof/bof");
        return rs.current()->text(Field::LastName);
    }
    if (rs.eof() && rs.bof())
        return QStringLiteral("EOF+BOF");
    if (rs.eof())
        return QStringLiteral("EOF");
    if (rs.bof())
        return QStringLiteral("BOF");
    return QStringLiteral("no row, no end");
}

} // namespace

// Qt Test runs the private slots as tests, each with the rows of its _data slot if it has one, and
// calls init and cleanup around every row. The helpers stand under plain private so that they are
// not run as tests.
class TestHandles : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void cursorMoves_data();
    void cursorMoves();
    void cursorFollowsChangesOfOthers();
    void addNewStoresRow();
    void addNewRefusesTakenId();
    void addNewOnEmptyTable();

    void lookup_data();
    void lookup();
    void keyedCursorState();
    void modifyWritesAssignedColumns();
    void modifyRefusesIdOfAnotherRow();
    void modifyAndDeleteOfRowRemovedElsewhere();
    void deleteRemovesCurrentRowOnly();
    void changesSeenByTheOtherHandle();

    void openingErrorsNameTheFile();
    void releaseDropsEveryConnection();

private:
    void insertRows(const QList<std::pair<QString, QString>> &rows);
    std::shared_ptr<Connection> connect();
    std::shared_ptr<Recordset> openTable();

    // Owns the directory with the database file. It outlives cleanup and is deleted when the next
    // init assigns a new one, so m_db must be reset before that.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
    // Seeds rows and reads results independently of the connections that the keyed cursors use.
    std::shared_ptr<Database> m_db;
};

void TestHandles::init()
{
    // The pattern matches every warning, so the qWarning calls in connect and openTable fail the
    // test as well. Qt forgets the pattern after each test function, which is why it is set here
    // and not once for the class.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_path = m_dir->filePath(QStringLiteral("Address.mdb"));
    QString error;
    // The directory is new and the file does not exist yet, so OpenDatabase has to create it for
    // the tests to start.
    m_db = Database::OpenDatabase(m_path, &error);
    QVERIFY2(m_db, qPrintable(error));
}

void TestHandles::cleanup()
{
    // The handles in Module1 are shared by all tests and may still hold an open cursor, as after
    // lookup. They and m_db must go before the count, or their connections would be counted as
    // left over.
    Module1::Release();
    m_db.reset();
    QCOMPARE(openSqliteConnections(), 0);
    // Qt keeps a connection's name registered after it is closed until the connection is removed,
    // so an empty list shows more than the count does.
    QCOMPARE(QSqlDatabase::connectionNames(), QStringList());
}

void TestHandles::insertRows(const QList<std::pair<QString, QString>> &rows)
{
    // The order of the list becomes the stored order that a table cursor walks. A failing QCOMPARE
    // leaves only this helper, not the calling test, though the test is still marked as failed.
    for (const auto &[id, name] : rows)
        QCOMPARE(m_db->store().insert(makeRecord(id, name)).outcome, WriteOutcome::Done);
}

std::shared_ptr<Connection> TestHandles::connect()
{
    auto connection = std::make_shared<Connection>();
    connection->Provider = QStringLiteral("Microsoft.Jet.OLEDB.3.51");
    QString error;
    // On failure the caller still gets a Connection, not null, but one that is not open. The
    // warning is what fails the test, by way of init.
    if (!connection->Open(m_path, QStringLiteral("Admin"), &error))
        qWarning("connection failed: %s", qPrintable(error));
    return connection;
}

std::shared_ptr<Recordset> TestHandles::openTable()
{
    // Null means failure. Callers check it with QVERIFY or in their loop condition before they use
    // the cursor.
    std::shared_ptr<Recordset> rs = m_db->OpenRecordset();
    if (!rs)
        qWarning("no table cursor");
    return rs;
}

void TestHandles::cursorMoves_data()
{
    // The positions list has one entry more than the moves, because the place right after opening
    // is noted first.
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("moves"); // N next, P previous, F first, L last
    QTest::addColumn<QString>("positions");

    // With no rows the cursor is past both ends at once, and no move changes that or counts as an
    // error.
    QTest::newRow("empty") << 0 << "N P F L"
                           << "EOF+BOF EOF+BOF EOF+BOF EOF+BOF EOF+BOF";
    QTest::newRow("one row, next") << 1 << "N L P F"
                                   << "r1 EOF r1 BOF r1";
    // Going back from EOF lands on the last row, not on the one before it: r1, next to EOF, back
    // to r1, back to BOF, next to r1.
    QTest::newRow("one row, back from the end") << 1 << "N P P N"
                                                << "r1 EOF r1 BOF r1";
    QTest::newRow("three rows, forward") << 3 << "N N N L P"
                                         << "r1 r2 r3 EOF r3 r2";
    QTest::newRow("three rows, back") << 3 << "L P P P F N"
                                      << "r1 r3 r2 r1 BOF r1 r2";
    // Moves beyond an end do not add up. After the fourth N the cursor is still just past r3, so a
    // single P returns to it.
    QTest::newRow("past the end stays") << 3 << "N N N N P"
                                        << "r1 r2 r3 EOF EOF r3";
    QTest::newRow("before the front stays") << 3 << "P P N"
                                            << "r1 BOF BOF r1";
}

void TestHandles::cursorMoves()
{
    QFETCH(int, rows);
    QFETCH(QString, moves);
    QFETCH(QString, positions);
    // Stored order, not id order.
    const QList<std::pair<QString, QString>> all = {{"30", "r1"}, {"10", "r2"}, {"20", "r3"}};
    // Takes the first entries only. The ids 30, 10, 20 are out of order, so a cursor sorting by id
    // would give r2 r3 r1 and fail the rows with three records.
    insertRows(all.mid(0, rows));

    std::shared_ptr<Recordset> rs = openTable();
    QVERIFY(rs);
    QStringList seen{position(*rs)};
    for (const QString &move : moves.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // Stays empty for a letter that has no case below, so a mistyped move fails at the check
        // after the switch instead of being passed over.
        std::optional<ReadResult<RowKey>> moved;
        switch (move.at(0).toLatin1()) {
        case 'N':
            moved = rs->MoveNext();
            break;
        case 'P':
            moved = rs->MovePrevious();
            break;
        case 'F':
            moved = rs->MoveFirst();
            break;
        case 'L':
            moved = rs->MoveLast();
            break;
        }
        seen << position(*rs);
        // Running past an end is a valid result without a row; only a read error makes failed()
        // true.
        QVERIFY(moved && !moved->failed());
    }
    QCOMPARE(seen.join(QLatin1Char(' ')), positions);
}

void TestHandles::cursorFollowsChangesOfOthers()
{
    insertRows({{"1", "r1"}, {"2", "r2"}, {"3", "r3"}});
    std::shared_ptr<Recordset> rs = openTable();
    QVERIFY(rs);
    rs->MoveNext();
    QCOMPARE(position(*rs), QStringLiteral("r2"));

    // Another Kinroll removes the last row and adds one: it comes after r2.
    auto other = openSqliteStore(m_path);
    // A second store on the same file stands in for the other program. The cursor is on r2 when r3
    // is removed and r4 added, so the next move must read the file afresh: a list of rows kept
    // from the opening would still lead to r3.
    QVERIFY(other.found());
    QCOMPARE(other.value()->remove(other.value()->last()->key).outcome, WriteOutcome::Done);
    QCOMPARE(other.value()->insert(makeRecord(QStringLiteral("3"), QStringLiteral("r4"))).outcome,
             WriteOutcome::Done);

    rs->MoveNext();
    QCOMPARE(position(*rs), QStringLiteral("r4"));
    rs->MoveNext();
    QCOMPARE(position(*rs), QStringLiteral("EOF"));
    // MoveFirst brings the cursor back from EOF, and the loop then proves that r3 is gone and r4
    // comes last.
    rs->MoveFirst();
    QStringList order;
    for (; !rs->eof(); rs->MoveNext())
        order << position(*rs);
    QCOMPARE(order, (QStringList{"r1", "r2", "r4"}));
}

void TestHandles::addNewStoresRow()
{
    insertRows({{"1", "r1"}, {"2", "r2"}});
    std::shared_ptr<Recordset> rs = openTable();
    QVERIFY(rs);
    rs->MoveNext();

    // Values can be assigned only between AddNew and a successful Update. Outside of that setField
    // returns false and Update reports Failed.
    QVERIFY(!rs->setField(QStringLiteral("LastName"), QStringLiteral("no AddNew")));
    QCOMPARE(rs->Update().outcome, WriteOutcome::Failed);

    // The id carries trailing blanks, and the comparisons below are exact, so they must survive
    // storing and reading.
    const AddressRecord typed = makeRecord(QStringLiteral("3    "), QStringLiteral("r3"));
    rs->AddNew();
    // Going through kFieldMap fills every mapped column, so comparing the whole record later
    // checks each of them without a list to maintain here.
    for (const FieldSpec &spec : kFieldMap)
        QVERIFY(rs->setField(QString::fromLatin1(spec.column), typed.text(spec.field)));
    // Column names are exact.
    QVERIFY(!rs->setField(QStringLiteral("City"), QStringLiteral("x")));
    // RowNo cannot be assigned either. A refused assignment does not spoil the pending row: Update
    // still succeeds and stores exactly what was typed.
    QVERIFY(!rs->setField(QStringLiteral("RowNo"), QStringLiteral("1")));
    QCOMPARE(rs->Update().outcome, WriteOutcome::Done);
    QVERIFY(!rs->editPending());

    // The cursor stays where it was; the new row is the last.
    QCOMPARE(position(*rs), QStringLiteral("r2"));
    rs->MoveLast();
    QVERIFY(rs->current());
    QCOMPARE(*rs->current(), typed);
    QCOMPARE(rs->Fields(QStringLiteral("city")), typed.value(Field::City));
    QCOMPARE(rs->Fields(QStringLiteral("AddressId")), std::optional<QString>(QStringLiteral("3    ")));
    // An unknown column reads as no value, which differs from an empty string.
    QCOMPARE(rs->Fields(QStringLiteral("Nope")), std::optional<QString>());
}

void TestHandles::addNewRefusesTakenId()
{
    insertRows({{"1    ", "r1"}});
    std::shared_ptr<Recordset> rs = openTable();
    QVERIFY(rs);
    rs->AddNew();
    rs->setField(QStringLiteral("AddressId"), QStringLiteral("1    "));
    rs->setField(QStringLiteral("LastName"), QStringLiteral("typed"));
    // A refused id leaves the edit pending, so the caller can correct the id and call Update again
    // without a new AddNew.
    QCOMPARE(rs->Update().outcome, WriteOutcome::IdTaken);
    QVERIFY(rs->editPending());
    // No row follows the first, so the refused Update has stored nothing.
    QVERIFY(m_db->store().next(m_db->store().first()->key).missing());

    // What was typed is kept; with a free id it is stored.
    rs->setField(QStringLiteral("AddressId"), QStringLiteral("2    "));
    QCOMPARE(rs->Update().outcome, WriteOutcome::Done);
    rs->MoveLast();
    QCOMPARE(rs->Fields(QStringLiteral("LastName")), std::optional<QString>(QStringLiteral("typed")));
    // A column that was never assigned reads back as no value, not as an empty string.
    QCOMPARE(rs->Fields(QStringLiteral("city")), std::optional<QString>());
}

void TestHandles::addNewOnEmptyTable()
{
    std::shared_ptr<Recordset> rs = openTable();
    QVERIFY(rs);
    rs->AddNew();
    rs->setField(QStringLiteral("AddressId"), QStringLiteral("1    "));
    rs->setField(QStringLiteral("LastName"), QStringLiteral("only"));
    QCOMPARE(rs->Update().outcome, WriteOutcome::Done);
    // Storing the first row does not move the cursor, so it still reports both ends. MoveNext then
    // reaches the new row, which shows that this state is not final.
    QCOMPARE(position(*rs), QStringLiteral("EOF+BOF"));
    rs->MoveNext();
    QCOMPARE(position(*rs), QStringLiteral("only"));
}

void TestHandles::lookup_data()
{
    // An empty found column means that Open succeeds but the cursor has no row.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("found");
    // Ids match as numbers, not as text: 7, 007 and 7.0 all find the row stored as 7 with trailing
    // blanks.
    QTest::newRow("digits") << "7"
                            << "Seven";
    QTest::newRow("leading zeros") << "007"
                                   << "Seven";
    QTest::newRow("blanks around") << " 7 "
                                   << "Seven";
    QTest::newRow("zero fraction") << "7.0"
                                   << "Seven";
    QTest::newRow("plus sign") << "+7"
                               << "Seven";
    QTest::newRow("stored plain") << "8"
                                  << "Eight";
    QTest::newRow("fraction") << "7.5"
                              << "";
    QTest::newRow("letters") << "seven"
                             << "";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("no row 0") << "0"
                              << "";
    // A row with id 40000 is stored, yet it is not found, because a key must fit into 16 bits.
    QTest::newRow("beyond 16 bits") << "40000"
                                    << "";
    // 65543 is 65536 + 7. Cut down to 16 bits it would be 7 and wrongly find Seven.
    QTest::newRow("wrapping to 7") << "65543"
                                   << "";
    // The typed text must be a number as a whole, so 7abc is not shortened to 7.
    QTest::newRow("trailing letters") << "7abc"
                                      << "";
    QTest::newRow("no such id") << "9"
                                << "";
    QTest::newRow("SQL") << "1; DROP TABLE Address"
                         << "";
    QTest::newRow("SQL quote") << "7' OR '1'='1"
                               << "";
}

void TestHandles::lookup()
{
    QFETCH(QString, typed);
    QFETCH(QString, found);
    insertRows({{"7    ", "Seven"}, {"8", "Eight"}, {"40000", "Big"}});
    Module1::cnAddress = connect();

    // This is the shared cursor, not a copy. It is left open at the end, and the next data row can
    // open it again only because Release in cleanup closes it.
    KeyedRecordset &rsFind = Module1::rsFind;
    rsFind.setActiveConnection(Module1::cnAddress);
    rsFind.CursorType = KeyedRecordset::adOpenKeyset;
    rsFind.LockType = KeyedRecordset::adLockOptimistic;
    // Text that is no number, or an id without a row, is not an error. Open succeeds and eof tells
    // that nothing was found.
    QVERIFY(!rsFind.Open(typed).failed());
    QCOMPARE(rsFind.State(), int(KeyedRecordset::adStateOpen));
    QCOMPARE(rsFind.eof(), found.isEmpty());
    QCOMPARE(rsFind.Fields(QStringLiteral("LastName")).value_or(QString()), found);

    std::shared_ptr<Recordset> rs = openTable();
    QStringList names;
    // Walks the whole table after the lookup to show that no typed text, including the SQL, has
    // removed or renamed a row.
    for (; rs && !rs->eof(); rs->MoveNext())
        names << position(*rs);
    QCOMPARE(names, (QStringList{"Seven", "Eight", "Big"}));
}

void TestHandles::keyedCursorState()
{
    insertRows({{"7", "Seven"}});
    KeyedRecordset rsFind;
    // Open fails without a connection, and below also with a Connection that was never opened.
    // Both leave the cursor closed, so it can be used once a working connection is set.
    QVERIFY(rsFind.Open(QStringLiteral("7")).failed());
    QCOMPARE(rsFind.State(), int(KeyedRecordset::adStateClosed));

    auto closed = std::make_shared<Connection>();
    rsFind.setActiveConnection(closed);
    QVERIFY(rsFind.Open(QStringLiteral("7")).failed());

    rsFind.setActiveConnection(connect());
    QVERIFY(!rsFind.Open(QStringLiteral("7")).failed());
    QVERIFY(rsFind.Open(QStringLiteral("7")).failed()); // must be closed first
    // The refused second Open leaves the first one in force, with its row still editable.
    QCOMPARE(rsFind.State(), int(KeyedRecordset::adStateOpen));
    QVERIFY(rsFind.setField(QStringLiteral("city"), QStringLiteral("unsaved")));

    // Close drops the unsaved city, so the next opening reads the stored Seven.city again. While
    // closed, the cursor gives no values and refuses every write.
    rsFind.Close();
    QCOMPARE(rsFind.State(), int(KeyedRecordset::adStateClosed));
    QCOMPARE(rsFind.Fields(QStringLiteral("LastName")), std::optional<QString>());
    QVERIFY(!rsFind.setField(QStringLiteral("city"), QStringLiteral("x")));
    QCOMPARE(rsFind.Update().outcome, WriteOutcome::Failed);
    QCOMPARE(rsFind.Delete().outcome, WriteOutcome::Failed);

    QVERIFY(!rsFind.Open(QStringLiteral("7")).failed());
    QCOMPARE(rsFind.Fields(QStringLiteral("city")), std::optional<QString>(QStringLiteral("Seven.city")));
    rsFind.Close();
    rsFind.setActiveConnection(nullptr);
}

void TestHandles::modifyWritesAssignedColumns()
{
    insertRows({{"7    ", "Seven"}, {"8", "Eight"}});
    KeyedRecordset rsFind;
    rsFind.setActiveConnection(connect());
    QVERIFY(!rsFind.Open(QStringLiteral("007")).failed());
    QVERIFY(!rsFind.eof());

    // 007 is the same number as the row's own id. It must not count as taken, and it is stored as
    // typed, not brought back to the old text.
    QVERIFY(rsFind.setField(QStringLiteral("AddressId"), QStringLiteral("007")));
    QVERIFY(rsFind.setField(QStringLiteral("city"), QStringLiteral("Paris")));
    QVERIFY(!rsFind.setField(QStringLiteral("CITY"), QStringLiteral("x")));
    // Before Update, Fields already returns the assigned value in place of the stored one.
    QCOMPARE(rsFind.Fields(QStringLiteral("city")), std::optional<QString>(QStringLiteral("Paris")));
    QCOMPARE(rsFind.Update().outcome, WriteOutcome::Done);

    // Only the id and the city may differ from the seeded record, so the comparison also catches
    // an Update that touches columns nobody assigned.
    AddressRecord expected = makeRecord(QStringLiteral("007"), QStringLiteral("Seven"));
    expected.setValue(Field::City, QStringLiteral("Paris"));
    QCOMPARE(m_db->store().first()->record, expected);
    QCOMPARE(m_db->store().last()->record, makeRecord(QStringLiteral("8"), QStringLiteral("Eight")));
    rsFind.Close();
    rsFind.setActiveConnection(nullptr);
}

void TestHandles::modifyRefusesIdOfAnotherRow()
{
    insertRows({{"7    ", "Seven"}, {"8", "Eight"}});
    KeyedRecordset rsFind;
    rsFind.setActiveConnection(connect());
    QVERIFY(!rsFind.Open(QStringLiteral("8")).failed());
    // The other row's id has trailing blanks and this one has none. They still clash, since taken
    // ids are compared by number.
    rsFind.setField(QStringLiteral("AddressId"), QStringLiteral("7"));
    rsFind.setField(QStringLiteral("city"), QStringLiteral("Paris"));
    QCOMPARE(rsFind.Update().outcome, WriteOutcome::IdTaken);
    // The city was assigned in the same edit and is not written either: a refused Update changes
    // nothing.
    QCOMPARE(m_db->store().last()->record, makeRecord(QStringLiteral("8"), QStringLiteral("Eight")));

    // Drops the assigned values, after which Fields shows the stored row again.
    rsFind.CancelUpdate();
    QCOMPARE(rsFind.Fields(QStringLiteral("AddressId")), std::optional<QString>(QStringLiteral("8")));
    rsFind.Close();
    rsFind.setActiveConnection(nullptr);
}

void TestHandles::modifyAndDeleteOfRowRemovedElsewhere()
{
    insertRows({{"7", "Seven"}, {"8", "Eight"}});
    KeyedRecordset rsFind;
    rsFind.setActiveConnection(connect());
    QVERIFY(!rsFind.Open(QStringLiteral("7")).failed());

    // Two cursors with separate connections hold the same row, and this one deletes it behind the
    // other's back.
    KeyedRecordset other;
    other.setActiveConnection(connect());
    QVERIFY(!other.Open(QStringLiteral("7")).failed());
    QCOMPARE(other.Delete().outcome, WriteOutcome::Done);

    rsFind.setField(QStringLiteral("city"), QStringLiteral("Paris"));
    // The row is not created anew from the values held in the cursor. RowGone keeps this case
    // apart from Failed, and the store below still has Eight as its only row.
    QCOMPARE(rsFind.Update().outcome, WriteOutcome::RowGone);
    QCOMPARE(rsFind.Delete().outcome, WriteOutcome::RowGone);
    QCOMPARE(m_db->store().first()->record, makeRecord(QStringLiteral("8"), QStringLiteral("Eight")));
    QVERIFY(m_db->store().next(m_db->store().first()->key).missing());
    rsFind.Close();
    rsFind.setActiveConnection(nullptr);
}

void TestHandles::deleteRemovesCurrentRowOnly()
{
    insertRows({{"7", "Seven"}, {"8", "Eight"}, {"9", "Nine"}});
    KeyedRecordset rsFind;
    rsFind.setActiveConnection(connect());
    QVERIFY(!rsFind.Open(QStringLiteral("8")).failed());
    QCOMPARE(rsFind.Delete().outcome, WriteOutcome::Done);
    // After Delete the cursor is open but has no row, so it still needs Close before the next
    // Open.
    QVERIFY(rsFind.eof());
    rsFind.Close();
    QVERIFY(!rsFind.Open(QStringLiteral("8")).failed());
    QVERIFY(rsFind.eof());
    rsFind.Close();

    std::shared_ptr<Recordset> rs = openTable();
    QStringList names;
    for (; rs && !rs->eof(); rs->MoveNext())
        names << position(*rs);
    QCOMPARE(names, (QStringList{"Seven", "Nine"}));
    rsFind.setActiveConnection(nullptr);
}

void TestHandles::changesSeenByTheOtherHandle()
{
    std::shared_ptr<Recordset> rs = openTable();
    QVERIFY(rs);
    rs->AddNew();
    rs->setField(QStringLiteral("AddressId"), QStringLiteral("9    "));
    rs->setField(QStringLiteral("city"), QStringLiteral("Oslo"));
    // The row is stored once Update returns, so a keyed cursor on another connection finds it
    // while the table cursor is still open.
    QCOMPARE(rs->Update().outcome, WriteOutcome::Done);

    KeyedRecordset rsFind;
    rsFind.setActiveConnection(connect());
    QVERIFY(!rsFind.Open(QStringLiteral("9")).failed());
    QCOMPARE(rsFind.Fields(QStringLiteral("city")), std::optional<QString>(QStringLiteral("Oslo")));
    rsFind.setField(QStringLiteral("city"), QStringLiteral("Bergen"));
    QCOMPARE(rsFind.Update().outcome, WriteOutcome::Done);
    rsFind.Close();
    rsFind.setActiveConnection(nullptr);

    // Opens a new cursor, which stands on the first and only row, so the city comes from the file
    // and not from the old cursor's state.
    rs = openTable();
    QCOMPARE(rs->Fields(QStringLiteral("city")), std::optional<QString>(QStringLiteral("Bergen")));
}

void TestHandles::openingErrorsNameTheFile()
{
    const QString foreign = m_dir->filePath(QStringLiteral("Old.mdb"));
    // The length is given because the data starts with a zero byte, at which a plain string would
    // end: 4 bytes, 15 letters and blanks, and 1 closing zero make 20.
    const QByteArray jet("\x00\x01\x00\x00Standard Jet DB\x00", 20);
    QVERIFY(writeFileBytes(foreign, jet));

    QString error;
    QVERIFY(!Database::OpenDatabase(foreign, &error));
    QVERIFY2(error.contains(foreign), qPrintable(error));
    Connection connection;
    // Without this the message from OpenDatabase would still be there and could satisfy the second
    // check.
    error.clear();
    QVERIFY(!connection.Open(foreign, QStringLiteral("Admin"), &error));
    QVERIFY(!connection.isOpen());
    QVERIFY2(error.contains(foreign), qPrintable(error));
    // Neither refused opening may have changed a file in another format.
    QCOMPARE(fileBytes(foreign), jet);

    // A table name that the database does not have gives null, even though the database itself is
    // open.
    QVERIFY(!m_db->OpenRecordset(QStringLiteral("Other"), &error));
}

// Each opening of the record form replaces the handles; the program releases the
// last ones at the end. No connection may be left, and Qt must not warn.
void TestHandles::releaseDropsEveryConnection()
{
    insertRows({{"7", "Seven"}});
    // Lets go of the fixture's connection so that the count in the loop covers only the form's
    // handles.
    m_db.reset();
    for (int opening = 0; opening < 3; ++opening) {
        QString error;
        std::shared_ptr<Database> dbAddress = Database::OpenDatabase(m_path, &error);
        QVERIFY2(dbAddress, qPrintable(error));
        Module1::rsAddress = dbAddress->OpenRecordset();
        Module1::cnAddress = connect();
        QVERIFY(Module1::cnAddress->isOpen());
        // Open fails on a cursor that is already open, so the one from the previous round has to
        // be closed first.
        if (Module1::rsFind.State() == KeyedRecordset::adStateOpen)
            Module1::rsFind.Close();
        // The cursor still holds the previous round's Connection after cnAddress was replaced.
        // Letting it go here keeps the count at 2, one for the table and one for the keyed cursor,
        // in every round.
        Module1::rsFind.setActiveConnection(nullptr);
        Module1::rsFind.setActiveConnection(Module1::cnAddress);
        QVERIFY(!Module1::rsFind.Open(QStringLiteral("7")).failed());
        QCOMPARE(openSqliteConnections(), 2);
    }
    Module1::Release();
    QCOMPARE(openSqliteConnections(), 0);
    QCOMPARE(Module1::rsFind.State(), int(KeyedRecordset::adStateClosed));
    QVERIFY(!Module1::rsFind.ActiveConnection());
}

// Creates a QCoreApplication without a GUI; Qt's SQL drivers are plugins and need an application
// object.
QTEST_GUILESS_MAIN(TestHandles)
#include "test_handles.moc"
