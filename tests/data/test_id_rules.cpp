/*
 * Checks how the next record id is chosen, without touching a file or a database. counterOf builds
 * a counter reading in memory, and the largest stored id is passed in as a plain optional number.
 * The fallback from the largest id is checked first, then the offered id that chooses between
 * counter and fallback, and last the batch that starts from an offered id. Ids are text padded to
 * five characters and end at 32767.
 */
#include "data/counter_file.h"
#include "data/store/id_rules.h"

#include <QSet>
#include <QTest>

#include <optional>

using namespace kinroll;

// Lets the data tables carry this type in a column. The macro has to stand outside any namespace
// and before the first use.
Q_DECLARE_METATYPE(std::optional<int>)

namespace {

// A null pointer stands for a missing file and an empty string for an empty one. Other text
// becomes a normal reading, padded as the program does it, so "7" turns into 7 and four blanks.
CounterReading counterOf(const char *firstLine)
{
    CounterReading reading;
    if (!firstLine) {
        reading.status = CounterReading::Status::Missing;
    } else if (!*firstLine) {
        reading.status = CounterReading::Status::Empty;
    } else {
        reading.status = CounterReading::Status::Ok;
        reading.nextIdText = toNextIdText(QString::fromLatin1(firstLine));
    }
    return reading;
}

} // namespace

class TestIdRules : public QObject
{
    Q_OBJECT

private slots:
    void fallbackFromLargestId_data();
    void fallbackFromLargestId();
    void offeredId_data();
    void offeredId();
    void batchIds_data();
    void batchIds();
};

void TestIdRules::fallbackFromLargestId_data()
{
    QTest::addColumn<std::optional<int>>("largest");
    QTest::addColumn<QString>("nextId");
    QTest::newRow("empty table") << std::optional<int>() << "1    ";
    QTest::newRow("after 6") << std::optional<int>(6) << "7    ";
    // One is added to negative ids as well: -3 gives -2, padded with three blanks to five
    // characters.
    QTest::newRow("negative") << std::optional<int>(-3) << "-2   ";
    QTest::newRow("last id left") << std::optional<int>(32766) << "32767";
    // No id is left: the taken 32767, which Create refuses.
    QTest::newRow("none left") << std::optional<int>(32767) << "32767";
}

void TestIdRules::fallbackFromLargestId()
{
    QFETCH(std::optional<int>, largest);
    QFETCH(QString, nextId);
    QCOMPARE(nextIdTextFromLargest(largest), nextId);
    // 32768 does not fit into 16 bits, so advancing gives no value, and after a refused id there
    // is none to offer, unlike the fallback, which repeats 32767.
    if (largest && *largest == 32767) {
        QCOMPARE(advancedValue(nextId), std::optional<qint16>());
        QCOMPARE(idAfterTaken(largest), std::optional<QString>());
    }
}

// What the record form offers and the first id an import takes.
void TestIdRules::offeredId_data()
{
    QTest::addColumn<QByteArray>("counter"); // "<missing>" for no file
    QTest::addColumn<std::optional<int>>("largest");
    QTest::addColumn<bool>("shared");
    QTest::addColumn<QString>("offered");
    QTest::newRow("counter") << QByteArray("7") << std::optional<int>(3) << false << "7    ";
    // In a file the counter holds even behind the ids: Create then refuses it as taken.
    QTest::newRow("file, counter behind") << QByteArray("2") << std::optional<int>(4) << false << "2    ";
    // With a shared register a counter that is not past the largest id is passed over: 2 is behind
    // 4, so 4 + 1 = 5 is offered. Equal counts as behind, since that id is taken; 9 is ahead and
    // stays.
    QTest::newRow("server, counter behind") << QByteArray("2") << std::optional<int>(4) << true << "5    ";
    QTest::newRow("server, counter at largest") << QByteArray("4") << std::optional<int>(4) << true << "5    ";
    QTest::newRow("server, counter ahead") << QByteArray("9") << std::optional<int>(4) << true << "9    ";
    // The counter is behind here too, but no id follows 32767, so its value is kept.
    QTest::newRow("server, last id stored") << QByteArray("9") << std::optional<int>(32767) << true << "9    ";
    // Text that is no number reads as 0, behind every positive id.
    QTest::newRow("server, counter not a number") << QByteArray("ab") << std::optional<int>(4) << true
                                                  << "5    ";
    QTest::newRow("file, counter not a number") << QByteArray("ab") << std::optional<int>(4) << false << "ab   ";
    // Without a usable counter the id comes from the largest one, shared or not: 41 gives 42, and
    // no rows give 1.
    QTest::newRow("missing, empty table") << QByteArray("<missing>") << std::optional<int>() << false << "1    ";
    QTest::newRow("missing") << QByteArray("<missing>") << std::optional<int>(41) << true << "42   ";
    QTest::newRow("empty") << QByteArray("") << std::optional<int>(41) << false << "42   ";
}

void TestIdRules::offeredId()
{
    QFETCH(QByteArray, counter);
    QFETCH(std::optional<int>, largest);
    QFETCH(bool, shared);
    QFETCH(QString, offered);
    // constData of an empty QByteArray points to a terminating zero and is not null, so "" reads
    // as an empty file and only the marker as a missing one.
    const CounterReading reading = counterOf(counter == "<missing>" ? nullptr : counter.constData());
    // If the largest id is reported as not needed, the counter must be readable, as there would be
    // nothing else to take an id from.
    QVERIFY(needsLargestId(reading, shared) || reading.status == CounterReading::Status::Ok);
    QCOMPARE(offeredIdText(reading, largest, shared), offered);
}

// A batch's ids: the first as Create would store it, then the next free ones.
void TestIdRules::batchIds_data()
{
    QTest::addColumn<QString>("offered");
    QTest::addColumn<QList<int>>("taken");
    QTest::addColumn<int>("needed");
    QTest::addColumn<QList<int>>("ids"); // empty: refused
    QTest::newRow("empty register") << "1    " << QList<int>{} << 3 << QList<int>{1, 2, 3};
    // Starting at 2, the ids 3 and 5 are skipped as taken, which leaves 2, 4, 6.
    QTest::newRow("holes after the first are filled")
        << "2    " << QList<int>{1, 3, 5} << 3 << QList<int>{2, 4, 6};
    // Create refuses a taken id and offers one past the largest; so does the batch.
    QTest::newRow("first taken") << "3    " << QList<int>{1, 2, 3, 5} << 2 << QList<int>{6, 7};
    QTest::newRow("up to the last id") << "32766" << QList<int>{} << 2 << QList<int>{32766, 32767};
    // Two ids would still fit, but a batch is given out whole or not at all.
    QTest::newRow("past the last id") << "32766" << QList<int>{} << 3 << QList<int>{};
    QTest::newRow("last id taken") << "32767" << QList<int>{32767} << 1 << QList<int>{};
    QTest::newRow("offered past the range") << "40000" << QList<int>{} << 1 << QList<int>{};
    // Asking for nothing gives no ids and also no error, which is why the last check in batchIds
    // allows for needed being 0.
    QTest::newRow("none needed") << "5    " << QList<int>{} << 0 << QList<int>{};
}

void TestIdRules::batchIds()
{
    QFETCH(QString, offered);
    QFETCH(QList<int>, taken);
    QFETCH(int, needed);
    QFETCH(QList<int>, ids);
    const QSet<int> stored(taken.begin(), taken.end());
    // Stays empty when no id is taken, which planIds must tell apart from a largest id of 0.
    std::optional<int> largest;
    for (int id : taken)
        largest = std::max(largest.value_or(id), id);
    const IdPlan plan = planIds(offered, [&](int id) { return stored.contains(id); }, largest, needed);
    QCOMPARE(QList<int>(plan.ids.begin(), plan.ids.end()), ids);
    QCOMPARE(plan.error.isEmpty(), !ids.isEmpty() || needed == 0);
}

QTEST_GUILESS_MAIN(TestIdRules)
#include "test_id_rules.moc"
