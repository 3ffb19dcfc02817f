#pragma once

// A small HTTP server on a loopback port that answers as each test scripts it: in
// pieces, late, never, too much, or with redirects. It runs on the test's own thread;
// the client's local event loop serves it while a request is under way.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <memory>

namespace kinroll::test {

struct SeenRequest
{
    QByteArray method;
    QByteArray path;
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
};

// What to send: each piece after its delay; no pieces means no answer at all.
struct Piece
{
    QByteArray bytes;
    int delayMs = 0;
};
struct Answer
{
    QList<Piece> pieces;
    bool close = true; // close the connection after the last piece
};

inline Answer whole(int status, const QByteArray &body = {}, const QByteArray &extraHeaders = {})
{
    return {{{"HTTP/1.1 " + QByteArray::number(status) +
                  " Status\r\nContent-Length: " + QByteArray::number(body.size()) +
                  "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body,
              0}},
            true};
}

class FakeDavServer : public QObject
{
public:
    using Handler = std::function<Answer(const SeenRequest &)>;

    // With `tls`, it speaks HTTPS with that certificate and key.
    explicit FakeDavServer(Handler handler, const QSslConfiguration *tls = nullptr)
        : m_handler(std::move(handler))
    {
        if (tls) {
            auto server = std::make_unique<QSslServer>();
            server->setSslConfiguration(*tls);
            m_server = std::move(server);
        } else {
            m_server = std::make_unique<QTcpServer>();
        }
        m_scheme = tls ? "https" : "http";
        m_server->listen(QHostAddress::LocalHost);
        // A TLS connection is pending only once its handshake is done.
        auto drain = [this] {
            while (QTcpSocket *socket = m_server->nextPendingConnection())
                serve(socket);
        };
        QObject::connect(m_server.get(), &QTcpServer::newConnection, this, drain);
        QObject::connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, this, drain);
    }

    quint16 port() const { return m_server->serverPort(); }
    QByteArray base() const { return m_scheme + "://127.0.0.1:" + QByteArray::number(port()); }
    const QList<SeenRequest> &requests() const { return m_requests; }

private:
    void serve(QTcpSocket *socket)
    {
        socket->setParent(this);
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->readAll();
            const int end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            SeenRequest request;
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            request.method = first.value(0);
            request.path = first.value(1);
            for (int i = 1; i < lines.size(); ++i) {
                const int colon = lines[i].indexOf(':');
                if (colon > 0)
                    request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                           lines[i].mid(colon + 1).trimmed());
            }
            const int length = request.headers.value("content-length").toInt();
            if (buffer->size() < end + 4 + length)
                return;
            request.body = buffer->mid(end + 4, length);
            buffer->remove(0, end + 4 + length);
            m_requests.append(request);
            send(socket, m_handler(request), 0);
        });
    }

    void send(QTcpSocket *socket, const Answer &answer, int index)
    {
        if (index >= answer.pieces.size()) {
            if (answer.close && !answer.pieces.isEmpty())
                socket->disconnectFromHost();
            return;
        }
        QPointer<QTcpSocket> guard(socket);
        QTimer::singleShot(answer.pieces[index].delayMs, this, [this, guard, answer, index] {
            if (!guard || guard->state() != QAbstractSocket::ConnectedState)
                return;
            guard->write(answer.pieces[index].bytes);
            send(guard, answer, index + 1);
        });
    }

    Handler m_handler;
    std::unique_ptr<QTcpServer> m_server;
    QByteArray m_scheme;
    QList<SeenRequest> m_requests;
};

} // namespace kinroll::test
