// kinroll-tool's commands on real registers: round trips, the id rules of Create,
// strict and lenient import, a store failure in the middle, backup and restore.

#include "data/settings.h"
#include "data/sqlite/sqlite_address_store.h"
#include "tests/exchange/awkward_records.h"
#include "tests/support/file_bytes.h"
#include "tests/support/register_rows.h"
#include "tests/tool/tool_run.h"
#include "tool/kinroll_tool.h"

#include <QBuffer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

using namespace kinroll;
using namespace kinroll::test;

namespace {

using Run = ToolRun;

// Adds the records to the register at this path, creating it when absent. A second call on the
// same path appends, which the restore tests use to make a register differ from its backup. A
// failed check returns from this helper only, so the calling test goes on and fails at its own
// later checks.
void storeRecords(const QString &path, const std::vector<AddressRecord> &records)
{
    OpenedStore opened = openSqliteStore(path);
    QVERIFY2(opened.found(), qPrintable(opened.error()));
    QVERIFY(opened.value()->insertAll(records).ok());
}

AddressRecord person(int id, const QString &last, const QString &first = QStringLiteral("First"),
                     const QString &email = QStringLiteral("a@b.org"))
{
    AddressRecord r;
    // Filling every column first means that columns a test leaves alone read "x", which is why
    // listings of such records show x for city and phone.
    for (const FieldSpec &spec : kFieldMap)
        r.setValue(spec.field, QStringLiteral("x"));
    // Ids are stored as text padded with blanks to five characters, so 7 becomes "7    ". The
    // expected ids throughout these tests carry the same padding.
    r.setValue(Field::AddressId, QString::number(id).leftJustified(5));
    r.setValue(Field::LastName, last);
    r.setValue(Field::FirstName, first);
    r.setValue(Field::EMail, email);
    r.setValue(Field::Sex, QStringLiteral("Female"));
    return r;
}

// Returns the ids in the order rowsOf gives the rows and with their padding, so comparisons check
// order and format as well as the numbers.
QStringList idsOf(const QString &path)
{
    QStringList ids;
    for (const StoredRow &row : rowsOf(path))
        ids << row.record.text(Field::AddressId);
    return ids;
}

// Raw SQL on a register, as another program would run it.
QString execSql(const QString &path, const char *sql)
{
    // Returns SQLite's error text, or an empty string when the statements ran, so a caller
    // compares the result with QString() to check that its setup worked.
    sqlite3 *db = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    char *message = nullptr;
    sqlite3_exec(db, sql, nullptr, nullptr, &message);
    // The text is copied before sqlite3_free releases it. On success message stays null, and
    // freeing null does nothing.
    const QString error = message ? QString::fromUtf8(message) : QString();
    sqlite3_free(message);
    sqlite3_close(db);
    return error;
}

// Wraps property lines into one vCard. Each line passed in must end in CRLF, because END:VCARD is
// appended directly. A card thus takes three lines more than it has properties, which is how the
// line numbers in the expected messages come about.
QByteArray card(const char *lines)
{
    return QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\n") + lines + "END:VCARD\r\n";
}

} // namespace

// Qt Test pairs each slot with the one of the same name ending in _data, runs that first to fill a
// table, then calls the test once per row. The folder from ToolFolder holds the registers, counter
// and settings of one such call, and path() and on() build names and arguments inside it.
class TestKinrollTool : public QObject, private ToolFolder
{
    Q_OBJECT

private slots:
    void init();
    void roundTripKeepsEveryColumn_data();
    void roundTripKeepsEveryColumn();
    void importGivesIdsAsCreate_data();
    void importGivesIdsAsCreate();
    void importSkipsAndReports_data();
    void importSkipsAndReports();
    void importKeepsUidsUnique_data();
    void importKeepsUidsUnique();
    void csvImportChecksTheRowsBytes_data();
    void csvImportChecksTheRowsBytes();
    void storeFailureLeavesRegisterAndCounter();
    void importFromAFileAsFromStandardInput_data();
    void importFromAFileAsFromStandardInput();
    void listSearches();
    void listSearchFindsWhatTheFoldingFinds_data();
    void listSearchFindsWhatTheFoldingFinds();
    void progressOnlyOnATerminal();
    void commandLineErrors_data();
    void commandLineErrors();
    void backupWhileAnotherConnectionWrites();
    void backupKeepsAnExistingFileWithoutForce();
    void restoreReplacesTheContent();
    void restoreRefusesUnsoundFiles_data();
    void restoreRefusesUnsoundFiles();
    void restoreRefusedWhileAnotherHoldsTheWriteLock();
    void databaseFileWinsOverServerSettings_data();
    void databaseFileWinsOverServerSettings();
    void settingsFromAFifoAreNamed();
    void sharedCounterFolderIsNamed();
    void copyBetweenFilesKeepsWhatAFileHolds();

};

// Runs before every test and every data row, so no register, counter file or settings file carries
// over from one to the next. A failure here keeps the test function from running.
void TestKinrollTool::init()
{
    QVERIFY(newFolder());
}

// Crosses both formats with both ways of passing the data, since a file and the standard streams
// may take different paths through the tool.
void TestKinrollTool::roundTripKeepsEveryColumn_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("standardStreams");
    QTest::newRow("vCard file") << QStringLiteral("--vcard") << false;
    QTest::newRow("vCard through standard output and input") << QStringLiteral("--vcard") << true;
    QTest::newRow("CSV file") << QStringLiteral("--csv") << false;
    QTest::newRow("CSV through standard output and input") << QStringLiteral("--csv") << true;
}

// Exports one register and imports the result into another that does not exist yet, then compares
// column by column. AddressId is compared apart, because import gives out ids of its own instead
// of taking over the exported ones.
void TestKinrollTool::roundTripKeepsEveryColumn()
{
    QFETCH(QString, format);
    QFETCH(bool, standardStreams);
    const std::vector<AddressRecord> records = awkwardRecords();
    storeRecords(path("from.db"), records);
    // A file name of "-" stands for standard output on export and for standard input on import.
    const QString file = standardStreams ? QStringLiteral("-") : path("export.out");

    const Run exported = runTool(on("from.db", {QStringLiteral("export"), format, file}));
    QVERIFY2(exported.status == kToolOk, qPrintable(exported.err));
    // The exported data goes to exactly one place: standard output stays empty when a file was
    // named, and must hold something when it was not.
    QCOMPARE(exported.out.isEmpty(), !standardStreams);
    const Run imported = runTool(on("to.db", {QStringLiteral("import"), format, file}),
                                 standardStreams ? exported.out : QByteArray());
    QVERIFY2(imported.status == kToolOk, qPrintable(imported.err));
    // The 4 is the number of records awkwardRecords() supplies. Adding a record there means
    // changing this text and the counter value checked at the end.
    QVERIFY2(imported.err.contains(QStringLiteral("Imported 4 record(s)")), qPrintable(imported.err));

    const QList<StoredRow> back = rowsOf(path("to.db"));
    // The sizes must agree before the loop, which indexes back by the positions in records.
    QCOMPARE(size_t(back.size()), records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        for (const FieldSpec &spec : kFieldMap) {
            if (spec.field != Field::AddressId)
                QCOMPARE(back[i].record.text(spec.field), records[i].text(spec.field));
        }
        // An empty register without a counter file starts at 1, as Create does.
        QCOMPARE(back[i].record.text(Field::AddressId), QString::number(i + 1).leftJustified(5));
    }
    // The counter file holds the next free id, not the last one given: four records took 1 to 4,
    // so it reads 5, ended by CRLF.
    QCOMPARE(fileBytes(path("AccNo.cnt")), QByteArray("5\r\n"));
}

// Each row gives the ids already stored, the counter file's content, the number of cards to
// import, the ids they should get and the counter file afterwards. An empty newIds means that the
// import must fail as a whole.
void TestKinrollTool::importGivesIdsAsCreate_data()
{
    QTest::addColumn<QList<int>>("stored");
    QTest::addColumn<QByteArray>("counter"); // empty: no counter file
    QTest::addColumn<int>("cards");
    QTest::addColumn<QStringList>("newIds");
    QTest::addColumn<QByteArray>("counterAfter");

    // The counter wins over the stored ids: although 3 is free, the two cards get 7 and 8, and the
    // counter moves on to 9.
    QTest::newRow("from the counter") << QList<int>{1, 2} << QByteArray("7\r\n") << 2
                                      << QStringList{"7    ", "8    "} << QByteArray("9\r\n");
    // The largest id counts, not the last one stored: after 1, 5, 3 the cards get 6 and 7, the
    // gaps at 2 and 4 stay unused, and a counter file is created with 8.
    QTest::newRow("no counter: after the largest stored id")
        << QList<int>{1, 5, 3} << QByteArray() << 2 << QStringList{"6    ", "7    "} << QByteArray("8\r\n");
    // Create refuses the taken 2 and offers one past the largest: so does import.
    QTest::newRow("a taken first id gives way to one past the largest")
        << QList<int>{1, 2, 3, 5} << QByteArray("2") << 2 << QStringList{"6    ", "7    "} << QByteArray("8\r\n");
    // Here the counter's 2 is free, so counting starts there: 2 is given, 3 is taken, 4 is given,
    // 5 is taken, 6 is given, and the counter ends at 7. Only a taken first id causes the jump
    // past the largest.
    QTest::newRow("taken ids after the first are passed over")
        << QList<int>{1, 3, 5} << QByteArray("2") << 3 << QStringList{"2    ", "4    ", "6    "}
        << QByteArray("7\r\n");
    // The two cards take 32766 and 32767, the last id. The next would be 32768, which is out of
    // range, so the counter file keeps its old value.
    QTest::newRow("up to the last id; no counter past it")
        << QList<int>{} << QByteArray("32766\r\n") << 2 << QStringList{"32766", "32767"}
        << QByteArray("32766\r\n");
    // Only 32766 and 32767 are left for three cards. The import is all or nothing, so the two that
    // would fit are not stored either.
    QTest::newRow("not enough ids: nothing")
        << QList<int>{} << QByteArray("32766\r\n") << 3 << QStringList{} << QByteArray("32766\r\n");
    // 40000 lies beyond 32767, so not even one card can get an id, and the counter file is left as
    // found.
    QTest::newRow("the counter past the last id: nothing")
        << QList<int>{} << QByteArray("40000\r\n") << 1 << QStringList{} << QByteArray("40000\r\n");
}

void TestKinrollTool::importGivesIdsAsCreate()
{
    // Stores the given ids, imports plain cards from standard input and checks the ids and the
    // counter file. The expected list is the stored ids followed by the new ones, so existing rows
    // must keep both their place and their number.
    QFETCH(QList<int>, stored);
    QFETCH(QByteArray, counter);
    QFETCH(int, cards);
    QFETCH(QStringList, newIds);
    std::vector<AddressRecord> records;
    QStringList expectedIds;
    for (const int id : stored) {
        records.push_back(person(id, QStringLiteral("Stored")));
        expectedIds << QString::number(id).leftJustified(5);
    }
    // Called even with no records, so that the register exists, empty, before the import.
    storeRecords(path("reg.db"), records);
    // Writing an empty file would be another case than having none, so the row without a counter
    // skips this step.
    if (!counter.isEmpty())
        QVERIFY(writeFileBytes(path("AccNo.cnt"), counter));
    QByteArray vcf;
    for (int i = 0; i < cards; ++i)
        vcf += card(QStringLiteral("FN:New Card%1\r\n").arg(i).toUtf8().constData());

    const Run run = runTool(
        on("reg.db", {QStringLiteral("import"), QStringLiteral("--vcard"), QStringLiteral("-")}), vcf);
    // An empty newIds doubles as the expectation of failure, so no separate column is needed for
    // the status.
    QCOMPARE(run.status, newIds.isEmpty() ? kToolFailed : kToolOk);
    if (newIds.isEmpty())
        QVERIFY2(run.err.contains(QStringLiteral("Nothing has been imported")), qPrintable(run.err));
    QCOMPARE(idsOf(path("reg.db")), expectedIds + newIds);
    // QTEST compares with the column of that name in the current row, which is why counterAfter is
    // not fetched above.
    QTEST(fileBytes(path("AccNo.cnt")), "counterAfter");
}

void TestKinrollTool::importSkipsAndReports_data()
{
    QTest::addColumn<bool>("strict");
    QTest::addColumn<QStringList>("lastNames");
    QTest::addColumn<QStringList>("reported");

    const QStringList always{
        QStringLiteral("cards.vcf: card 4 (line 19): skipped: it has no name"),
        QStringLiteral("cards.vcf: card 5 (line 23): warning: it looks like a record already stored"),
        QStringLiteral("cards.vcf: card 6 (line 31): warning: it has no END:VCARD"),
    };
    // Only card 4, without a name, is left out. Cards 2, 3 and 6 lack a field but are stored and
    // counted, the second e-mail of card 2 makes the one left out, and card 5 is stored despite
    // its likeness to a stored record.
    QTest::newRow("lenient") << false << QStringList{"Whole", "Ageless", "Nomail", "STORED", "Open"}
                             << always + QStringList{QStringLiteral("Skipped: 1."),
                                                     QStringLiteral("Lacking a field Create asks for: 3."),
                                                     QStringLiteral("Further e-mails or phones left out: 1."),
                                                     QStringLiteral("Looking like stored records: 1.")};
    // The three incomplete cards are now skipped too, which with the nameless one makes 4. Card 3
    // lacks both an e-mail and an age but is reported for the e-mail, so only the first failing
    // check is named. The look-alike still gets a mere warning.
    QTest::newRow("strict")
        << true << QStringList{"Whole", "STORED"}
        << always + QStringList{
                        QStringLiteral("cards.vcf: card 2 (line 9): skipped: Please Enter Age"),
                        QStringLiteral("cards.vcf: card 3 (line 15): skipped: The Senders email address "
                                       "must contain an @ character"),
                        QStringLiteral("cards.vcf: card 6 (line 31): skipped: Please Enter Age"),
                        QStringLiteral("Skipped: 4."),
                    };
}

void TestKinrollTool::importSkipsAndReports()
{
    // Imports six cards, each with its own fault or none, into a register with one record, and
    // checks the messages, the names stored and the values given to what a card leaves out.
    QFETCH(bool, strict);
    QFETCH(QStringList, lastNames);
    QFETCH(QStringList, reported);
    storeRecords(path("reg.db"), {person(1, QStringLiteral("Stored"), QStringLiteral("Sam"))});
    const char *whole = "N:Whole;Wendy;;;\r\nEMAIL:w@x.org\r\nX-KINROLL-AGE:30\r\nGENDER:F\r\n"
                        "ADR:;;1 Road;Town;State;12345;\r\n";
    QByteArray vcf = card(whole) + card("FN:Ann Ageless\r\nEMAIL:a@x.org\r\nEMAIL:b@x.org\r\n") +
                     card("FN:No Nomail\r\n") + card("EMAIL:nobody@x.org\r\n") +
                     // The same names and e-mail as the stored record, whatever the case.
                     card("N:STORED;sam;;;\r\nEMAIL:a@b.org\r\nX-KINROLL-AGE:1\r\nGENDER:F\r\n"
                          "ADR:;;r;c;s;z;\r\n") +
                     "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Olga Open\r\nEMAIL:o@x.org\r\n";
    QVERIFY(writeFileBytes(path("cards.vcf"), vcf));
    QStringList args{QStringLiteral("import"), QStringLiteral("--vcard"), QStringLiteral("cards.vcf")};
    if (strict)
        args << QStringLiteral("--strict");
    // The tool names the file in its messages as it was given, so a bare cards.vcf is passed and
    // must be found in the current folder.
    QVERIFY(QDir::setCurrent(m_dir->path()));
    const Run run = runTool(on("reg.db", args));
    QCOMPARE(run.status, kToolOk);
    for (const QString &line : reported)
        QVERIFY2(run.err.contains(line), qPrintable(QStringLiteral("no \"%1\" in:\n%2").arg(line, run.err)));

    const QList<StoredRow> rows = rowsOf(path("reg.db"));
    QStringList names;
    // Starts at 1 because row 0 is the record stored beforehand, whose date is "x" and not
    // today's.
    for (qsizetype i = 1; i < rows.size(); ++i) {
        names << rows[i].record.text(Field::LastName);
        // A card without Kinroll's date gets today's, as Create gives it; what it
        // lacks is empty text.
        QCOMPARE(rows[i].record.text(Field::Date),
                 QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat));
        // Checks for empty text as opposed to no value: text() alone would not show the
        // difference.
        QVERIFY(rows[i].record.value(Field::Relation).has_value());
    }
    QCOMPARE(names, lastNames);
    // The vCard's GENDER:F must come out as the word Kinroll stores, and the fourth part of ADR as
    // the city.
    QCOMPARE(rows[1].record.text(Field::Sex), QStringLiteral("Female"));
    QCOMPARE(rows[1].record.text(Field::City), QStringLiteral("Town"));
}

// A CSV row's values reach the checks as bytes: names blank or not, look-alikes in
// plain ASCII and beyond, and the checks Create makes, as the text would give them.
void TestKinrollTool::csvImportChecksTheRowsBytes_data()
{
    QTest::addColumn<bool>("strict");
    QTest::addColumn<QStringList>("lastNames");
    QTest::addColumn<QStringList>("reported");

    const QStringList always{
        QStringLiteral("rows.csv: line 3: warning: it looks like rows.csv: line 2 (same names and e-mail)"),
        QStringLiteral("rows.csv: line 5: warning: it looks like rows.csv: line 4 (same names and e-mail)"),
        QStringLiteral("rows.csv: line 6: skipped: it has no name"),
    };
    QTest::newRow("lenient") << false
                             << QStringList{u8("Whole"), u8(" whole\t"), u8("Zo\u00eb"), u8("ZO\u00cb"),
                                            u8("\ufeff"), u8("Nosex"), u8("Noat")}
                             << always + QStringList{QStringLiteral("Skipped: 1."),
                                                     QStringLiteral("Lacking a field Create asks for: 3.")};
    QTest::newRow("strict")
        << true << QStringList{u8("Whole"), u8(" whole\t"), u8("Zo\u00eb"), u8("ZO\u00cb")}
        << always + QStringList{
                        QStringLiteral("rows.csv: line 7: skipped: Please Enter Name"),
                        QStringLiteral("rows.csv: line 8: skipped: Please Enter Sex"),
                        QStringLiteral("rows.csv: line 9: skipped: The Senders email address must contain an @ "
                                       "character"),
                        QStringLiteral("Skipped: 4."),
                    };
}

void TestKinrollTool::csvImportChecksTheRowsBytes()
{
    QFETCH(bool, strict);
    QFETCH(QStringList, lastNames);
    QFETCH(QStringList, reported);
    // The bytes are written as escapes so that the test decides the encoding: C3 AB and C3 8B are
    // the small and capital e with diaeresis, C2 A0 is a no-break space, E2 80 83 an em space and
    // EF BB BF a byte order mark. Only the first record ends in a comma, which gives it an empty
    // date; the others have no date at all.
    const QByteArray csv = "LastName,FirstName,EMail,Age,Sex,Address1,city,State,ZipCode,Date\r\n"
                           "Whole,Wendy,w@x.org,30,Female,1 Road,Town,State,12345,\r\n"
                           "\" whole\t\",WENDY,W@X.ORG ,30,Female,1 Road,Town,State,12345\r\n"
                           "Zo\xC3\xAB,Ann,z@x.org,30,Female,1 Road,Town,State,12345\r\n"
                           "ZO\xC3\x8B,ann,Z@X.ORG,30,Female,1 Road,Town,State,12345\r\n"
                           "\xC2\xA0,\xE2\x80\x83\r\n"
                           "\xEF\xBB\xBF\r\n"
                           "Nosex,Bo,b@x.org,3,male,1 Road,Town,State,12345\r\n"
                           "Noat,Cy,cx.org,3,Male,1 Road,Town,State,12345\r\n";
    QVERIFY(writeFileBytes(path("rows.csv"), csv));
    QStringList args{QStringLiteral("import"), QStringLiteral("--csv"), QStringLiteral("rows.csv")};
    if (strict)
        args << QStringLiteral("--strict");
    QVERIFY(QDir::setCurrent(m_dir->path()));
    const Run run = runTool(on("reg.db", args));
    QCOMPARE(run.status, kToolOk);
    for (const QString &line : reported)
        QVERIFY2(run.err.contains(line), qPrintable(QStringLiteral("no \"%1\" in:\n%2").arg(line, run.err)));
    // Exactly the two expected warnings, so no other row is taken for a look-alike. The summary
    // says "Looking like", which this count does not match.
    QCOMPARE(run.err.count(QStringLiteral("looks like")), 2);

    // The register did not exist before the import, so unlike in the vCard test row 0 is already
    // an imported record.
    const QList<StoredRow> rows = rowsOf(path("reg.db"));
    QStringList names;
    for (const StoredRow &row : rows)
        names << row.record.text(Field::LastName);
    QCOMPARE(names, lastNames);
    // An empty date stays empty; one not given is today's.
    QCOMPARE(rows[0].record.text(Field::Date), QString());
    QCOMPARE(rows[1].record.text(Field::Date),
             QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat));
    // The comparison that found the look-alike passes over case and the trailing blank, but what
    // is stored keeps both.
    QCOMPARE(rows[1].record.text(Field::EMail), QStringLiteral("W@X.ORG "));
}

void TestKinrollTool::importKeepsUidsUnique_data()
{
    QTest::addColumn<bool>("skipExisting");
    QTest::addColumn<QStringList>("lastNames");
    QTest::addColumn<QStringList>("reported");
    const QStringList always{
        QStringLiteral("cards.vcf: card 2 (line 6): warning: it has the UID of cards.vcf: card 1 (line 1); it is "
                       "given a new one"),
        QStringLiteral("cards.vcf: card 4 (line 18): warning: it looks like cards.vcf: card 3 (line 11) (same "
                       "names and e-mail)"),
    };
    // Nothing is left out: card 1 has a UID stored already and gets a new one, card 2 gets one
    // because it repeats card 1, and card 5 is the one that looks like a stored record.
    QTest::newRow("stored again, with new UIDs")
        << false << QStringList{"Kept", "Twice", "Same", "Same", "Stored"}
        << always + QStringList{QStringLiteral("cards.vcf: card 1 (line 1): warning: its UID is stored already; "
                                               "it is given a new one"),
                                QStringLiteral("Imported 5 record(s)"), QStringLiteral("Looking like stored records: 1.")};
    // Card 1 is skipped for its UID and card 5 for its names and e-mail. Card 2 has the same
    // stored UID but counts as a repeat within the file, so it is still imported, under a new UID.
    QTest::newRow("--skip-existing")
        << true << QStringList{"Twice", "Same", "Same"}
        << always + QStringList{QStringLiteral("Imported 3 record(s)"),
                                QStringLiteral("Skipped as stored already: 2.")};
}

void TestKinrollTool::importKeepsUidsUnique()
{
    // Imports cards whose UIDs collide with the register and with each other, and checks that
    // every row ends up with a UID of its own while UIDs that collide with nothing are kept.
    QFETCH(bool, skipExisting);
    QFETCH(QStringList, lastNames);
    QFETCH(QStringList, reported);
    storeRecords(path("reg.db"), {person(1, QStringLiteral("Stored"), QStringLiteral("Sam"))});
    // person() sets no UID, so this is the one the store made. It has to be read back before the
    // cards can repeat it.
    const QString storedUid = rowsOf(path("reg.db")).front().record.uid();
    QVERIFY(storedUid.startsWith(QLatin1String("urn:uuid:")));
    const QByteArray vcf = card(("N:Kept;K;;;\r\nUID:" + storedUid.toUtf8() + "\r\n").constData()) +
                           card(("N:Twice;T;;;\r\nUID:" + storedUid.toUtf8() + "\r\n").constData()) +
                           card("N:Same;S;;;\r\nEMAIL:s@x.org\r\nUID:one\r\nX-KINROLL-DATE:\r\n") +
                           card("N:Same;S;;;\r\nEMAIL:s@x.org\r\nUID:two\r\n") +
                           card("N:Stored;Sam;;;\r\nEMAIL:a@b.org\r\n");
    QVERIFY(writeFileBytes(path("cards.vcf"), vcf));
    QStringList args{QStringLiteral("import"), QStringLiteral("--vcard"), QStringLiteral("cards.vcf")};
    if (skipExisting)
        args << QStringLiteral("--skip-existing");
    QVERIFY(QDir::setCurrent(m_dir->path()));
    const Run run = runTool(on("reg.db", args));
    QCOMPARE(run.status, kToolOk);
    // The expected lines are looked for in both streams together, so the test does not depend on
    // which of them carries a message.
    const QString all = run.err + QString::fromUtf8(run.out);
    for (const QString &line : reported)
        QVERIFY2(all.contains(line), qPrintable(QStringLiteral("no \"%1\" in:\n%2").arg(line, all)));

    QStringList names;
    // A set drops repeats, so its size equals the number of rows only if no two rows share a UID.
    QSet<QString> uids;
    for (const StoredRow &row : rowsOf(path("reg.db"))) {
        names << row.record.text(Field::LastName);
        uids.insert(row.record.uid());
        // This card has an X-KINROLL-DATE without a value. The date must then be present and
        // empty, neither missing nor today's.
        if (row.record.uid() == QLatin1String("one"))
            QCOMPARE(row.record.value(Field::Date), std::optional<QString>(QString()));
    }
    QCOMPARE(names, QStringList{"Stored"} + lastNames);
    QCOMPARE(uids.size(), names.size());
    // Looking like one another gives cards 3 and 4 a warning only; their UIDs differ and so are
    // kept as they came.
    QVERIFY(uids.contains(QStringLiteral("one")) && uids.contains(QStringLiteral("two")));
}

// Makes the second of three inserts fail. The first card has then already been accepted, so the
// test shows that it is taken back, the third is not tried on its own, and no ids are used up.
void TestKinrollTool::storeFailureLeavesRegisterAndCounter()
{
    storeRecords(path("reg.db"), {person(1, QStringLiteral("One")), person(2, QStringLiteral("Two"))});
    QVERIFY(writeFileBytes(path("AccNo.cnt"), "3\r\n"));
    // The trigger refuses the last name Boom, which the import takes from "FN:B Boom".
    // RAISE(ABORT) hands its text to the caller as the error, so the tool's message can be checked
    // for it.
    QCOMPARE(execSql(path("reg.db"),
                     "CREATE TRIGGER refuse BEFORE INSERT ON Address WHEN NEW.LastName = 'Boom' "
                     "BEGIN SELECT RAISE(ABORT, 'refused by the trigger'); END"),
             QString());
    // Taken after the trigger was created, since that too changes the file.
    const QByteArray before = fileBytes(path("reg.db"));
    const QByteArray vcf = card("FN:A Fine\r\n") + card("FN:B Boom\r\n") + card("FN:C Later\r\n");

    const Run run = runTool(
        on("reg.db", {QStringLiteral("import"), QStringLiteral("--vcard"), QStringLiteral("-")}), vcf);
    QCOMPARE(run.status, kToolFailed);
    QVERIFY2(run.err.contains(QStringLiteral("refused by the trigger")), qPrintable(run.err));
    QVERIFY2(run.err.contains(QStringLiteral("Nothing has been imported")), qPrintable(run.err));
    QCOMPARE(idsOf(path("reg.db")), (QStringList{"1    ", "2    "}));
    // Compares the file byte by byte, which also covers what the list of ids would not show.
    QCOMPARE(fileBytes(path("reg.db")), before);
    QCOMPARE(fileBytes(path("AccNo.cnt")), QByteArray("3\r\n"));
}

// The setup column selects what the test prepares: a counter value, a trigger, a counter that
// cannot be read or an older table. The ok column says whether the import succeeds, and where it
// is false the register must stay byte for byte the same.
void TestKinrollTool::importFromAFileAsFromStandardInput_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<bool>("ok");

    // UIDs stored already and repeated, names and e-mails stored and repeated.
    const QByteArray cards = card("N:Kept;K;;;\r\nUID:stored-uid\r\n") + card("N:Twice;T;;;\r\nUID:stored-uid\r\n") +
                             card("N:Same;S;;;\r\nEMAIL:s@x.org\r\nUID:one\r\nX-KINROLL-DATE:\r\n") +
                             card("N:Same;S;;;\r\nEMAIL:s@x.org\r\nUID:two\r\n") + card("FN:\r\n") +
                             card("N:Stored;Sam;;;\r\nEMAIL:a@b.org\r\n") + card("N:Last;L;;;\r\n");
    const QStringList none;
    QTest::newRow("UIDs and names stored and repeated") << "--vcard" << cards << "" << none << true;
    QTest::newRow("--skip-existing") << "--vcard" << cards << "" << QStringList{"--skip-existing"} << true;
    QTest::newRow("--strict") << "--vcard" << cards << "" << QStringList{"--strict"} << true;
    // Seven cards come in, one of them without a name. Counting from 32764 leaves four ids up to
    // 32767, too few for the six others.
    QTest::newRow("not enough ids") << "--vcard" << cards << "counter 32764" << none << false;
    // From 32761 to 32767 there are seven ids, enough even if every card took one.
    QTest::newRow("ids left up to the last") << "--vcard" << cards << "counter 32761" << none << true;
    // The trigger refuses the name Same, so the cards Kept and Twice come before the failure and
    // must be undone.
    QTest::newRow("a record the register refuses") << "--vcard" << cards << "trigger" << none << false;
    QTest::newRow("the counter unreadable") << "--vcard" << cards << "unreadable counter" << none << false;
    // The older table has just the columns of kFieldMap, so the import also has to cope with a
    // register that holds no UIDs yet.
    QTest::newRow("a register from before the bookkeeping columns") << "--vcard" << cards << "old" << none << true;
    // The first row repeats the stored UID and the second leaves it empty, so neither can simply
    // keep what the file gives.
    const QByteArray rows = "LastName,FirstName,EMail,UID\r\nOne,O,o@x.org,stored-uid\r\nTwo,T,t@x.org,\r\n";
    QTest::newRow("CSV") << "--csv" << rows << "" << none << true;
    // The file turns out to be no import only at its end: whatever was written goes.
    QTest::newRow("no import at its end") << "--csv" << rows + "Three,\"never closed\r\n" << "" << none << false;
    // As the row before, but the register must also come back without any change made to it for
    // the bookkeeping columns.
    QTest::newRow("no import at its end, an older register")
        << "--csv" << rows + "Three,\"never closed\r\n" << "old" << none << false;
}

// A file and standard input (which cannot tell its size ahead) are imported alike: both
// say the same, and leave the same register and counter, or, when the import fails, the
// register exactly as it was.
void TestKinrollTool::importFromAFileAsFromStandardInput()
{
    QFETCH(QString, format);
    QFETCH(QByteArray, input);
    QFETCH(QString, setup);
    QFETCH(QStringList, extra);
    QFETCH(bool, ok);
    // Lets the tool find the input under the bare name "in", the word the messages of both runs
    // are later reduced to.
    QVERIFY(QDir::setCurrent(m_dir->path()));
    QVERIFY(writeFileBytes(path("in"), input));
    // What one run leaves behind: its output, the rows and the counter file. One is filled per way
    // of input and the two are then compared.
    struct Side
    {
        Run run;
        QList<StoredRow> rows;
        QByteArray counter;
    };
    // Prepares a register and a counter under the given name, runs the import and collects the
    // results. Both sides get their own files, so the second run does not see what the first one
    // stored.
    const auto importInto = [&](const QString &name, bool fromFile, Side &side) {
        const QString db = path(qPrintable(name + QStringLiteral(".db")));
        const QString counter = path(qPrintable(name + QStringLiteral(".cnt")));
        // Builds the table by hand from the field map, because opening a new store would give it
        // today's columns. The id '1' is stored without padding.
        if (setup == QLatin1String("old")) {
            QStringList columns;
            for (const FieldSpec &spec : kFieldMap)
                columns << QStringLiteral("\"%1\" TEXT").arg(QLatin1String(spec.column));
            const QString sql = QStringLiteral("CREATE TABLE Address (%1); INSERT INTO Address (AddressId, LastName, "
                                               "FirstName, EMail) VALUES ('1', 'Stored', 'Sam', 'a@b.org')")
                                    .arg(columns.join(QLatin1String(", ")));
            QCOMPARE(execSql(db, qPrintable(sql)), QString());
        } else {
            AddressRecord stored = person(1, QStringLiteral("Stored"), QStringLiteral("Sam"));
            // A fixed UID instead of one made by the store, so that the input can repeat it and
            // both sides hold the same.
            stored.setUid(QStringLiteral("stored-uid"));
            storeRecords(db, {stored, person(3, QStringLiteral("Third"))});
        }
        if (setup == QLatin1String("trigger"))
            QCOMPARE(execSql(db, "CREATE TRIGGER refuse BEFORE INSERT ON Address WHEN NEW.LastName = 'Same' "
                                 "BEGIN SELECT RAISE(ABORT, 'refused by the trigger'); END"),
                     QString());
        // mid(8) cuts off "counter " with its blank, so "counter 32764" writes 32764 to the file.
        // The setup named "unreadable counter" does not begin this way and is not caught here.
        if (setup.startsWith(QLatin1String("counter ")))
            QVERIFY(writeFileBytes(counter, setup.mid(8).toLatin1() + "\r\n"));
        // A folder in the counter's place exists but cannot be read as a file.
        if (setup == QLatin1String("unreadable counter"))
            QVERIFY(QDir().mkdir(counter));
        // Read after all preparations, so that it shows only what the import changes.
        const QByteArray before = fileBytes(db);
        const QStringList args =
            QStringList{"--database", db, "--counter", counter, "import", format, fromFile ? "in" : "-"} + extra;
        side.run = runTool(args, fromFile ? QByteArray() : input);
        // The two runs differ in the name of their input and of their register. Both are replaced
        // by common words, so the remaining text can be compared exactly.
        side.run.err.replace(QStringLiteral("standard input"), QStringLiteral("in")).replace(name, QStringLiteral("SIDE"));
        side.rows = rowsOf(db);
        side.counter = fileBytes(counter);
        if (!ok)
            QCOMPARE(fileBytes(db), before);
    };
    Side file, piped;
    importInto(QStringLiteral("from-file"), true, file);
    importInto(QStringLiteral("from-pipe"), false, piped);
    // A failed check inside the lambda returns from the lambda only. Without this test the
    // comparisons below would run on half-filled results.
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(file.run.status, ok ? kToolOk : kToolFailed);
    QCOMPARE(file.run.err, piped.run.err);
    QCOMPARE(file.run.out, piped.run.out);
    QCOMPARE(file.counter, piped.counter);
    // Equal sizes are needed before the loop indexes both lists with the same position.
    QCOMPARE(file.rows.size(), piped.rows.size());
    for (qsizetype i = 0; i < file.rows.size(); ++i) {
        // Copies, because the UIDs may be blanked below before the comparison.
        AddressRecord a = file.rows[i].record, b = piped.rows[i].record;
        // A UID the import or an upgrade made is new on each side.
        if (!input.contains(a.uid().toUtf8()) && a.uid() != QLatin1String("stored-uid")) {
            // A UID that is neither in the input nor the fixed stored one was made at random
            // during the run. Blanking it on both sides lets the other values be compared.
            a.setUid(QString());
            b.setUid(QString());
        }
        QVERIFY2(a == b, qPrintable(QStringLiteral("row %1").arg(i)));
    }
}

void TestKinrollTool::listSearches()
{
    // Checks the listing as tab-separated text and as CSV, and that the search looks at columns
    // the listing does not show.
    AddressRecord sean =
        person(1, QStringLiteral("Murphy"), QString::fromUtf8("Seán"), QStringLiteral("s@x.ie"));
    sean.setValue(Field::City, QStringLiteral("Cork"));
    sean.setValue(Field::Phone, QStringLiteral("021 1"));
    AddressRecord anna = person(2, QStringLiteral("Berg"), QStringLiteral("Anna"));
    anna.setValue(Field::Address1, QString::fromUtf8("Lange Straße 1"));
    anna.setValue(Field::Comments, QStringLiteral("line one\nline two"));
    storeRecords(path("reg.db"), {sean, anna});

    // The plain listing drops the padding of the id and joins last and first name with a comma.
    // The x in Anna's line is the filler from person().
    Run run = runTool(on("reg.db", {QStringLiteral("list")}));
    QCOMPARE(run.status, kToolOk);
    QCOMPARE(QString::fromUtf8(run.out),
             QString::fromUtf8("1\tMurphy, Seán\tCork\t021 1\ts@x.ie\n2\tBerg, Anna\tx\tx\ta@b.org\n"));
    // The match is in Address1, which is not listed: the sharp s of the stored street folds to ss,
    // so strasse finds it.
    run = runTool(
        on("reg.db", {QStringLiteral("list"), QStringLiteral("--search"), QStringLiteral("strasse")}));
    QCOMPARE(QString::fromUtf8(run.out), QStringLiteral("2\tBerg, Anna\tx\tx\ta@b.org\n"));
    // The CSV form keeps the padding of the id and ends its lines in CRLF, unlike the plain
    // listing.
    run = runTool(on("reg.db", {QStringLiteral("list"), QStringLiteral("--search"), QStringLiteral("SEAN"),
                                QStringLiteral("--csv")}));
    QCOMPARE(QString::fromUtf8(run.out),
             QString::fromUtf8(
                 "AddressId,LastName,FirstName,city,Phone,EMail\r\n1    ,Murphy,Seán,Cork,021 1,s@x.ie\r\n"));
    // Finding nothing is a success with empty output, so a script cannot tell it from the status
    // alone.
    run =
        runTool(on("reg.db", {QStringLiteral("list"), QStringLiteral("--search"), QStringLiteral("nobody")}));
    QCOMPARE(run.status, kToolOk);
    QCOMPARE(run.out, QByteArray());
}

// The listing looks at the stored bytes first: where bytes and folded text could part.
void TestKinrollTool::listSearchFindsWhatTheFoldingFinds_data()
{
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("listed");
    // The search text is decoded as UTF-8 because the rows spell letters beyond ASCII as byte
    // escapes. The last argument lists the expected ids, separated by blanks.
    const auto row = [](const char *name, const char *search, const char *listed) {
        QTest::newRow(name) << QString::fromUtf8(search) << QString::fromLatin1(listed);
    };
    // Finds BJORN but not record 5, whose name has the letter o with stroke: that one is not
    // folded to a plain o.
    row("ascii, either case", "bJoRn", "3");
    row("accent folded away", "sean", "1");
    // The search has its accent on the e and the stored name on the a, and both fold to sean. The
    // bytes are in octal because a hex escape would run on into the following a, which is a hex
    // digit too.
    row("accent in the search", "s\303\251an", "1");
    row("sharp s", "GROSSE", "2");
    // The stored name has a separate combining accent between o and s, so the bytes of jose do not
    // occur in it as such.
    row("combining mark between letters", "jose", "4");
    row("a letter of its own", "\xC3\xB8", "5");
    row("ascii inside bytes not UTF-8", "osl", "6");
    // EF BF BD is the replacement character U+FFFD, which the byte that is not UTF-8 turns into
    // when the city is read as text. Searching for it therefore finds that record.
    row("replacement for bytes not UTF-8", "\xEF\xBF\xBD", "6");
    // Shows that records 3 and 5 share their first two letters, so it is the third that kept them
    // apart above.
    row("in several records", "bj", "3 5");
    row("none", "nobody", "");
}

void TestKinrollTool::listSearchFindsWhatTheFoldingFinds()
{
    QFETCH(QString, search);
    QFETCH(QString, listed);
    AddressRecord odd = person(6, QStringLiteral("Bytes"));
    // E9 alone at the end is not valid UTF-8, so the value is set as raw bytes instead of text.
    odd.setUndecoded(Field::City, QByteArray("Osl\xe9"));
    storeRecords(path("reg.db"), {person(1, QStringLiteral("Murphy"), QString::fromUtf8("Se\xC3\xA1n")),
                                  person(2, QString::fromUtf8("Gro\303\237e")),
                                  person(3, QStringLiteral("BJORN")),
                                  person(4, QStringLiteral("Garcia"), QString::fromUtf8("Jo\xCC\x81se")),
                                  person(5, QString::fromUtf8("Bj\xC3\xB8rn")), odd});
    const Run run = runTool(on("reg.db", {QStringLiteral("list"), QStringLiteral("--search"), search}));
    QCOMPARE(run.status, kToolOk);
    QStringList ids;
    // The id is the first of the tab-separated columns. Empty parts are skipped because the output
    // ends in a newline, which would otherwise add an empty id.
    for (const QString &line : QString::fromUtf8(run.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        ids << line.section(QLatin1Char('\t'), 0, 0);
    QCOMPARE(ids.join(QLatin1Char(' ')), listed);
}

void TestKinrollTool::progressOnlyOnATerminal()
{
    // 2500 records are enough for a progress line at 2000 and leave a different total, so the
    // summary cannot be mistaken for progress.
    std::vector<AddressRecord> records;
    for (int i = 1; i <= 2500; ++i)
        records.push_back(person(i, QStringLiteral("Row%1").arg(i)));
    storeRecords(path("reg.db"), records);
    const QStringList exportArgs =
        on("reg.db", {QStringLiteral("export"), QStringLiteral("--csv"), QStringLiteral("-")});
    // The carriage return is what rewrites the progress line, so its absence shows that none was
    // written.
    const Run plain = runTool(exportArgs);
    QVERIFY(!plain.err.contains(QLatin1Char('\r')));
    // The last argument makes the run behave as on a terminal; the exported data must be the same
    // either way.
    const Run shown = runTool(exportArgs, QByteArray(), true);
    QCOMPARE(shown.status, kToolOk);
    // The progress line is rewritten in place and wiped before the summary.
    QVERIFY2(shown.err.startsWith(QStringLiteral("\rexported 2000\r\033[KExported 2500 record(s)")),
             qPrintable(shown.err));
    QCOMPARE(shown.out, plain.out);
}

// Mistakes in the command line give kToolUsage, while a well-formed command that cannot be carried
// out gives kToolFailed.
void TestKinrollTool::commandLineErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    QTest::newRow("no command") << QStringList{} << kToolUsage << QStringLiteral("no command given");
    QTest::newRow("unknown command") << QStringList{"frob"} << kToolUsage
                                     << QStringLiteral("unknown command frob");
    QTest::newRow("export without a format")
        << QStringList{"export"} << kToolUsage << QStringLiteral("needs one of --vcard FILE or --csv FILE");
    QTest::newRow("both formats") << QStringList{"import", "--vcard", "a", "--csv", "b"} << kToolUsage
                                  << QStringLiteral("needs one of");
    QTest::newRow("option without its value")
        << QStringList{"export", "--vcard"} << kToolUsage << QStringLiteral("--vcard needs a value");
    QTest::newRow("option of another command")
        << QStringList{"list", "--force"} << kToolUsage << QStringLiteral("list does not take --force");
    QTest::newRow("unknown option") << QStringList{"list", "--colour"} << kToolUsage
                                    << QStringLiteral("unknown option --colour");
    QTest::newRow("backup without a file")
        << QStringList{"backup"} << kToolUsage << QStringLiteral("backup needs exactly one FILE");
    QTest::newRow("missing input file") << QStringList{"import", "--csv", "missing.csv"} << kToolFailed
                                        << QStringLiteral("missing.csv: cannot be read");
    // The file exists and can be read, so this fails later than the missing one, on its content.
    QTest::newRow("not a CSV of Kinroll's") << QStringList{"import", "--csv", "reg.db.notes"} << kToolFailed
                                            << QStringLiteral("reg.db.notes: cannot be imported");
    QTest::newRow("missing register")
        << QStringList{"list"} << kToolFailed << QStringLiteral("does not exist");
    QTest::newRow("help") << QStringList{"--help"} << kToolOk << QString();
}

void TestKinrollTool::commandLineErrors()
{
    // Runs each command line against a register that does not exist and checks at the end that it
    // still does not, so neither a refused command nor the help creates one.
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    QVERIFY(QDir::setCurrent(m_dir->path()));
    QVERIFY(writeFileBytes(path("reg.db.notes"), "just some text\n"));
    const Run run = runTool(on("none.db", args));
    QTEST(run.status, "status");
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    // The hint to --help belongs to usage errors only, as it would not help with a file that
    // cannot be read.
    if (run.status == kToolUsage)
        QVERIFY(run.err.contains(QStringLiteral("Try kinroll-tool --help.")));
    QVERIFY(!QFile::exists(path("none.db")));
}

void TestKinrollTool::backupWhileAnotherConnectionWrites()
{
    // Takes five backups while another thread keeps adding rows. The copies must be sound, contain
    // no half transaction and never fall behind an earlier one.
    std::vector<AddressRecord> records;
    for (int i = 1; i <= 500; ++i)
        records.push_back(person(i, QStringLiteral("Row%1").arg(i)));
    storeRecords(path("reg.db"), records);

    // Another program adds rows ten at a time, each ten in one transaction, with a
    // breath between them as a person's Creates have (without it a rollback-journal
    // reader starves).
    std::atomic<bool> stop{false};
    // Counts committed transactions. It is atomic because the writer thread changes it while the
    // test thread reads it.
    std::atomic<int> batches{0};
    std::thread writer([&] {
        sqlite3 *db = nullptr;
        sqlite3_open(QFile::encodeName(path("reg.db")).constData(), &db);
        // Lets the writer wait up to five seconds for a lock the backup holds instead of failing
        // at once.
        sqlite3_busy_timeout(db, 5000);
        while (!stop) {
            // IMMEDIATE takes the write lock at the start, so waiting for it happens here and not
            // in the middle of the ten inserts.
            sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
            for (int i = 0; i < 10; ++i)
                sqlite3_exec(db, "INSERT INTO Address (AddressId, LastName) VALUES ('x', 'Batch')", nullptr,
                             nullptr, nullptr);
            if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK)
                ++batches;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        sqlite3_close(db);
    });
    // Joined however the test leaves, a failed check included.
    struct Joiner
    {
        // References suffice because joiner is declared after the flag and the thread, and so is
        // destroyed before them.
        std::atomic<bool> &stop;
        std::thread &writer;
        ~Joiner()
        {
            // The flag must be set before join(), or the writer would never leave its loop.
            // Destroying a thread that is still joinable would end the whole program.
            stop = true;
            writer.join();
        }
    } joiner{stop, writer};

    std::vector<int> counts;
    for (int i = 0; i < 5; ++i) {
        const QString target = path("copy.db");
        // From the second round on copy.db exists already, so the backup needs --force.
        const Run run = runTool(on("reg.db", {QStringLiteral("backup"), target, QStringLiteral("--force")}));
        QVERIFY2(run.status == kToolOk, qPrintable(run.err));
        // Every copy is whole: it passes restore's check, and holds whole transactions only.
        QCOMPARE(
            runTool({QStringLiteral("--database"), path("scratch.db"), QStringLiteral("restore"), target})
                .status,
            kToolOk);
        const int rows = int(rowsOf(target).size());
        // The register starts with 500 rows and grows by ten per transaction, so a count such as
        // 537 would mean that a copy caught part of one.
        QCOMPARE((rows - 500) % 10, 0);
        counts.push_back(rows);
    }
    // Each later copy saw at least what the one before it did.
    QVERIFY(std::is_sorted(counts.begin(), counts.end()));
    // Without any concurrent write the checks above would pass without having tested anything.
    QVERIFY2(batches > 0, "the other connection wrote nothing");
}

void TestKinrollTool::backupKeepsAnExistingFileWithoutForce()
{
    // A backup onto an existing file is refused and leaves it alone; with --force the same command
    // replaces it.
    storeRecords(path("reg.db"), {person(1, QStringLiteral("One"))});
    // The old file is plain text, so an untouched file is told from a replaced one by its bytes.
    QVERIFY(writeFileBytes(path("old.db"), "keep me"));
    Run run = runTool(on("reg.db", {QStringLiteral("backup"), path("old.db")}));
    QCOMPARE(run.status, kToolFailed);
    QVERIFY2(run.err.contains(QStringLiteral("old.db: not written: the file exists (--force replaces it)")),
             qPrintable(run.err));
    QCOMPARE(fileBytes(path("old.db")), QByteArray("keep me"));
    run = runTool(on("reg.db", {QStringLiteral("backup"), path("old.db"), QStringLiteral("--force")}));
    QCOMPARE(run.status, kToolOk);
    QCOMPARE(idsOf(path("old.db")), QStringList{"1    "});
    // No temporary file is left beside it.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), (QStringList{"old.db", "reg.db"}));
}

void TestKinrollTool::restoreReplacesTheContent()
{
    storeRecords(path("reg.db"), {person(1, QStringLiteral("One")), person(2, QStringLiteral("Two"))});
    QCOMPARE(runTool(on("reg.db", {QStringLiteral("backup"), path("saved.db")})).status, kToolOk);
    // Appends a third record after the backup, which the restore must remove again.
    storeRecords(path("reg.db"), {person(3, QStringLiteral("Three"))});
    // A store kept open across the restore, as a running Kinroll keeps its own.
    OpenedStore running = openSqliteStore(path("reg.db"));
    // The open store has read the register before the restore, so the last check also shows that
    // it does not go on answering from what it read then.
    QVERIFY(running.found() && running.value()->last().found());
    const Run run = runTool(on("reg.db", {QStringLiteral("restore"), path("saved.db")}));
    QVERIFY2(run.status == kToolOk, qPrintable(run.err));
    QCOMPARE(idsOf(path("reg.db")), (QStringList{"1    ", "2    "}));
    // The open connection must see Two as the last record, not Three. Were the restore to put a
    // new file in place of the old, this connection would still read the old one.
    QCOMPARE(running.value()->last()->record.text(Field::LastName), QStringLiteral("Two"));
}

void TestKinrollTool::restoreRefusesUnsoundFiles_data()
{
    // The damage column picks how the test spoils the backup, and reason is the start of the
    // explanation the tool must give.
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("reason");
    QTest::newRow("not a database") << QStringLiteral("text")
                                    << QStringLiteral("it is not an SQLite database");
    QTest::newRow("cut short") << QStringLiteral("truncate") << QStringLiteral("it is damaged");
    QTest::newRow("pages overwritten") << QStringLiteral("garble") << QStringLiteral("it is damaged");
    QTest::newRow("no table Address")
        << QStringLiteral("foreign") << QStringLiteral("it is no Kinroll register");
    QTest::newRow("missing") << QStringLiteral("missing") << QStringLiteral("no such file");
}

void TestKinrollTool::restoreRefusesUnsoundFiles()
{
    // Starts from a sound backup, spoils it in one way and checks that restore names the reason
    // and leaves the register byte for byte as it was.
    QFETCH(QString, damage);
    QFETCH(QString, reason);
    std::vector<AddressRecord> records;
    // Names of 200 characters make the file large enough for the damage below to hit pages in use.
    for (int i = 1; i <= 300; ++i)
        records.push_back(person(i, QStringLiteral("Row%1").arg(i), QStringLiteral("x").repeated(200)));
    storeRecords(path("reg.db"), records);
    QCOMPARE(runTool(on("reg.db", {QStringLiteral("backup"), path("bad.db")})).status, kToolOk);
    QByteArray bytes = fileBytes(path("bad.db"));
    // The garbled stretch runs from byte 8192 up to 24576, so a file of more than 32768 bytes
    // contains it whole and does not grow from the replacement.
    QVERIFY(bytes.size() > 8 * 4096);
    if (damage == QLatin1String("text"))
        bytes = "AddressId,LastName\r\n1,Smith\r\n";
    else if (damage == QLatin1String("truncate"))
        bytes.truncate(bytes.size() / 2);
    else if (damage == QLatin1String("garble"))
        bytes.replace(2 * 4096, 4 * 4096, QByteArray(4 * 4096, '\x55'));
    if (damage == QLatin1String("foreign")) {
        // Removed first, so that the SQL creates a sound database with another table instead of
        // adding one to the backup.
        QFile::remove(path("bad.db"));
        QCOMPARE(execSql(path("bad.db"), "CREATE TABLE Contacts (name TEXT)"), QString());
    } else if (damage == QLatin1String("missing")) {
        QFile::remove(path("bad.db"));
    } else {
        QVERIFY(writeFileBytes(path("bad.db"), bytes));
    }
    const QByteArray before = fileBytes(path("reg.db"));

    const Run run = runTool(on("reg.db", {QStringLiteral("restore"), path("bad.db")}));
    QCOMPARE(run.status, kToolFailed);
    QVERIFY2(run.err.contains(path("bad.db") + QLatin1String(": not restored: ") + reason),
             qPrintable(run.err));
    QCOMPARE(fileBytes(path("reg.db")), before);
}

void TestKinrollTool::restoreRefusedWhileAnotherHoldsTheWriteLock()
{
    // The register gets a second record after the backup, so that a restore carried out by mistake
    // would show as its loss.
    storeRecords(path("reg.db"), {person(1, QStringLiteral("One"))});
    QCOMPARE(runTool(on("reg.db", {QStringLiteral("backup"), path("saved.db")})).status, kToolOk);
    storeRecords(path("reg.db"), {person(2, QStringLiteral("Two"))});

    sqlite3 *other = nullptr;
    sqlite3_open(QFile::encodeName(path("reg.db")).constData(), &other);
    // Takes the write lock without changing anything. Others can still read the register but
    // cannot write to it.
    QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    const Run run = runTool(on("reg.db", {QStringLiteral("restore"), path("saved.db")}));
    // The lock is given back and the connection closed before the results are checked, so a
    // failing check does not leave them open.
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    QCOMPARE(run.status, kToolFailed);
    QVERIFY2(run.err.contains(QStringLiteral("another program holds a lock on it")), qPrintable(run.err));
    QCOMPARE(idsOf(path("reg.db")), (QStringList{"1    ", "2    "}));
}

void TestKinrollTool::databaseFileWinsOverServerSettings_data()
{
    // The stored column lists the last names in the register after the command: list and export
    // leave it alone, import adds to it.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("written"); // where the command writes; empty: standard output
    QTest::addColumn<QByteArray>("shows");
    QTest::addColumn<QStringList>("stored");

    QTest::newRow("list") << QStringList{"list"} << QByteArray() << QString() << QByteArray("Filed")
                          << QStringList{"Filed"};
    QTest::newRow("export") << QStringList{"export", "--csv", "out.csv"} << QByteArray()
                            << QStringLiteral("out.csv") << QByteArray("Filed") << QStringList{"Filed"};
    QTest::newRow("import") << QStringList{"import", "--vcard", "-"} << card("N:Carded;Ann;;;\r\n")
                            << QString() << QByteArray() << QStringList{"Filed", "Carded"};
}

void TestKinrollTool::databaseFileWinsOverServerSettings()
{
    // With settings that point to a server, a command that names a database file must use that
    // file, for reading and for writing alike.
    QFETCH(QStringList, args);
    QFETCH(QByteArray, input);
    QFETCH(QString, written);
    QFETCH(QByteArray, shows);
    QFETCH(QStringList, stored);
    storeRecords(path("reg.db"), {person(1, QStringLiteral("Filed"))});
    // A server with no socket in its folder: refused at once.
    StoreSettings settings;
    settings.engine = StoreEngine::Postgres;
    // PostgreSQL's client library takes a host that begins with a slash as the folder of a Unix
    // socket, so no network is involved.
    settings.server.host = m_dir->path();
    QVERIFY(saveStoreSettings(settings));
    // Shows that the settings are in force: without a database file the command goes to the server
    // and fails. Otherwise the success below would prove nothing.
    QCOMPARE(runTool({QStringLiteral("list")}).status, kToolFailed);

    // This test does not change the current folder, so the bare file name is replaced by its full
    // path.
    if (!written.isEmpty())
        args.last() = path(qPrintable(written));
    const Run run = runTool(on("reg.db", args), input);
    QVERIFY2(run.status == kToolOk, qPrintable(run.err));
    const QByteArray out = written.isEmpty() ? run.out : fileBytes(args.last());
    QVERIFY2(out.contains(shows), out.constData());
    QStringList names;
    for (const StoredRow &row : rowsOf(path("reg.db")))
        names << row.record.text(Field::LastName);
    QCOMPARE(names, stored);
}

// Every command read the settings, and reading a FIFO waited for ever.
void TestKinrollTool::settingsFromAFifoAreNamed()
{
    // This is where the tool looks for its settings in the test folder, and the message must name
    // it in full.
    const QString settings = path("Kinroll/Kinroll.conf");
    QVERIFY(QDir().mkpath(path("Kinroll")));
    // Opening a FIFO to read blocks until someone opens it to write, and nobody does here. The
    // tool therefore has to look at the kind of file before it opens it.
    QCOMPARE(mkfifo(QFile::encodeName(settings).constData(), 0600), 0);
    const Run run = runTool({QStringLiteral("list")});
    QCOMPARE(run.status, kToolFailed);
    QVERIFY2(run.err.contains(QStringLiteral("The settings file %1 is a FIFO, not a regular file").arg(settings)),
             qPrintable(run.err));
    // Failing must not end in falling back to a default register, which would be created under
    // this name.
    QVERIFY(!QFile::exists(path("Address.mdb")));
}

// Anyone may put a file or a link beside a counter in such a folder: the run says so.
void TestKinrollTool::sharedCounterFolderIsNamed()
{
    storeRecords(path("reg.db"), {person(1, QStringLiteral("Filed"))});
    const QString folder = path("shared");
    QVERIFY(QDir().mkdir(folder));
    // The command is list, which gives out no ids, so the warning does not depend on the counter
    // being used.
    const QStringList list{QStringLiteral("--database"), path("reg.db"), QStringLiteral("--counter"),
                           folder + QStringLiteral("/AccNo.cnt"), QStringLiteral("list")};
    // The private folder comes first and must give no warning, the one open to all must. The mode
    // is set by chmod because the process's umask would reduce the one given at creation.
    for (const mode_t mode : {0700, 0777}) {
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), mode), 0);
        const Run run = runTool(list);
        // The warning is only a notice: the command succeeds with either mode.
        QVERIFY2(run.status == kToolOk, qPrintable(run.err));
        QCOMPARE(run.err.contains(QStringLiteral("Warning: the folder %1, which holds the id counter file, may be "
                                                 "written by others")
                                      .arg(folder)),
                 mode == 0777);
    }
}

// Only a target that cannot hold a NUL, or bytes that are not UTF-8, refuses them: a file holds both.
void TestKinrollTool::copyBetweenFilesKeepsWhatAFileHolds()
{
    std::vector<AddressRecord> records{person(1, QStringLiteral("Plain")), person(2, QStringLiteral("Nul"))};
    // The NUL stands in the middle, so code treating the value as a C string would keep just
    // "before", and the comparison would fail.
    records[1].setValue(Field::Comments, QStringLiteral("before") + QChar(0) + QStringLiteral("after"));
    // Bytes another program stored, not UTF-8: a file keeps them too.
    records[1].setUndecoded(Field::City, QByteArray("Osl\xe9"));
    storeRecords(path("a.db"), records);
    // Both ends are named with the prefix sqlite: and a path. The target does not exist before the
    // copy.
    const ToolRun run = runTool({QStringLiteral("copy"), QStringLiteral("--from"), QStringLiteral("sqlite:") + path("a.db"),
                                 QStringLiteral("--to"), QStringLiteral("sqlite:") + path("b.db")});
    QVERIFY2(run.status == kToolOk, qPrintable(run.err));
    const QList<StoredRow> copied = rowsOf(path("b.db"));
    QCOMPARE(size_t(copied.size()), records.size());
    // Compares whole records with what was stored, the undecoded city included, instead of going
    // through chosen fields.
    for (size_t i = 0; i < records.size(); ++i)
        QCOMPARE(copied[qsizetype(i)].record, records[i]);
}

// Runs the tests with a core application only, so no display is needed. The .moc file is included
// afterwards because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestKinrollTool)
#include "test_kinroll_tool.moc"
