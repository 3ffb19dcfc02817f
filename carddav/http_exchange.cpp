/*
 * Sends one HTTP request at a time and waits for its answer in a local event loop, with limits on
 * idle time, total time and size. send() follows redirects itself and calls sendOnce() for each
 * hop, so the time limits apply to a hop and not to the whole chain. sendOnce() answers requests
 * for credentials, notes why it cut a request short and turns the reply into an HttpResponse or a
 * DavError. A whole answer counts as success whatever its status; judging the status is left to
 * the caller, with statusError() for the wording. Messages start with the name of the base server,
 * even after a redirect.
 */
#include "carddav/http_exchange.h"

#include <QAuthenticator>
#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#if QT_CONFIG(ssl)
#include <QSslCertificate>
#include <QSslConfiguration>
#endif

namespace kinroll::carddav {

namespace {

// Shared by all exchanges in the process. sendOnce() copies it when it starts, so a change takes
// effect with the next hop.
HttpBounds g_bounds;

// Five redirects are followed, which makes up to six requests; a sixth redirect fails.
constexpr int kMaxRedirects = 5;

// For messages: 2000 gives "2 seconds", 1500 gives "1500 ms".
QString duration(int ms)
{
    if (ms % 1000 == 0)
        return ms == 1000 ? QStringLiteral("1 second") : QStringLiteral("%1 seconds").arg(ms / 1000);
    return QStringLiteral("%1 ms").arg(ms);
}

// Whole MiB are shortened, so 1048576 gives "1 MiB" and 1048577 gives "1048577 bytes".
QString size(qint64 bytes)
{
    const qint64 mib = qint64(1024) * 1024;
    if (bytes % mib == 0)
        return QStringLiteral("%1 MiB").arg(bytes / mib);
    return QStringLiteral("%1 bytes").arg(bytes);
}

bool isRedirect(int status)
{
    // Other 3xx statuses, such as 304, are passed to the caller as ordinary answers.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool sameServer(const QUrl &a, const QUrl &b)
{
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(a.scheme() == QLatin1String("https") ? 443 : 80) ==
               b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}

} // namespace

// A value of zero or less puts that bound back to its default, so passing three zeros undoes an
// earlier call.
void setBoundsForTesting(int idleMs, int totalMs, qint64 maxBytes)
{
    const HttpBounds defaults;
    g_bounds.idleMs = idleMs > 0 ? idleMs : defaults.idleMs;
    g_bounds.totalMs = totalMs > 0 ? totalMs : defaults.totalMs;
    g_bounds.maxBytes = maxBytes > 0 ? maxBytes : defaults.maxBytes;
}

HttpBounds currentBounds()
{
    return g_bounds;
}

// Gives the first header of that name, in any case. A missing header and an empty one both give an
// empty result.
QByteArray HttpResponse::header(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}

QString serverName(const QUrl &url)
{
    QString host = url.host();
    const int defaultPort = url.scheme() == QLatin1String("http") ? 80 : 443;
    // The port is named only when it differs from the scheme's default.
    if (url.port(defaultPort) != defaultPort) {
        // A colon in the host means an IPv6 address, which needs its brackets before a port is
        // added: "::1" with port 8443 reads "[::1]:8443".
        if (host.contains(QLatin1Char(':')))
            host = QLatin1Char('[') + host + QLatin1Char(']');
        host += QLatin1Char(':') + QString::number(url.port());
    }
    return QStringLiteral("the CardDAV server %1").arg(host);
}

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

HttpExchange::HttpExchange(const QUrl &base, Options options)
    : m_base(base), m_name(serverName(base)), m_options(std::move(options)),
      m_manager(std::make_unique<QNetworkAccessManager>())
{
    // Redirects are followed here, so that each hop is checked (scheme, count).
    m_manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
#if QT_CONFIG(ssl)
    // Starts from a copy of the default configuration, so the extra certificates are added to the
    // ones already in it and do not replace them.
    m_ssl = std::make_unique<QSslConfiguration>(QSslConfiguration::defaultConfiguration());
    if (!m_options.caPem.isEmpty())
        m_ssl->addCaCertificates(QSslCertificate::fromData(m_options.caPem, QSsl::Pem));
#endif
}

// Defined here because the unique_ptr members need the complete types of what they hold.
HttpExchange::~HttpExchange() = default;

// The server's name comes first, so a reason has to continue the sentence with a verb, as in "has
// no room left (507)".
DavError HttpExchange::error(DavFailure failure, const QString &reason) const
{
    return {failure, m_name + QLatin1Char(' ') + reason};
}

// `what` is the object of the sentence, such as "the cards"; the texts for 401, 404 and 507 do
// without it. Callers use this for any status they did not expect, not just for 4xx and 5xx.
DavError HttpExchange::statusError(const HttpResponse &response, const QString &what) const
{
    const int s = response.status;
    switch (s) {
    case 401:
        return error(DavFailure::Unauthorized, QStringLiteral("refused the user name or password (401)"));
    case 403:
        return error(DavFailure::Forbidden, QStringLiteral("does not allow %1 (403)").arg(what));
    case 404:
        return error(DavFailure::NotFound,
                     QStringLiteral("has nothing at %1 (404)").arg(response.url.path()));
    case 412:
        return error(DavFailure::PreconditionFailed,
                     QStringLiteral("refused %1: the card there is not the one last seen (412)").arg(what));
    case 507:
        return error(DavFailure::InsufficientStorage, QStringLiteral("has no room left (507)"));
    default:
        break;
    }
    // The server's own phrase is added when there is one: "(500 Internal Server Error)", else just
    // "(500)".
    QString words = QString::fromLatin1(response.reason).trimmed();
    return error(DavFailure::Http, QStringLiteral("refused %1 (%2%3)")
                                       .arg(what)
                                       .arg(s)
                                       .arg(words.isEmpty() ? QString() : QLatin1Char(' ') + words));
}

DavResult<HttpResponse> HttpExchange::send(const HttpRequest &request)
{
    // A copy, because URL, method and body may change from one hop to the next.
    HttpRequest hop = request;
    for (int redirects = 0;; ++redirects) {
        DavResult<HttpResponse> r = sendOnce(hop);
        if (!r.ok() || !isRedirect(r.value.status))
            return r;
        const QByteArray location = r.value.header("Location");
        // A redirect that names no target cannot be followed; the caller gets it as an answer with
        // its 3xx status.
        if (location.isEmpty())
            return r;
        if (redirects == kMaxRedirects)
            return DavResult<HttpResponse>::fail(error(
                DavFailure::Protocol, QStringLiteral("redirected more than %1 times").arg(kMaxRedirects)));
        const QUrl target = hop.url.resolved(QUrl::fromEncoded(location));
        const QString scheme = target.scheme();
        // Refuses three kinds of target: leaving https, even with the insecure option; plain http
        // to a host that is not loopback, unless that option is set; and any scheme other than
        // http and https.
        const bool lessSafe =
            (hop.url.scheme() == QLatin1String("https") && scheme != QLatin1String("https")) ||
            (scheme == QLatin1String("http") && !m_options.insecure && !isLoopbackHost(target.host())) ||
            (scheme != QLatin1String("http") && scheme != QLatin1String("https"));
        if (lessSafe)
            return DavResult<HttpResponse>::fail(error(
                DavFailure::Protocol,
                QStringLiteral("redirected to a less safe address (%1)").arg(target.toDisplayString())));
        hop.url = target;
        // A 303 points to a result that is to be fetched with GET. The other redirects keep method
        // and body, so a REPORT or PUT reaches its new address whole.
        if (r.value.status == 303) {
            hop.method = "GET";
            hop.body.clear();
        }
    }
}

// Blocks the caller until the reply is finished or cut off. Events other than user input are still
// handled meanwhile, so other code on this thread can run before it returns.
DavResult<HttpResponse> HttpExchange::sendOnce(const HttpRequest &request)
{
    const HttpBounds bounds = g_bounds;
    QNetworkRequest req(request.url);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Answers must come from the server: a cached listing would carry old ETags.
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
#if QT_CONFIG(ssl)
    if (request.url.scheme() == QLatin1String("https"))
        req.setSslConfiguration(*m_ssl);
#endif
    for (const auto &h : request.headers)
        req.setRawHeader(h.first, h.second);

    // Remembers why the request ended, as an aborted reply itself reports no more than a cancelled
    // operation. Withheld is the exception: it does not abort, it only notes that no password was
    // given.
    enum class Cut { None, Idle, Total, Size, Credentials, Withheld };
    Cut cut = Cut::None;
    int asks = 0;
    QByteArray body;

    QNetworkReply *reply = m_manager->sendCustomRequest(req, request.method, request.body);
    QEventLoop loop;
    QTimer idle, total;
    idle.setSingleShot(true);
    total.setSingleShot(true);
    // Keeps the first reason, so whatever follows from the abort cannot replace it. The abort
    // makes the reply emit finished(), which ends the loop below.
    auto stop = [&](Cut why) {
        if (cut == Cut::None)
            cut = why;
        reply->abort();
    };
    QObject::connect(&idle, &QTimer::timeout, reply, [&] { stop(Cut::Idle); });
    QObject::connect(&total, &QTimer::timeout, reply, [&] { stop(Cut::Total); });
    // Each sign of progress restarts the idle timer. The total timer is not restarted, so an
    // answer that trickles in slowly is still ended.
    auto alive = [&] { idle.start(bounds.idleMs); };
    QObject::connect(reply, &QNetworkReply::uploadProgress, reply, alive);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [&] {
        alive();
        bool known = false;
        // An announced length over the limit ends the request before its body is read. Answers
        // without a length are caught while reading.
        const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known && length > bounds.maxBytes)
            stop(Cut::Size);
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
        alive();
        body += reply->readAll();
        // A body of exactly maxBytes still passes; one byte more is too much.
        if (body.size() > bounds.maxBytes)
            stop(Cut::Size);
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    const QMetaObject::Connection auth = QObject::connect(
        m_manager.get(), &QNetworkAccessManager::authenticationRequired, reply,
        [&](QNetworkReply *asking, QAuthenticator *authenticator) {
            // The signal comes from the manager and may concern another of its replies.
            if (asking != reply)
                return;
            // A second ask for the same request means the first answer was refused.
            if (++asks > 1)
                return stop(Cut::Credentials);
            const QUrl at = asking->url();
            if (at.scheme() != QLatin1String("https") && !m_options.insecure && !isLoopbackHost(at.host())) {
                // The authenticator is left untouched, so the server's 401 arrives as the final
                // answer and is explained further down.
                cut = Cut::Withheld;
                return;
            }
            // The credentials belong to the base server. After a redirect elsewhere none are
            // given, and the 401 goes back as an ordinary response.
            if (!sameServer(at, m_base) || (m_options.userName.isEmpty() && m_options.password.isEmpty()))
                return;
            authenticator->setUser(m_options.userName);
            authenticator->setPassword(m_options.password);
        });
    alive();
    total.start(bounds.totalMs);
    // If the reply had already finished, its quit() would have come before the loop ran and been
    // lost, and exec() would wait with nothing left to end it.
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    // The sender here is the manager, which outlives this call, so disconnecting the reply's own
    // signals below does not cover it.
    QObject::disconnect(auth);
    idle.stop();
    total.stop();
    // Fetches bytes that no readyRead handler has taken yet. After the other cuts the body is not
    // used.
    if (cut == Cut::None || cut == Cut::Withheld)
        body += reply->readAll();

    HttpResponse response;
    response.url = reply->url();
    response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    response.reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
    for (const auto &h : reply->rawHeaderPairs())
        response.headers.append({h.first, h.second});
    response.body = std::move(body);
    // Qt also reports HTTP statuses such as 404 as errors, with codes from 200 up. Codes below 200
    // concern the connection or a proxy, which is the line drawn further down.
    const QNetworkReply::NetworkError netError = reply->error();
    const QString netReason = reply->errorString();
    // The handlers above capture this frame: a late signal of the reply must reach none.
    QObject::disconnect(reply, nullptr, nullptr, nullptr);
    reply->deleteLater();

    // Comes before the check of netError, because an abort sets that too and would turn a timeout
    // into a plain network failure.
    switch (cut) {
    case Cut::Idle:
        return DavResult<HttpResponse>::fail(error(
            DavFailure::Timeout, QStringLiteral("did not answer within %1").arg(duration(bounds.idleMs))));
    case Cut::Total:
        return DavResult<HttpResponse>::fail(
            error(DavFailure::Timeout,
                  QStringLiteral("did not finish its answer within %1").arg(duration(bounds.totalMs))));
    case Cut::Size:
        return DavResult<HttpResponse>::fail(
            error(DavFailure::TooLarge,
                  QStringLiteral("gave more than %1 in one answer").arg(size(bounds.maxBytes))));
    case Cut::Credentials:
        return DavResult<HttpResponse>::fail(
            error(DavFailure::Unauthorized, QStringLiteral("refused the user name or password (401)")));
    case Cut::Withheld:
        // Withholding the password matters only if the server insisted on it; any other status is
        // handled as usual.
        if (response.status == 401)
            return DavResult<HttpResponse>::fail(
                error(DavFailure::Unauthorized,
                      QStringLiteral("asked for a password, which is not sent over plain HTTP to %1 (401)")
                          .arg(response.url.host())));
        break;
    case Cut::None:
        break;
    }
    // Connection-level failures, even after a status line: the answer is not whole.
    if (netError != QNetworkReply::NoError && int(netError) < 200)
        return DavResult<HttpResponse>::fail(
            error(DavFailure::Network, QStringLiteral("could not be reached: %1").arg(netReason)));
    // Qt at times takes a connection closed early for the end of the body.
    bool announced = false;
    // The lengths are compared only for an unencoded body, since Qt may have unpacked a compressed
    // one. With 1000 bytes announced and 400 received, the message says "after 400 of 1000 bytes".
    const qint64 length = response.header("Content-Length").toLongLong(&announced);
    const QByteArray coding = response.header("Content-Encoding").trimmed().toLower();
    if (announced && (coding.isEmpty() || coding == "identity") && response.body.size() < length)
        return DavResult<HttpResponse>::fail(
            error(DavFailure::Network, QStringLiteral("broke off its answer after %1 of %2 bytes")
                                           .arg(response.body.size())
                                           .arg(length)));
    // Zero means that no HTTP status line was received, so there is no answer to hand on.
    if (response.status == 0)
        return DavResult<HttpResponse>::fail(
            error(DavFailure::Network, QStringLiteral("could not be reached: %1").arg(netReason)));
    return DavResult<HttpResponse>::of(std::move(response));
}

} // namespace kinroll::carddav
