#pragma once

// The throwaway Radicale that the test command starts (KINROLL_TEST_DAV_*), an address
// book of a test's own on it (made by MKCOL, deleted again at the end), and stopping
// and starting the server for the cases where it goes away in the middle.

#include "carddav/card_book.h"

#include <QAuthenticator>
#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <utility>

namespace kinroll::test {

struct DavReply
{
    int status = 0; // 0: no answer
    QByteArray body;
    QByteArray etag;
};

// One request to the test server as its user, outside the code under test (to make
// books, or to change a card behind a sync's back). Waits at most 30 s.
inline DavReply davRequest(const QByteArray &method, const QUrl &url, const QByteArray &body = {},
                           const QList<QPair<QByteArray, QByteArray>> &headers = {})
{
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    const QByteArray login = qEnvironmentVariable("KINROLL_TEST_DAV_USER").toUtf8() + ':' +
                             qEnvironmentVariable("KINROLL_TEST_DAV_PASSWORD").toUtf8();
    request.setRawHeader("Authorization", "Basic " + login.toBase64());
    for (const auto &h : headers)
        request.setRawHeader(h.first, h.second);
    QNetworkReply *reply = manager.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    DavReply out;
    if (reply->isFinished()) {
        out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        out.body = reply->readAll();
        out.etag = reply->rawHeader("ETag");
    }
    reply->abort();
    delete reply;
    return out;
}

// Runs the test server's script: "stop" or "start" (which waits until it answers).
inline bool davServerScript(const QString &command, QString *error)
{
    const QString script = qEnvironmentVariable("KINROLL_TEST_DAV_SCRIPT");
    const QString dir = qEnvironmentVariable("KINROLL_TEST_DAV_DIR");
    if (script.isEmpty() || dir.isEmpty()) {
        *error = QStringLiteral("KINROLL_TEST_DAV_SCRIPT or KINROLL_TEST_DAV_DIR is unset");
        return false;
    }
    QProcess p;
    p.start(QStringLiteral("bash"), {script, command, dir});
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error = QStringLiteral("%1 %2 failed: %3")
                     .arg(script, command, QString::fromLocal8Bit(p.readAllStandardError()));
        return false;
    }
    return true;
}
inline bool stopDavServer(QString *error)
{
    return davServerScript(QStringLiteral("stop"), error);
}
inline bool startDavServer(QString *error)
{
    return davServerScript(QStringLiteral("start"), error);
}

// A fresh, empty address book named after the test program.
class TestBook
{
public:
    TestBook()
    {
        const QString root = qEnvironmentVariable("KINROLL_TEST_DAV_URL");
        if (root.isEmpty()) {
            m_why = QStringLiteral(
                "no test CardDAV server: KINROLL_TEST_DAV_URL is unset (scripts/test.sh starts one)");
            return;
        }
        static std::atomic<int> counter{0};
        QUrl url(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/'));
        url.setPath(url.path() + QStringLiteral("%1/t_%2_%3_%4/")
                                     .arg(qEnvironmentVariable("KINROLL_TEST_DAV_USER"),
                                          QCoreApplication::applicationName().remove(QLatin1Char('-')))
                                     .arg(QCoreApplication::applicationPid())
                                     .arg(++counter));
        const DavReply made =
            davRequest("MKCOL", url,
                       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                       "<D:mkcol xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:carddav\"><D:set><D:prop>"
                       "<D:resourcetype><D:collection/><C:addressbook/></D:resourcetype>"
                       "</D:prop></D:set></D:mkcol>",
                       {{"Content-Type", "application/xml; charset=utf-8"}});
        if (made.status != 201) {
            m_why = made.status == 0
                        ? QStringLiteral("the test CardDAV server at %1 does not answer").arg(root)
                        : QStringLiteral("MKCOL %1 on the test CardDAV server gave %2")
                              .arg(url.toString())
                              .arg(made.status);
            return;
        }
        m_url = url;
        m_ready = true;
    }
    ~TestBook()
    {
        if (m_ready)
            davRequest("DELETE", m_url);
    }
    TestBook(const TestBook &) = delete;
    TestBook &operator=(const TestBook &) = delete;

    bool ready() const { return m_ready; }
    // Why there is no book, fit for QSKIP.
    QString why() const { return m_why; }
    QUrl url() const { return m_url; }
    carddav::BookSettings settings() const
    {
        carddav::BookSettings s;
        s.url = m_url;
        s.userName = qEnvironmentVariable("KINROLL_TEST_DAV_USER");
        s.password = qEnvironmentVariable("KINROLL_TEST_DAV_PASSWORD");
        return s;
    }

private:
    QUrl m_url;
    QString m_why;
    bool m_ready = false;
};

} // namespace kinroll::test
