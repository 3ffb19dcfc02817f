#pragma once

// The WebDAV and CardDAV XML a book sends and reads: request bodies, and multistatus
// answers read by namespace, whatever prefixes the server chose.

#include <QByteArray>
#include <QString>

#include <vector>

namespace kinroll::carddav {

// RFC 6578 sync-collection, sync-level 1, asking for getetag; an empty token for the
// whole book.
QByteArray syncCollectionBody(const QByteArray &token);
// Depth 1 listing: getetag, resourcetype, getcontenttype and the collection's sync-token.
QByteArray propfindBody();
// RFC 6352 addressbook-multiget for these hrefs, asking for getetag and address-data.
QByteArray multigetBody(const std::vector<QString> &hrefs);

struct DavEntry
{
    QString href;       // reduced to the path, percent-encoding as the server gave it
    int status = 0;     // the response's own status, where it gives one instead of propstats
    bool found = false; // some property came with a 2xx propstat
    QByteArray etag;    // the properties below only from 2xx propstats
    bool collection = false;
    bool addressBook = false;
    QString contentType;
    QByteArray syncToken; // a collection's DAV:sync-token property
    bool hasAddressData = false;
    QByteArray addressData;
};

struct Multistatus
{
    std::vector<DavEntry> entries;
    QByteArray syncToken; // the report's own token
    QString error;        // empty when the body was a multistatus that parsed
};

// `requestPath` resolves relative hrefs.
Multistatus parseMultistatus(const QByteArray &xml, const QString &requestPath);

// An href as a path: "https://host/a/b" and "/a/b" give "/a/b"; "b" against "/a/" gives "/a/b".
QString hrefPath(const QString &href, const QString &requestPath);

// Whether an error body names this DAV: precondition (e.g. "valid-sync-token").
bool namesPrecondition(const QByteArray &xml, const QString &name);

} // namespace kinroll::carddav
