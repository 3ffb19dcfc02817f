/*
 * Relays bytes between clients and a PostgreSQL server's Unix socket from one background thread
 * built around poll(). The constructor binds a listening socket in a private temporary folder and
 * starts run(), which gives every accepted client an upstream connection of its own and copies
 * what either side sends. triggers() decides which client data turns a pair silent. m_pairs has no
 * lock: run() alone uses it until the destructor has joined the thread, and the two atomic flags
 * carry news between the threads.
 */
#pragma once

// A forwarder between the server store and the test's server, on a Unix socket of its
// own, that goes silent at a chosen message: it reads on but passes nothing more
// either way, as a peer whose kernel still acknowledges while nothing answers. The
// store reaches it with host = folder().

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace kinroll::test {

class SilentProxy
{
public:
    enum class At { Never, Connect, Prepare, Commit };

    SilentProxy(const QString &serverFolder, const QString &port, At at) : m_at(at)
    {
        m_listener = listenAt(m_dir.filePath(QStringLiteral(".s.PGSQL.") + port));
        m_upstream = serverFolder + QStringLiteral("/.s.PGSQL.") + port;
        // Started last, when the listener and the upstream path are set, because run() reads both
        // at once. Without a listener no thread starts and ready() stays false.
        if (m_listener >= 0)
            m_thread = std::thread([this] { run(); });
    }
    ~SilentProxy()
    {
        // The order matters: run() uses the pairs and the listener without a lock, so it must have
        // ended before they are closed. Its 50 ms poll limit keeps the join short.
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        for (const Pair &p : m_pairs) {
            ::close(p.client);
            ::close(p.server);
        }
        if (m_listener >= 0)
            ::close(m_listener);
    }
    SilentProxy(const SilentProxy &) = delete;
    SilentProxy &operator=(const SilentProxy &) = delete;

    bool ready() const { return m_listener >= 0 && m_dir.isValid(); }
    QString folder() const { return m_dir.path(); }
    // Whether a connection has gone silent (only the first one that meets the message does).
    bool silenced() const { return m_silenced; }

private:
    struct Pair
    {
        int client;
        int server;
        bool silent;
    };

    static sockaddr_un address(const QString &path)
    {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const QByteArray bytes = path.toLocal8Bit();
        // The structure is zeroed and its last byte left alone, so the path stays terminated.
        std::strncpy(a.sun_path, bytes.constData(), sizeof(a.sun_path) - 1);
        return a;
    }

    static int listenAt(const QString &path)
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const sockaddr_un a = address(path);
        if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr *>(&a), sizeof(a)) != 0 ||
            ::listen(fd, 16) != 0) {
            if (fd >= 0)
                ::close(fd);
            return -1;
        }
        return fd;
    }

    int connectUpstream() const
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const sockaddr_un a = address(m_upstream);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr *>(&a), sizeof(a)) == 0)
            return fd;
        if (fd >= 0)
            ::close(fd);
        return -1;
    }

    // Looks at one chunk as read, not at parsed messages: the first byte is the PostgreSQL message
    // type, 'P' for Parse and 'Q' for a simple query. Never and Connect fall to the default, as no
    // message triggers them.
    bool triggers(const QByteArray &fromClient) const
    {
        switch (m_at) {
        case At::Prepare:
            return fromClient.startsWith('P');
        case At::Commit:
            return fromClient.startsWith('Q') && fromClient.contains("COMMIT");
        default:
            return false;
        }
    }

    static void writeAll(int fd, const char *data, ssize_t size)
    {
        while (size > 0) {
            // write() may take only part of the data, so the loop goes on from where it stopped.
            // On an error the rest is dropped.
            const ssize_t n = ::write(fd, data, size_t(size));
            if (n <= 0)
                return;
            data += n;
            size -= n;
        }
    }

    // Bounded: it stops when told or after two minutes, whatever the peers do.
    void run()
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!m_stop && std::chrono::steady_clock::now() < end) {
            // Entry 0 is the listener, and pair i has entries 1 + 2i (client) and 2 + 2i (server).
            // Two pairs give five entries, and 5 / 2 = 2 gives back the number of pairs polled.
            std::vector<pollfd> fds{{m_listener, POLLIN, 0}};
            for (const Pair &p : m_pairs) {
                fds.push_back({p.client, POLLIN, 0});
                fds.push_back({p.server, POLLIN, 0});
            }
            if (::poll(fds.data(), nfds_t(fds.size()), 50) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                const int client = ::accept(m_listener, nullptr, nullptr);
                const int server = client >= 0 ? connectUpstream() : -1;
                if (server >= 0) {
                    // With At::Connect each pair is silent from its first byte, without triggers()
                    // being asked.
                    m_pairs.push_back({client, server, m_at == At::Connect});
                    m_silenced = m_silenced || m_at == At::Connect;
                } else if (client >= 0) {
                    ::close(client);
                }
            }
            std::vector<Pair> kept;
            for (size_t i = 0; i < fds.size() / 2 && i < m_pairs.size(); ++i) {
                Pair p = m_pairs[i];
                bool open = true;
                char buffer[65536];
                if (fds[1 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR)) {
                    const ssize_t n = ::read(p.client, buffer, sizeof(buffer));
                    if (n <= 0) {
                        open = false;
                    } else {
                        // m_silenced works as a latch: once one pair has gone silent, later
                        // connections are relayed even if they send the same message. The chunk
                        // that triggers is itself held back, so the server never sees that PREPARE
                        // or COMMIT.
                        if (!p.silent && !m_silenced && triggers(QByteArray(buffer, int(n)))) {
                            p.silent = true;
                            m_silenced = true;
                        }
                        if (!p.silent)
                            writeAll(p.server, buffer, n);
                    }
                }
                if (open && (fds[2 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR))) {
                    const ssize_t n = ::read(p.server, buffer, sizeof(buffer));
                    if (n <= 0)
                        open = false;
                    else if (!p.silent)
                        writeAll(p.client, buffer, n);
                }
                if (open) {
                    kept.push_back(p);
                } else {
                    // The store's side closed: the server's backend ends and rolls back.
                    ::close(p.client);
                    ::close(p.server);
                }
            }
            // Pairs accepted in this turn have no poll entries yet.
            for (size_t i = fds.size() / 2; i < m_pairs.size(); ++i)
                kept.push_back(m_pairs[i]);
            m_pairs = std::move(kept);
        }
    }

    At m_at;
    QTemporaryDir m_dir;
    QString m_upstream;
    int m_listener = -1;
    std::vector<Pair> m_pairs;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_silenced{false};
    std::thread m_thread;
};

} // namespace kinroll::test
