// CSV writing and reading: Kinroll's own rows come back exactly; other files are
// read by their header, whatever its case and order.

#include "awkward_records.h"
#include "exchange/csv.h"
#include "trickle_device.h"

#include <QtTest>

using namespace kinroll;
using namespace kinroll::test;

class TestCsv : public QObject
{
    Q_OBJECT

private slots:
    void roundTripKeepsEveryFieldButTheId_data();
    void roundTripKeepsEveryFieldButTheId();
    void writesRfc4180();
    void readsByHeader_data();
    void readsByHeader();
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
    QByteArray bytes = kUtf8Bom;
    appendCsvHeader(bytes);
    for (const AddressRecord &r : records)
        appendCsvRecord(bytes, r);
    TrickleDevice pipe(bytes);
    const ImportReading reading = trickle ? readAll(*csvReader(&pipe)) : readCsv(bytes);
    QVERIFY(reading.error.isEmpty());
    QVERIFY(reading.notes.isEmpty());
    QCOMPARE(reading.items.size(), records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        QVERIFY(!reading.items[i].record.value(Field::AddressId));
        for (const FieldSpec &spec : kFieldMap) {
            if (spec.field != Field::AddressId)
                QCOMPARE(reading.items[i].record.text(spec.field), records[i].text(spec.field));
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
    QTest::newRow("unknown column and AddressId ignored")
        << QByteArray("AddressId,LastName,Nickname\r\n99,Smith,Smithy\r\n") << u8("Smith") << u8("") << u8("")
        << QStringList{u8("line 1: unknown column \"Nickname\", ignored")} << 0;
    QTest::newRow("BOM, quoted CR-LF, blank line")
        << QByteArray("\xEF\xBB\xBFLastName,Comments\r\nLee,\"a\r\nb\"\r\n\r\n") << u8("Lee") << u8("")
        << u8("a\r\nb") << QStringList() << 0;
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
    QTEST(item.record.text(Field::LastName), "last");
    QTEST(item.record.text(Field::City), "city");
    QTEST(item.record.text(Field::Comments), "comments");
    QVERIFY(!item.record.value(Field::AddressId));
    QTEST(reading.notes, "notes");
    QTEST(int(item.warnings.size()), "warnings");

    // Read from a pipe a few bytes at a time, the same.
    TrickleDevice pipe(file);
    const ImportReading piecemeal = readAll(*csvReader(&pipe));
    QCOMPARE(piecemeal.items.size(), reading.items.size());
    QVERIFY(piecemeal.items.front().record == item.record);
    QCOMPARE(piecemeal.notes, reading.notes);
}

QTEST_GUILESS_MAIN(TestCsv)
#include "test_csv.moc"
