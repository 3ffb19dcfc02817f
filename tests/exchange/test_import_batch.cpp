// An import's decisions against store answers a real register hardly gives: a write
// the server never confirmed, an id taken between the plan and the write, a damaged
// file, rows that cannot be read, a NUL the store cannot hold. Each is said whole, and
// leaves nothing of the batch claimed as stored.

#include "exchange/import_batch.h"

#include <QBuffer>
#include <QTest>

using namespace kinroll;

namespace {

// A store that holds no rows and answers each call as the test says.
class AnsweringStore final : public AddressStore
{
public:
    // Makes scan fail, which match has to report before anything is written.
    bool scanFails = false;
    bool holdsNul = true;
    WriteResult answer{WriteOutcome::Done, QString(), 0};
    // Counts the calls of insertNewRecords, also those where the plan fails and nothing is stored.
    // The other writing methods do not count.
    int writes = 0;

    ReadResult<StoredRow> first() override { return ReadResult<StoredRow>::none(); }
    ReadResult<StoredRow> last() override { return ReadResult<StoredRow>::none(); }
    ReadResult<StoredRow> next(RowKey) override { return ReadResult<StoredRow>::none(); }
    ReadResult<StoredRow> previous(RowKey) override { return ReadResult<StoredRow>::none(); }
    ReadResult<StoredRow> row(RowKey) override { return ReadResult<StoredRow>::none(); }
    ReadResult<StoredRow> findById(qint16) override { return ReadResult<StoredRow>::none(); }
    ReadResult<int> largestId() override { return ReadResult<int>::none(); }
    WriteResult insert(const AddressRecord &) override { return answer; }
    WriteResult update(RowKey, const AddressRecord &, const AddressRecord *) override { return answer; }
    WriteResult remove(RowKey, const AddressRecord *) override { return answer; }
    WriteResult insertAll(const std::vector<AddressRecord> &) override { return answer; }
    QString name() const override { return QStringLiteral("the test's store"); }
    TextCapacity capacity() const override
    {
        // Only the NUL setting is changed; the other limits keep their defaults.
        TextCapacity c;
        c.nul = holdsNul;
        return c;
    }
    ReadResult<qsizetype> scan(const std::function<bool(const StoredRow &)> &) override
    {
        return scanFails ? ReadResult<qsizetype>::failure(QStringLiteral("disk I/O error"))
                         : ReadResult<qsizetype>::of(0);
    }
    // Calls the planner itself, as the plan depends on which ids the store holds at the moment of
    // writing. A plan with an error is returned as Failed before the prepared answer is looked at.
    WriteResult insertNewRecords(NewRecords &records, const IdPlanner &plan) override
    {
        ++writes;
        // An empty store: no id is taken and there is no largest one.
        const IdPlan ids = plan([](int) { return false; }, std::nullopt);
        if (!ids.error.isEmpty())
            return {WriteOutcome::Failed, ids.error, 0};
        // The records get their ids only if the write succeeded, so a failed batch can't show ids
        // as if they were stored.
        if (answer.ok())
            records.giveIds(ids);
        return answer;
    }
};

} // namespace

// Lets WriteOutcome be the type of a test column. The macro has to stand at global scope, outside
// the unnamed namespace.
Q_DECLARE_METATYPE(WriteOutcome)

class TestImportBatch : public QObject
{
    Q_OBJECT

private slots:
    void storeAnswers_data();
    void storeAnswers();
};

void TestImportBatch::storeAnswers_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<WriteOutcome>("outcome");
    QTest::addColumn<QString>("reason"); // the store's
    QTest::addColumn<QString>("error");  // what the user is told; empty: stored
    QTest::addColumn<int>("writes");

    QTest::newRow("stored") << "" << WriteOutcome::Done << ""
                            << "" << 1;
    // The one failure whose message must not say that nothing was imported, as the records may
    // have arrived.
    QTest::newRow("sent, never confirmed")
        << "" << WriteOutcome::Unknown << "the server went silent"
        << "The import was sent to the test's store, which did not confirm it: the server went silent. The "
           "records may or may not be stored; look with kinroll-tool list before importing again."
        << 1;
    QTest::newRow("an id taken between the plan and the write")
        << "" << WriteOutcome::IdTaken << ""
        << "The records could not be stored in the test's store: an id was taken meanwhile by another "
           "program. "
           "Nothing has been imported."
        << 1;
    QTest::newRow("a damaged file") << "" << WriteOutcome::Damaged << "reg.db"
                                    << "The records could not be stored in the test's store: " +
                                           damagedFileMessage(QStringLiteral("reg.db")) +
                                           " Nothing has been imported."
                                    << 1;
    QTest::newRow("refused")
        << "" << WriteOutcome::Failed << "database or disk is full"
        << "The records could not be stored in the test's store: database or disk is full. Nothing has been "
           "imported."
        << 1;
    // The store would answer Done, but the planner's error comes first. writes is still 1, because
    // the planner runs inside insertNewRecords.
    QTest::newRow("no ids left") << "no ids" << WriteOutcome::Done << ""
                                 << "in.csv: 2 record(s) need new ids, but only 0 id(s) are left (the last "
                                    "id is 32767). Nothing has been "
                                    "imported."
                                 << 1;
    // The failed scan makes match return false, so write is never called and the count stays 0.
    QTest::newRow("the stored rows unreadable")
        << "scan fails" << WriteOutcome::Done << ""
        << "The records could not be read from the test's store: disk I/O error." << 0;
    QTest::newRow("a NUL the store cannot hold") << "no NUL" << WriteOutcome::Done << ""
                                                 << "in.csv: line 3 holds a NUL character in Comments, which "
                                                    "the test's store cannot hold. Nothing has "
                                                    "been imported."
                                                 << 0;
}

void TestImportBatch::storeAnswers()
{
    QFETCH(QString, setup);
    QFETCH(WriteOutcome, outcome);
    QFETCH(QString, reason);
    QFETCH(QString, error);
    QFETCH(int, writes);
    AnsweringStore store;
    store.scanFails = setup == QLatin1String("scan fails");
    store.holdsNul = setup != QLatin1String("no NUL");
    store.answer = {outcome, reason, 0};

    // QByteArrayLiteral takes its length from the literal, so the bytes after the NUL stay; a
    // plain C string would end the file at "t". Each row of the table reads this file, and the NUL
    // matters only where the store can't hold it.
    QByteArray file = QByteArrayLiteral("LastName,FirstName,Comments\r\nAdams,Ann,one\r\nBaker,Bo,t\0o\r\n");
    QBuffer in(&file);
    QVERIFY(in.open(QIODevice::ReadOnly));
    ImportRules rules;
    rules.shown = QStringLiteral("in.csv");
    QStringList told;
    ImportBatch batch(rules, [&](const QString &said) { told << said; });
    QVERIFY2(batch.read(&in), qPrintable(batch.error()));
    QCOMPARE(batch.size(), size_t(2));
    const bool matched = batch.match(store);
    // write runs only after a successful match. The planner handed over here is called by the
    // store, not by this test.
    const bool written =
        matched && batch.write(store, [&](const std::function<bool(int)> &taken, std::optional<int> largest) {
            if (setup == QLatin1String("no ids")) {
                IdPlan none;
                none.error = tooFewIds(2, 0);
                return none;
            }
            // Starting from "1" with nothing taken, two records get the ids 1 and 2, which the
            // check of batch.ids() below expects.
            return planIds(QStringLiteral("1"), taken, largest, 2);
        });
    QCOMPARE(store.writes, writes);
    QCOMPARE(batch.error(), error);
    QCOMPARE(written, error.isEmpty());
    // After any failure the ids must be empty, even when the outcome is Unknown and the records
    // may be stored after all.
    const std::vector<int> ids = error.isEmpty() ? std::vector<int>{1, 2} : std::vector<int>();
    QVERIFY(batch.ids() == ids);
    // Failures are reported through error() alone, so nothing may come through the message
    // callback in any of these cases.
    QVERIFY2(told.isEmpty(), qPrintable(told.join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(TestImportBatch)
#include "test_import_batch.moc"
