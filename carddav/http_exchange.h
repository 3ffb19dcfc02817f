#pragma once

// One HTTP request to the CardDAV server, answered within bounds: a server that stops
// sending, takes too long in all or sends too much is cut off, so a sync never hangs.
// Runs a local event loop, so it may be called from plain synchronous code.

#include "carddav/card_book.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <memory>

class QNetworkAccessManager;
class QSslConfiguration;

namespace kinroll::carddav {

struct HttpRequest
{
    QByteArray method;
    QUrl url;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
};

struct HttpResponse
{
    int status = 0;
    QByteArray reason; // the status line's words
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QUrl url; // where it came from, after any redirect

    QByteArray header(const QByteArray &name) const;
};

struct HttpBounds
{
    int idleMs = 15 * 1000;
    int totalMs = 120 * 1000;
    qint64 maxBytes = qint64(64) * 1024 * 1024;
};

// The bounds every exchange made after the call uses; tests shorten them so as not to
// wait 15 seconds. Zeros restore the defaults.
void setBoundsForTesting(int idleMs, int totalMs, qint64 maxBytes);
HttpBounds currentBounds();

// "the CardDAV server HOST", with the port when it is not the scheme's own.
QString serverName(const QUrl &url);
// 127.0.0.0/8, ::1 or localhost.
bool isLoopbackHost(const QString &host);

// Threads. The exchange, its manager and every reply belong to the thread that made
// the exchange and are used from it alone. Qt's network access runs each request's
// connection (socket, TLS, name lookup) on a thread of its own; what crosses over is
// the request, copied in, and the reply's signals, queued back to this thread and
// handled in send()'s local event loop. send() returns only once the reply has finished
// or been aborted, and first cuts the reply's connections, so nothing of a finished
// send is reached from either side. The bounds are set and read on this thread only.
class HttpExchange
{
public:
    struct Options
    {
        QString userName;
        QString password;
        QByteArray caPem; // certificates trusted besides the system's
        bool insecure = false;
    };
    HttpExchange(const QUrl &base, Options options);
    ~HttpExchange();
    HttpExchange(const HttpExchange &) = delete;
    HttpExchange &operator=(const HttpExchange &) = delete;

    QString name() const { return m_name; }

    // The response, whatever its status; an error only where no whole response came
    // (network, bounds, redirects, a second ask for credentials).
    DavResult<HttpResponse> send(const HttpRequest &request);

    // A DavError for a response whose status is not the one hoped for.
    DavError statusError(const HttpResponse &response, const QString &what) const;
    DavError error(DavFailure failure, const QString &reason) const;

private:
    DavResult<HttpResponse> sendOnce(const HttpRequest &request);

    QUrl m_base; // credentials go to this server only
    QString m_name;
    Options m_options;
    std::unique_ptr<QNetworkAccessManager> m_manager;
    std::unique_ptr<QSslConfiguration> m_ssl;
};

} // namespace kinroll::carddav
