// Search by any field, regardless of case and accents.

#include "exchange/search_fold.h"

#include <QtTest>

using namespace kinroll;

// Runs one table of searches through RecordSearch in two ways, over a record of texts and over a
// row of raw bytes, and asks both for the same answer.
class TestSearch : public QObject
{
    Q_OBJECT

private slots:
    void matches_data();
    void matches();
};

void TestSearch::matches_data()
{
    QTest::addColumn<QString>("search");
    QTest::addColumn<int>("field");
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<bool>("found");

    // Takes the search as UTF-8 text but the stored value as bytes, because some rows store bytes
    // that are not UTF-8. The field goes into the table as an int and is cast back in the test.
    const auto row = [](const char *name, const char *search, Field field, const QByteArray &stored,
                        bool found) {
        QTest::newRow(name) << QString::fromUtf8(search) << int(field) << stored << found;
    };
    row("case", "SMITH", Field::LastName, "Smith", true);
    row("accent in the record", "sean", Field::FirstName, "Seán", true);
    row("accent in the search", "Seán", Field::FirstName, "SEAN", true);
    // The stored name ends in a plain e followed by the combining accent U+0301, two characters
    // where é is one. Both forms have to fold to e.
    row("decomposed accent", "jose", Field::FirstName, "Jose\xCC\x81", true);
    // ß folds to two letters, so the folded text is longer than the stored one: Hauptstraße
    // becomes hauptstrasse. The two rows after this one try the ß in the search and its capital
    // form.
    row("sharp s in the record", "strasse", Field::Address1, "Hauptstraße 5", true);
    row("sharp s in the search", "STRAßE", Field::Address1, "Strasse 5", true);
    row("capital sharp s", "strasse", Field::City, "STRAẞE", true);
    // The stored word has a single character for ffi, which has to come apart into three letters
    // before office can be found.
    row("ligature", "office", Field::Comments, "the ﬁrm's oﬃce", true);
    row("part of a field", "exam", Field::EMail, "a@example.org", true);
    row("any field: relation", "cousin", Field::Relation, "Second Cousin", true);
    row("any field: id", "17", Field::AddressId, "17   ", true);
    row("no match", "jones", Field::LastName, "Smith", false);
    // Folding takes the accent off the a but leaves the letter: Seán becomes sean, which does not
    // contain sen.
    row("marks are not wildcards", "sen", Field::FirstName, "Seán", false);
    row("other scripts stay themselves", "Мария", Field::FirstName, "мария", true);
    // Where a look at the bytes could answer otherwise than the folded text.
    row("ascii search, accented capital", "eclair", Field::Comments, "\303\211CLAIR", true);
    row("ascii search beside letters", "ann", Field::FirstName, "J\xC3\xB3hann", true);
    // The É stands after 13 plain bytes, so a look at the first eight would take the field for
    // ASCII. The escapes are octal because a hex escape would swallow the C of CLAIR as another
    // digit.
    row("accented capital past the eighth byte", "eclair", Field::Comments, "twelve chars \303\211CLAIR",
        true);
    row("ascii found at the end of a long field", "smith", Field::Comments, "ask for Mr Jones or Mr SMITH",
        true);
    // The field ends one letter short of the search. A comparison near the end must not count
    // anything beyond the last byte.
    row("ascii almost found at the end", "smithy", Field::Comments, "ask for Mr Jones or Mr SMITH", false);
    // The bytes between a and b are the combining accent U+0301, which folding drops, so the two
    // letters become neighbours.
    row("mark between ascii letters", "ab", Field::LastName, "a\314\201b", true);
    row("sharp s across bytes", "ss", Field::City, "Stra\303\237e", true);
    // A search that is not ASCII may still fold to ASCII: é becomes e and must be looked for in
    // plain fields too.
    row("accent folded away finds ascii", "\xC3\xA9", Field::LastName, "Eclair", true);
    // Unlike é, the letter ø has no plain letter under its mark and does not fold to o. The next
    // row shows that its case is still folded.
    row("a letter of its own: not in ascii", "\xC3\xB8", Field::LastName, "Bjorn", false);
    row("a letter of its own, capital", "\xC3\xB8", Field::LastName, "BJ\xC3\x98RN", true);
    row("fullwidth letters", "abc", Field::LastName, "\xEF\xBC\xA1\xEF\xBC\xA2\xEF\xBC\xA3", true);
    row("not UTF-8, ascii found", "smith", Field::LastName, "\377Smith", true);
    // A broken byte is not dropped like an accent: it stays as something between the letters, so
    // ab is not found.
    row("not UTF-8 between letters", "ab", Field::LastName, "a\303b", false);
    row("not UTF-8, no match", "jones", Field::LastName, "\351Smith", false);
    // The search is U+FFFD, the replacement character. It must find a field whose bytes \xE9
    // cannot be decoded, so the raw bytes have to be judged by their decoded text.
    row("not UTF-8 read as replaced", "\xEF\xBF\xBD", Field::LastName, "\xE9t\xE9", true);
    // The first two bytes begin a character of three and the letter a does not complete it. The
    // broken start must not take the a with it.
    row("truncated sequence before letters", "ab", Field::LastName, "\342\202ab", true);
    row("empty search", "", Field::LastName, "", true);
    // The length is given because the literal would otherwise end at the NUL. The B behind it must
    // be found, so no step may treat the value as a C string.
    row("nul inside", "b", Field::Comments, QByteArray("A\0B", 3), true);
}

namespace {

// A row as an engine hands out its bytes.
class BytesRow final : public StoredBytesRow
{
public:
    // Needs a record in which each field has either undecoded bytes or a value, because value() is
    // read without a check. The test sees to that by filling all fields first. Bytes kept
    // undecoded are passed on as they are; the others are encoded as UTF-8.
    explicit BytesRow(const AddressRecord &record)
    {
        m_row.record = record;
        for (const FieldSpec &spec : kFieldMap) {
            const QByteArray *undecoded = record.undecodedBytes(spec.field);
            m_bytes[size_t(fieldIndex(spec.field))] =
                undecoded ? *undecoded : record.value(spec.field)->toUtf8();
        }
    }
    bool isNull(Field f) const override { return !m_row.record.value(f); }
    // The view points into m_bytes, so it holds as long as this row does.
    QByteArrayView bytes(Field f) const override { return m_bytes[size_t(fieldIndex(f))]; }
    StoredRow decoded() const override { return m_row; }

private:
    StoredRow m_row;
    std::array<QByteArray, kFieldCount> m_bytes;
};

} // namespace

void TestSearch::matches()
{
    QFETCH(QString, search);
    QFETCH(int, field);
    QFETCH(QByteArray, stored);
    AddressRecord record;
    // Fills the fields that are not under test. No search in the table has a z in it, so a hit on
    // one that is not empty can come from the stored value alone.
    for (const FieldSpec &spec : kFieldMap)
        record.setValue(spec.field, QStringLiteral("zzz"));
    // Bytes that are UTF-8 are stored as text, others as undecoded bytes. Decoding them here would
    // put U+FFFD in their place, and the search would not meet the raw bytes.
    if (isUtf8(stored.constData(), stored.size()))
        record.setValue(Field(field), QString::fromUtf8(stored));
    else
        record.setUndecoded(Field(field), stored);
    const RecordSearch finder(search);
    QTEST(finder.matches(record), "found");
    // The answer from bytes is compared with the answer from text, not with the table, so a
    // failure here alone points to the path through the bytes.
    QCOMPARE(finder.matches(BytesRow(record)), finder.matches(record));
}

QTEST_GUILESS_MAIN(TestSearch)
#include "test_search.moc"
