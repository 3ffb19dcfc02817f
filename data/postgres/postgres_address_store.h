#pragma once

// The register on a PostgreSQL server, through libpq. Several machines may share
// it: ids are kept unique by the server, and every wait is bounded.

#include "data/store/address_store.h"
#include "data/settings.h"

#include <QList>
#include <QString>

#include <functional>

namespace kinroll {

// Connects, creates the table Address when it is missing (safe against another
// machine doing the same at once) and prepares the statements. On failure the error
// names the server and gives its reason; it never holds the password.
OpenedStore openPostgresStore(const ServerSettings &server, const DatabaseCredentials &credentials);

// The libpq connection string's parts as keyword/value pairs, password left out:
// what the store and the tests connect with.
QList<QPair<QByteArray, QByteArray>> postgresConnectionParameters(const ServerSettings &server,
                                                                  const QString &userName);

// The store's own prepared statements, name and text, for tests that explain them.
QList<QPair<QByteArray, QByteArray>> postgresStatementsForTesting();

// Points inside a write at which a test may interrupt the server or the connection.
enum class PostgresWritePoint {
    BeforeStatement, // the transaction is open, the row not yet written
    BeforeCommit,    // the row is written, COMMIT not yet sent
    CommitSent,      // COMMIT is on its way, its answer not yet read
};
// The bound of every action (10 s); 0 restores it. For tests that would wait it out.
void setPostgresDeadlineForTesting(int milliseconds);

// Called with the point and the connection's socket; an empty function removes it.
void setPostgresWriteHookForTesting(std::function<void(PostgresWritePoint, int socket)> hook);

} // namespace kinroll
