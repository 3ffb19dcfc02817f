// CSV writing and reading: Kinroll's own rows come back exactly; other files are
// read by their header, whatever its case and order.

#include "awkward_records.h"
#include "exchange/csv.h"
#include "trickle_device.h"
#include "utf8_values.h"

#include <QBuffer>
#include <QtTest>

using namespace kinroll;
using namespace kinroll::test;

// Most tests read the same bytes twice, once whole and once through a TrickleDevice that hands out
// little at a time, because a value, quote or line end cut between two reads must not change the
// result. The second argument of csvReader says whether the apostrophes put before formula-like
// cells are taken off again; the third is the most bytes a row may have.
class TestCsv : public QObject
{
    Q_OBJECT

private slots:
    void roundTripKeepsEveryFieldButTheId_data();
    void roundTripKeepsEveryFieldButTheId();
    void writesRfc4180();
    void readsByHeader_data();
    void readsByHeader();
    void readsCommonExporters_data();
    void readsCommonExporters();
    void spreadsheetCellsKeepTheirText();
    void rowLimitHoldsToTheByte_data();
    void rowLimitHoldsToTheByte();
    void eachRowHasOnlyItsOwnValues_data();
    void eachRowHasOnlyItsOwnValues();
    void valuesAreUtf8_data();
    void valuesAreUtf8();
    void wholeRowsReadAsTrickledOnes_data();
    void wholeRowsReadAsTrickledOnes();
};

void TestCsv::roundTripKeepsEveryFieldButTheId_data()
{
    QTest::addColumn<bool>("trickle");
    QTest::newRow("whole") << false;
    QTest::newRow("a few bytes a read") << true;
}

void TestCsv::roundTripKeepsEveryFieldButTheId()
{
    QFETCH(bool, trickle);
    const std::vector<AddressRecord> records = awkwardRecords();
    // The file starts with a byte-order mark, which must not become part of the first column's
    // name.
    QByteArray bytes = kUtf8Bom;
    appendCsvHeader(bytes);
    for (const AddressRecord &r : records)
        appendCsvRecord(bytes, r);
    TrickleDevice pipe(bytes);
    const ImportReading reading = trickle ? readAll(*csvReader(&pipe, false)) : readCsv(bytes);
    QVERIFY(reading.error.isEmpty());
    QVERIFY(reading.notes.isEmpty());
    QCOMPARE(reading.items.size(), records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        // The AddressId column is written but not taken back: the value has to be absent, not
        // merely empty. That is why the loop below leaves this field out.
        QVERIFY(!reading.items[i].record().value(Field::AddressId));
        for (const FieldSpec &spec : kFieldMap) {
            if (spec.field != Field::AddressId)
                QCOMPARE(reading.items[i].record().text(spec.field), records[i].text(spec.field));
        }
    }
    // Rows start where their first field does, past quoted line ends.
    QCOMPARE(reading.items[0].line, 2);
    QCOMPARE(reading.items[1].line, 6);
}

void TestCsv::writesRfc4180()
{
    QByteArray bytes;
    appendCsvHeader(bytes);
    QCOMPARE(bytes, QByteArray("AddressId,Date,LastName,FirstName,EMail,HomePage,Age,Sex,Address1,city,State,"
                               "ZipCode,Phone,Relation,Comments,UID\r\n"));
    bytes.clear();
    appendCsvRow(bytes, {u8("plain"), u8("a,b"), u8("say \"hi\""), u8("two\nlines"), u8(""), u8("ü")});
    // Quotes appear only round values with a comma, a quote or a line end, and a quote inside is
    // doubled. An empty value leaves nothing between its commas, and the LF inside a value stays
    // an LF while the row ends in CR-LF.
    QCOMPARE(bytes, QByteArray("plain,\"a,b\",\"say \"\"hi\"\"\",\"two\nlines\",,\xC3\xBC\r\n"));
}

void TestCsv::readsByHeader_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("last");
    QTest::addColumn<QString>("city");
    QTest::addColumn<QString>("comments");
    QTest::addColumn<QStringList>("notes");
    QTest::addColumn<int>("warnings");

    QTest::newRow("any case, any order, missing columns")
        << QByteArray("CITY,lastname\nParis,Dupont\n") << u8("Dupont") << u8("Paris") << u8("")
        << QStringList() << 0;
    // AddressId is passed over without a word, as it is one of the program's own columns; only the
    // unknown Nickname earns a note.
    QTest::newRow("unknown column and AddressId ignored")
        << QByteArray("AddressId,LastName,Nickname\r\n99,Smith,Smithy\r\n") << u8("Smith") << u8("") << u8("")
        << QStringList{u8("line 1: unknown column \"Nickname\", ignored")} << 0;
    // The blank line at the end must not become a second item, and the quoted CR-LF must come back
    // unchanged.
    QTest::newRow("BOM, quoted CR-LF, blank line")
        << QByteArray("\xEF\xBB\xBFLastName,Comments\r\nLee,\"a\r\nb\"\r\n\r\n") << u8("Lee") << u8("")
        << u8("a\r\nb") << QStringList() << 0;
    // The surplus value is a warning on the item, not a note about the file, so the notes stay
    // empty.
    QTest::newRow("more values than columns")
        << QByteArray("LastName\nKim,extra\n") << u8("Kim") << u8("") << u8("") << QStringList() << 1;
}

void TestCsv::readsByHeader()
{
    QFETCH(QByteArray, file);
    const ImportReading reading = readCsv(file);
    QVERIFY(reading.error.isEmpty());
    QCOMPARE(reading.items.size(), size_t(1));
    const ImportItem &item = reading.items.front();
    QCOMPARE(item.line, 2);
    QTEST(item.record().text(Field::LastName), "last");
    QTEST(item.record().text(Field::City), "city");
    QTEST(item.record().text(Field::Comments), "comments");
    QVERIFY(!item.record().value(Field::AddressId));
    QTEST(reading.notes, "notes");
    QTEST(int(item.warnings.size()), "warnings");

    // Read from a pipe a few bytes at a time, the same.
    TrickleDevice pipe(file);
    const ImportReading piecemeal = readAll(*csvReader(&pipe, false));
    QCOMPARE(piecemeal.items.size(), reading.items.size());
    QVERIFY(piecemeal.items.front().record() == item.record());
    QCOMPARE(piecemeal.notes, reading.notes);
}

namespace {

// Copies the UTF-16 units as they lie in memory, two bytes each, so the result is little-endian on
// a little-endian machine. The mark FF FE is that of the same byte order.
QByteArray utf16le(const QString &text, bool bom)
{
    QByteArray bytes = bom ? QByteArray("\xFF\xFE") : QByteArray();
    bytes.append(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    return bytes;
}

} // namespace

void TestCsv::readsCommonExporters_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("last");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("phone");
    QTest::addColumn<QString>("city");
    QTest::addColumn<QString>("note"); // what the notes about the file say

    QTest::newRow("Outlook")
        << QByteArray("\"First Name\",\"Middle Name\",\"Last Name\",\"E-mail Address\",\"Home City\",\"Home Phone\"\r\n"
                      "\"Ola\",\"\",\"Nordmann\",\"ola@example.no\",\"Oslo\",\"22 00 00 00\"\r\n")
        << u8("Nordmann") << u8("Ola") << u8("ola@example.no") << u8("22 00 00 00") << u8("Oslo")
        << u8("columns taken: \"First Name\" as FirstName");
    // "Given Name" and "Family Name" fill the two name fields, so the joined "Name" column has no
    // field to go to and is reported as left.
    QTest::newRow("Google")
        << QByteArray("Name,Given Name,Family Name,E-mail 1 - Value,Phone 1 - Value,Address 1 - City\n"
                      "Kari Nordmann,Kari,Nordmann,kari@example.no,+47 912 34 567,Bergen\n")
        << u8("Nordmann") << u8("Kari") << u8("kari@example.no") << u8("+47 912 34 567") << u8("Bergen")
        << u8("columns left: \"Name\"");
    QTest::newRow("Thunderbird")
        << QByteArray("First Name,Last Name,Display Name,Primary Email,Home Phone,Home City\r\n"
                      "Per,Hansen,Per Hansen,per@example.no,555,Trondheim\r\n")
        << u8("Hansen") << u8("Per") << u8("per@example.no") << u8("555") << u8("Trondheim")
        << u8("\"Primary Email\" as EMail");
    // The bare caption "Home" is a phone number here, while "Home City" is the city; the two must
    // not be mixed up.
    QTest::newRow("Yahoo")
        << QByteArray("First,Middle,Last,Nickname,Email,Home City,Home\r\nAnne,,Berg,,anne@example.no,Molde,123\r\n")
        << u8("Berg") << u8("Anne") << u8("anne@example.no") << u8("123") << u8("Molde") << u8("\"Last\" as LastName");
    // The header has no comma at all, so the separator has to be worked out from the file.
    QTest::newRow("the form's captions, semicolons")
        << QByteArray("Last Name;First Name;E-Mail;Phone No;City\r\nLie;Jon;jon@example.no;777;Tromsø\r\n")
        << u8("Lie") << u8("Jon") << u8("jon@example.no") << u8("777") << u8("Tromsø") << u8("separated by semicolons");
    QTest::newRow("UTF-16 with tabs and a byte-order mark")
        << utf16le(u8("Last Name\tFirst Name\tE-mail Address\r\nØvre\tÅse\tase@example.no\r\n"), true)
        << u8("Øvre") << u8("Åse") << u8("ase@example.no") << u8("") << u8("") << u8("it is UTF-16");
    // With no mark to go by, the encoding has to be recognised from the bytes themselves.
    QTest::newRow("UTF-16 without a byte-order mark")
        << utf16le(u8("LastName,FirstName\r\nØvre,Åse\r\n"), false) << u8("Øvre") << u8("Åse") << u8("")
        << u8("") << u8("") << u8("it is UTF-16");
}

void TestCsv::readsCommonExporters()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, note);
    const ImportReading reading = readCsv(file);
    QVERIFY2(reading.error.isEmpty(), qPrintable(reading.error));
    QCOMPARE(reading.items.size(), size_t(1));
    const AddressRecord r = reading.items[0].record();
    QTEST(r.text(Field::LastName), "last");
    QTEST(r.text(Field::FirstName), "first");
    QTEST(r.text(Field::EMail), "email");
    QTEST(r.text(Field::Phone), "phone");
    QTEST(r.text(Field::City), "city");
    // The notes are joined because the table gives only a fragment, which may stand in any of
    // them.
    const QString notes = reading.notes.join(QLatin1Char('\n'));
    QVERIFY2(notes.contains(note), qPrintable(notes));
    // Read from a pipe a few bytes at a time, the same.
    TrickleDevice pipe(file);
    // Encoding, separator and column names must be worked out the same even though the first read
    // brings only a few bytes.
    const ImportReading piecemeal = readAll(*csvReader(&pipe, false));
    QCOMPARE(piecemeal.items.size(), size_t(1));
    QVERIFY(piecemeal.items[0].record() == r);
}

void TestCsv::spreadsheetCellsKeepTheirText()
{
    AddressRecord r;
    // The first six begin with =, +, -, @, a tab and a CR. The last two show that a text with its
    // own apostrophe and an ordinary one also come back unchanged.
    const QStringList texts{u8("=1+1"), u8("+47 912"), u8("-x"), u8("@SUM(A1)"), u8("\tTab"), u8("\rCR"),
                            u8("'quoted already"), u8("plain")};
    // Pairs with texts by index, so it needs at least as many entries; both have eight. They are
    // not in column order, which does no harm, as each value is read back by its field.
    const Field fields[] = {Field::LastName, Field::Phone, Field::FirstName, Field::Comments,
                            Field::City, Field::State, Field::Relation, Field::Age};
    for (int i = 0; i < texts.size(); ++i)
        r.setValue(fields[i], texts[i]);
    QVERIFY(hasFormulaLike(r));
    QByteArray bytes;
    appendCsvHeader(bytes);
    // The last argument asks for the apostrophe before formula-like values; the reader below is
    // opened with the matching flag to take it off.
    appendCsvRecord(bytes, r, true);
    // No cell of the file begins with what a spreadsheet runs.
    QVERIFY2(!bytes.contains(",=") && !bytes.contains(",+") && !bytes.contains(",@") && !bytes.contains(",-"),
             bytes.constData());
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    const ImportReading back = readAll(*csvReader(&buffer, true));
    QCOMPARE(back.items.size(), size_t(1));
    for (int i = 0; i < texts.size(); ++i)
        QCOMPARE(back.items[0].record().text(fields[i]), texts[i]);
    // Read as it stands, the apostrophes stay.
    QCOMPARE(readCsv(bytes).items[0].record().text(Field::LastName), u8("'=1+1"));
}

void TestCsv::rowLimitHoldsToTheByte_data()
{
    // A row's bytes, each field's with the separator or line end after it, against a
    // limit of 64: "<last>,B" takes the last name's length + 3.
    QTest::addColumn<bool>("trickle");
    QTest::addColumn<bool>("quoted");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("fits");
    for (const bool trickle : {false, true}) {
        for (const bool quoted : {false, true}) {
            const QByteArray name = QByteArray(trickle ? "trickled" : "whole") + (quoted ? ", quoted" : "");
            // 61 letters and a comma make 62 bytes, "B" and its LF two more: 64, just allowed. The
            // quoted case uses the same lengths, so the two quotes do not count towards the limit,
            // although that row takes 66 bytes in the file.
            QTest::newRow(QByteArray(name + ", at the limit").constData()) << trickle << quoted << 61 << true;
            QTest::newRow(QByteArray(name + ", a byte over").constData()) << trickle << quoted << 62 << false;
        }
    }
}

void TestCsv::rowLimitHoldsToTheByte()
{
    QFETCH(bool, trickle);
    QFETCH(bool, quoted);
    QFETCH(int, length);
    QFETCH(bool, fits);
    const QByteArray last(length, 'A');
    // The row "C,D" after the long one shows that reading goes on properly once a row has just
    // fitted.
    QByteArray file = "LastName,FirstName\n" + (quoted ? '"' + last + '"' : last) + ",B\nC,D\n";
    TrickleDevice pipe(file);
    QBuffer whole(&file);
    whole.open(QIODevice::ReadOnly);
    // Both devices hold the same bytes, but only the chosen one is read.
    QIODevice *in = trickle ? static_cast<QIODevice *>(&pipe) : &whole;
    const ImportReading reading = readAll(*csvReader(in, false, 64));
    if (!fits) {
        // A row over the limit ends the reading with an error that names its line and the limit;
        // it is not cut short or skipped.
        QCOMPARE(reading.error,
                 QStringLiteral("the row on line 2 is longer than 64 bytes, the most a record is "
                                "read from"));
        return;
    }
    QVERIFY2(reading.error.isEmpty(), qPrintable(reading.error));
    QCOMPARE(reading.items.size(), size_t(2));
    QCOMPARE(reading.items[0].record().text(Field::LastName), QString::fromLatin1(last));
    QCOMPARE(reading.items[0].record().text(Field::FirstName), QStringLiteral("B"));
    QCOMPARE(reading.items[1].record().text(Field::LastName), QStringLiteral("C"));
}

// The reader fills the strings of one item row after row, as the import hands it the
// same item: nothing of a row may stay in the next.
void TestCsv::eachRowHasOnlyItsOwnValues_data()
{
    QTest::addColumn<QByteArray>("file");
    // Each row's LastName|City|Comments, "-" for a value the row does not give, then
    // its warnings.
    QTest::addColumn<QStringList>("rows");

    // "Short" gives no city and no comment. Both must be absent, although the strings of the item
    // still had room for "Town" and "Note".
    QTest::newRow("a short row after a long one")
        << QByteArray("LastName,city,Comments\nLong,Town,Note\nShort\nFull,Paris,again\n")
        << QStringList{u8("Long|Town|Note 0"), u8("Short|-|- 0"), u8("Full|Paris|again 0")};
    // The row "," gives two empty values and the file has no Comments column, hence "||-": given
    // but empty is told apart from not given. The later rows go from Latin letters to a wider
    // script, which a reused string must follow.
    QTest::newRow("longer, shorter, empty and wider text in turn")
        << QByteArray("LastName,city\nAaaaaaaaaaaaaaaa,B\nC,Dddddddddddd\n,\n\xC3\x9C\xC3\x9F,x\ny,\xE6\x9D\xB1\n")
        << QStringList{u8("Aaaaaaaaaaaaaaaa|B|- 0"), u8("C|Dddddddddddd|- 0"), u8("||- 0"),
                       u8("\u00dc\u00df|x|- 0"), u8("y|\u6771|- 0")};
    // FC and F6 are not valid UTF-8 here, so the row is read as ü and ö, with two warnings for its
    // two such values. The next row must start again without them.
    QTest::newRow("a row not UTF-8 between rows that are")
        << QByteArray("LastName,city\nPlain,One\nM\xFCller,K\xF6ln\nPlain,Two\n")
        << QStringList{u8("Plain|One|- 0"), u8("M\u00fcller|K\u00f6ln|- 2"), u8("Plain|Two|- 0")};
    // The apostrophe goes only where a formula sign follows: "'=1+1" becomes "=1+1", while
    // "'plain" keeps it.
    QTest::newRow("the spreadsheet's apostrophe taken off one row only")
        << QByteArray("LastName,Comments\nA,'=1+1\nB,'plain\n")
        << QStringList{u8("A|-|=1+1 0"), u8("B|-|'plain 0")};
}

void TestCsv::eachRowHasOnlyItsOwnValues()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, rows);
    QBuffer buffer(&file);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    const std::unique_ptr<ImportReader> reader = csvReader(&buffer, true);
    // Declared outside the loop on purpose: the same item goes into each call of next, so anything
    // a row leaves behind would show in the following one.
    ImportItem item;
    QStringList got;
    while (reader->next(item)) {
        QStringList values;
        for (const Field f : {Field::LastName, Field::City, Field::Comments}) {
            const std::optional<QString> value = item.record().value(f);
            // A deep copy: the item keeps its own strings to fill again.
            values << (value ? QString(value->constData(), value->size()) : u8("-"));
        }
        got << values.join(QLatin1Char('|')) + QStringLiteral(" %1").arg(item.warnings.size());
    }
    QVERIFY2(reader->error().isEmpty(), qPrintable(reader->error()));
    // Comparing the whole list also catches a row too many or too few.
    QCOMPARE(got, rows);
}

// The import stores a row's values as the reader hands them on: UTF-8 whatever the file
// held, row after row.
void TestCsv::valuesAreUtf8_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("spreadsheet");

    const QByteArray header = "LastName,FirstName,EMail,city,Comments,UID\r\n";
    // The row of five commas gives all six columns, each empty, whereas "Short" gives only the
    // first. The last row leaves out a value in the middle.
    QTest::newRow("plain ASCII, short rows after long")
        << header + "Long,Ann,a@b.c,Town,Note,u1\r\nShort\r\n,,,,,\r\nFull,Bo,,Paris,again,u3\r\n" << false;
    // The literal is split after \xBF because a hex escape takes as many hex digits as follow, and
    // the A of "Ann" is one. Joining the pieces would change the bytes.
    QTest::newRow("beyond ASCII and U+FEFF in fields")
        << header + "M\xC3\xBCller,\xEF\xBB\xBF" "Ann,\xC3\x9C@x,\xE6\x9D\xB1,\xF0\x9F\x98\x80,u\r\n" << false;
    // Each of the bytes FC, F6, E9, 80 and FF is invalid where it stands, so the values need
    // converting, while the 'ok' beside them and the rows around don't.
    QTest::newRow("not UTF-8 between rows that are")
        << header + "Plain,One,,,,\r\nM\xFCller,K\xF6ln,\xE9@x,\x80,ok,\xFF\r\nPlain,Two,,,,\r\n" << false;
    // The blanks are a tab, spaces and a CR in the first row, and a no-break space and an em space
    // in the second. In the third row U+FEFF stands before the UID.
    QTest::newRow("UIDs with blanks around, ASCII and not")
        << header + "A,,,,,\t u1 \r\r\nB,,,,,\xC2\xA0u2\xE2\x80\x83\r\nC,,,,,\xEF\xBB\xBFu3\r\n" << false;
    // The values hold a comma, a doubled quote, a CR-LF and nothing at all; the fifth goes on with
    // plain text after its closing quote.
    QTest::newRow("quoted values with separators and line ends")
        << header + "\"Smith, Jr\",\"A\"\"B\",\"x\r\ny\",\"\",\"\xC3\xA9\nz\"tail,\"u\"\r\n" << false;
    QTest::newRow("semicolons")
        << QByteArray("LastName;FirstName;city\r\nA;B;\xC3\xA9\r\n") << false;
    // The only row read with the spreadsheet flag. The apostrophes stand before formula signs, a
    // tab and ordinary text, alone in a cell, and before bytes beyond ASCII, both valid and
    // invalid.
    QTest::newRow("the spreadsheet's apostrophe")
        << header + "'=1+1,'plain,'@x,',\"'\t\",'-\r\n\xC3\xA9,'+\xC3\xA9,,,'\x80,\r\n" << true;
}

void TestCsv::valuesAreUtf8()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, spreadsheet);
    QBuffer in(&file);
    QVERIFY(in.open(QIODevice::ReadOnly));
    test::verifyValuesAreUtf8(*csvReader(&in, spreadsheet));
}

// A row read whole is split where it lies; a trickled one is read a byte at a time.
// Both must give the same items, lines and errors, whatever the row holds.
void TestCsv::wholeRowsReadAsTrickledOnes_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("limit"); // 0: the usual one

    const QByteArray header = "LastName,FirstName,city,UID\r\n";
    // The last row has no line end, so it is complete only when the file ends.
    QTest::newRow("plain rows, CRLF and LF, empty values")
        << header + "Smith,Ann,Town,u1\r\nJones,Bob,,u2\nLee,,,\r\n,,,\r\nlast,row,no,end" << 0;
    // A lone CR in the middle of a row and one just before a CR-LF are the hard cases: what the CR
    // means depends on the next byte, which a trickled read may not have yet.
    QTest::newRow("blank lines and a lone CR")
        << header + "\r\n\nAaaaaaa,B\rCcccccc,D\r\nEeeeeee,F\r\r\nGggggggg,H\r\n" << 0;
    QTest::newRow("quotes inside and around values")
        << header + "Sm\"ith\",Ann,Town,x\r\n\"Jones, Jr\",Bo\"b,\"a\r\nb\",y\r\nLeeeeee,\"\"\r\n" << 0;
    QTest::newRow("more values than columns")
        << header + "Aaaaaaa,B,C,D,E,F,G\r\nHhhhhhh,I\r\n" << 0;
    QTest::newRow("not UTF-8")
        << header + "M\xFCller,K\xF6ln,\xE6\x9D\xB1,\xFF\r\nPlain,Two,,\r\n" << 0;
    QTest::newRow("tabs") << QByteArray("LastName\tFirstName\tcity\nAaaaaaa\tB,c\t\nDddddd\t\t\n") << 0;
    // The last name alone is 204,800 bytes, so its row can't be split within a single piece; the
    // row after it shows that the reader finds its place again.
    QTest::newRow("a row longer than a piece read")
        << header + QByteArray(200 * 1024, 'x') + ",y,z,u\r\nAfter,it,,\r\n" << 0;
    // "<last>,B\n" against a limit of 64: 61 bytes of last name fit, 62 do not.
    QTest::newRow("at the limit") << "LastName,FirstName\n" + QByteArray(61, 'A') + ",B\nCcccccc,D\n" << 64;
    QTest::newRow("a byte over the limit") << "LastName,FirstName\n" + QByteArray(62, 'A') + ",B\nCcccccc,D\n" << 64;
    // No value has a single byte, but 64 commas and the LF make 65, one more than the limit.
    QTest::newRow("separators alone over the limit") << "LastName,FirstName\n" + QByteArray(64, ',') + "\n" << 64;
}

void TestCsv::wholeRowsReadAsTrickledOnes()
{
    QFETCH(QByteArray, file);
    QFETCH(int, limit);
    const qsizetype most = limit == 0 ? kTextLimit : limit;
    // Turns all that a reader gives into strings, so that the two readings compare in one step and
    // a failure shows where they part.
    const auto read = [&](QIODevice *in) {
        const std::unique_ptr<ImportReader> reader = csvReader(in, false, most);
        QStringList got;
        ImportItem item;
        while (reader->next(item)) {
            QStringList values{QString::number(item.number), QString::number(item.line)};
            // The bound is inclusive, so the value at index kFieldCount is compared too. Hex keeps
            // invalid bytes apart and can't contain the "|" or "-" used here: a value given but
            // empty is "", one not given is "-".
            for (int i = 0; i <= kFieldCount; ++i)
                values << (item.bytes.given(i) ? QString::fromLatin1(item.bytes.at(i).toByteArray().toHex())
                                               : QStringLiteral("-"));
            values << item.warnings;
            got << values.join(QLatin1Char('|'));
        }
        // The error and the notes are added even when the reading stopped early, so rows over the
        // limit must fail alike in both ways.
        got << reader->error() << reader->takeNotes();
        return got;
    };
    QByteArray copy = file;
    QBuffer whole(&copy);
    QVERIFY(whole.open(QIODevice::ReadOnly));
    TrickleDevice trickled(file);
    const QStringList fromWhole = read(&whole);
    QCOMPARE(fromWhole, read(&trickled));
    // Two readings that both gave nothing would agree as well; this rules that out.
    QVERIFY(!fromWhole.join(QString()).isEmpty());
}

QTEST_GUILESS_MAIN(TestCsv)
#include "test_csv.moc"
