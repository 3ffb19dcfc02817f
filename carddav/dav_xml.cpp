/*
 * Writes the XML bodies of the book's requests and reads the multistatus answers into plain
 * structs. The body functions share Writer, which declares both namespaces and collects the bytes.
 * Reading goes down by level, from parseMultistatus() to readResponse(), readPropstat() and
 * readProp(), all moving one stream reader forward. Each level must consume its element up to the
 * end tag, or the level above loses its place. Unknown elements are skipped at each of these
 * levels, so extensions by a server do no harm.
 */
#include "carddav/dav_xml.h"

#include <QStringList>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace kinroll::carddav {

namespace {

const QString kDav = QStringLiteral("DAV:");
const QString kCardDav = QStringLiteral("urn:ietf:params:xml:ns:carddav");

// Compares the namespace and the local name, so "d:href", "D:href" and an unprefixed "href" in the
// DAV: namespace are all the same element.
bool is(const QXmlStreamReader &xml, const QString &ns, const char *name)
{
    return xml.namespaceUri() == ns && xml.name() == QLatin1String(name);
}

// "HTTP/1.1 404 Not Found" gives 404.
int statusCode(const QString &line)
{
    const QStringList words = line.simplified().split(QLatin1Char(' '));
    // A line without a second word, or with one that is not a number, gives 0, which
    // readPropstat() treats as not successful.
    return words.size() >= 2 ? words.at(1).toInt() : 0;
}

// Holds the buffer together with the stream writer that fills it. The reference from xml() is
// valid only as long as this object lives.
class Writer
{
public:
    Writer() : m_xml(&m_bytes)
    {
        m_xml.writeStartDocument();
        // Declared before any element is open, so both prefixes land on the root element and the
        // children need no declarations of their own.
        m_xml.writeNamespace(kDav, QStringLiteral("d"));
        m_xml.writeNamespace(kCardDav, QStringLiteral("c"));
    }
    QXmlStreamWriter &xml() { return m_xml; }
    QByteArray done()
    {
        // Closes elements still open before the bytes are copied out; nothing may be written after
        // this.
        m_xml.writeEndDocument();
        return m_bytes;
    }

private:
    // Must stay declared before m_xml, which gets its address: members are built in this order and
    // destroyed in reverse, so the buffer outlives the writer.
    QByteArray m_bytes;
    QXmlStreamWriter m_xml;
};

// Inside one <propstat>'s <prop>: what it says, into `entry` when the propstat is 2xx.
struct PropValues
{
    QByteArray etag;
    bool collection = false, addressBook = false;
    QString contentType;
    QByteArray syncToken;
    // Kept apart from the data so that an empty address-data element still differs from a missing
    // one.
    bool hasAddressData = false;
    QByteArray addressData;
};

// Expects the reader on the start of <prop> and leaves it at its end. Each branch consumes the
// child it matched, because readNextStartElement() returns false at the first end tag it meets.
void readProp(QXmlStreamReader &xml, PropValues &v)
{
    while (xml.readNextStartElement()) {
        if (is(xml, kDav, "getetag")) {
            v.etag = xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed().toUtf8();
        } else if (is(xml, kDav, "getcontenttype")) {
            v.contentType = xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
        } else if (is(xml, kDav, "sync-token")) {
            v.syncToken = xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed().toUtf8();
        } else if (is(xml, kCardDav, "address-data")) {
            v.hasAddressData = true;
            // Not trimmed, unlike the other values: white space at the ends belongs to the card.
            v.addressData = xml.readElementText(QXmlStreamReader::IncludeChildElements).toUtf8();
        } else if (is(xml, kDav, "resourcetype")) {
            while (xml.readNextStartElement()) {
                if (is(xml, kDav, "collection"))
                    v.collection = true;
                else if (is(xml, kCardDav, "addressbook"))
                    v.addressBook = true;
                // Runs for known and unknown types alike, since the matches above only look at the
                // name and do not read past the element.
                xml.skipCurrentElement();
            }
        } else {
            xml.skipCurrentElement();
        }
    }
}

void readPropstat(QXmlStreamReader &xml, DavEntry &entry)
{
    // Values are gathered here first because <status> usually follows <prop>: whether they count
    // is known only once the whole propstat is read.
    PropValues v;
    int status = 0;
    while (xml.readNextStartElement()) {
        if (is(xml, kDav, "prop"))
            readProp(xml, v);
        else if (is(xml, kDav, "status"))
            status = statusCode(xml.readElementText(QXmlStreamReader::IncludeChildElements));
        else
            xml.skipCurrentElement();
    }
    if (status < 200 || status > 299)
        return;
    // Several propstats may belong to one entry, so values are merged and an empty one does not
    // erase an earlier one. With getetag under 200 and getcontenttype under 404, the entry is
    // found, has its ETag and keeps an empty content type.
    entry.found = true;
    if (!v.etag.isEmpty())
        entry.etag = v.etag;
    entry.collection = entry.collection || v.collection;
    entry.addressBook = entry.addressBook || v.addressBook;
    if (!v.contentType.isEmpty())
        entry.contentType = v.contentType;
    if (!v.syncToken.isEmpty())
        entry.syncToken = v.syncToken;
    if (v.hasAddressData) {
        entry.hasAddressData = true;
        entry.addressData = v.addressData;
    }
}

void readResponse(QXmlStreamReader &xml, const QString &requestPath, Multistatus &out)
{
    DavEntry entry;
    while (xml.readNextStartElement()) {
        if (is(xml, kDav, "href"))
            entry.href =
                hrefPath(xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed(), requestPath);
        else if (is(xml, kDav, "status"))
            entry.status = statusCode(xml.readElementText(QXmlStreamReader::IncludeChildElements));
        else if (is(xml, kDav, "propstat"))
            readPropstat(xml, entry);
        else
            xml.skipCurrentElement();
    }
    // A response without an href cannot be tied to a resource and is dropped.
    if (!entry.href.isEmpty())
        out.entries.push_back(std::move(entry));
}

} // namespace

QByteArray syncCollectionBody(const QByteArray &token)
{
    Writer w;
    QXmlStreamWriter &x = w.xml();
    x.writeStartElement(kDav, QStringLiteral("sync-collection"));
    // An empty token still writes the element, which is how a first synchronisation is asked for.
    x.writeTextElement(kDav, QStringLiteral("sync-token"), QString::fromUtf8(token));
    x.writeTextElement(kDav, QStringLiteral("sync-level"), QStringLiteral("1"));
    x.writeStartElement(kDav, QStringLiteral("prop"));
    x.writeEmptyElement(kDav, QStringLiteral("getetag"));
    x.writeEndElement();
    x.writeEndElement();
    return w.done();
}

QByteArray propfindBody()
{
    Writer w;
    QXmlStreamWriter &x = w.xml();
    x.writeStartElement(kDav, QStringLiteral("propfind"));
    x.writeStartElement(kDav, QStringLiteral("prop"));
    // The sync-token asked for here is the property of the collection, which gives a later sync
    // report its starting point.
    for (const char *name : {"getetag", "resourcetype", "getcontenttype", "sync-token"})
        x.writeEmptyElement(kDav, QLatin1String(name));
    x.writeEndElement();
    x.writeEndElement();
    return w.done();
}

QByteArray multigetBody(const std::vector<QString> &hrefs)
{
    Writer w;
    QXmlStreamWriter &x = w.xml();
    x.writeStartElement(kCardDav, QStringLiteral("addressbook-multiget"));
    x.writeStartElement(kDav, QStringLiteral("prop"));
    x.writeEmptyElement(kDav, QStringLiteral("getetag"));
    x.writeEmptyElement(kCardDav, QStringLiteral("address-data"));
    x.writeEndElement();
    // The hrefs go out in the form the server gave them; the writer escapes XML characters, so "&"
    // becomes "&amp;".
    for (const QString &href : hrefs)
        x.writeTextElement(kDav, QStringLiteral("href"), href);
    x.writeEndElement();
    return w.done();
}

Multistatus parseMultistatus(const QByteArray &bytes, const QString &requestPath)
{
    Multistatus out;
    QXmlStreamReader xml(bytes);
    // Catches bodies that are not XML as well as XML of another kind, such as an HTML login page.
    // The reader's own message is used when it has one.
    if (!xml.readNextStartElement() || !is(xml, kDav, "multistatus")) {
        out.error =
            xml.hasError() ? xml.errorString() : QStringLiteral("the answer is not a WebDAV multistatus");
        return out;
    }
    while (xml.readNextStartElement()) {
        if (is(xml, kDav, "response"))
            readResponse(xml, requestPath, out);
        else if (is(xml, kDav, "sync-token"))
            out.syncToken = xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed().toUtf8();
        else
            xml.skipCurrentElement();
    }
    // The loop ends in the same way at the closing tag and at a parse error, so a body cut off
    // halfway shows up only here. Entries read before the error remain in the result; callers must
    // look at `error` first.
    if (xml.hasError())
        out.error = QStringLiteral("its multistatus does not parse (line %1: %2)")
                        .arg(xml.lineNumber())
                        .arg(xml.errorString());
    return out;
}

QString hrefPath(const QString &href, const QString &requestPath)
{
    // Plain string work, so that the server's percent-encoding stays exactly as it was.
    const int scheme = href.indexOf(QLatin1String("://"));
    if (scheme > 0 && !href.left(scheme).contains(QLatin1Char('/'))) {
        const int slash = href.indexOf(QLatin1Char('/'), scheme + 3);
        return slash < 0 ? QStringLiteral("/") : href.mid(slash);
    }
    if (href.startsWith(QLatin1Char('/')))
        return href;
    QString base = requestPath;
    // Keeps everything up to the last slash: "/a/b" becomes "/a/", while "/a/" stays as it is.
    // This is why the trailing slash of the request path matters.
    base.truncate(base.lastIndexOf(QLatin1Char('/')) + 1);
    QString rest = href;
    while (rest.startsWith(QLatin1String("./")))
        rest.remove(0, 2);
    return base + rest;
}

bool namesPrecondition(const QByteArray &bytes, const QString &name)
{
    QXmlStreamReader xml(bytes);
    // Looks at elements of any depth, as the precondition normally sits inside <error>. A parse
    // error also ends the loop, so an empty or plain text body gives false.
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.namespaceUri() == kDav &&
            xml.name() == name)
            return true;
    }
    return false;
}

} // namespace kinroll::carddav
