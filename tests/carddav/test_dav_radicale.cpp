// The book against a real CardDAV server (the test command's Radicale), each case on
// a fresh address book: writing, listing and fetching cards, the conditional writes
// that keep a card changed meanwhile, the change list since a token, a wrong
// password, and a server that goes away and comes back.

#include "carddav/card_book.h"
#include "tests/support/dav_test_server.h"

#include <QTest>

#include <algorithm>
#include <set>

using namespace kinroll::carddav;
using kinroll::test::davRequest;
using kinroll::test::TestBook;

// Runs each operation of CardBook against a live server and reads the result back through the book
// itself. A test opens its own TestBook with OPEN_BOOK, fills it with CREATE and keeps the hrefs
// and ETags that come back, which later calls need for their conditions. Where a card has to
// change without the book knowing, davRequest writes to the server directly. The server process is
// shared by the tests, so the one that stops it has to start it again. This macro lets the data
// table carry DavFailure.
Q_DECLARE_METATYPE(kinroll::carddav::DavFailure)

namespace {

// Both values are filled in by a single arg call, so a percent sign in the UID cannot be taken for
// the second placeholder. Nothing is escaped: a comma, semicolon or line break in a name would
// change the meaning of the card.
QByteArray card(const QString &uid, const QString &name)
{
    return QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:%1\r\nFN:%2\r\nN:%2;;;;\r\nEND:VCARD\r\n")
        .arg(uid, name)
        .toUtf8();
}

// Turns a listing into a set because the server's order is not fixed. Duplicates collapse too, so
// a test that cares about them has to compare sizes as well.
std::set<QString> hrefsOf(const std::vector<CardRef> &refs)
{
    std::set<QString> out;
    for (const CardRef &r : refs)
        out.insert(r.href);
    return out;
}

// Gives an empty array for an href that is not listed, so comparing it with a real ETag fails for
// a missing card too.
QByteArray etagIn(const std::vector<CardRef> &refs, const QString &href)
{
    for (const CardRef &r : refs) {
        if (r.href == href)
            return r.etag;
    }
    return {};
}

} // namespace

// A macro and not a function, because QSKIP and QVERIFY2 return from the function they stand in
// and have to end the test itself. It declares its variables in the test's scope: the TestBook
// comes first and so outlives the book, and the reference stays good as long as the opened result
// does. Without a ready server the test is skipped, not failed.
#define OPEN_BOOK(testBook, book)                                                                            \
    TestBook testBook;                                                                                       \
    if (!testBook.ready())                                                                                   \
        QSKIP(qPrintable(testBook.why()));                                                                   \
    DavResult<std::unique_ptr<CardBook>> opened_##book = openCardBook(testBook.settings());                  \
    QVERIFY2(opened_##book.ok(), qPrintable(opened_##book.error.message));                                   \
    CardBook &book = *opened_##book.value

// Creates a card for `uid` and gives its href and ETag.
#define CREATE(book, uid, name, href, etag)                                                                  \
    const QString href = book.hrefFor(QStringLiteral(uid));                                                  \
    QByteArray etag;                                                                                         \
    {                                                                                                        \
        const DavResult<QByteArray> made =                                                                   \
            book.create(href, card(QStringLiteral(uid), QStringLiteral(name)));                              \
        QVERIFY2(made.ok(), qPrintable(made.error.message));                                                 \
        etag = made.value;                                                                                   \
    }

// Each slot that opens a TestBook depends on no other slot, so the tests can be run singly or in
// another order.
class DavRadicaleTest : public QObject
{
    Q_OBJECT

private slots:
    void writeListFetch();
    void conditionalWrites_data();
    void conditionalWrites();
    void changesSinceToken();
    void refusedTokenListsTheWholeBook();
    void fetchInBatches();
    void wrongPassword();
    void serverGoneAndBack();
};

void DavRadicaleTest::writeListFetch()
{
    OPEN_BOOK(testBook, book);
    CREATE(book, "urn:uuid:7d1c-aa", "Ann Example", a, etagA);
    // A slash or a space in a UID cannot stand as it is in the last part of a path, so this one
    // makes hrefFor find a usable name.
    CREATE(book, "b/with slash", "Bob Example", b, etagB);
    QVERIFY(!etagA.isEmpty());
    QVERIFY(a.startsWith(testBook.url().path()));
    QVERIFY(b.endsWith(QLatin1String(".vcf")) && !b.contains(QLatin1Char(' ')));

    // An empty token asks for the whole book, and the answer brings the first token to sync from.
    const DavResult<Listing> listed = book.list({});
    QVERIFY2(listed.ok(), qPrintable(listed.error.message));
    QVERIFY(listed.value.full);
    // Equality also shows that the book's own entry is not taken for a card.
    QCOMPARE(hrefsOf(listed.value.cards), (std::set<QString>{a, b}));
    QCOMPARE(etagIn(listed.value.cards, a), etagA);
    QCOMPARE(etagIn(listed.value.cards, b), etagB);
    QVERIFY(!listed.value.token.isEmpty());

    // A card that went meanwhile is left out, not an error.
    const DavResult<std::vector<Card>> got =
        book.fetch({a, testBook.url().path() + QStringLiteral("gone.vcf"), b});
    QVERIFY2(got.ok(), qPrintable(got.error.message));
    QCOMPARE(got.value.size(), size_t(2));
    for (const Card &c : got.value) {
        // The UID inside the card keeps its slash and space, although the href had to do without
        // the space.
        const QByteArray uid = c.href == a ? "UID:urn:uuid:7d1c-aa" : "UID:b/with slash";
        QVERIFY2(c.data.contains(uid), c.data.constData());
        QCOMPARE(c.etag, c.href == a ? etagA : etagB);
        // As the server holds it: CRLF line ends, though XML reading makes them LF.
        QVERIFY2(c.data.startsWith("BEGIN:VCARD\r\n") && c.data.endsWith("END:VCARD\r\n"),
                 c.data.constData());
        // Every line feed belongs to a CRLF pair. A single bare one would make the first count
        // larger than the second.
        QCOMPARE(c.data.count('\n'), c.data.count("\r\n"));
    }
}

// Each refused row expects "Behind" afterwards: a failed condition must leave the card as the
// server had it, not just report an error.
void DavRadicaleTest::conditionalWrites_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("staleEtag"); // the card was changed behind the book's back first
    QTest::addColumn<DavFailure>("failure");
    QTest::addColumn<QString>("after"); // the card's FN on the server afterwards; empty: gone

    QTest::newRow("create over an existing card")
        << "create" << false << DavFailure::PreconditionFailed << "Behind";
    QTest::newRow("replace with the current ETag") << "replace" << false << DavFailure::None << "Mine";
    QTest::newRow("replace with a stale ETag")
        << "replace" << true << DavFailure::PreconditionFailed << "Behind";
    QTest::newRow("remove with the current ETag") << "remove" << false << DavFailure::None << QString();
    QTest::newRow("remove with a stale ETag")
        << "remove" << true << DavFailure::PreconditionFailed << "Behind";
    // The wanted state is already reached, so a 404 on removal counts as success.
    QTest::newRow("remove a card already gone") << "remove gone" << false << DavFailure::None << QString();
}

void DavRadicaleTest::conditionalWrites()
{
    QFETCH(QString, action);
    QFETCH(bool, staleEtag);
    QFETCH(DavFailure, failure);
    QFETCH(QString, after);

    OPEN_BOOK(testBook, book);
    CREATE(book, "c1", "Behind", href, etag);
    QUrl at = testBook.url();
    at.setPath(href);
    if (staleEtag) {
        // FN stays "Behind" and only a NOTE is added, so the table can expect the same name in
        // every refused row while the ETag still moves on.
        QByteArray other = card(QStringLiteral("c1"), QStringLiteral("Behind"));
        other.replace("END:VCARD", "NOTE:changed on the phone\r\nEND:VCARD");
        const auto changed =
            davRequest("PUT", at, other, {{"Content-Type", "text/vcard"}, {"If-Match", etag}});
        // Integer division accepts any 2xx status, for example 201 and 204.
        QVERIFY2(changed.status / 100 == 2, changed.body.constData());
        // Makes sure that the ETag held by the test is really out of date. If the server kept it,
        // the stale rows would prove nothing.
        QVERIFY(changed.etag != etag);
    }
    // Deletes the card directly, so the book still holds an ETag for something that no longer
    // exists.
    if (action == QLatin1String("remove gone"))
        QCOMPARE(davRequest("DELETE", at).status, 200);

    // The three operations return different result types, so the error, and for replace the new
    // ETag, are copied out for the common checks.
    DavError error;
    QByteArray newEtag;
    if (action == QLatin1String("create")) {
        const auto r = book.create(href, card(QStringLiteral("c1"), QStringLiteral("Mine")));
        error = r.error;
    } else if (action == QLatin1String("replace")) {
        const auto r = book.replace(href, card(QStringLiteral("c1"), QStringLiteral("Mine")), etag);
        error = r.error;
        newEtag = r.value;
    } else {
        const auto r = book.remove(href, etag);
        error = r.error;
        // A removal that succeeds also has to give true as its value.
        QVERIFY(!r.ok() || r.value);
    }
    QCOMPARE(error.failure, failure);
    if (failure == DavFailure::PreconditionFailed)
        QVERIFY2(error.message.startsWith(book.name()) && error.message.contains(QLatin1String("412")),
                 qPrintable(error.message));
    // The new ETag is what the next conditional write needs. Returning the old one would make that
    // write fail with 412.
    if (action == QLatin1String("replace") && error.ok()) {
        QVERIFY(!newEtag.isEmpty());
        QVERIFY(newEtag != etag);
    }

    // Looks at the server's state whatever the outcome was. A card that is gone gives an empty
    // result and no error.
    const DavResult<std::vector<Card>> got = book.fetch({href});
    QVERIFY2(got.ok(), qPrintable(got.error.message));
    if (after.isEmpty()) {
        QCOMPARE(got.value.size(), size_t(0));
    } else {
        QCOMPARE(got.value.size(), size_t(1));
        QVERIFY2(got.value[0].data.contains("FN:" + after.toUtf8()), got.value[0].data.constData());
        // Only a successful replace fills newEtag. It has to be the tag the server now gives for
        // the card.
        if (!newEtag.isEmpty())
            QCOMPARE(got.value[0].etag, newEtag);
    }
}

void DavRadicaleTest::changesSinceToken()
{
    OPEN_BOOK(testBook, book);
    CREATE(book, "keep", "Keep", keep, etagKeep);
    CREATE(book, "change", "Change", change, etagChange);
    CREATE(book, "drop", "Drop", drop, etagDrop);
    // The three cards exist before this token is taken, so none of them counts as new in the next
    // list.
    const DavResult<Listing> first = book.list({});
    QVERIFY2(first.ok(), qPrintable(first.error.message));
    QCOMPARE(first.value.cards.size(), size_t(3));

    const auto changed =
        book.replace(change, card(QStringLiteral("change"), QStringLiteral("Changed")), etagChange);
    QVERIFY2(changed.ok(), qPrintable(changed.error.message));
    QVERIFY(book.remove(drop, etagDrop).ok());
    CREATE(book, "new", "New", added, etagAdded);

    const DavResult<Listing> since = book.list(first.value.token);
    QVERIFY2(since.ok(), qPrintable(since.error.message));
    QVERIFY(!since.value.full);
    // The card "keep" is missing because it did not change, and "drop" because it is reported
    // under removed.
    QCOMPARE(hrefsOf(since.value.cards), (std::set<QString>{change, added}));
    QCOMPARE(etagIn(since.value.cards, change), changed.value);
    QCOMPARE(since.value.removed, std::vector<QString>{drop});
    // The token has to move on, or the next sync would report the same changes again.
    QVERIFY(!since.value.token.isEmpty() && since.value.token != first.value.token);

    // Nothing changed since: an empty change list.
    const DavResult<Listing> quiet = book.list(since.value.token);
    QVERIFY2(quiet.ok(), qPrintable(quiet.error.message));
    // This flag is what separates "nothing changed" from "the book is empty", as both come with no
    // cards.
    QVERIFY(!quiet.value.full);
    QVERIFY(quiet.value.cards.empty());
    QVERIFY(quiet.value.removed.empty());
}

// A token the server no longer knows (or never gave): the whole book, with a fresh token.
void DavRadicaleTest::refusedTokenListsTheWholeBook()
{
    OPEN_BOOK(testBook, book);
    CREATE(book, "one", "One", one, etagOne);
    CREATE(book, "two", "Two", two, etagTwo);
    // This token is made up here and was not taken from any listing.
    const DavResult<Listing> listed = book.list("http://radicale.org/ns/sync/0000000000");
    QVERIFY2(listed.ok(), qPrintable(listed.error.message));
    // The caller passed a token yet gets the whole book, so it has to read this flag and not
    // assume a list of changes.
    QVERIFY(listed.value.full);
    QCOMPARE(hrefsOf(listed.value.cards), (std::set<QString>{one, two}));
    QCOMPARE(etagIn(listed.value.cards, one), etagOne);
    QVERIFY(!listed.value.token.isEmpty());
    // The token it gave is good for a change list.
    const DavResult<Listing> since = book.list(listed.value.token);
    QVERIFY2(since.ok() && !since.value.full && since.value.cards.empty(), qPrintable(since.error.message));
}

// More cards than one multiget asks for: every one comes, once.
void DavRadicaleTest::fetchInBatches()
{
    OPEN_BOOK(testBook, book);
    std::vector<QString> hrefs;
    // Has to stay above the number of cards that fetch asks for at once, or the test no longer
    // covers more than one batch.
    const int count = 205;
    for (int i = 0; i < count; ++i) {
        const QString uid = QStringLiteral("batch-%1").arg(i);
        const QString href = book.hrefFor(uid);
        const auto made = book.create(href, card(uid, QStringLiteral("Person %1").arg(i)));
        QVERIFY2(made.ok(), qPrintable(made.error.message));
        hrefs.push_back(href);
    }
    const DavResult<std::vector<Card>> got = book.fetch(hrefs);
    QVERIFY2(got.ok(), qPrintable(got.error.message));
    QCOMPARE(got.value.size(), size_t(count));
    std::set<QString> seen;
    for (const Card &c : got.value) {
        seen.insert(c.href);
        QVERIFY(c.data.contains("UID:batch-"));
    }
    // Together with the size check this proves that each card came exactly once: 205 results with
    // one of them doubled would hold at most 204 different hrefs.
    QCOMPARE(seen, std::set<QString>(hrefs.begin(), hrefs.end()));
}

// Opens the book by hand, as the settings have to be spoiled before openCardBook sees them.
void DavRadicaleTest::wrongPassword()
{
    TestBook testBook;
    if (!testBook.ready())
        QSKIP(qPrintable(testBook.why()));
    BookSettings settings = testBook.settings();
    // Adding to the password makes it wrong whatever the right one is.
    settings.password += QStringLiteral("-wrong");
    DavResult<std::unique_ptr<CardBook>> opened = openCardBook(settings);
    // Opening does not try the login, so a wrong password shows only at the first request.
    QVERIFY2(opened.ok(), qPrintable(opened.error.message));
    const DavResult<Listing> listed = opened.value->list({});
    QCOMPARE(listed.error.failure, DavFailure::Unauthorized);
    QVERIFY2(listed.error.message.startsWith(opened.value->name()) &&
                 listed.error.message.contains(QLatin1String("(401)")),
             qPrintable(listed.error.message));
    QCOMPARE(opened.value->name(),
             QStringLiteral("the CardDAV server 127.0.0.1:%1").arg(testBook.url().port()));
}

void DavRadicaleTest::serverGoneAndBack()
{
    OPEN_BOOK(testBook, book);
    CREATE(book, "stays", "Stays", href, etag);
    QString why;
    // Stops the server for all tests, not just for this book.
    QVERIFY2(kinroll::test::stopDavServer(&why), qPrintable(why));
    const DavResult<Listing> gone = book.list({});
    // Comes before any check of the failed listing. A failing check returns from the test at once
    // and would leave the server down for the tests that follow.
    QVERIFY2(kinroll::test::startDavServer(&why), qPrintable(why));
    QCOMPARE(gone.error.failure, DavFailure::Network);
    QVERIFY2(gone.error.message.startsWith(book.name() + QStringLiteral(" could not be reached")),
             qPrintable(gone.error.message));

    // Uses the same book object without opening it again, so an earlier failure must not leave it
    // unusable.
    const DavResult<Listing> back = book.list({});
    QVERIFY2(back.ok(), qPrintable(back.error.message));
    QCOMPARE(hrefsOf(back.value.cards), (std::set<QString>{href}));
}

QTEST_GUILESS_MAIN(DavRadicaleTest)
#include "test_dav_radicale.moc"
