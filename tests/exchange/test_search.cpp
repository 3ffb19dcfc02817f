// Search by any field, regardless of case and accents.

#include "exchange/search_fold.h"

#include <QtTest>

using namespace kinroll;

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
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("found");

    const auto row = [](const char *name, const char *search, Field field, const char *stored, bool found) {
        QTest::newRow(name) << QString::fromUtf8(search) << int(field) << QString::fromUtf8(stored) << found;
    };
    row("case", "SMITH", Field::LastName, "Smith", true);
    row("accent in the record", "sean", Field::FirstName, "Seán", true);
    row("accent in the search", "Seán", Field::FirstName, "SEAN", true);
    row("decomposed accent", "jose", Field::FirstName, "Jose\xCC\x81", true);
    row("sharp s in the record", "strasse", Field::Address1, "Hauptstraße 5", true);
    row("sharp s in the search", "STRAßE", Field::Address1, "Strasse 5", true);
    row("capital sharp s", "strasse", Field::City, "STRAẞE", true);
    row("ligature", "office", Field::Comments, "the ﬁrm's oﬃce", true);
    row("part of a field", "exam", Field::EMail, "a@example.org", true);
    row("any field: relation", "cousin", Field::Relation, "Second Cousin", true);
    row("any field: id", "17", Field::AddressId, "17   ", true);
    row("no match", "jones", Field::LastName, "Smith", false);
    row("marks are not wildcards", "sen", Field::FirstName, "Seán", false);
    row("other scripts stay themselves", "Мария", Field::FirstName, "мария", true);
}

void TestSearch::matches()
{
    QFETCH(QString, search);
    QFETCH(int, field);
    QFETCH(QString, stored);
    AddressRecord record;
    for (const FieldSpec &spec : kFieldMap)
        record.setValue(spec.field, QStringLiteral("zzz"));
    record.setValue(Field(field), stored);
    QTEST(RecordSearch(search).matches(record), "found");
}

QTEST_GUILESS_MAIN(TestSearch)
#include "test_search.moc"
