// The book's HTTP against a scripted local server: every answer bounded (silence, a
// trickle, too many bytes), redirects limited and never to a less safe address,
// credentials given once, statuses told apart in words, and the change list falling
// back to a PROPFIND where the server refuses it.

#include "carddav/card_book.h"
#include "carddav/http_exchange.h"
#include "fake_dav_server.h"

#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace kinroll::carddav;
using kinroll::test::Answer;
using kinroll::test::FakeDavServer;
using kinroll::test::Piece;
using kinroll::test::SeenRequest;
using kinroll::test::whole;

// Each test starts one or more FakeDavServer objects with a handler that picks the answer, opens a
// CardBook on the server's address and makes one call on it. It then checks two sides: the
// DavResult that came back, with its failure kind and message, and the requests the server
// recorded. Most tests are tables, with a _data slot filling the rows that the slot of the same
// stem fetches. Server and client share one thread, so a handler runs only while the call waits in
// its event loop, and handlers can capture the test's locals by reference. This macro lets QtTest
// carry DavFailure in those tables.
Q_DECLARE_METATYPE(kinroll::carddav::DavFailure)

namespace {

// Longest silence allowed within an answer. The rows of bounds_data spell out 300, 900 and 1024 in
// their expected words, so a change to these constants has to be made there as well.
constexpr int kIdleMs = 300;
// Limit for the whole exchange. It has to stay well above the idle limit, or the trickle row could
// not tell the two apart.
constexpr int kTotalMs = 900;
// Largest body accepted, itself included: 1024 bytes pass, and the rows with more are refused.
constexpr qint64 kMaxBytes = 1024;

// Opens a book with nothing but an address and perhaps a login. A refusal is only printed here,
// and the value is handed on as it is, so callers check the pointer with QVERIFY before using it.
// Plain HTTP is accepted without the insecure flag because the fake servers listen on loopback.
std::unique_ptr<CardBook> bookAt(const QByteArray &url, const QString &user = QString(),
                                 const QString &password = QString())
{
    BookSettings s;
    s.url = QUrl::fromEncoded(url);
    s.userName = user;
    s.password = password;
    DavResult<std::unique_ptr<CardBook>> opened = openCardBook(s);
    if (!opened.ok())
        qWarning("%s", qPrintable(opened.error.message));
    return std::move(opened.value);
}

// Binds the prefix d to the DAV: namespace for whatever is put inside. The inner text is pasted in
// unescaped, so it has to be well-formed XML that uses that same prefix.
QByteArray multistatus(const QByteArray &inner)
{
    return "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\">" + inner + "</d:multistatus>";
}

// One card as a server lists it. The ETag is pasted as given, so the caller supplies its double
// quotes, which belong to the value and are compared later.
QByteArray cardResponse(const QByteArray &href, const QByteArray &etag)
{
    return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop><d:getetag>" + etag +
           "</d:getetag></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
}

} // namespace

// QtTest finds the tests by looking through the private slots, and ties a table to its test by
// name alone: bounds_data feeds bounds. Renaming one without the other cuts the test off from its
// rows.
class DavHttpTest : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this before every row, not just once per function, so each row starts from the
    // same small bounds.
    void init() { setBoundsForTesting(kIdleMs, kTotalMs, kMaxBytes); }
    // Runs after every row, also after a failed one, so the small bounds do not outlast the test
    // that needed them.
    void cleanup() { setBoundsForTesting(0, 0, 0); }

    void bounds_data();
    void bounds();
    void redirects_data();
    void redirects();
    void credentials_data();
    void credentials();
    void credentialsStayWithTheServer();
    void statuses_data();
    void statuses();
    void changeListFallback_data();
    void changeListFallback();
    void truncatedChangeList();
    void opening_data();
    void opening();
    void tls_data();
    void tls();
};

// The words column is searched for in the message. Where it is empty the search succeeds on any
// text, so such a row pins down only the failure kind.
void DavHttpTest::bounds_data()
{
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<DavFailure>("failure");
    QTest::addColumn<QString>("words");

    // Promises 20 body bytes. With "abc" the body is 17 short, while the twenty single bytes of
    // the trickle would complete it exactly if there were time.
    const QByteArray head = "HTTP/1.1 201 Created\r\nContent-Length: 20\r\nConnection: close\r\n\r\n";
    QTest::newRow("no answer at all")
        << Answer{} << DavFailure::Timeout << QStringLiteral("did not answer within 300 ms");
    // Leaving the connection open matters: closing it would end the wait at once and turn this
    // into the cut-off case further down.
    QTest::newRow("silent after the headers") << Answer{{{head + "abc", 0}}, false} << DavFailure::Timeout
                                              << QStringLiteral("did not answer within 300 ms");
    // Every byte in time, but the whole far too late: the total bound, not the idle one.
    Answer trickle;
    // Delays add up, because the server starts the timer for a piece only after writing the one
    // before. The bytes leave at about 100, 200, 300 ms and so on up to 2000 ms. No gap reaches
    // the idle limit of 300 ms, but the total of 900 ms runs out with roughly nine bytes sent.
    trickle.pieces.append({head, 0});
    for (int i = 0; i < 20; ++i)
        trickle.pieces.append({"x", 100});
    QTest::newRow("a trickle") << trickle << DavFailure::Timeout
                               << QStringLiteral("did not finish its answer within 900 ms");
    // No body byte follows and the connection stays open, so the refusal has to come from the
    // announced length of 5000. A client that waited for the bytes would report a timeout instead.
    QTest::newRow("too long, announced")
        << Answer{{{"HTTP/1.1 201 Created\r\nContent-Length: 5000\r\n\r\n", 0}}, false}
        << DavFailure::TooLarge << QStringLiteral("gave more than 1024 bytes");
    // Without a Content-Length the body ends when the connection closes, so the client has to
    // count as it reads. The first 600 bytes are within the bound, and the second piece brings the
    // sum to 1200.
    QTest::newRow("too long, unannounced")
        << Answer{{{"HTTP/1.1 201 Created\r\nConnection: close\r\n\r\n" + QByteArray(600, 'x'), 0},
                   {QByteArray(600, 'y'), 50}},
                  true}
        << DavFailure::TooLarge << QStringLiteral("gave more than 1024 bytes");
    // Guards against an off-by-one: a body of exactly 1024 bytes is still good. The ETag is there
    // so that bounds() can check the value of a successful create.
    QTest::newRow("exactly the bound")
        << whole(201, QByteArray(int(kMaxBytes), 'x'), "ETag: \"n\"\r\n") << DavFailure::None << QString();
    // Qt tells this either as a network error or as a short body; both are the same failure.
    QTest::newRow("cut off in the body")
        << Answer{{{head + "abc", 0}}, true} << DavFailure::Network << QString();
}

void DavHttpTest::bounds()
{
    QFETCH(Answer, answer);
    QFETCH(DavFailure, failure);
    QFETCH(QString, words);

    // The same answer goes to every request, so a client that tried again would meet the same
    // trouble, and the clock below would show the added time.
    FakeDavServer server([&](const SeenRequest &) { return answer; });
    const std::unique_ptr<CardBook> book = bookAt(server.base() + "/book/");
    QVERIFY(book);
    QElapsedTimer clock;
    clock.start();
    const DavResult<QByteArray> r =
        book->create(QStringLiteral("/book/a.vcf"), "BEGIN:VCARD\r\nEND:VCARD\r\n");
    QCOMPARE(r.error.failure, failure);
    // A success carries no message, so the checks on its wording are skipped.
    if (failure == DavFailure::None) {
        QCOMPARE(r.value, QByteArray("\"n\""));
        return;
    }
    // The port is part of the name, since the host alone would not tell two servers on one machine
    // apart. The trailing space makes sure the port ends there.
    const QString name = QStringLiteral("the CardDAV server 127.0.0.1:%1 ").arg(server.port());
    QVERIFY2(r.error.message.startsWith(name), qPrintable(r.error.message));
    QVERIFY2(r.error.message.contains(words), qPrintable(r.error.message));
    // Cut off by the bounds, not by the server's closing (a sanity bound, not a speed test).
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
}

void DavHttpTest::redirects_data()
{
    QTest::addColumn<int>("hops");          // redirects before the answer; -1: for ever
    QTest::addColumn<QByteArray>("target"); // where they point; empty: the server itself
    QTest::addColumn<int>("status");
    QTest::addColumn<DavFailure>("failure");
    QTest::addColumn<QString>("words");

    // Status 0 lets the handler choose a different status for each hop. The card goes through 301,
    // 302, 307, 308 and 301, then gets its 201 at /moved/h5. Five redirects is the most that is
    // followed.
    QTest::newRow("five hops, each status") << 5 << QByteArray() << 0 << DavFailure::None << QString();
    QTest::newRow("a loop") << -1 << QByteArray() << 302 << DavFailure::Protocol
                            << QStringLiteral("redirected more than 5 times");
    // One hop over the limit. The handler would give its 201 at /moved/h6, so only the client's
    // own count can make this fail.
    QTest::newRow("six hops") << 6 << QByteArray() << 307 << DavFailure::Protocol
                              << QStringLiteral("redirected more than 5 times");
    // The target lies in a range reserved for documentation, where no server answers. The expected
    // failure is Protocol, not Timeout or Network, which shows that the address itself was
    // refused.
    QTest::newRow("to plain HTTP elsewhere")
        << 1 << QByteArray("http://192.0.2.7/book/a.vcf") << 301 << DavFailure::Protocol
        << QStringLiteral("redirected to a less safe address");
    // The host is the same loopback address as the server's, so here the scheme alone is the
    // reason for the refusal.
    QTest::newRow("to another scheme")
        << 1 << QByteArray("ftp://127.0.0.1/book/a.vcf") << 308 << DavFailure::Protocol
        << QStringLiteral("redirected to a less safe address");
}

// The handler keeps no counter. The hop number travels in the path, from /book/h0 to /moved/h1 and
// onwards, so every request tells by itself how far the chain has come.
void DavHttpTest::redirects()
{
    QFETCH(int, hops);
    QFETCH(QByteArray, target);
    QFETCH(int, status);
    QFETCH(DavFailure, failure);
    QFETCH(QString, words);

    // Indexed by hop number. Five hops use the entries 0 to 4, and a row with its own status does
    // not look here at all.
    const QList<int> kinds = {301, 302, 307, 308, 301, 302};
    FakeDavServer server([&](const SeenRequest &request) {
        // Skips the last slash and the letter after it: in "/moved/h3" the slash is at index 6, so
        // the number is read from index 8 and gives 3.
        const int seen = request.path.mid(request.path.lastIndexOf('/') + 2).toInt(); // ".../hN"
        // With hops at 5, h0 to h4 are redirected and h5 is answered. With -1 the first test fails
        // each time, so the redirects go on without end.
        if (hops >= 0 && seen >= hops)
            return whole(201, {}, "ETag: \"done\"\r\n");
        // The Location for the server itself is a bare path, so the client also has to resolve a
        // relative address against the one it asked.
        const QByteArray location = target.isEmpty() ? "/moved/h" + QByteArray::number(seen + 1) : target;
        return whole(status ? status : kinds.value(seen), {}, "Location: " + location + "\r\n");
    });
    const std::unique_ptr<CardBook> book = bookAt(server.base() + "/book/");
    QVERIFY(book);
    const QByteArray card = "BEGIN:VCARD\r\nUID:a\r\nEND:VCARD\r\n";
    const DavResult<QByteArray> r = book->create(QStringLiteral("/book/h0"), card);
    QCOMPARE(r.error.failure, failure);
    QVERIFY2(r.error.message.contains(words), qPrintable(r.error.message));
    if (failure == DavFailure::None) {
        QCOMPARE(r.value, QByteArray("\"done\""));
        // One request for each redirect and one for the final answer, so six for five hops.
        QCOMPARE(server.requests().size(), hops + 1);
        // Each hop repeats the conditional write whole.
        for (const SeenRequest &seen : server.requests()) {
            // Some clients turn a redirected request into a GET, above all after 301 and 302. That
            // would lose the card, so the method is checked on every hop.
            QCOMPARE(seen.method, QByteArray("PUT"));
            // The asterisk makes the write succeed only where nothing exists yet. Dropped on a
            // later hop, it would let a create overwrite a card at the new address.
            QCOMPARE(seen.headers.value("if-none-match"), QByteArray("*"));
            QCOMPARE(seen.body, card);
        }
    } else if (!target.isEmpty()) {
        // Only the first request arrived. The refused target was not tried by way of this server
        // either.
        QCOMPARE(server.requests().size(), 1);
    }
}

// The last column counts just the requests with an Authorization header, so a first try without
// one does not alter the result.
void DavHttpTest::credentials_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("challenge"); // the 401 says how to log in
    QTest::addColumn<DavFailure>("failure");
    QTest::addColumn<int>("withCredentials"); // requests that carried them

    QTest::newRow("the right password") << "right" << true << DavFailure::None << 1;
    // The count of 1 is the point here: after a second 401 the same password must not be sent
    // again, since repeated failures can lock an account.
    QTest::newRow("a wrong password, given once") << "wrong" << true << DavFailure::Unauthorized << 1;
    // Even the right password stays unsent when the 401 names no scheme to send it by.
    QTest::newRow("401 without a challenge") << "right" << false << DavFailure::Unauthorized << 0;
    QTest::newRow("no password at all") << QString() << true << DavFailure::Unauthorized << 0;
}

void DavHttpTest::credentials()
{
    QFETCH(QString, password);
    QFETCH(bool, challenge);
    QFETCH(DavFailure, failure);
    QFETCH(int, withCredentials);

    // What HTTP Basic puts in the header: the word Basic and the base64 of user, colon and
    // password. Any other login falls through to the 401.
    const QByteArray good = "Basic " + QByteArray("ann:right").toBase64();
    FakeDavServer server([&](const SeenRequest &request) {
        if (request.headers.value("authorization") == good)
            return whole(204, {}, "ETag: \"in\"\r\n");
        return whole(401, "no",
                     challenge ? "WWW-Authenticate: Basic realm=\"Kinroll test\"\r\n" : QByteArray());
    });
    // An empty password drops the user name too, so that row has no credentials of any kind.
    const std::unique_ptr<CardBook> book =
        bookAt(server.base() + "/book/", password.isEmpty() ? QString() : QStringLiteral("ann"), password);
    QVERIFY(book);
    const DavResult<QByteArray> r =
        book->create(QStringLiteral("/book/a.vcf"), "BEGIN:VCARD\r\nEND:VCARD\r\n");
    QCOMPARE(r.error.failure, failure);
    int carried = 0;
    for (const SeenRequest &seen : server.requests())
        carried += seen.headers.contains("authorization") ? 1 : 0;
    QCOMPARE(carried, withCredentials);
    // The message has to say which server refused and with what status, as the user may have
    // several books.
    if (failure == DavFailure::Unauthorized) {
        QVERIFY2(r.error.message.contains(QStringLiteral("127.0.0.1:%1").arg(server.port())) &&
                     r.error.message.contains(QLatin1String("401")),
                 qPrintable(r.error.message));
    }
}

// Redirected to another server (here: another port), which asks for a password: the
// book's credentials are not its to have.
void DavHttpTest::credentialsStayWithTheServer()
{
    // Acts as a trap: given a login, it answers 201, the create succeeds and the failure check
    // below breaks. It is declared before the server that refers to it, so it is also destroyed
    // after it.
    FakeDavServer other([](const SeenRequest &request) {
        if (request.headers.contains("authorization"))
            return whole(201, {}, "ETag: \"stolen\"\r\n");
        return whole(401, {}, "WWW-Authenticate: Basic realm=\"elsewhere\"\r\n");
    });
    // Redirects only a request that is logged in. By then the client holds credentials that have
    // just worked, which is when passing them on would be easiest.
    FakeDavServer server([&](const SeenRequest &request) {
        if (request.headers.contains("authorization"))
            return whole(307, {}, "Location: " + other.base() + "/book/a.vcf\r\n");
        return whole(401, {}, "WWW-Authenticate: Basic realm=\"book\"\r\n");
    });
    const std::unique_ptr<CardBook> book =
        bookAt(server.base() + "/book/", QStringLiteral("ann"), QStringLiteral("pw"));
    QVERIFY(book);
    const DavResult<QByteArray> r =
        book->create(QStringLiteral("/book/a.vcf"), "BEGIN:VCARD\r\nEND:VCARD\r\n");
    QCOMPARE(r.error.failure, DavFailure::Unauthorized);
    QVERIFY(server.requests().size() >= 2);
    QVERIFY(server.requests().last().headers.contains("authorization"));
    // Without this the loop below would pass on an empty list and prove nothing.
    QVERIFY(!other.requests().isEmpty());
    for (const SeenRequest &seen : other.requests())
        QVERIFY(!seen.headers.contains("authorization"));
}

void DavHttpTest::statuses_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<DavFailure>("failure");
    QTest::addColumn<QString>("words");

    QTest::newRow("403") << 403 << DavFailure::Forbidden << QStringLiteral("does not allow");
    // The words include the path, so the message tells which card is missing and not just that
    // something is.
    QTest::newRow("404") << 404 << DavFailure::NotFound << QStringLiteral("has nothing at /book/a.vcf (404)");
    QTest::newRow("412") << 412 << DavFailure::PreconditionFailed << QStringLiteral("(412)");
    QTest::newRow("507") << 507 << DavFailure::InsufficientStorage
                         << QStringLiteral("has no room left (507)");
    // The word Status is the reason phrase that whole() puts on each status line. This row shows
    // that a status without wording of its own is passed on with the server's phrase.
    QTest::newRow("500") << 500 << DavFailure::Http << QStringLiteral("(500 Status)");
}

// Uses replace, where the other tests use create, so the If-Match side of the conditional writes
// is covered here.
void DavHttpTest::statuses()
{
    QFETCH(int, status);
    QFETCH(DavFailure, failure);
    QFETCH(QString, words);

    // The HTML body is of no use to a reader, so the expected words have to come from the status
    // and the request.
    FakeDavServer server([&](const SeenRequest &) { return whole(status, "<html/>"); });
    const std::unique_ptr<CardBook> book = bookAt(server.base() + "/book/");
    QVERIFY(book);
    const DavResult<QByteArray> r =
        book->replace(QStringLiteral("/book/a.vcf"), "BEGIN:VCARD\r\nEND:VCARD\r\n", "\"old\"");
    QCOMPARE(r.error.failure, failure);
    QVERIFY2(
        r.error.message.startsWith(QStringLiteral("the CardDAV server 127.0.0.1:%1 ").arg(server.port())),
        qPrintable(r.error.message));
    QVERIFY2(r.error.message.contains(words), qPrintable(r.error.message));
    // value(0) gives an empty request if none was recorded, so the comparison fails instead of
    // reading past the end. The ETag has to go out with its quotes untouched.
    QCOMPARE(server.requests().value(0).headers.value("if-match"), QByteArray("\"old\""));
    QCOMPARE(server.requests().value(0).headers.value("content-type"),
             QByteArray("text/vcard; charset=utf-8"));
}

void DavHttpTest::changeListFallback_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("fallsBack");

    // Uses DAV: as the default namespace, without the d prefix of the other answers, so the
    // element has to be recognised by namespace and not by its written prefix.
    const QByteArray tokenError = "<?xml version=\"1.0\"?><error xmlns=\"DAV:\"><valid-sync-token/></error>";
    QTest::newRow("403 valid-sync-token") << 403 << tokenError << true;
    QTest::newRow("409 valid-sync-token") << 409 << tokenError << true;
    // These three fall back on the status alone, with no body to explain it. A 403 needs the
    // valid-sync-token element, since without it the user may simply lack access.
    QTest::newRow("400") << 400 << QByteArray() << true;
    QTest::newRow("405") << 405 << QByteArray() << true;
    QTest::newRow("501") << 501 << QByteArray() << true;
    QTest::newRow("a plain 403 is an error") << 403 << QByteArray("<html/>") << false;
}

void DavHttpTest::changeListFallback()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, fallsBack);

    // Four entries of which one is a card: the book itself, which carries the token, a collection
    // below it that has an ETag of its own, a text file, and a.vcf. That last one states no
    // content type, so a missing type must not rule a card out.
    const QByteArray listing = multistatus(
        "<d:response><d:href>/book/</d:href><d:propstat><d:prop><d:resourcetype><d:collection/></"
        "d:resourcetype>"
        "<d:sync-token>fresh</d:sync-token></d:prop><d:status>HTTP/1.1 200 "
        "OK</d:status></d:propstat></d:response>"
        "<d:response><d:href>/book/sub/</d:href><d:propstat><d:prop><d:getetag>\"s\"</"
        "d:getetag><d:resourcetype>"
        "<d:collection/></d:resourcetype></d:prop><d:status>HTTP/1.1 200 "
        "OK</d:status></d:propstat></d:response>"
        "<d:response><d:href>/book/note.txt</d:href><d:propstat><d:prop><d:getetag>\"t\"</d:getetag>"
        "<d:getcontenttype>text/plain</d:getcontenttype></d:prop><d:status>HTTP/1.1 200 "
        "OK</d:status></d:propstat>"
        "</d:response>" +
        cardResponse("/book/a.vcf", "\"a\""));
    // The method separates the two steps: the REPORT gets the refusal under test and only a
    // PROPFIND gets the listing.
    FakeDavServer server([&](const SeenRequest &request) {
        if (request.method == "PROPFIND")
            return whole(207, listing, "Content-Type: application/xml\r\n");
        return whole(status, body, "Content-Type: application/xml\r\n");
    });
    // The address lacks its final slash on purpose. The path check below expects /book/.
    const std::unique_ptr<CardBook> book = bookAt(server.base() + "/book");
    QVERIFY(book);
    const DavResult<Listing> r = book->list("stale-token");
    QCOMPARE(server.requests().value(0).method, QByteArray("REPORT"));
    QCOMPARE(server.requests().value(0).path, QByteArray("/book/"));
    QCOMPARE(server.requests().value(0).headers.value("depth"), QByteArray("0"));
    // An ordinary refusal is reported after one request, with no PROPFIND to hide it.
    if (!fallsBack) {
        QCOMPARE(r.error.failure, DavFailure::Forbidden);
        QCOMPARE(server.requests().size(), 1);
        return;
    }
    QVERIFY2(r.ok(), qPrintable(r.error.message));
    QCOMPARE(server.requests().size(), 2);
    QCOMPARE(server.requests().value(1).method, QByteArray("PROPFIND"));
    QCOMPARE(server.requests().value(1).headers.value("depth"), QByteArray("1"));
    // Says that the listing is the whole book and not the changes since the token that was passed
    // in.
    QVERIFY(r.value.full);
    QCOMPARE(r.value.cards.size(), size_t(1));
    QCOMPARE(r.value.cards[0].href, QStringLiteral("/book/a.vcf"));
    QCOMPARE(r.value.cards[0].etag, QByteArray("\"a\""));
    QCOMPARE(r.value.token, QByteArray("fresh"));
}

// A server may hand out a long change list in parts (507 on the book itself, RFC 6578).
void DavHttpTest::truncatedChangeList()
{
    // The status stands directly in the response, not in a propstat, and the href is the book's
    // own. It means that more is to come, so it must not surface as a failure for lack of space.
    const QByteArray cut = "<d:response><d:href>/book/</d:href><d:status>HTTP/1.1 507 Insufficient Storage"
                           "</d:status></d:response>";
    // The token in the body decides the part. A request with t0 gets a.vcf, the cut mark and t1;
    // the next one, with t1, gets b.vcf, the loss of c.vcf and t2. The match is on the exact text,
    // prefix included, so a client that wrote the element otherwise would get the first part
    // again.
    FakeDavServer server([&](const SeenRequest &request) {
        if (request.body.contains("<d:sync-token>t1</d:sync-token>"))
            return whole(207,
                         multistatus(cardResponse("/book/b.vcf", "\"b\"") +
                                     "<d:response><d:href>/book/c.vcf</d:href><d:status>HTTP/1.1 404 Not "
                                     "Found</d:status></d:response><d:sync-token>t2</d:sync-token>"));
        return whole(
            207, multistatus(cardResponse("/book/a.vcf", "\"a\"") + cut + "<d:sync-token>t1</d:sync-token>"));
    });
    const std::unique_ptr<CardBook> book = bookAt(server.base() + "/book/");
    QVERIFY(book);
    const DavResult<Listing> r = book->list("t0");
    QVERIFY2(r.ok(), qPrintable(r.error.message));
    QCOMPARE(server.requests().size(), 2);
    // Two parts joined are still a list of changes, not a whole book.
    QVERIFY(!r.value.full);
    QCOMPARE(r.value.cards.size(), size_t(2));
    QCOMPARE(r.value.cards[0].href, QStringLiteral("/book/a.vcf"));
    QCOMPARE(r.value.cards[1].href, QStringLiteral("/book/b.vcf"));
    // A 404 on a card inside a change list reports its removal.
    QCOMPARE(r.value.removed, std::vector<QString>{QStringLiteral("/book/c.vcf")});
    // The token of the last part counts. Keeping t1 would bring the second part again at the next
    // sync.
    QCOMPARE(r.value.token, QByteArray("t2"));
}

// No server runs for these rows, so opening has to judge the settings by themselves, without a
// request.
void DavHttpTest::opening_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("insecure");
    QTest::addColumn<QString>("caFile");  // "missing", "garbage" or empty
    QTest::addColumn<QString>("refusal"); // words of the refusal; empty: opens
    QTest::addColumn<QString>("href");    // hrefFor("u1") when it opens

    QTest::newRow("https") << "https://dav.example.org/books/ann/" << false << QString() << QString()
                           << "/books/ann/u1.vcf";
    // The card has to land inside the book, at /books/ann/u1.vcf, and not beside it at
    // /books/u1.vcf.
    QTest::newRow("a trailing slash added")
        << "https://dav.example.org/books/ann" << false << QString() << QString() << "/books/ann/u1.vcf";
    QTest::newRow("plain HTTP elsewhere")
        << "http://dav.example.org/ann/" << false << QString()
        << "the CardDAV server dav.example.org is addressed by plain HTTP" << QString();
    QTest::newRow("plain HTTP elsewhere, insecure")
        << "http://dav.example.org:8080/ann/" << true << QString() << QString() << "/ann/u1.vcf";
    QTest::newRow("plain HTTP to 127.0.0.1")
        << "http://127.0.0.1:5232/ann/" << false << QString() << QString() << "/ann/u1.vcf";
    // Everything that begins with 127 is loopback, not just the usual address. The row with 128
    // marks the first address past that block.
    QTest::newRow("plain HTTP to 127.8.9.10")
        << "http://127.8.9.10/ann/" << false << QString() << QString() << "/ann/u1.vcf";
    QTest::newRow("plain HTTP to ::1")
        << "http://[::1]:5232/ann/" << false << QString() << QString() << "/ann/u1.vcf";
    QTest::newRow("plain HTTP to localhost")
        << "http://localhost:5232/ann/" << false << QString() << QString() << "/ann/u1.vcf";
    QTest::newRow("plain HTTP to 128.0.0.1")
        << "http://128.0.0.1/ann/" << false << QString() << "is addressed by plain HTTP" << QString();
    QTest::newRow("another scheme") << "ftp://dav.example.org/ann/" << false << QString()
                                    << "is not an https:// address" << QString();
    // The path points into a fresh temporary directory where opening() writes nothing for this
    // row.
    QTest::newRow("a CA file that is not there") << "https://dav.example.org/ann/" << false << "missing"
                                                 << "cannot be read" << QString();
    QTest::newRow("a CA file with no certificate") << "https://dav.example.org/ann/" << false << "garbage"
                                                   << "holds no PEM certificate" << QString();
}

void DavHttpTest::opening()
{
    QFETCH(QString, url);
    QFETCH(bool, insecure);
    QFETCH(QString, caFile);
    QFETCH(QString, refusal);
    QFETCH(QString, href);

    QTemporaryDir dir;
    BookSettings s;
    s.url = QUrl(url);
    s.insecure = insecure;
    if (!caFile.isEmpty()) {
        s.caFile = dir.filePath(caFile + QStringLiteral(".pem"));
        // Only the garbage row gets a file, one that can be read but holds no certificate. That
        // separates its refusal from that of the missing file.
        if (caFile == QLatin1String("garbage")) {
            QFile f(s.caFile);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("not a certificate\n");
        }
    }
    const DavResult<std::unique_ptr<CardBook>> r = openCardBook(s);
    if (!refusal.isEmpty()) {
        QCOMPARE(r.error.failure, DavFailure::Settings);
        QVERIFY2(r.error.message.contains(refusal), qPrintable(r.error.message));
        QVERIFY(!r.value);
        return;
    }
    QVERIFY2(r.ok(), qPrintable(r.error.message));
    // The urn:uuid: prefix is dropped from the UID and .vcf added, so urn:uuid:u1 becomes u1.vcf
    // below the book's path.
    QCOMPARE(r.value->hrefFor(QStringLiteral("urn:uuid:u1")), href);
}

void DavHttpTest::tls_data()
{
    QTest::addColumn<bool>("trusted");      // the server's certificate is in the book's CA file
    QTest::addColumn<QByteArray>("answer"); // "card", or "plain" for a redirect to plain HTTP
    QTest::addColumn<DavFailure>("failure");
    QTest::addColumn<QString>("words");

    QTest::newRow("trusted through the CA file")
        << true << QByteArray("card") << DavFailure::None << QString();
    // The failed handshake counts as Network, the same kind as a server that is away, because no
    // HTTP answer ever came.
    QTest::newRow("not trusted without it")
        << false << QByteArray("card") << DavFailure::Network << QStringLiteral("could not be reached");
    // Even to a loopback host: HTTPS never leads to plain HTTP.
    QTest::newRow("redirected to plain HTTP") << true << QByteArray("plain") << DavFailure::Protocol
                                              << QStringLiteral("redirected to a less safe address");
}

void DavHttpTest::tls()
{
    QFETCH(bool, trusted);
    QFETCH(QByteArray, answer);
    QFETCH(DavFailure, failure);
    QFETCH(QString, words);

    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty())
        QSKIP("no openssl program to make the test server's certificate");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString cert = dir.filePath(QStringLiteral("cert.pem")),
                  key = dir.filePath(QStringLiteral("key.pem"));
    QProcess make;
    // Makes a self-signed certificate. The address is given as subjectAltName because the client
    // connects by IP and checks the name against it, and -nodes leaves the key unencrypted, as it
    // is read below without a passphrase.
    make.start(openssl, {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                         QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                         QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                         QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                         QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                         QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-keyout"), key,
                         QStringLiteral("-out"), cert});
    QVERIFY2(make.waitForFinished(30000) && make.exitCode() == 0, make.readAllStandardError().constData());

    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificateChain(QSslCertificate::fromPath(cert));
    QFile keyFile(key);
    QVERIFY(keyFile.open(QIODevice::ReadOnly));
    // The algorithm has to match the ec key requested above, or the key would load as null.
    tls.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec));
    // Concerns the server's side only: it asks the client for no certificate. The client's check
    // of the server is unaffected, as the untrusted row shows.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    // Would accept the card if it were ever asked, so a followed redirect shows up both as a
    // success and in the request count at the end.
    FakeDavServer plain([](const SeenRequest &) { return whole(201); });
    FakeDavServer server(
        [&](const SeenRequest &) {
            if (answer == "plain")
                return whole(307, {}, "Location: " + plain.base() + "/book/a.vcf\r\n");
            return whole(201, {}, "ETag: \"tls\"\r\n");
        },
        &tls);

    BookSettings s;
    s.url = QUrl::fromEncoded(server.base() + "/book/");
    // The self-signed certificate is its own issuer, so the same file serves as the CA.
    if (trusted)
        s.caFile = cert;
    DavResult<std::unique_ptr<CardBook>> opened = openCardBook(s);
    QVERIFY2(opened.ok(), qPrintable(opened.error.message));
    const DavResult<QByteArray> r =
        opened.value->create(QStringLiteral("/book/a.vcf"), "BEGIN:VCARD\r\nEND:VCARD\r\n");
    QCOMPARE(r.error.failure, failure);
    QVERIFY2(r.error.message.contains(words), qPrintable(r.error.message));
    if (failure == DavFailure::None)
        QCOMPARE(r.value, QByteArray("\"tls\""));
    QCOMPARE(plain.requests().size(), 0);
}

// The sockets and timers need an application object but no display. The moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(DavHttpTest)
#include "test_dav_http.moc"
