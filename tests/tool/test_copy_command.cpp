// kinroll-tool copy between the SQLite file and the PostgreSQL server, both ways, and
// the tool's other commands on whichever store the settings name.

#include "data/places.h"
#include "data/postgres/postgres_address_store.h"
#include "data/settings.h"
#include "data/store/id_rules.h"
#include "data/sqlite/sqlite_address_store.h"
#include "tests/exchange/awkward_records.h"
#include "tests/support/pg_test_server.h"
#include "tests/support/register_rows.h"
#include "tests/tool/tool_run.h"
#include "tool/kinroll_tool.h"

#include <QBuffer>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

using namespace kinroll;
using namespace kinroll::test;

namespace {

using Run = ToolRun;

// The awkward texts without the NUL a server cannot hold, an absent value, and ids
// that read as no 16-bit number.
std::vector<AddressRecord> copyFixture()
{
    // Works on a copy, so the NUL-bearing originals stay as they are for tests that want them. The
    // order of the vector matters: copiesBothWays compares row i of the target with records[i].
    std::vector<AddressRecord> records = awkwardRecords();
    for (AddressRecord &r : records) {
        QString comments = r.text(Field::Comments);
        // Swaps each NUL for the digit 0 rather than dropping it, so the text keeps its length and
        // its other odd characters.
        r.setValue(Field::Comments, comments.replace(QChar(0), QLatin1Char('0')));
    }
    AddressRecord sparse = records.front();
    // 40000 is past 32767, the largest signed 16-bit number; 99999 below is past 65535 too, so it
    // fits no 16-bit type at all.
    sparse.setValue(Field::AddressId, QStringLiteral("40000"));
    // An absent HomePage next to an empty Phone checks that a copy keeps the two apart. Both would
    // read as empty text, so the test compares has_value() as well.
    sparse.setValue(Field::HomePage, std::nullopt);
    sparse.setValue(Field::Phone, QStringLiteral(""));
    records.push_back(sparse);
    sparse.setValue(Field::AddressId, QStringLiteral("99999"));
    records.push_back(sparse);
    return records;
}

// Writes a row straight through Qt's SQLite driver, past the store's own id check. The Address
// table must already exist, and only AddressId and LastName are filled: a row that needs a special
// comment or city has to get in through the store's insert.
bool rawInsert(const QString &path, const QString &id)
{
    // Declared outside the block so that the result outlives the connection objects inside it.
    bool ok = false;
    {
        // The inner block ends the lives of db and query before removeDatabase runs; Qt warns of a
        // connection still in use otherwise. The name "raw" is fixed, so each call has to remove
        // it before the next one adds it again.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("raw"));
        db.setDatabaseName(path);
        QSqlQuery query(db);
        // Short-circuiting keeps prepare from running on a database that did not open, and the
        // same flag holds back exec below.
        ok = db.open() &&
             query.prepare(QStringLiteral("INSERT INTO Address (AddressId, LastName) VALUES (?, 'File')"));
        query.addBindValue(id);
        ok = ok && query.exec();
        if (!ok)
            qWarning("%s", qPrintable(query.lastError().text()));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("raw"));
    return ok;
}

} // namespace

// Each test fills a store through openFile or openServer, lets go of it, runs the tool, and then
// opens the store anew to see what the tool left there. Slots ending in _data supply the rows for
// the test of the same name.
class TestCopyCommand : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void copiesBothWays_data();
    void copiesBothWays();
    void refusals_data();
    void refusals();
    void otherCommandsOnTheServer();
    void importTakesTheIdTheFormOffers_data();
    void importTakesTheIdTheFormOffers();
    void serverFailuresNameTheServer();
    void importNamesTheCardWithANul();

private:
    // Returns null on failure instead of checking here: QVERIFY expands to a plain return, which a
    // function with a result cannot use. Callers therefore check the pointer before using it.
    std::unique_ptr<AddressStore> openFile()
    {
        OpenedStore opened = openSqliteStore(m_file);
        return opened.found() ? std::move(opened).value() : nullptr;
    }
    std::unique_ptr<AddressStore> openServer()
    {
        OpenedStore opened = openPostgresStore(m_db->server(), m_db->credentials());
        return opened.found() ? std::move(opened).value() : nullptr;
    }
    // The form that --from and --to take for a file. The tool repeats it unchanged in its success
    // message, which copiesBothWays compares word for word.
    QString fileStore() const { return QStringLiteral("sqlite:") + m_file; }

    // Holds the register, the counters and the import files of one test; they go when the object
    // is destroyed.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TestDatabase> m_db;
    // Only a path under m_dir; init puts no file there.
    QString m_file;
};

// Qt Test runs this before each test and again for each data row, so every row begins with a new
// database and directory.
void TestCopyCommand::init()
{
    // Checked before anything else is set up, so that a machine without a usable test server skips
    // the tests rather than failing them.
    m_db = std::make_unique<TestDatabase>();
    if (!m_db->ready())
        QSKIP(qPrintable(m_db->why()));
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_file = m_dir->filePath(QStringLiteral("reg.db"));
    // Has to come before the settings are saved: a QSettings object takes its path when it is
    // constructed, so a later call would not redirect it.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir->path());
    // These saved settings are what a bare "postgresql" argument, or a command without --database,
    // leads the tool to.
    StoreSettings settings;
    settings.engine = StoreEngine::Postgres;
    settings.server = m_db->server();
    settings.credentials = m_db->credentials();
    QVERIFY(saveStoreSettings(settings));
}

void TestCopyCommand::cleanup()
{
    m_db.reset();
    m_dir.reset();
}

void TestCopyCommand::copiesBothWays_data()
{
    QTest::addColumn<bool>("toServer");
    QTest::newRow("file to server") << true;
    QTest::newRow("server to file") << false;
}

void TestCopyCommand::copiesBothWays()
{
    QFETCH(bool, toServer);
    const std::vector<AddressRecord> records = copyFixture();
    // UIDs are read back from the source after the inserts, so the later comparison is with what
    // the source store really holds.
    QStringList uids;
    {
        // The block closes the source store before the tool opens the same register.
        auto source = toServer ? openFile() : openServer();
        QVERIFY(source);
        for (const AddressRecord &r : records)
            QVERIFY(source->insert(r).ok());
        for (const AddressRecord &r : recordsOf(rowsOf(*source)))
            uids << r.uid();
    }
    const QString from = toServer ? fileStore() : QStringLiteral("postgresql");
    const QString to = toServer ? QStringLiteral("postgresql") : fileStore();
    const Run run =
        runTool({QStringLiteral("copy"), QStringLiteral("--from"), from, QStringLiteral("--to"), to});
    QVERIFY2(run.status == kToolOk, qPrintable(run.err));
    // The number goes in first and fills %1; from and to then fill %2 and %3 in one call, so a
    // percent sign in the path is not taken for a marker.
    QCOMPARE(run.err,
             QStringLiteral("Copied %1 record(s) from %2 to %3.\n").arg(records.size()).arg(from, to));

    auto target = toServer ? openServer() : openFile();
    QVERIFY(target);
    const QList<AddressRecord> copied = recordsOf(rowsOf(*target));
    // Guards the loop below, which indexes copied by the positions of records.
    QCOMPARE(size_t(copied.size()), records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        for (const FieldSpec &spec : kFieldMap) {
            // Presence is compared apart from the text, since text() alone would not tell an
            // absent value from an empty one.
            QCOMPARE(copied[i].value(spec.field).has_value(), records[i].value(spec.field).has_value());
            QCOMPARE(copied[i].text(spec.field).toUtf8(), records[i].text(spec.field).toUtf8());
        }
        // The UID travels with the row.
        QCOMPARE(copied[i].uid(), uids[qsizetype(i)]);
    }
    // The copy is a working register: lookups find the ids.
    QCOMPARE(target->findById(2)->record.text(Field::LastName), records[1].text(Field::LastName));
}

void TestCopyCommand::refusals_data()
{
    QTest::addColumn<QStringList>("sourceIds"); // rows in the file; "nul:" puts a NUL in its comment,
                                                // "latin1:" Latin-1 bytes in its city
    QTest::addColumn<QStringList>("targetIds"); // rows already on the server
    QTest::addColumn<bool>("append");
    QTest::addColumn<QString>("message"); // empty: the copy works; %SERVER%: the server's name

    // "7" and "007" differ as text but are the same number, so they clash. Rows are counted from 1
    // in source order: 5 is row 1, 7 is row 2 and 007 is row 3.
    QTest::newRow("two rows share an id")
        << QStringList{"5", "7", "007"} << QStringList{} << false
        << "Nothing has been copied: row 2 (id \"7\") and row 3 (id \"007\") share one id.";
    // With no number to compare, two equal texts still count as one id.
    QTest::newRow("two rows share an id that is no number")
        << QStringList{"40000", "40000"} << QStringList{} << false
        << "Nothing has been copied: row 1 (id \"40000\") and row 2 (id \"40000\") share one id.";
    QTest::newRow("NUL in a text") << QStringList{"1", "nul:2"} << QStringList{} << false
                                   << "Nothing has been copied: row 2 (id \"2\") holds a NUL character in "
                                      "Comments, which %SERVER% cannot hold.";
    QTest::newRow("bytes not UTF-8") << QStringList{"1", "latin1:2"} << QStringList{} << false
                                     << "Nothing has been copied: row 2 (id \"2\") holds bytes that are not "
                                        "UTF-8 in city, which %SERVER% cannot hold.";
    QTest::newRow("target holds records") << QStringList{"1"} << QStringList{"9"} << false
                                          << "Nothing has been copied: the register to copy to already holds "
                                             "records; add --append to add these to them.";
    // --append lifts the ban on a target with records, not the one on clashing ids. Id 9 is on
    // both sides, so id 1 is not copied either.
    QTest::newRow("appended id taken")
        << QStringList{"1", "9"} << QStringList{"9"} << true
        << "Nothing has been copied: an id of the register copied from is taken "
           "in the register copied to.";
    // The one row that succeeds: two source rows join the one already there, which makes three.
    QTest::newRow("appended") << QStringList{"1", "2"} << QStringList{"9"} << true << QString();
}

void TestCopyCommand::refusals()
{
    QFETCH(QStringList, sourceIds);
    QFETCH(QStringList, targetIds);
    QFETCH(bool, append);
    QFETCH(QString, message);
    {
        auto file = openFile();
        auto server = openServer();
        QVERIFY(file && server);
        // Taken by value because the prefix is cut off below; 4 and 7 are the lengths of "nul:"
        // and "latin1:".
        for (QString id : sourceIds) {
            AddressRecord r = awkwardRecords().front();
            if (id.startsWith(QLatin1String("nul:"))) {
                id = id.mid(4);
                r.setValue(Field::Comments, QStringLiteral("before") + QChar(0) + QStringLiteral("after"));
            } else if (id.startsWith(QLatin1String("latin1:"))) {
                id = id.mid(7);
                // In UTF-8 the byte E9 opens a three-byte sequence, and here nothing follows it,
                // so the text cannot be decoded.
                r.setUndecoded(Field::City, QByteArray("Osl\xe9"));
            }
            r.setValue(Field::AddressId, id);
            r.setValue(Field::LastName, QStringLiteral("File"));
            // The store refuses a taken id; another program need not.
            if (!file->insert(r).ok())
                QVERIFY(rawInsert(m_file, id));
        }
        for (const QString &id : targetIds) {
            AddressRecord r = awkwardRecords().front();
            r.setValue(Field::AddressId, id);
            r.setValue(Field::LastName, QStringLiteral("Server"));
            QVERIFY(server->insert(r).ok());
        }
    }
    QStringList args{QStringLiteral("copy"), QStringLiteral("--from"), fileStore(), QStringLiteral("--to"),
                     QStringLiteral("postgresql")};
    if (append)
        args << QStringLiteral("--append");
    const Run run = runTool(args);
    // Opened only after the run, so the rows counted are those the tool left on the server. It
    // also supplies the name that replaces %SERVER%.
    auto server = openServer();
    QVERIFY(server);
    QStringList names;
    for (const AddressRecord &r : recordsOf(rowsOf(*server)))
        names << r.text(Field::LastName);
    if (message.isEmpty()) {
        QVERIFY2(run.status == kToolOk, qPrintable(run.err));
        QCOMPARE(names.size(), targetIds.size() + sourceIds.size());
    } else {
        QCOMPARE(run.status, kToolFailed);
        // Compares the whole error output, so an extra line would fail the test as surely as a
        // wrong one.
        QCOMPARE(run.err, QStringLiteral("kinroll-tool: ") + QString(message).replace(QLatin1String("%SERVER%"), server->name()) +
                              QLatin1Char('\n'));
        // Nothing half-copied.
        QCOMPARE(names.size(), targetIds.size());
    }
}

void TestCopyCommand::otherCommandsOnTheServer()
{
    {
        auto server = openServer();
        QVERIFY(server);
        AddressRecord r = awkwardRecords().front();
        r.setValue(Field::LastName, QStringLiteral("OnServer"));
        QVERIFY(server->insert(r).ok());
    }
    // No store is named, so the row can only turn up if list follows the saved settings to the
    // server.
    const Run list = runTool({QStringLiteral("list")});
    QVERIFY2(list.status == kToolOk, qPrintable(list.err));
    QVERIFY2(list.out.contains("OnServer"), list.out.constData());

    const Run backup = runTool({QStringLiteral("backup"), m_dir->filePath(QStringLiteral("copy.db"))});
    // For a server register the tool refuses and points to pg_dump; the last check makes sure that
    // no backup file is left behind.
    QCOMPARE(backup.status, kToolFailed);
    QVERIFY2(backup.err.contains(QLatin1String("pg_dump")), qPrintable(backup.err));
    QVERIFY(!QFile::exists(m_dir->filePath(QStringLiteral("copy.db"))));
}

// Two machines, each with its counter: what one deleted below the largest id is not
// handed out again by the other's import, which takes the id its form offers.
void TestCopyCommand::importTakesTheIdTheFormOffers_data()
{
    QTest::addColumn<bool>("onServer");
    QTest::newRow("sqlite") << false;
    QTest::newRow("postgresql") << true;
}

// A takes id 1, B takes 2 to 4, and 3 is then deleted. Counting up from A's own last id would find
// 3 free; the import must go past the largest id, 4, and take 5.
void TestCopyCommand::importTakesTheIdTheFormOffers()
{
    QFETCH(bool, onServer);
    const QString cards = m_dir->filePath(QStringLiteral("cards.vcf"));
    const auto writeCards = [&](int count) {
        QByteArray text;
        for (int i = 0; i < count; ++i)
            text += "BEGIN:VCARD\r\nVERSION:4.0\r\nN:Card" + QByteArray::number(i) + ";Ann;;;\r\nEND:VCARD\r\n";
        // WriteOnly truncates, so each call replaces the cards of the one before. The file is
        // closed when the lambda ends, before an import reads it. A failed QVERIFY leaves only the
        // lambda, though the test is still marked as failed.
        QFile file(cards);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(text) == text.size());
    };
    const auto importOn = [&](const char *machine) {
        // A counter file for each name is all that sets the two machines apart; they share one
        // register.
        QStringList args{QStringLiteral("--counter"), m_dir->filePath(QLatin1String(machine) + QStringLiteral(".cnt"))};
        if (!onServer)
            args << QStringLiteral("--database") << m_file;
        return runTool(args + QStringList{QStringLiteral("import"), QStringLiteral("--vcard"), cards});
    };
    writeCards(1);
    QCOMPARE(importOn("A").status, kToolOk); // id 1
    writeCards(3);
    QCOMPARE(importOn("B").status, kToolOk); // ids 2 to 4
    {
        auto store = onServer ? openServer() : openFile();
        QVERIFY(store);
        const ReadResult<StoredRow> three = store->findById(3);
        QVERIFY(three.found());
        // Removal goes by the stored row's key, not by its id, so the row has to be found first.
        QVERIFY(store->remove(three->key).ok());
    }
    writeCards(1);
    const Run again = importOn("A");
    QCOMPARE(again.status, kToolOk);
    auto store = onServer ? openServer() : openFile();
    QVERIFY(store);
    QVERIFY(store->findById(3).missing());
    QVERIFY(store->findById(5).found());
    // What A's form offers now is the next one.
    const ReadResult<int> largest = store->largestId();
    // Largest id 5 makes the next offer 6, padded with spaces to five characters.
    QVERIFY(largest.found());
    QCOMPARE(offeredIdText(readCounter(m_dir->filePath(QStringLiteral("A.cnt"))), largest.value(),
                           store->sharedServer()),
             QStringLiteral("6    "));
}

// A failure on the server is told as the server's, never as the file beside the program's.
void TestCopyCommand::serverFailuresNameTheServer()
{
    const QString csv = m_dir->filePath(QStringLiteral("nul.csv"));
    {
        QFile file(csv);
        // The length is given because a QByteArray built from a plain char pointer would end at
        // the NUL.
        const QByteArray text("LastName,FirstName,Comments\r\nAmes,Ann,a\0b\r\n", 44);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(text) == text.size());
    }
    const Run run = runTool({QStringLiteral("--counter"), m_dir->filePath(QStringLiteral("AccNo.cnt")),
                             QStringLiteral("import"), QStringLiteral("--csv"), csv});
    QCOMPARE(run.status, kToolFailed);
    auto server = openServer();
    QVERIFY(server);
    QVERIFY2(run.err.contains(server->name()), qPrintable(run.err));
    QVERIFY2(!run.err.contains(QLatin1String(kDatabaseFileName)), qPrintable(run.err));
    // Ames must not have been stored in part: a failed import leaves the register empty.
    QVERIFY(rowsOf(*server).empty());
}

// The server holds no NUL: the import names the card and the field, as copy names the row.
void TestCopyCommand::importNamesTheCardWithANul()
{
    const QString cards = m_dir->filePath(QStringLiteral("cards.vcf"));
    // QByteArrayLiteral takes its size from the literal itself, so the NUL in the note is kept.
    // The first card is faultless and is there to show that it is not imported alone.
    const QByteArray text = QByteArrayLiteral("BEGIN:VCARD\r\nVERSION:4.0\r\nN:One;Ann;;;\r\nEND:VCARD\r\n"
                                              "BEGIN:VCARD\r\nVERSION:4.0\r\nN:Two;Bo;;;\r\nNOTE:a\0b\r\n"
                                              "END:VCARD\r\n");
    QFile file(cards);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(text) == text.size());
    // Closed by hand because the object lives to the end of the test, and buffered bytes must
    // reach the disk before the tool reads them.
    file.close();
    const Run run = runTool({QStringLiteral("--counter"), m_dir->filePath(QStringLiteral("A.cnt")),
                             QStringLiteral("import"), QStringLiteral("--vcard"), cards});
    QCOMPARE(run.status, kToolFailed);
    auto store = openServer();
    QVERIFY(store);
    QVERIFY2(
        run.err.contains(QStringLiteral("%1: card 2 (line 5) holds a NUL character in Comments, which %2 "
                                        "cannot hold. Nothing has been imported.")
                             .arg(cards, store->name())),
        qPrintable(run.err));
    QVERIFY(store->first().missing());
}

// Runs with a QCoreApplication, so no display is needed. The moc include below is required because
// the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestCopyCommand)
#include "test_copy_command.moc"
