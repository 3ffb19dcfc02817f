/*
 * Settles the address, login and options of one sync from the command line, the settings and a
 * netrc file. Values are taken in that order, and a later source is asked only where the earlier
 * ones left a gap. A refusal ends the work early with a reason; otherwise the finished book is
 * handed over with the key for its sync status.
 */
#include "tool/sync_book.h"

#include "tool/command_table.h"

#include <QUrl>

namespace kinroll {

SyncBook readSyncBook(const CommandLine &line, const CardDavSettings &settings, const QString &netrcPath)
{
    SyncBook found;
    // `found.book` is set only at the very end, so whatever is returned here has no book and `why`
    // as its last message.
    const auto refuse = [&](const QString &why) {
        found.said << why;
        return found;
    };
    if (!settings.error.isEmpty())
        return refuse(settings.error);
    carddav::BookSettings book;
    const QString url = line.has(kUrl) ? line.value(kUrl) : settings.url;
    if (url.isEmpty())
        return refuse(QStringLiteral("No CardDAV address book is named: set Url in the [CardDAV] section of %1, "
                                     "or give --url.")
                          .arg(settings.fileName));
    book.url = QUrl(url);
    if (!book.url.password().isEmpty())
        return refuse(QStringLiteral("A password in the book's address is not taken: others can read a command "
                                     "line. Put it in the [CardDAV] section of %1 or in ~/.netrc.")
                          .arg(settings.fileName));
    book.userName = line.has(kUser) ? line.value(kUser) : settings.userName;
    book.caFile = line.has(kCaFile) ? line.value(kCaFile) : settings.caFile;
    book.insecure = line.has(kInsecure);
    // The settings' password is for the settings' book only: never sent to another.
    const bool settingsBook = !line.has(kUrl) || QUrl(settings.url).host() == book.url.host();
    // This refusal is only told: the password stays empty and the netrc file is tried next.
    if (settingsBook && !settings.passwordRefusal.isEmpty())
        found.said << settings.passwordRefusal;
    if (settingsBook)
        book.password = settings.password;
    if (book.password.isEmpty()) {
        const carddav::NetrcLogin netrc = carddav::netrcLogin(book.url.host(), netrcPath);
        if (!netrc.error.isEmpty())
            return refuse(netrc.error);
        // With --user anna and a netrc login of bob, neither name nor password is taken, so a
        // password never goes out under another's name.
        if (book.userName.isEmpty() || book.userName == netrc.login) {
            book.userName = netrc.login;
            book.password = netrc.password;
        }
    }
    // A copy, so the book keeps its address as given while /dav/book and /dav/book/ share one key.
    QUrl named = book.url;
    if (!named.path().endsWith(QLatin1Char('/')))
        named.setPath(named.path() + QLatin1Char('/'));
    named.setUserInfo(QString());
    found.key = named.toString(QUrl::FullyEncoded);
    found.book = std::move(book);
    return found;
}

} // namespace kinroll
