/*
 * Turns the operations on an address book into WebDAV requests and turns the answers into
 * listings, cards and ETags. Requests pass through send(), which builds the URL and hands it to
 * m_http; multistatus bodies go through parseMultistatus() with m_path as the base for relative
 * hrefs. A listing starts with the sync report and falls back to a PROPFIND when the server
 * refuses the report or the token. The token and ETags a caller gets here are what it passes back
 * later, to list changes or to make a write conditional. Transport failures are passed on as they
 * came, while unexpected statuses get their wording from m_http.
 */
#include "carddav/dav_book.h"

#include "carddav/dav_xml.h"

#include <QCryptographicHash>
#include <QRegularExpression>

namespace kinroll::carddav {

namespace {

const QByteArray kXml = "application/xml; charset=utf-8";
const QByteArray kVcard = "text/vcard; charset=utf-8";

bool is2xx(int status)
{
    return status >= 200 && status <= 299;
}

// Lets "/book" and "/book/" compare as equal. The root "/" becomes an empty string, which still
// matches itself.
QString withoutSlash(QString path)
{
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

bool isVcardType(const QString &type)
{
    // Parameters after the first semicolon are ignored, so "Text/vCard; charset=utf-8" is compared
    // as "text/vcard". A missing type is accepted, since the server may simply not report one.
    const QString t = type.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    return t.isEmpty() || t == QLatin1String("text/vcard") || t == QLatin1String("text/x-vcard") ||
           t == QLatin1String("text/directory");
}

// XML reading turns the card's CRLF line ends into LF (unless the server escaped them):
// back to the CRLF a vCard has.
QByteArray withCrlf(QByteArray data)
{
    // The order matters: pairs become LF first, or the next step would turn "\r\n" into two line
    // ends. Once only LF is left, each one becomes exactly one CRLF.
    data.replace("\r\n", "\n");
    data.replace('\r', '\n');
    return data.replace("\n", "\r\n");
}

} // namespace

QString cardFileName(const QString &uid)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9._-]+$"));
    QString name = uid;
    // The prefix is 9 characters and matches in any case, so "URN:UUID:ab-1" gives "ab-1.vcf".
    if (name.startsWith(QLatin1String("urn:uuid:"), Qt::CaseInsensitive))
        name.remove(0, 9);
    // The hash is taken over the whole UID, prefix included, so the same UID gives the same name
    // each time. An empty name does not match the pattern either and is hashed too.
    if (!plain.match(name).hasMatch())
        name = QString::fromLatin1(QCryptographicHash::hash(uid.toUtf8(), QCryptographicHash::Sha1).toHex());
    return name + QLatin1String(".vcf");
}

DavBook::DavBook(const QUrl &url, HttpExchange::Options options)
    : m_url(url), m_path(url.path(QUrl::FullyEncoded)), m_http(url, std::move(options))
{
    // Card names are appended straight to m_path, and relative hrefs are resolved against it, so
    // it must end in a slash.
    if (!m_path.endsWith(QLatin1Char('/')))
        m_path += QLatin1Char('/');
}

QString DavBook::name() const
{
    return m_http.name();
}

// The file name needs no percent-encoding, so the result has the same encoded form as m_path and
// can be given to create() as it is.
QString DavBook::hrefFor(const QString &uid) const
{
    return m_path + cardFileName(uid);
}

bool DavBook::isBook(const QString &path) const
{
    return withoutSlash(path) == withoutSlash(m_path);
}

DavResult<HttpResponse> DavBook::send(const QByteArray &method, const QString &path,
                                      QList<QPair<QByteArray, QByteArray>> headers, const QByteArray &body)
{
    // Starts from the book's URL to keep scheme, host and port, and replaces only path and query.
    // The path is already percent-encoded; tolerant mode keeps "%20" as an escape, where decoded
    // mode would turn it into "%2520".
    QUrl url = m_url;
    url.setPath(path, QUrl::TolerantMode);
    url.setQuery(QString());
    // A PUT brings its own vCard type from put(); the other requests that have a body send XML.
    if (!body.isEmpty() && method != "PUT")
        headers.append({"Content-Type", kXml});
    return m_http.send({method, url, std::move(headers), body});
}

DavResult<Listing> DavBook::list(const QByteArray &token)
{
    // Only a refusal leads to the PROPFIND. Other failures, such as a timeout or a 401, go back to
    // the caller at once, and the empty error that comes with a refusal is dropped here.
    bool refused = false;
    DavResult<Listing> changes = changeList(token, &refused);
    if (!refused)
        return changes;
    return propfindListing();
}

DavResult<Listing> DavBook::changeList(const QByteArray &token, bool *refused)
{
    Listing listing;
    // With no token the report covers the whole book, so cards absent from it do not exist on the
    // server. With a token it holds changes only, and absence means nothing.
    listing.full = token.isEmpty();
    QByteArray asked = token;
    // A server may cut a long change list short (507 on the book itself): ask on.
    for (int round = 0; round < 10000; ++round) {
        DavResult<HttpResponse> r = send("REPORT", m_path, {{"Depth", "0"}}, syncCollectionBody(asked));
        if (!r.ok())
            return DavResult<Listing>::fail(r.error);
        const HttpResponse &response = r.value;
        const int s = response.status;
        // A 403 or 409 counts as a refusal only when its body names one of these preconditions. A
        // plain 403 is a matter of access rights and goes on to statusError().
        const bool tokenRefused =
            (s == 403 || s == 409) && (namesPrecondition(response.body, QStringLiteral("valid-sync-token")) ||
                                       namesPrecondition(response.body, QStringLiteral("supported-report")));
        // A refusal in a later round also drops what earlier rounds collected; the PROPFIND then
        // builds a full listing from nothing.
        if (tokenRefused || s == 400 || s == 405 || s == 501) {
            *refused = true;
            return DavResult<Listing>::fail({});
        }
        if (s != 207)
            return DavResult<Listing>::fail(m_http.statusError(response, QStringLiteral("the change list")));
        const Multistatus ms = parseMultistatus(response.body, m_path);
        if (!ms.error.isEmpty())
            return DavResult<Listing>::fail(
                m_http.error(DavFailure::Protocol,
                             QStringLiteral("gave a change list that is not WebDAV: %1").arg(ms.error)));
        bool truncated = false;
        for (const DavEntry &e : ms.entries) {
            // The book's own entry is not a card. It is checked first so that its status is not
            // mistaken for that of a card.
            if (isBook(e.href)) {
                truncated = truncated || e.status == 507;
                continue;
            }
            // A 404 on a member is how the report says that the card is gone.
            if (e.status == 404) {
                listing.removed.push_back(e.href);
            } else if (e.found && !e.collection && !e.etag.isEmpty()) {
                listing.cards.push_back({e.href, e.etag});
            }
        }
        listing.token = ms.syncToken;
        // Asking on needs a new token: with an empty or unchanged one the next round would repeat
        // the same question.
        if (!truncated || ms.syncToken.isEmpty() || ms.syncToken == asked)
            break;
        asked = ms.syncToken;
    }
    return DavResult<Listing>::of(std::move(listing));
}

DavResult<Listing> DavBook::propfindListing()
{
    DavResult<HttpResponse> r = send("PROPFIND", m_path, {{"Depth", "1"}}, propfindBody());
    if (!r.ok())
        return DavResult<Listing>::fail(r.error);
    if (r.value.status != 207)
        return DavResult<Listing>::fail(
            m_http.statusError(r.value, QStringLiteral("the listing of the book")));
    const Multistatus ms = parseMultistatus(r.value.body, m_path);
    if (!ms.error.isEmpty())
        return DavResult<Listing>::fail(m_http.error(
            DavFailure::Protocol, QStringLiteral("gave a listing that is not WebDAV: %1").arg(ms.error)));
    Listing listing;
    listing.full = true;
    for (const DavEntry &e : ms.entries) {
        if (isBook(e.href)) {
            // Here the token is a property of the book itself, not of the answer as in
            // changeList(). It stays empty when the server has none.
            listing.token = e.syncToken;
            continue;
        }
        // The listing takes in whatever lies in the book, so sub-collections and files of other
        // types are left out. An entry without an ETag is left out as well, since changes to it
        // could not be noticed.
        if (!e.found || e.collection || e.etag.isEmpty() || !isVcardType(e.contentType))
            continue;
        listing.cards.push_back({e.href, e.etag});
    }
    return DavResult<Listing>::of(std::move(listing));
}

DavResult<std::vector<Card>> DavBook::fetch(const std::vector<QString> &hrefs)
{
    std::vector<Card> cards;
    // With 450 hrefs the batches are 0-199, 200-399 and 400-449. No hrefs means no request and an
    // empty result. A failed batch fails the whole call, and cards from earlier batches are
    // dropped.
    for (size_t at = 0; at < hrefs.size(); at += kFetchBatch) {
        const std::vector<QString> batch(hrefs.begin() + at,
                                         hrefs.begin() + std::min(hrefs.size(), at + kFetchBatch));
        DavResult<HttpResponse> r = send("REPORT", m_path, {}, multigetBody(batch));
        if (!r.ok())
            return DavResult<std::vector<Card>>::fail(r.error);
        if (r.value.status != 207)
            return DavResult<std::vector<Card>>::fail(
                m_http.statusError(r.value, QStringLiteral("the cards")));
        const Multistatus ms = parseMultistatus(r.value.body, m_path);
        if (!ms.error.isEmpty())
            return DavResult<std::vector<Card>>::fail(m_http.error(
                DavFailure::Protocol, QStringLiteral("gave cards that are not WebDAV: %1").arg(ms.error)));
        for (const DavEntry &e : ms.entries) {
            // An href for which the server gave no card data yields nothing, so the result can be
            // shorter than the request. Match cards by href, not by position.
            if (e.hasAddressData && !e.collection)
                cards.push_back({e.href, e.etag, withCrlf(e.addressData)});
        }
    }
    return DavResult<std::vector<Card>>::of(std::move(cards));
}

// Shared by create() and replace(), which differ in the condition header. A condition that does
// not hold comes back as 412, which statusError() turns into PreconditionFailed.
DavResult<QByteArray> DavBook::put(const QString &href, const QByteArray &card, const QByteArray &condition,
                                   const QByteArray &value, const QString &what)
{
    DavResult<HttpResponse> r = send("PUT", href, {{"Content-Type", kVcard}, {condition, value}}, card);
    if (!r.ok())
        return DavResult<QByteArray>::fail(r.error);
    if (!is2xx(r.value.status))
        return DavResult<QByteArray>::fail(m_http.statusError(r.value, what));
    // Empty when the server sends no ETag with its answer; the caller then does not know the ETag
    // of what it stored.
    return DavResult<QByteArray>::of(r.value.header("ETag"));
}

DavResult<QByteArray> DavBook::create(const QString &href, const QByteArray &card)
{
    // "If-None-Match: *" lets the write through only where nothing exists yet, so a card already
    // at this href is not overwritten.
    return put(href, card, "If-None-Match", "*", QStringLiteral("a new card at %1").arg(href));
}

DavResult<QByteArray> DavBook::replace(const QString &href, const QByteArray &card, const QByteArray &etag)
{
    return put(href, card, "If-Match", etag, QStringLiteral("the change to %1").arg(href));
}

DavResult<bool> DavBook::remove(const QString &href, const QByteArray &etag)
{
    QList<QPair<QByteArray, QByteArray>> headers;
    // Without an ETag the deletion is unconditional and removes whatever version is there.
    if (!etag.isEmpty())
        headers.append({"If-Match", etag});
    DavResult<HttpResponse> r = send("DELETE", href, headers, {});
    if (!r.ok())
        return DavResult<bool>::fail(r.error);
    // A card that is already gone counts as deleted, so repeating a deletion succeeds.
    if (r.value.status == 404 || is2xx(r.value.status))
        return DavResult<bool>::of(true);
    return DavResult<bool>::fail(m_http.statusError(r.value, QStringLiteral("the deletion of %1").arg(href)));
}

} // namespace kinroll::carddav
