/*
 * Checks two ways of turning text into a number or a 16-bit id. The lenient one reads as far as
 * the text makes sense and yields 0 if there is no number; readId then rounds, while readExactId
 * accepts whole numbers only. The strict one, parseTypedId with typedIdKey, takes the text as a
 * whole or refuses it. The same texts, such as 7abc and 1e3, appear in several tables and show
 * where the two differ.
 */
#include "data/number_reading.h"

#include "data_values.h"

#include <QTest>

#include <cmath>

using namespace kinroll;

class TestNumberReading : public QObject
{
    Q_OBJECT

private slots:
    void readsLeadingNumber_data();
    void readsLeadingNumber();
    void readsExactId_data();
    void readsExactId();
    void parsesTypedId_data();
    void parsesTypedId();
};

void TestNumberReading::readsLeadingNumber_data()
{
    // number is what readLeadingNumber returns, and id what readId makes of the same text; an
    // empty id means out of range.
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("number");
    QTest::addColumn<std::optional<qint16>>("id");

    const std::optional<qint16> overflow;
    auto id = [](int v) { return std::optional<qint16>(qint16(v)); };

    QTest::newRow("plain") << "7" << 7.0 << id(7);
    QTest::newRow("padded id text") << "7    " << 7.0 << id(7);
    QTest::newRow("leading zeros") << "007" << 7.0 << id(7);
    // Blanks, tabs and line feeds are skipped even between digits, so 1 2 3 is 123. A carriage
    // return is not skipped and ends the number.
    QTest::newRow("blanks inside") << "1 2 3" << 123.0 << id(123);
    QTest::newRow("tabs and line feeds inside") << "\t4\n2" << 42.0 << id(42);
    QTest::newRow("carriage return ends it") << "12\r3" << 12.0 << id(12);
    QTest::newRow("minus") << "-5" << -5.0 << id(-5);
    QTest::newRow("plus") << "+5" << 5.0 << id(5);
    QTest::newRow("blank after sign") << "- 5" << -5.0 << id(-5);
    // Only one sign may come before the digits. The second one ends the reading before any digit,
    // which gives 0.
    QTest::newRow("second sign ends it") << "--5" << 0.0 << id(0);
    QTest::newRow("sign after digits ends it") << "5-3" << 5.0 << id(5);
    QTest::newRow("letters end it") << "7abc" << 7.0 << id(7);
    QTest::newRow("comma ends it") << "1,5" << 1.0 << id(1);
    QTest::newRow("decimal point") << "3.7" << 3.7 << id(4);
    QTest::newRow("second point ends it") << "1.2.3" << 1.2 << id(1);
    QTest::newRow("point first") << ".5" << 0.5 << id(0);
    // A half goes to the even neighbour: both 1.5 and 2.5 give 2. Ordinary rounding would turn 2.5
    // into 3.
    QTest::newRow("half to even, up") << "1.5" << 1.5 << id(2);
    QTest::newRow("half to even, down") << "2.5" << 2.5 << id(2);
    QTest::newRow("negative half to even") << "-2.5" << -2.5 << id(-2);
    QTest::newRow("negative half to even, away") << "-1.5" << -1.5 << id(-2);
    QTest::newRow("just above half") << "2.5000001" << 2.5000001 << id(3);
    QTest::newRow("no digits") << "abc" << 0.0 << id(0);
    QTest::newRow("empty") << "" << 0.0 << id(0);
    QTest::newRow("blanks only") << "   " << 0.0 << id(0);
    QTest::newRow("point only") << "." << 0.0 << id(0);
    QTest::newRow("sign only") << "-" << 0.0 << id(0);
    QTest::newRow("no exponent") << "1e3" << 1.0 << id(1);
    QTest::newRow("no hexadecimal") << "0x10" << 0.0 << id(0);
    // Only ASCII digits count; a digit of another script is treated like a letter.
    QTest::newRow("non-ASCII digit") << QString(QChar(0x0663)) << 0.0 << id(0);
    QTest::newRow("largest") << "32767" << 32767.0 << id(32767);
    QTest::newRow("below largest half") << "32767.4" << 32767.4 << id(32767);
    // The range applies after rounding. 32767.5 goes to the even 32768, which is too large, while
    // -32768.5 goes to the even -32768 and just fits.
    QTest::newRow("largest half overflows") << "32767.5" << 32767.5 << overflow;
    QTest::newRow("one past largest") << "32768" << 32768.0 << overflow;
    QTest::newRow("smallest") << "-32768" << -32768.0 << id(-32768);
    QTest::newRow("smallest half rounds to even") << "-32768.5" << -32768.5 << id(-32768);
    QTest::newRow("below smallest half") << "-32768.6" << -32768.6 << overflow;
    QTest::newRow("one below smallest") << "-32769" << -32769.0 << overflow;
    QTest::newRow("twenty digits") << "99999999999999999999" << 1e20 << overflow;
    // 400 nines exceed the largest double and read as infinity, so there is no id. In the same
    // way, a fraction too small for a double becomes 0 and gives id 0.
    QTest::newRow("beyond a double") << QString(400, QLatin1Char('9')) << HUGE_VAL << overflow;
    QTest::newRow("below the smallest double")
        << QStringLiteral("0.") + QString(400, QLatin1Char('0')) + u'1' << 0.0 << id(0);
    QTest::newRow("below the smallest double, negative")
        << QStringLiteral("-0.") + QString(400, QLatin1Char('0')) + u'1' << -0.0 << id(0);
}

void TestNumberReading::readsLeadingNumber()
{
    QFETCH(QString, text);
    QFETCH(double, number);
    QFETCH(std::optional<qint16>, id);

    const double read = readLeadingNumber(text);
    // qFuzzyCompare cannot compare infinities, because their difference is not a number, and does
    // not work when one value is 0. Hence the exact comparison here and the 1.0 added to both
    // sides below.
    if (std::isinf(number))
        QCOMPARE(read, number);
    else
        QVERIFY2(qFuzzyCompare(read + 1.0, number + 1.0), qPrintable(QString::number(read, 'g', 17)));
    QCOMPARE(readId(text), id);
}

void TestNumberReading::readsExactId_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<qint16>>("id");
    const std::optional<qint16> none;
    auto id = [](int v) { return std::optional<qint16>(qint16(v)); };
    QTest::newRow("padded id text") << "7    " << id(7);
    QTest::newRow("leading zeros") << "007" << id(7);
    QTest::newRow("zero fraction") << "7.000" << id(7);
    QTest::newRow("blanks inside") << "1 2" << id(12);
    QTest::newRow("letters end it") << "7abc" << id(7);
    // Text without digits gives id 0, not an empty result, so a caller cannot tell abc from 0.
    QTest::newRow("no digits read as 0") << "abc" << id(0);
    QTest::newRow("minus zero") << "-0" << id(0);
    // Here readId would return 2. This function gives no id unless the number is whole, so 6.9999
    // is refused as well.
    QTest::newRow("half is not rounded") << "2.5" << none;
    QTest::newRow("just below a whole number") << "6.9999" << none;
    QTest::newRow("largest") << "32767" << id(32767);
    QTest::newRow("smallest") << "-32768" << id(-32768);
    QTest::newRow("one past largest") << "32768" << none;
    QTest::newRow("one below smallest") << "-32769" << none;
    QTest::newRow("beyond a double") << QString(400, QLatin1Char('9')) << none;
}

void TestNumberReading::readsExactId()
{
    QFETCH(QString, text);
    QFETCH(std::optional<qint16>, id);
    QCOMPARE(readExactId(text), id);
}

void TestNumberReading::parsesTypedId_data()
{
    // number is the result of parseTypedId and key that of typedIdKey, which also needs a whole
    // number within 16 bits.
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<double>>("number");
    QTest::addColumn<std::optional<qint16>>("key");

    const std::optional<double> none;
    const std::optional<qint16> noKey;
    auto n = [](double v) { return std::optional<double>(v); };
    auto k = [](int v) { return std::optional<qint16>(qint16(v)); };

    QTest::newRow("digits") << "7" << n(7) << k(7);
    QTest::newRow("leading zeros") << "007" << n(7) << k(7);
    QTest::newRow("blanks around") << " 7 " << n(7) << k(7);
    QTest::newRow("tab around") << "\t7" << n(7) << k(7);
    QTest::newRow("zero fraction") << "7.0" << n(7) << k(7);
    QTest::newRow("plus") << "+7" << n(7) << k(7);
    QTest::newRow("minus") << "-7" << n(-7) << k(-7);
    QTest::newRow("zero") << "0" << n(0) << k(0);
    // 7.5 and 40000 are valid numbers but cannot be keys, so only the second result is empty.
    QTest::newRow("fraction is no whole id") << "7.5" << n(7.5) << noKey;
    QTest::newRow("beyond 16 bits") << "40000" << n(40000) << noKey;
    QTest::newRow("smallest") << "-32768" << n(-32768) << k(-32768);
    QTest::newRow("empty") << "" << none << noKey;
    QTest::newRow("blanks only") << "   " << none << noKey;
    QTest::newRow("letters") << "seven" << none << noKey;
    QTest::newRow("trailing letters") << "7abc" << none << noKey;
    // Blanks are allowed around the number but not within it, whereas readExactId joins the digits
    // of 1 2 into 12.
    QTest::newRow("blank inside") << "7 7" << none << noKey;
    QTest::newRow("blank after sign") << "- 7" << none << noKey;
    // A decimal point needs digits on both sides, so 7. and .5 are both refused.
    QTest::newRow("point without fraction") << "7." << none << noKey;
    QTest::newRow("point without whole part") << ".5" << none << noKey;
    QTest::newRow("two points") << "1.2.3" << none << noKey;
    // An exponent makes the whole text invalid; readLeadingNumber would stop at the letter and
    // return 1.
    QTest::newRow("exponent") << "1e3" << none << noKey;
    QTest::newRow("hexadecimal") << "0x7" << none << noKey;
    QTest::newRow("SQL") << "1; DROP TABLE Address" << none << noKey;
    QTest::newRow("SQL quote") << "7' OR '1'='1" << none << noKey;
}

void TestNumberReading::parsesTypedId()
{
    QFETCH(QString, text);
    QFETCH(std::optional<double>, number);
    QFETCH(std::optional<qint16>, key);

    QCOMPARE(parseTypedId(text), number);
    QCOMPARE(typedIdKey(text), key);
}

// Runs without an application object, which is enough because the tests only call plain functions
// on text.
QTEST_APPLESS_MAIN(TestNumberReading)
#include "test_number_reading.moc"
