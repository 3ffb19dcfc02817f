/*
 * Finds the test server through environment variables, talks to it with plain libpq, and gives a
 * test a database that lasts as long as a TestDatabase object. TestDatabase opens short-lived
 * PgSession connections to the server's "postgres" database to create and drop its own. The
 * statement methods of PgSession share run(), which reports errors as text rather than ending the
 * test, so callers must look at what comes back. Where no server is set up, ready() is false and
 * why() gives the reason.
 */
#pragma once

// The throwaway PostgreSQL that the test command starts (KINROLL_TEST_PG_*), and a
// database of a test's own on it, dropped again at the end.

#include "data/settings.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <libpq-fe.h>

#include <atomic>
#include <optional>
#include <vector>

namespace kinroll::test {

// The server's place as settings, database left empty; nullopt with `*why` set when
// the test command started none.
inline std::optional<ServerSettings> testServer(QString *why)
{
    const QString host = qEnvironmentVariable("KINROLL_TEST_PG_HOST");
    // A variable set to nothing counts as unset.
    if (host.isEmpty()) {
        *why =
            QStringLiteral("no test PostgreSQL: KINROLL_TEST_PG_HOST is unset (scripts/test.sh starts one)");
        return std::nullopt;
    }
    ServerSettings server;
    server.host = host;
    server.port = qEnvironmentVariable("KINROLL_TEST_PG_PORT", QStringLiteral("5432"));
    server.database.clear();
    // The connection to the test server goes without TLS.
    server.sslMode = QStringLiteral("disable");
    return server;
}

inline QString testServerUser()
{
    return qEnvironmentVariable("KINROLL_TEST_PG_USER", QStringLiteral("postgres"));
}

// One libpq connection; statements as plain text, values bound.
class PgSession
{
public:
    PgSession(const ServerSettings &server, const QString &database, const QString &user = testServerUser())
    {
        // The arrays below hold bare pointers into these byte arrays, so they must stay alive
        // until PQconnectdbParams returns.
        const QByteArray host = server.host.toUtf8(), port = server.port.toUtf8(), db = database.toUtf8(),
                         role = user.toUtf8();
        // Both arrays run in parallel and end with a null pointer, which is how libpq finds their
        // end. The connect timeout is 5 seconds.
        const char *keys[] = {"host", "port", "dbname", "user", "connect_timeout", nullptr};
        const char *values[] = {host.constData(), port.constData(), db.constData(), role.constData(), "5",
                                nullptr};
        // The last argument 0 keeps libpq from reading the database name as a connection string.
        m_conn = PQconnectdbParams(keys, values, 0);
        // Drops server notices, such as the one DROP DATABASE IF EXISTS gives for a missing
        // database, which libpq would otherwise print to stderr.
        PQsetNoticeProcessor(
            m_conn, [](void *, const char *) {}, nullptr);
    }
    // libpq wants PQfinish even after a failed connection, so there is no check of the status.
    ~PgSession() { PQfinish(m_conn); }
    PgSession(const PgSession &) = delete;
    PgSession &operator=(const PgSession &) = delete;

    bool isOpen() const { return PQstatus(m_conn) == CONNECTION_OK; }
    QString connectError() const { return QString::fromUtf8(PQerrorMessage(m_conn)).trimmed(); }

    // Empty on success, else the server's reason.
    QString exec(const QString &sql, const QStringList &values = {}) const
    {
        QStringList ignored;
        // Any rows are collected and thrown away; only the error text matters here.
        return run(sql, values, &ignored, 0);
    }
    // One column of every row (NULL as "NULL"), or a single "<error: ...>".
    QStringList column(const QString &sql, int index = 0, const QStringList &values = {}) const
    {
        QStringList out;
        const QString error = run(sql, values, &out, index);
        return error.isEmpty() ? out : QStringList{QStringLiteral("<error: %1>").arg(error)};
    }
    QString value(const QString &sql, const QStringList &values = {}) const
    {
        const QStringList c = column(sql, 0, values);
        // Gives the first column of the first row. No row, a NULL and an error come back as the
        // different texts "<no row>", "NULL" and "<error: ...>".
        return c.isEmpty() ? QStringLiteral("<no row>") : c.first();
    }

private:
    QString run(const QString &sql, const QStringList &values, QStringList *out, int index) const
    {
        // Owns the encoded values; pointers holds only addresses into them, so bytes must not
        // change or go away before PQexecParams returns. An empty or null QString is bound as
        // empty text, not as SQL NULL.
        std::vector<QByteArray> bytes;
        std::vector<const char *> pointers;
        for (const QString &v : values)
            bytes.push_back(v.toUtf8());
        for (const QByteArray &b : bytes)
            pointers.push_back(b.constData());
        // The parameter types are left to the server, and values and results travel as text.
        // PQexecParams takes a single statement per call, so a script of several must be split.
        PGresult *result = PQexecParams(m_conn, sql.toUtf8().constData(), int(pointers.size()), nullptr,
                                        pointers.data(), nullptr, nullptr, 0);
        const ExecStatusType status = PQresultStatus(result);
        QString error;
        // A query without rows ends here too, with out left empty and no error.
        if (status == PGRES_TUPLES_OK) {
            for (int r = 0; r < PQntuples(result); ++r)
                *out << (PQgetisnull(result, r, index) ? QStringLiteral("NULL")
                                                       : QString::fromUtf8(PQgetvalue(result, r, index)));
        } else if (status != PGRES_COMMAND_OK) {
            error = QString::fromUtf8(PQresultErrorMessage(result)).trimmed();
            // The result carries no message when libpq could make no result at all, for example on
            // a lost connection; the connection then has the reason.
            if (error.isEmpty())
                error = QString::fromUtf8(PQerrorMessage(m_conn)).trimmed();
        }
        // The texts were copied into QStrings above, so the result can be freed here.
        PQclear(result);
        return error;
    }

    PGconn *m_conn = nullptr;
};

// A fresh, empty database named after the test program, created on construction and
// dropped (with any connection still on it) on destruction.
class TestDatabase
{
public:
    TestDatabase()
    {
        const std::optional<ServerSettings> server = testServer(&m_why);
        if (!server)
            return;
        // Shared by all objects of the process, so that several databases in one test program get
        // different names.
        static std::atomic<int> counter{0};
        m_server = *server;
        // For a program "test-sync" with process id 4321 the first name is "t_testsync_4321_1".
        // The process id keeps programs running side by side apart.
        m_server.database = QStringLiteral("t_%1_%2_%3")
                                .arg(QCoreApplication::applicationName().toLower().remove(QLatin1Char('-')))
                                .arg(QCoreApplication::applicationPid())
                                .arg(++counter);
        // PostgreSQL cannot drop the database a session is connected to, so the work is done from
        // "postgres".
        PgSession admin(m_server, QStringLiteral("postgres"));
        if (!admin.isOpen()) {
            m_why = QStringLiteral("the test PostgreSQL cannot be reached: %1").arg(admin.connectError());
            return;
        }
        // Clears a leftover of an earlier run that had the same process id. Its error is not
        // looked at, since the CREATE below fails if the name is still taken.
        admin.exec(QStringLiteral("DROP DATABASE IF EXISTS \"%1\" WITH (FORCE)").arg(m_server.database));
        const QString error = admin.exec(QStringLiteral("CREATE DATABASE \"%1\"").arg(m_server.database));
        if (!error.isEmpty()) {
            m_why = QStringLiteral("no database on the test PostgreSQL: %1").arg(error);
            return;
        }
        // Set last, so the destructor drops a database only after this object has created it.
        m_ready = true;
    }
    ~TestDatabase()
    {
        if (!m_ready)
            return;
        PgSession admin(m_server, QStringLiteral("postgres"));
        // FORCE ends connections still open on the database, which would otherwise make the drop
        // fail.
        admin.exec(QStringLiteral("DROP DATABASE IF EXISTS \"%1\" WITH (FORCE)").arg(m_server.database));
    }
    TestDatabase(const TestDatabase &) = delete;
    TestDatabase &operator=(const TestDatabase &) = delete;

    bool ready() const { return m_ready; }
    // Why there is no database, fit for QSKIP.
    QString why() const { return m_why; }
    const ServerSettings &server() const { return m_server; }
    DatabaseCredentials credentials() const { return {testServerUser(), QString()}; }

private:
    ServerSettings m_server;
    QString m_why;
    bool m_ready = false;
};

} // namespace kinroll::test
