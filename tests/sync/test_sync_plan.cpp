// The sync's decisions, contact by contact, from the status and both sides now: no
// register, no network.

#include "sync/sync_plan.h"

#include <QTest>

#include <algorithm>

using namespace kinroll;
using namespace kinroll::sync;

namespace {

// The contact a letter names. A lower-case letter: the upper-case one's names and
// e-mail with another phone, a look-alike that differs.
AddressRecord kinrollRecord(QChar letter)
{
    // Upper-cased for the texts, so 'a' shares id, last name and e-mail with 'A'; the case of the
    // letter shows again only in the phone.
    const QChar upper = letter.toUpper();
    AddressRecord r;
    // Each mapped field first gets its column name and the letter. The lines after the loop
    // overwrite a few of them, so they have to stay behind it.
    for (const FieldSpec &spec : kFieldMap)
        r.setValue(spec.field, QStringLiteral("%1 %2").arg(QLatin1String(spec.column)).arg(upper));
    // The letter's place in the alphabet with four blanks behind it: 'A' gives "1    ", 'c' gives
    // "3    ".
    r.setValue(Field::AddressId, QStringLiteral("%1    ").arg(upper.unicode() - 'A' + 1));
    r.setValue(Field::LastName, QString(upper) + QStringLiteral("son"));
    r.setValue(Field::FirstName, QStringLiteral("Kim"));
    r.setValue(Field::EMail, QString(upper.toLower()) + QStringLiteral("@example.org"));
    if (letter.isLower())
        r.setValue(Field::Phone, QStringLiteral("555 0000"));
    return r;
}

// As the reader reads the contact's card: no id, no date. "!": a card without a name.
AddressRecord cardRecord(QChar letter)
{
    // Returned before kinrollRecord() is asked, since '!' stands for no letter; the e-mail is the
    // one field set.
    if (letter == QLatin1Char('!')) {
        AddressRecord r;
        r.setValue(Field::EMail, QStringLiteral("nobody@example.org"));
        return r;
    }
    AddressRecord r = kinrollRecord(letter);
    // Without its id the card of A hashes differently from the record of A, so a status entry
    // needs a hash for each side.
    r.setValue(Field::AddressId, std::nullopt);
    r.setValue(Field::Date, std::nullopt);
    return r;
}

// "c1" becomes "/book/c1.vcf"; described() cuts the same path back to "c1", so the two must change
// together.
QString hrefOf(const QString &stem)
{
    return QStringLiteral("/book/%1.vcf").arg(stem);
}

// "u1 A B": the status of u1, its record as A and its card as B when last synced.
SyncStatus statusFrom(const QStringList &rows)
{
    SyncStatus status;
    for (const QString &row : rows) {
        const QStringList p = row.split(QLatin1Char(' '));
        // Hashed here without a UID, though recordsFrom() and cardsFrom() hash after setting one.
        // They still match, because the UID does not count in the hash, as the row "another UID"
        // in hashes_data() holds.
        status.entries.push_back(
            {p[0], hrefOf(p[0]), "e0", recordHash(kinrollRecord(p[1][0])), recordHash(cardRecord(p[2][0]))});
    }
    return status;
}

// "u1 A": the record of UID u1 holds A.
std::vector<RecordNow> recordsFrom(const QStringList &rows)
{
    std::vector<RecordNow> records;
    for (const QString &row : rows) {
        const QStringList p = row.split(QLatin1Char(' '));
        AddressRecord r = kinrollRecord(p[1][0]);
        r.setUid(p[0]);
        // Keys count from 1 while a plan's indexes count from 0: the size is read before the push,
        // so the first record gets key 1.
        records.push_back({RowKey(records.size() + 1), r, recordHash(r)});
    }
    return records;
}

// "c1 =": the card at c1.vcf, its ETag as the status has it, not fetched; "c1 A": fetched
// with a new ETag, holding A, of UID c1; "c1 A x": of UID x.
std::vector<CardNow> cardsFrom(const QStringList &rows)
{
    std::vector<CardNow> cards;
    for (const QString &row : rows) {
        const QStringList p = row.split(QLatin1Char(' '));
        CardNow card;
        card.href = hrefOf(p[0]);
        // Only href and ETag are filled for a card that was not fetched; its uid, record and hash
        // stay at their defaults.
        if (p[1] == QLatin1String("=")) {
            card.etag = "e0";
        } else {
            card.etag = "e1";
            card.fetched = true;
            // The file's name serves as UID unless a third word is given: "c1 A" has UID c1, "c2 B
            // u1" has UID u1 at c2.vcf.
            card.uid = p.size() > 2 ? p[2] : p[0];
            card.record = cardRecord(p[1][0]);
            card.record.setUid(card.uid);
            card.hash = recordHash(card.record);
        }
        cards.push_back(card);
    }
    return cards;
}

// The words the expected column is written in: + creates, ~ changes, - removes. A step without a
// case gives "?", which no row expects, so its row fails.
const char *stepName(Step step)
{
    switch (step) {
    case Step::CreateCard:
        return "card+";
    case Step::ReplaceCard:
        return "card~";
    case Step::RemoveCard:
        return "card-";
    case Step::CreateRecord:
        return "rec+";
    case Step::ChangeRecord:
        return "rec~";
    case Step::RemoveRecord:
        return "rec-";
    case Step::StatusOnly:
        return "status";
    case Step::DropStatus:
        return "drop";
    }
    return "?";
}

const char *whyName(LeftAlone::Why why)
{
    switch (why) {
    case LeftAlone::Why::Conflict:
        return "conflict";
    case LeftAlone::Why::NoName:
        return "noname";
    case LeftAlone::Why::IdsRanOut:
        return "idsout";
    case LeftAlone::Why::SharedUid:
        return "shared";
    }
    return "?";
}

// "u1 card~ k2 @c1": the step, the record's key and the card's file.
QStringList described(const Plan &plan, const PlanInput &in)
{
    QStringList out;
    // Only the fact that the plan stopped is compared, not its wording.
    if (!plan.stop.isEmpty())
        out << QStringLiteral("stop");
    for (const Action &a : plan.actions) {
        QString text = a.uid + QLatin1Char(' ') + QLatin1String(stepName(a.step));
        // An action holds indexes into the input, negative where that side has no part. The text
        // shows the key instead: index 2 among the records prints as k3.
        if (a.record >= 0)
            text += QStringLiteral(" k%1").arg(in.records[size_t(a.record)].key);
        // From "/book/c1.vcf" the last section is "c1.vcf", and dropping four characters leaves
        // "c1".
        if (a.card >= 0)
            text +=
                QStringLiteral(" @") + in.cards[size_t(a.card)].href.section(QLatin1Char('/'), -1).chopped(4);
        out << text;
    }
    for (const LeftAlone &left : plan.leftAlone)
        out << left.uid + QLatin1Char(' ') + QLatin1String(whyName(left.why));
    // Sorted as decisions() sorts the expected lines, so the order of the plan's actions is not
    // part of the comparison.
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

// QTest calls each private slot as a test, once for each row that the slot of the same name with
// _data adds.
class SyncPlan : public QObject
{
    Q_OBJECT

private slots:
    void decisions_data();
    void decisions();
    void hashes_data();
    void hashes();
};

void SyncPlan::decisions_data()
{
    QTest::addColumn<QStringList>("status");
    QTest::addColumn<QStringList>("records");
    QTest::addColumn<QStringList>("cards");
    // Carried as an int and cast back to Prefer in decisions().
    QTest::addColumn<int>("prefer");
    QTest::addColumn<bool>("allowEmpty");
    // How many new ids the plan may hand out; 9 is more than any row but "ids run out" needs.
    QTest::addColumn<int>("freeIds");
    QTest::addColumn<QStringList>("expected");

    const int neither = int(Prefer::Neither), kinroll = int(Prefer::Kinroll), server = int(Prefer::Server);
    using L = QStringList;
    // clang-format off
    QTest::newRow("new in Kinroll") << L{} << L{"u1 A"} << L{} << neither << false << 9 << L{"u1 card+ k1"};
    QTest::newRow("new on the server") << L{} << L{} << L{"u1 A"} << neither << false << 9 << L{"u1 rec+ @u1"};
    QTest::newRow("new card without a name") << L{} << L{} << L{"u1 !"} << neither << false << 9 << L{"u1 noname"};
    QTest::newRow("nothing changed") << L{"u1 A A"} << L{"u1 A"} << L{"u1 ="} << neither << false << 9 << L{};
    QTest::newRow("new ETag, same contact (a PHOTO)")
        << L{"u1 A A"} << L{"u1 A"} << L{"u1 A"} << neither << false << 9 << L{"u1 status k1 @u1"};
    QTest::newRow("changed in Kinroll")
        << L{"u1 A A"} << L{"u1 B"} << L{"u1 ="} << neither << false << 9 << L{"u1 card~ k1 @u1"};
    QTest::newRow("changed on the server")
        << L{"u1 A A"} << L{"u1 A"} << L{"u1 B"} << neither << false << 9 << L{"u1 rec~ k1 @u1"};
    // The card lies at /book/u1.vcf, the place the status has for u1, so UID zz neither makes a
    // new contact nor a deletion.
    QTest::newRow("changed on the server, its UID too: the card is known by its place")
        << L{"u1 A A"} << L{"u1 A"} << L{"u1 B zz"} << neither << false << 9 << L{"u1 rec~ k1 @u1"};
    QTest::newRow("changed on the server to no name")
        << L{"u1 A A"} << L{"u1 A"} << L{"u1 !"} << neither << false << 9 << L{"u1 noname"};
    QTest::newRow("changed on both")
        << L{"u1 A A"} << L{"u1 B"} << L{"u1 C"} << neither << false << 9 << L{"u1 conflict"};
    QTest::newRow("changed on both, --prefer kinroll")
        << L{"u1 A A"} << L{"u1 B"} << L{"u1 C"} << kinroll << false << 9 << L{"u1 card~ k1 @u1"};
    QTest::newRow("changed on both, --prefer server")
        << L{"u1 A A"} << L{"u1 B"} << L{"u1 C"} << server << false << 9 << L{"u1 rec~ k1 @u1"};
    // Both hashes differ from the status, yet the two sides agree with each other, so there is
    // nothing to copy and no conflict.
    QTest::newRow("changed on both alike")
        << L{"u1 A A"} << L{"u1 B"} << L{"u1 B"} << neither << false << 9 << L{"u1 status k1 @u1"};
    QTest::newRow("deleted in Kinroll")
        << L{"u1 A A"} << L{} << L{"u1 ="} << neither << false << 9 << L{"u1 card- @u1"};
    // A change outweighs a deletion: the record is made anew from the card, and "deleted on the
    // server, changed in Kinroll" is the mirror of it.
    QTest::newRow("deleted in Kinroll, changed on the server")
        << L{"u1 A A"} << L{} << L{"u1 B"} << neither << false << 9 << L{"u1 rec+ @u1"};
    // u2 is there to keep the book from being empty; with u1 alone this would be the row "the book
    // found empty" and the plan would stop.
    QTest::newRow("deleted on the server")
        << L{"u1 A A", "u2 B B"} << L{"u1 A", "u2 B"} << L{"u2 ="} << neither << false << 9 << L{"u1 rec- k1"};
    QTest::newRow("deleted on the server, changed in Kinroll")
        << L{"u1 A A", "u2 B B"} << L{"u1 C", "u2 B"} << L{"u2 ="} << neither << false << 9 << L{"u1 card+ k1"};
    QTest::newRow("deleted on both")
        << L{"u1 A A", "u2 B B"} << L{"u2 B"} << L{"u2 ="} << neither << false << 9 << L{"u1 drop"};
    QTest::newRow("first sync: the same UID, the same contact")
        << L{} << L{"u1 A"} << L{"u1 A"} << neither << false << 9 << L{"u1 status k1 @u1"};
    QTest::newRow("first sync: the same UID, differing")
        << L{} << L{"u1 A"} << L{"u1 B"} << neither << false << 9 << L{"u1 conflict"};
    // The UIDs differ and the order is crossed, so only the contents can pair k1 with c2 and k2
    // with c1.
    QTest::newRow("first sync: names and e-mail alike")
        << L{} << L{"k1 A", "k2 B"} << L{"c1 B", "c2 A"} << neither << false << 9
        << L{"k1 status k1 @c2", "k2 status k2 @c1"};
    QTest::newRow("first sync: alike, differing, --prefer server")
        << L{} << L{"k1 A"} << L{"c1 a"} << server << false << 9 << L{"k1 rec~ k1 @c1"};
    QTest::newRow("first sync: alike, differing")
        << L{} << L{"k1 A"} << L{"c1 a"} << neither << false << 9 << L{"k1 conflict"};
    // k1 takes c1, and a card once paired is not offered again, so k2 gets a card of its own.
    QTest::newRow("first sync: one look-alike each, never two copies")
        << L{} << L{"k1 A", "k2 A"} << L{"c1 A"} << neither << false << 9
        << L{"k1 status k1 @c1", "k2 card+ k2"};
    QTest::newRow("first sync: nothing alike")
        << L{} << L{"k1 A"} << L{"c1 B"} << neither << false << 9 << L{"c1 rec+ @c1", "k1 card+ k1"};
    // Both records of u1 are held back under a single line, while u2, third in the list and so k3,
    // goes on as usual.
    QTest::newRow("two records with one UID")
        << L{} << L{"u1 A", "u1 B", "u2 C"} << L{} << neither << false << 9 << L{"u1 shared", "u2 card+ k3"};
    QTest::newRow("two cards with one UID")
        << L{} << L{} << L{"c1 A u1", "c2 B u1"} << neither << false << 9 << L{"u1 shared"};
    // "stop" stands alone: a stopped plan carries no actions, so u1 is not removed from the
    // register.
    QTest::newRow("the book found empty")
        << L{"u1 A A"} << L{"u1 A"} << L{} << neither << false << 9 << L{"stop"};
    QTest::newRow("the book found empty, --allow-empty")
        << L{"u1 A A"} << L{"u1 A"} << L{} << neither << true << 9 << L{"u1 rec- k1"};
    // With no entries in the status an empty book is no sign of loss, so the plan does not stop.
    QTest::newRow("an empty book, never synced")
        << L{} << L{"u1 A"} << L{} << neither << false << 9 << L{"u1 card+ k1"};
    // One free id for three new cards: c1 takes it, and the other two are left alone rather than
    // created without one.
    QTest::newRow("ids run out")
        << L{} << L{} << L{"c1 A", "c2 B", "c3 C"} << neither << false << 1
        << L{"c1 rec+ @c1", "c2 idsout", "c3 idsout"};
    // clang-format on
}

void SyncPlan::decisions()
{
    QFETCH(QStringList, status);
    QFETCH(QStringList, records);
    QFETCH(QStringList, cards);
    QFETCH(int, prefer);
    QFETCH(bool, allowEmpty);
    QFETCH(int, freeIds);
    QFETCH(QStringList, expected);

    PlanInput in;
    in.status = statusFrom(status);
    in.records = recordsFrom(records);
    in.cards = cardsFrom(cards);
    in.prefer = Prefer(prefer);
    in.allowEmpty = allowEmpty;
    in.freeIds = freeIds;
    const Plan plan = planSync(in);
    // Rows may list their expected lines in whatever order reads best.
    std::sort(expected.begin(), expected.end());
    QCOMPARE(described(plan, in), expected);
    // The report needs a name to show for a contact left alone. One without a name has none to
    // give, and a shared UID is not held to this.
    for (const LeftAlone &left : plan.leftAlone) {
        if (left.why != LeftAlone::Why::SharedUid)
            QVERIFY2(!left.name.isEmpty() || left.why == LeftAlone::Why::NoName, qPrintable(left.uid));
    }
}

// A hash tells stored values apart exactly: an absent value from empty text, undecoded
// bytes from their text; what a card carries compares as text.
void SyncPlan::hashes_data()
{
    QTest::addColumn<AddressRecord>("a");
    QTest::addColumn<AddressRecord>("b");
    QTest::addColumn<bool>("sameHash");
    QTest::addColumn<bool>("sameContact");

    const AddressRecord base = kinrollRecord(QLatin1Char('A'));
    AddressRecord absent = base;
    absent.setValue(Field::Relation, std::nullopt);
    AddressRecord empty = base;
    // An empty text is still a value, unlike std::nullopt above; the hash must tell the two apart.
    empty.setValue(Field::Relation, QString());
    AddressRecord otherId = base;
    otherId.setValue(Field::AddressId, QStringLiteral("99   "));
    AddressRecord otherUid = base;
    otherUid.setUid(QStringLiteral("another"));
    AddressRecord undecoded = base;
    // The hex escape ends at the r, which is no hex digit, so the second byte is 0xFC.
    undecoded.setUndecoded(Field::City, QByteArray("Z\xfcrich"));
    AddressRecord decoded = base;
    // Takes the text that the undecoded value shows, so the two records differ only in how the
    // city is stored.
    decoded.setValue(Field::City, undecoded.text(Field::City));
    AddressRecord moved = base;
    moved.setValue(Field::LastName, QStringLiteral("Ason"));
    // The blank after Kim is the one difference from base, whose last name is Ason too.
    moved.setValue(Field::FirstName, QStringLiteral("Kim "));

    QTest::newRow("absent and empty") << absent << empty << false << true;
    // The id belongs to Kinroll's record and not to the card, so it changes the hash but not the
    // contact.
    QTest::newRow("another id") << base << otherId << false << true;
    QTest::newRow("another UID") << base << otherUid << true << true;
    QTest::newRow("undecoded bytes and their text") << undecoded << decoded << false << true;
    QTest::newRow("a blank more") << base << moved << false << false;
}

void SyncPlan::hashes()
{
    QFETCH(AddressRecord, a);
    QFETCH(AddressRecord, b);
    QFETCH(bool, sameHash);
    QCOMPARE(recordHash(a) == recordHash(b), sameHash);
    // QTEST reads the column itself. Fetching it with QFETCH would declare a local variable
    // sameContact that hides the function called here.
    QTEST(sameContact(a, b), "sameContact");
}

QTEST_GUILESS_MAIN(SyncPlan)
#include "test_sync_plan.moc"
