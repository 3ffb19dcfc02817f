// Multistatus answers as servers word them: namespaces under any prefix, hrefs
// absolute or relative, a propstat per status; and the file names cards get.

#include "carddav/dav_book.h"
#include "carddav/dav_xml.h"

#include <QCryptographicHash>
#include <QTest>

using namespace kinroll::carddav;

namespace {

// One entry, flattened for comparing: "href status found etag collection book type token data".
QString describe(const DavEntry &e)
{
    // Each chained arg call fills the lowest marker left, so an escape in an href such as %20 or
    // %40 counts as marker 20 or 40 and outlasts the nine of the template. The last call fills
    // three at once, so text put in for the type, token or data is not searched for markers. A
    // dash stands for absent address data, which keeps it apart from data that is empty.
    return QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8|%9")
        .arg(e.href)
        .arg(e.status)
        .arg(e.found ? 1 : 0)
        .arg(QString::fromUtf8(e.etag))
        .arg(e.collection ? QStringLiteral("coll") : QString())
        .arg(e.addressBook ? QStringLiteral("book") : QString())
        .arg(e.contentType, QString::fromUtf8(e.syncToken),
             e.hasAddressData ? QString::fromUtf8(e.addressData) : QStringLiteral("-"));
}

} // namespace

// QtTest finds the private slots by name: one ending in _data fills the table for the test it is
// named after, which then runs once per row. requestBodies has no table and runs once.
class DavXmlTest : public QObject
{
    Q_OBJECT

private slots:
    void multistatus_data();
    void multistatus();
    void notMultistatus_data();
    void notMultistatus();
    void hrefPaths_data();
    void hrefPaths();
    void cardFileNames_data();
    void cardFileNames();
    void requestBodies();
};

// The status field is 0 unless the response itself carries a status: a1.vcf has its 200 inside a
// propstat and gives 0|1, while gone.vcf has a 404 of its own and gives 404|0.
void DavXmlTest::multistatus_data()
{
    // Columns must be added before rows, with the very types that QFETCH names in the test; a row
    // then streams its values in column order.
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QByteArray>("token");

    // As Radicale answers a sync-collection report: default namespace, token first.
    QTest::newRow("Radicale's sync-collection")
        << QByteArray("<?xml version='1.0' encoding='utf-8'?>\n"
                      "<multistatus xmlns=\"DAV:\"><sync-token>http://radicale.org/ns/sync/abc</sync-token>"
                      "<response><href>/kinroll/b/a1.vcf</href><propstat><prop>"
                      "<getetag>\"e1\"</getetag></prop><status>HTTP/1.1 200 OK</status></propstat></response>"
                      "<response><href>/kinroll/b/gone.vcf</href><status>HTTP/1.1 404 Not Found</status>"
                      "</response></multistatus>")
        << QStringList{"/kinroll/b/a1.vcf|0|1|\"e1\"|||||-", "/kinroll/b/gone.vcf|404|0||||||-"}
        << QByteArray("http://radicale.org/ns/sync/abc");
    // The quote and ampersand entities in the etag are decoded, giving "e&2" with the quotes kept,
    // and the line breaks of the card come through unchanged.
    QTest::newRow("other prefixes, CardDAV data, the token last")
        << QByteArray("<A:multistatus xmlns:A=\"DAV:\" xmlns:Z=\"urn:ietf:params:xml:ns:carddav\">"
                      "<A:response><A:href>/b/x.vcf</A:href><A:propstat><A:prop>"
                      "<A:getetag>&quot;e&amp;2&quot;</A:getetag>"
                      "<Z:address-data>BEGIN:VCARD\nUID:x\nEND:VCARD\n</Z:address-data></A:prop>"
                      "<A:status>HTTP/1.1 200 OK</A:status></A:propstat></A:response>"
                      "<A:sync-token>tok-2</A:sync-token></A:multistatus>")
        << QStringList{"/b/x.vcf|0|1|\"e&2\"|||||BEGIN:VCARD\nUID:x\nEND:VCARD\n"} << QByteArray("tok-2");
    // A prefix "d" bound to another namespace is not WebDAV's, whatever its name.
    QTest::newRow("a look-alike prefix in a foreign namespace")
        << QByteArray("<d:multistatus xmlns:d=\"DAV:\" xmlns:x=\"http://example.org/x\">"
                      "<d:response><d:href>/b/y.vcf</d:href><d:propstat><d:prop>"
                      "<x:getetag>\"wrong\"</x:getetag><d:getetag>\"right\"</d:getetag></d:prop>"
                      "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>")
        << QStringList{"/b/y.vcf|0|1|\"right\"|||||-"} << QByteArray();
    // The test passes /b/ as the request path, so c%40d.vcf becomes /b/c%40d.vcf, while the
    // absolute href loses its scheme, host and port. The percent escapes stay as sent.
    QTest::newRow("absolute and relative hrefs reduced to the path")
        << QByteArray("<multistatus xmlns=\"DAV:\">"
                      "<response><href>https://dav.example.org:8443/b/a%20b.vcf</href><propstat><prop>"
                      "<getetag>\"1\"</getetag></prop><status>HTTP/1.1 200 OK</status></propstat></response>"
                      "<response><href>c%40d.vcf</href><propstat><prop>"
                      "<getetag>\"2\"</getetag></prop><status>HTTP/1.1 200 OK</status></propstat></response>"
                      "</multistatus>")
        << QStringList{"/b/a%20b.vcf|0|1|\"1\"|||||-", "/b/c%40d.vcf|0|1|\"2\"|||||-"} << QByteArray();
    // A PROPFIND: the book itself with its token, a sub-collection, a card whose content
    // type the server does not know (404 propstat: its values are not taken).
    QTest::newRow("PROPFIND with a 404 propstat")
        << QByteArray(
               "<D:multistatus xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:carddav\">"
               "<D:response><D:href>/b/</D:href><D:propstat><D:prop>"
               "<D:resourcetype><D:collection/><C:addressbook/></D:resourcetype>"
               "<D:sync-token>st-9</D:sync-token></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>"
               "<D:propstat><D:prop><D:getetag/></D:prop><D:status>HTTP/1.1 404 Not Found</D:status>"
               "</D:propstat></D:response>"
               "<D:response><D:href>/b/sub/</D:href><D:propstat><D:prop>"
               "<D:resourcetype><D:collection/></D:resourcetype></D:prop>"
               "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>"
               "<D:response><D:href>/b/z.vcf</D:href><D:propstat><D:prop><D:getetag>\"z\"</D:getetag>"
               "<D:resourcetype/><D:getcontenttype>text/vcard; charset=utf-8</D:getcontenttype></D:prop>"
               "<D:status>HTTP/1.1 200 OK</D:status></D:propstat>"
               "<D:propstat><D:prop><D:getcontenttype>text/plain</D:getcontenttype><D:getetag>\"bad\"</"
               "D:getetag>"
               "</D:prop><D:status>HTTP/1.1 404 Not Found</D:status></D:propstat></D:response>"
               "<D:response><D:href>/b/gone.vcf</D:href><D:propstat><D:prop><D:getetag/>"
               "<C:address-data/></D:prop><D:status>HTTP/1.1 404 Not Found</D:status></D:propstat>"
               "</D:response></D:multistatus>")
        << QStringList{"/b/|0|1||coll|book||st-9|-", "/b/sub/|0|1||coll||||-",
                       "/b/z.vcf|0|1|\"z\"|||text/vcard; charset=utf-8||-", "/b/gone.vcf|0|0||||||-"}
        << QByteArray();
    // No responses is still a valid answer, with an empty list, an empty token and no error,
    // unlike the empty body in notMultistatus_data.
    QTest::newRow("empty multistatus")
        << QByteArray("<multistatus xmlns='DAV:'/>") << QStringList() << QByteArray();
}

void DavXmlTest::multistatus()
{
    QFETCH(QByteArray, xml);
    QFETCH(QStringList, entries);
    QFETCH(QByteArray, token);

    // The request path matters to relative hrefs only: those of the first row lie under
    // /kinroll/b/ and are expected unchanged.
    const Multistatus ms = parseMultistatus(xml, QStringLiteral("/b/"));
    // Checked first because a failed QCOMPARE leaves the function: a parse error is then reported
    // by its own text and not as a differing list.
    QCOMPARE(ms.error, QString());
    QStringList got;
    // Entries must come in the order of the responses in the XML, since the lists are compared
    // item by item.
    for (const DavEntry &e : ms.entries)
        got << describe(e);
    QCOMPARE(got, entries);
    // This is the token directly under multistatus. In the PROPFIND row st-9 sits in a response's
    // prop, so it is expected in that entry while the token of the whole answer stays empty.
    QCOMPARE(ms.syncToken, token);
}

// Bodies that must give an error, so that a caller can tell them from an answer with no entries.
void DavXmlTest::notMultistatus_data()
{
    QTest::addColumn<QByteArray>("xml");
    // This is well-formed XML, so the root element has to be what rejects it.
    QTest::newRow("an HTML page") << QByteArray("<html><body>Login</body></html>");
    QTest::newRow("multistatus in another namespace") << QByteArray("<multistatus xmlns='urn:x'/>");
    // The root and one href are readable before the text ends, yet the answer must count as an
    // error and not as a short list.
    QTest::newRow("cut off") << QByteArray("<multistatus xmlns='DAV:'><response><href>/b/a.vcf</href>");
    QTest::newRow("empty") << QByteArray();
}

void DavXmlTest::notMultistatus()
{
    QFETCH(QByteArray, xml);
    // Any error text passes, and entries read before the error are not looked at.
    QVERIFY(!parseMultistatus(xml, QStringLiteral("/b/")).error.isEmpty());
}

void DavXmlTest::hrefPaths_data()
{
    QTest::addColumn<QString>("href");
    QTest::addColumn<QString>("requestPath");
    QTest::addColumn<QString>("path");
    QTest::newRow("a path") << "/a/b.vcf"
                            << "/a/"
                            << "/a/b.vcf";
    // The escaped slash must stay %2F: decoded, it would split one name into two segments,
    // /a/b/c.vcf.
    QTest::newRow("https with port") << "https://h.example:8443/a/b%2Fc.vcf"
                                     << "/a/"
                                     << "/a/b%2Fc.vcf";
    // An absolute URL without a path means the root, not the request path /a/.
    QTest::newRow("http, no path") << "http://h"
                                   << "/a/"
                                   << "/";
    QTest::newRow("relative to the book") << "b.vcf"
                                          << "/a/"
                                          << "/a/b.vcf";
    QTest::newRow("relative with ./") << "./b.vcf"
                                      << "/a/"
                                      << "/a/b.vcf";
    // The request path does not end in a slash, so its last segment is replaced: /a/b.vcf with
    // c.vcf gives /a/c.vcf.
    QTest::newRow("relative to a file") << "c.vcf"
                                        << "/a/b.vcf"
                                        << "/a/c.vcf";
}

void DavXmlTest::hrefPaths()
{
    QFETCH(QString, href);
    QFETCH(QString, requestPath);
    QFETCH(QString, path);
    QCOMPARE(hrefPath(href, requestPath), path);
}

// A UID of plain characters names the file directly, less any urn:uuid: prefix; otherwise the name
// is the 40 hex digits of a SHA-1. Either way .vcf follows.
void DavXmlTest::cardFileNames_data()
{
    QTest::addColumn<QString>("uid");
    QTest::addColumn<QString>("name");
    QTest::newRow("urn:uuid: dropped") << "urn:uuid:0e3c5e2a-1f2b-4c3d-9e8f-123456789abc"
                                       << "0e3c5e2a-1f2b-4c3d-9e8f-123456789abc.vcf";
    // The prefix is matched in either case, but what follows keeps its own: AB-12 is not lowered.
    QTest::newRow("URN:UUID: in capitals") << "URN:UUID:AB-12"
                                           << "AB-12.vcf";
    QTest::newRow("plain characters kept") << "kinroll.42_x-y"
                                           << "kinroll.42_x-y.vcf";
    // SHA-1 of the UID as given: a slash or a space must never reach the path.
    QTest::newRow("a slash")
        << "a/b"
        << QString::fromLatin1(QCryptographicHash::hash("a/b", QCryptographicHash::Sha1).toHex() + ".vcf");
    // The hash covers the whole UID with its prefix, not just the "a b" left after it.
    QTest::newRow("a space after urn:uuid:")
        << "urn:uuid:a b"
        << QString::fromLatin1(QCryptographicHash::hash("urn:uuid:a b", QCryptographicHash::Sha1).toHex() +
                               ".vcf");
    // The hash is taken over the UTF-8 bytes, where the ö is the pair c3 b6, so the name does not
    // depend on a local encoding.
    QTest::newRow("non-ASCII")
        << QString::fromUtf8("jörg")
        << QString::fromLatin1(QCryptographicHash::hash("j\xc3\xb6rg", QCryptographicHash::Sha1).toHex() +
                               ".vcf");
    // Without the hash, dropping the prefix would leave nothing but .vcf as the name.
    QTest::newRow("nothing after urn:uuid:")
        << "urn:uuid:"
        << QString::fromLatin1(QCryptographicHash::hash("urn:uuid:", QCryptographicHash::Sha1).toHex() +
                               ".vcf");
}

void DavXmlTest::cardFileNames()
{
    QFETCH(QString, uid);
    QFETCH(QString, name);
    QCOMPARE(cardFileName(uid), name);
}

// The bodies parse as the XML the server expects, hrefs escaped and tokens carried.
void DavXmlTest::requestBodies()
{
    // The ampersand in this token would make the XML malformed if it went in raw.
    const QByteArray sync = syncCollectionBody("http://x/ns/sync/1?a=1&b=2");
    // The match starts at the element's local name, so any prefix will do, and the closing bracket
    // right after the token shows that nothing was added to it.
    QVERIFY2(sync.contains("sync-token>http://x/ns/sync/1?a=1&amp;b=2</"), sync.constData());
    QVERIFY(sync.contains("sync-level>1</"));
    QVERIFY(namesPrecondition(sync, QStringLiteral("sync-collection")));
    // Even with no token to send, as on a first sync, the element itself must be in the body.
    QVERIFY(namesPrecondition(syncCollectionBody({}), QStringLiteral("sync-token")));

    const QByteArray get = multigetBody({QStringLiteral("/b/a&b.vcf"), QStringLiteral("/b/<c>.vcf")});
    QVERIFY(namesPrecondition(get, QStringLiteral("href")));
    QVERIFY2(get.contains("/b/a&amp;b.vcf") && get.contains("/b/&lt;c&gt;.vcf"), get.constData());
    QVERIFY(get.contains("urn:ietf:params:xml:ns:carddav"));

    const QByteArray find = propfindBody();
    // These are the properties that the PROPFIND row of multistatus_data reads back. The name
    // doubles as the failure message, so the log shows which one is absent.
    for (const char *name : {"getetag", "resourcetype", "getcontenttype", "sync-token"})
        QVERIFY2(namesPrecondition(find, QLatin1String(name)), name);
}

// This main makes a QCoreApplication, so the test needs no display. The .moc include after it
// brings in the meta-object code, which a Q_OBJECT class declared in a .cpp file needs.
QTEST_GUILESS_MAIN(DavXmlTest)
#include "test_dav_xml.moc"
