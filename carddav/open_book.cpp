/*
 * Turns the settings into a card book, or into a Settings error that says what is wrong with them.
 * The address is checked first and then brought to one form; after that the CA file is read, so a
 * bad address is reported before a bad file.
 */
#include "carddav/card_book.h"
#include "carddav/dav_book.h"
#include "carddav/http_exchange.h"

#include <QFile>

namespace kinroll::carddav {

DavResult<std::unique_ptr<CardBook>> openCardBook(const BookSettings &settings)
{
    using Result = DavResult<std::unique_ptr<CardBook>>;
    QUrl url = settings.url;
    const QString scheme = url.scheme().toLower();
    const QString name = serverName(url);
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        return Result::fail({DavFailure::Settings,
                             QStringLiteral("the CardDAV address \"%1\" is not an https:// address of a book")
                                 .arg(url.toDisplayString())});
    // Loopback is let through because the password does not leave the machine.
    if (scheme == QLatin1String("http") && !settings.insecure && !isLoopbackHost(url.host()))
        return Result::fail({DavFailure::Settings,
                             QStringLiteral("%1 is addressed by plain HTTP, which would send the password "
                                            "unprotected; use https://, or allow it with --insecure")
                                 .arg(name)});
    url.setScheme(scheme);
    // A relative name resolved against "/books/me" would replace "me"; against "/books/me/" it
    // goes below it. The path is read and set in encoded form, so that an escaped slash, %2F, does
    // not become a separator.
    if (!url.path().endsWith(QLatin1Char('/')))
        url.setPath(url.path(QUrl::FullyEncoded) + QLatin1Char('/'), QUrl::TolerantMode);
    url.setQuery(QString());
    url.setFragment(QString());

    HttpExchange::Options options;
    options.userName = settings.userName;
    options.password = settings.password;
    options.insecure = settings.insecure;
    if (!settings.caFile.isEmpty()) {
        QFile ca(settings.caFile);
        if (!ca.open(QIODevice::ReadOnly))
            return Result::fail(
                {DavFailure::Settings, QStringLiteral("the CA file %1 for %2 cannot be read: %3")
                                           .arg(settings.caFile, name, ca.errorString())});
        options.caPem = ca.readAll();
        // Looks for the marker only, which catches a binary DER file here; whether the certificate
        // parses is not checked.
        if (!options.caPem.contains("-----BEGIN CERTIFICATE-----"))
            return Result::fail(
                {DavFailure::Settings, QStringLiteral("the CA file %1 for %2 holds no PEM certificate")
                                           .arg(settings.caFile, name)});
    }
    // Nothing is sent yet: the first call is the first request.
    return Result::of(std::make_unique<DavBook>(url, std::move(options)));
}

} // namespace kinroll::carddav
