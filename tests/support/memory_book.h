/*
 * Plays the server side of a sync from a map of cards and an append-only log of changed hrefs. The
 * request methods first pass through answer(), which counts the request and may refuse it before
 * the book is touched. Writes end in put or erase, which update the map and log the href, and
 * list() hands out the log's length as the token from which a later list() starts. A test calls
 * put or erase itself to act as another client, which costs no request.
 */
#pragma once

// A CardDAV address book in memory, for the sync's tests: a change list with tokens,
// ETags that change with each write, and failures on demand (the network gone after
// some requests, 412 on a card, 401).

#include "carddav/card_book.h"
#include "exchange/vcard.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <map>
#include <vector>

namespace kinroll::test {

class MemoryBook final : public carddav::CardBook
{
public:
    struct Stored
    {
        QByteArray etag;
        QByteArray data;
    };

    // The book's content, by href.
    std::map<QString, Stored> cards;
    // When false, list() gives a full listing whatever the token and sets no new token.
    bool keepsChangeList = true;
    // Requests answered before the network goes; negative: it never goes.
    int failAfter = -1;
    // Writes to these hrefs fail with 412, as when a phone changed the card meanwhile.
    QSet<QString> changedMeanwhile;
    bool refusesLogin = false;
    // Counts refused requests too and is not reset here. failAfter is compared with this running
    // total, so after 5 requests a failAfter of 7 lets two more through.
    int requests = 0;

    QString name() const override { return QStringLiteral("the CardDAV server memory.test"); }

    // What a phone does: a card put or taken away, outside any sync.
    QString put(const QString &href, const QByteArray &data)
    {
        // A new ETag is made even when the data is the same, so a client holding the old one gets
        // a 412.
        cards[href] = {newEtag(), data};
        changed(href);
        return href;
    }
    QString putRecord(const AddressRecord &record)
    {
        QByteArray data;
        appendVCard(data, record);
        return put(hrefFor(record.uid()), data);
    }
    void erase(const QString &href)
    {
        // The href is logged even if no such card was there; an incremental list() then reports it
        // as removed.
        cards.erase(href);
        changed(href);
    }

    carddav::DavResult<carddav::Listing> list(const QByteArray &token) override
    {
        if (const carddav::DavError e = answer(); !e.ok())
            return carddav::DavResult<carddav::Listing>::fail(e);
        carddav::Listing listing;
        bool ok = false;
        // A token "v3" means the first 3 log entries are known. An empty or unreadable token
        // leaves ok false, which forces a full listing.
        const qsizetype since = token.startsWith("v") ? token.mid(1).toLongLong(&ok) : 0;
        listing.full = !keepsChangeList || !ok;
        // A set, so a card changed twice since the token is listed once, with its present ETag.
        // With the log a, b, a and token "v1", wanted is {a, b} and the new token is "v3".
        QSet<QString> wanted;
        if (!listing.full) {
            for (size_t i = size_t(since); i < m_changes.size(); ++i)
                wanted.insert(m_changes[i]);
        }
        for (const auto &[href, stored] : cards) {
            if (listing.full || wanted.contains(href))
                listing.cards.push_back({href, stored.etag});
        }
        // A logged href with no card now was erased since the token. In a full listing wanted is
        // empty, so removed stays empty and a lost card shows only by its absence from cards.
        for (const QString &href : std::as_const(wanted)) {
            if (!cards.count(href))
                listing.removed.push_back(href);
        }
        if (keepsChangeList)
            listing.token = "v" + QByteArray::number(qsizetype(m_changes.size()));
        return carddav::DavResult<carddav::Listing>::of(listing);
    }

    carddav::DavResult<std::vector<carddav::Card>> fetch(const std::vector<QString> &hrefs) override
    {
        if (const carddav::DavError e = answer(); !e.ok())
            return carddav::DavResult<std::vector<carddav::Card>>::fail(e);
        std::vector<carddav::Card> out;
        // Hrefs without a card are left out, so the answer can be shorter than the question and
        // must be matched by href, not by position.
        for (const QString &href : hrefs) {
            if (const auto it = cards.find(href); it != cards.end())
                out.push_back({href, it->second.etag, it->second.data});
        }
        return carddav::DavResult<std::vector<carddav::Card>>::of(out);
    }

    carddav::DavResult<QByteArray> create(const QString &href, const QByteArray &card) override
    {
        if (const carddav::DavError e = answer(); !e.ok())
            return carddav::DavResult<QByteArray>::fail(e);
        // An existing card is not overwritten; creating over it fails as a changed card does.
        if (cards.count(href) || changedMeanwhile.contains(href))
            return carddav::DavResult<QByteArray>::fail(preconditionFailed(href));
        put(href, card);
        return carddav::DavResult<QByteArray>::of(cards[href].etag);
    }

    carddav::DavResult<QByteArray> replace(const QString &href, const QByteArray &card,
                                           const QByteArray &etag) override
    {
        if (const carddav::DavError e = answer(); !e.ok())
            return carddav::DavResult<QByteArray>::fail(e);
        const auto it = cards.find(href);
        // The ETag must equal the stored one, quotes included. A missing card fails here too,
        // unlike in remove().
        if (it == cards.end() || it->second.etag != etag || changedMeanwhile.contains(href))
            return carddav::DavResult<QByteArray>::fail(preconditionFailed(href));
        put(href, card);
        return carddav::DavResult<QByteArray>::of(cards[href].etag);
    }

    carddav::DavResult<bool> remove(const QString &href, const QByteArray &etag) override
    {
        if (const carddav::DavError e = answer(); !e.ok())
            return carddav::DavResult<bool>::fail(e);
        const auto it = cards.find(href);
        // A card already gone counts as removed, whatever the ETag, and adds nothing to the log.
        if (it == cards.end())
            return carddav::DavResult<bool>::of(true);
        if (it->second.etag != etag || changedMeanwhile.contains(href))
            return carddav::DavResult<bool>::fail(preconditionFailed(href));
        erase(href);
        return carddav::DavResult<bool>::of(true);
    }

    QString hrefFor(const QString &uid) const override
    {
        // "urn:uuid:ab-1" becomes "/book/ab-1.vcf"; a uid without the prefix is used as it is.
        QString name = uid;
        name.remove(QStringLiteral("urn:uuid:"));
        return QStringLiteral("/book/") + name + QStringLiteral(".vcf");
    }

private:
    carddav::DavError answer()
    {
        // Counted before the checks, so failAfter 0 fails the first request. A refused login is
        // reported ahead of a lost network when both are set.
        ++requests;
        if (refusesLogin)
            return {carddav::DavFailure::Unauthorized,
                    name() + QStringLiteral(" refused the user name or password (401)")};
        if (failAfter >= 0 && requests > failAfter)
            return {carddav::DavFailure::Network,
                    name() + QStringLiteral(" could not be reached: connection refused")};
        return {};
    }
    carddav::DavError preconditionFailed(const QString &href) const
    {
        return {carddav::DavFailure::PreconditionFailed,
                name() + QStringLiteral(": the card %1 was changed meanwhile (412)").arg(href)};
    }
    QByteArray newEtag() { return "\"" + QByteArray::number(++m_etags) + "\""; }
    void changed(const QString &href) { m_changes.push_back(href); }

    // Tokens are positions in this list, so entries must not be dropped or reordered while a test
    // still holds a token.
    std::vector<QString> m_changes;
    int m_etags = 0;
};

} // namespace kinroll::test
