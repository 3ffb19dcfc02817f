#pragma once

// CardBook over HTTP: the server's change list where it keeps one, else a PROPFIND of
// the ETags; cards fetched in batches; writes that name the ETag they expect.

#include "carddav/card_book.h"
#include "carddav/http_exchange.h"

namespace kinroll::carddav {

class DavBook final : public CardBook
{
public:
    DavBook(const QUrl &url, HttpExchange::Options options);

    QString name() const override;
    DavResult<Listing> list(const QByteArray &token) override;
    DavResult<std::vector<Card>> fetch(const std::vector<QString> &hrefs) override;
    DavResult<QByteArray> create(const QString &href, const QByteArray &card) override;
    DavResult<QByteArray> replace(const QString &href, const QByteArray &card,
                                  const QByteArray &etag) override;
    DavResult<bool> remove(const QString &href, const QByteArray &etag) override;
    QString hrefFor(const QString &uid) const override;

    // Hrefs asked for in one addressbook-multiget.
    static constexpr size_t kFetchBatch = 200;

private:
    // nullopt: the server refused the report or the token, and a PROPFIND is to be used.
    DavResult<Listing> changeList(const QByteArray &token, bool *refused);
    DavResult<Listing> propfindListing();
    DavResult<HttpResponse> send(const QByteArray &method, const QString &path,
                                 QList<QPair<QByteArray, QByteArray>> headers, const QByteArray &body);
    DavResult<QByteArray> put(const QString &href, const QByteArray &card, const QByteArray &condition,
                              const QByteArray &value, const QString &what);
    bool isBook(const QString &path) const;

    QUrl m_url;
    QString m_path; // the book's path, percent-encoded, with its trailing slash
    HttpExchange m_http;
};

// A file name for a card from its UID: "urn:uuid:" dropped; kept when it is only
// [A-Za-z0-9._-], else the UID's hex SHA-1; ".vcf" after.
QString cardFileName(const QString &uid);

} // namespace kinroll::carddav
