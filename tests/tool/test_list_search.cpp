// kinroll-tool list --search: the records a search finds, for texts that fold in every
// way a search folds them, and for any text over rows of many different bytes.

#include "data/sqlite/sqlite_address_store.h"
#include "tests/tool/tool_run.h"
#include "tool/kinroll_tool.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <algorithm>

using namespace kinroll;
using namespace kinroll::test;

namespace {

AddressRecord person(int id, const QString &last, const QString &first = QStringLiteral("First"))
{
    AddressRecord r;
    for (const FieldSpec &spec : kFieldMap)
        r.setValue(spec.field, QStringLiteral("x"));
    r.setValue(Field::AddressId, QString::number(id).leftJustified(5));
    r.setValue(Field::LastName, last);
    r.setValue(Field::FirstName, first);
    return r;
}

void storeRecords(const QString &path, const std::vector<AddressRecord> &records)
{
    OpenedStore opened = openSqliteStore(path);
    QVERIFY2(opened.found(), qPrintable(opened.error()));
    const WriteResult stored = opened.value()->insertAll(records);
    QVERIFY2(stored.ok(), qPrintable(stored.error));
}

// The ids a listing names, "-" for a record without one.
QString listedIds(const QByteArray &out)
{
    QStringList ids;
    for (const QString &line : QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString id = line.section(QLatin1Char('\t'), 0, 0);
        ids << (id.isEmpty() ? QStringLiteral("-") : id);
    }
    return ids.join(QLatin1Char(' '));
}

} // namespace

class TestListSearch : public QObject, public ToolFolder
{
    Q_OBJECT

private slots:
    void init() { QVERIFY(newFolder()); }

    void findsAsFolded_data();
    void findsAsFolded();
    void findsWhatAHandSearchFinds();

private:
    QString reg() const { return path("reg.db"); }
    // The ids a search lists; fails the test when the tool does.
    QString found(const QString &text) const
    {
        const ToolRun run = runTool(on("reg.db", {QStringLiteral("list"), QStringLiteral("--search"), text}));
        if (run.status != kToolOk)
            QTest::qFail(qPrintable(run.err), __FILE__, __LINE__);
        return listedIds(run.out);
    }
};

// Records whose texts fold in every way a search folds, bytes that are no UTF-8, NUL and
// control bytes, absent and empty values (a record whose one value is empty text), and
// texts that meet where two fields do.
void TestListSearch::findsAsFolded_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("listed");
    const auto row = [](const char *name, const QString &text, const char *listed) {
        QTest::newRow(name) << text << QString::fromLatin1(listed);
    };
    const auto u8 = [](const char *s) { return QString::fromUtf8(s); };
    row("ascii, either case", u8("bJoRn"), "3");
    row("accent folded away", u8("sean"), "1");
    row("accent in the search", u8("s\303\251an"), "1");
    row("sharp s", u8("GROSSE"), "2");
    row("capital sharp s", u8("gro\341\272\236e"), "2");
    row("combining mark between letters", u8("jose"), "4");
    row("a letter of its own", u8("\303\270"), "5");
    row("ascii inside bytes not UTF-8", u8("osl"), "6");
    row("replacement for bytes not UTF-8", u8("\357\277\275"), "6");
    row("across two fields", u8("bc"), "");
    row("a whole field", u8("xab"), "7");
    row("NUL inside a value", QString::fromUtf8("k\0l", 3), "8");
    row("control bytes", u8("l\tm\001"), "8");
    row("ligature in the record", u8("fine"), "10");
    row("ligature in the search", u8("\357\254\201ne"), "10");
    row("at the very end", u8("zq"), "11");
    row("one letter", u8("q"), "11");
    row("longer than sixteen bytes", u8("a rather long comment that"), "11");
    row("in many fields of every record", u8("x"), "1 2 3 4 5 6 7 8 9 10 11");
    row("empty: any value, empty or not", QString(), "1 2 3 4 5 6 7 8 9 10 - 11");
    row("a lone surrogate", QString(QChar(0xD800)), "");
    row("none", u8("nobody"), "");
}

void TestListSearch::findsAsFolded()
{
    QFETCH(QString, text);
    QFETCH(QString, listed);
    const auto u8 = [](const char *s) { return QString::fromUtf8(s); };
    AddressRecord bytes = person(6, u8("Bytes"));
    bytes.setUndecoded(Field::City, QByteArray("Osl\xe9"));
    AddressRecord control = person(8, u8("Ctl"));
    control.setValue(Field::Comments, QString::fromUtf8("k\0l\tm\001n", 7));
    AddressRecord absent = person(9, u8("Absent"));
    absent.setValue(Field::HomePage, std::nullopt);
    absent.setValue(Field::Relation, QString());
    AddressRecord last = person(11, u8("Last"));
    last.setValue(Field::Comments, u8("a rather long comment that ends zq"));
    AddressRecord emptyOnly;
    emptyOnly.setValue(Field::Comments, QString());
    storeRecords(reg(), {person(1, u8("Murphy"), u8("Se\303\241n")), person(2, u8("Gro\303\237e")),
                         person(3, u8("BJORN")), person(4, u8("Garcia"), u8("Jo\314\201se")),
                         person(5, u8("Bj\303\270rn")), bytes, person(7, u8("Xab"), u8("cdY")), control,
                         absent, person(10, u8("\357\254\201ne")), emptyOnly, last});
    const QStringList before = QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    QCOMPARE(found(text), listed);
    // The same again: a search leaves nothing behind that could answer otherwise.
    QCOMPARE(found(text), listed);
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
}

// Every search of pieces of the stored text, within a field or across two, against the
// rows searched by hand.
void TestListSearch::findsWhatAHandSearchFinds()
{
    quint32 seed = 12345;
    const auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    // Printable ASCII without capitals, which folds to itself; the id keeps its own field.
    std::vector<AddressRecord> records;
    QByteArray joined; // every row's fields one after another, for pieces across fields
    for (int r = 1; r <= 600; ++r) {
        AddressRecord record;
        for (const FieldSpec &spec : kFieldMap) {
            QByteArray text;
            if (spec.field == Field::AddressId) {
                text = QByteArray::number(r);
            } else {
                const int length = int(next() % 12);
                for (int i = 0; i < length; ++i) {
                    const char c = char(' ' + next() % 95);
                    text += (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
                }
            }
            record.setValue(spec.field, QString::fromLatin1(text));
            joined += text;
        }
        records.push_back(record);
    }
    storeRecords(reg(), records);

    int withFinds = 0;
    for (int i = 0; i < 150; ++i) {
        // Drawn one after the other: the order of a call's arguments differs between compilers.
        const qsizetype length = qsizetype(1 + next() % 6);
        const qsizetype from = qsizetype(next() % quint32(joined.size() - 6));
        const QByteArray needle = joined.mid(from, length);
        if (needle.trimmed().isEmpty())
            continue;
        QStringList expected;
        for (const AddressRecord &record : records) {
            if (std::any_of(kFieldMap.begin(), kFieldMap.end(), [&](const FieldSpec &spec) {
                    return record.text(spec.field).toLatin1().contains(needle);
                }))
                expected << record.text(Field::AddressId);
        }
        QCOMPARE(found(QString::fromLatin1(needle)), expected.join(QLatin1Char(' ')));
        withFinds += !expected.isEmpty();
    }
    QVERIFY(withFinds > 100);
}

QTEST_GUILESS_MAIN(TestListSearch)
#include "test_list_search.moc"
