#pragma once

// One CardDAV address book as a sync sees it: its cards by href and ETag, the
// server's change list where it keeps one, and writes that name the ETag they
// expect, so that a card changed meanwhile is never overwritten.

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <memory>
#include <utility>
#include <vector>

namespace kinroll::carddav {

enum class DavFailure {
    None,
    Network,             // no connection, or it broke
    Timeout,             // the server stopped answering within our bounds
    Unauthorized,        // 401
    Forbidden,           // 403
    NotFound,            // 404 where a card or the book was expected
    PreconditionFailed,  // 412: the card changed (or appeared) since it was listed
    InsufficientStorage, // 507
    TooLarge,            // a response over our size bound
    Protocol,            // an answer that is not the WebDAV we asked for
    Http,                // any other status
    Settings,            // the book's settings cannot be used (address, plain HTTP, CA file)
};

struct DavError
{
    DavFailure failure = DavFailure::None;
    // Names the server and the reason, fit to show: "the CardDAV server HOST refused
    // the user name or password (401)".
    QString message;

    bool ok() const { return failure == DavFailure::None; }
};

template <class T> struct DavResult
{
    T value{};
    DavError error;

    bool ok() const { return error.ok(); }
    static DavResult of(T v) { return {std::move(v), {}}; }
    static DavResult fail(DavError e) { return {T{}, std::move(e)}; }
};

struct CardRef
{
    QString href; // the path on the server, as the server gives it (percent-encoded)
    QByteArray etag;
};

struct Card
{
    QString href;
    QByteArray etag;
    QByteArray data; // the vCard as the server holds it
};

struct Listing
{
    // true: `cards` is the whole book (a PROPFIND, or a change list from no token);
    // false: only what changed since the token given, and `removed` what went.
    bool full = true;
    std::vector<CardRef> cards;
    std::vector<QString> removed;
    QByteArray token; // the token to ask with next time; empty where the server keeps none
};

class CardBook
{
public:
    virtual ~CardBook() = default;

    // The server as messages name it: "the CardDAV server HOST".
    virtual QString name() const = 0;
    // The changes since `token` where the server keeps a change list and the token is
    // still good; otherwise the whole book, with full set.
    virtual DavResult<Listing> list(const QByteArray &token) = 0;
    // The cards at `hrefs`, fetched in batches; a card gone meanwhile is left out.
    virtual DavResult<std::vector<Card>> fetch(const std::vector<QString> &hrefs) = 0;
    // A new card at `href` (If-None-Match: *): PreconditionFailed when one is there.
    // Gives the new ETag, empty when the server gave none.
    virtual DavResult<QByteArray> create(const QString &href, const QByteArray &card) = 0;
    // Replaces the card at `href` (If-Match: etag): PreconditionFailed when it changed.
    virtual DavResult<QByteArray> replace(const QString &href, const QByteArray &card, const QByteArray &etag) = 0;
    // Deletes the card at `href` (If-Match: etag); a card already gone counts as done.
    virtual DavResult<bool> remove(const QString &href, const QByteArray &etag) = 0;
    // Where a new card for `uid` goes: the book's path and a file name made from the UID.
    virtual QString hrefFor(const QString &uid) const = 0;
};

// Where the book is and how to reach it.
struct BookSettings
{
    QUrl url;
    QString userName;
    QString password;
    QString caFile;        // PEM certificates trusted besides the system's
    bool insecure = false; // plain HTTP to a host that is not a loopback address
};

// The book at `settings.url`, or the reason it cannot be used, fit to show (plain
// HTTP to a non-loopback host without `insecure`; a CA file that cannot be read).
// Nothing is sent until the first call.
DavResult<std::unique_ptr<CardBook>> openCardBook(const BookSettings &settings);

// The login and password ~/.netrc (or `netrcPath`) holds for `host`, else for its
// default entry; empty when none. `error` is set when the file is there but may be
// read by others, and then nothing is taken from it.
struct NetrcLogin
{
    QString login;
    QString password;
    QString error;
};
NetrcLogin netrcLogin(const QString &host, const QString &netrcPath = QString());

} // namespace kinroll::carddav
