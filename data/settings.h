#pragma once

// Kinroll's two settings and the database file's place.

#include <QString>

namespace kinroll {

struct DatabaseCredentials
{
    QString userName = QStringLiteral("Admin");
    QString password;
};

// Set when a file Kinroll's QSettings would read is there but no regular file (a FIFO,
// say, whose reading would never end): a sentence naming it, fit to show. Nothing is
// then read from the settings nor written to them.
QString settingsRefusal();

// From Kinroll's QSettings (organisation and application "Kinroll"); defaults for
// what is not set, and for everything when settingsRefusal() says why none is read.
DatabaseCredentials loadDatabaseCredentials();
// Writes both and makes the settings file readable by its owner only. False when the
// file could not be written or its permissions not set.
bool saveDatabaseCredentials(const DatabaseCredentials &credentials);

// Where the records live: the SQLite file beside the program (the default), or a
// PostgreSQL server shared by several machines.
enum class StoreEngine { Sqlite, Postgres };

struct ServerSettings
{
    QString host; // empty: libpq's default, the local socket
    QString port = QStringLiteral("5432");
    QString database = QStringLiteral("kinroll");
    QString sslMode = QStringLiteral("prefer"); // libpq's sslmode
    QString caFile;                             // libpq's sslrootcert; empty: libpq's default
};

// How messages name a server's register: "HOST (database NAME)".
QString serverName(const ServerSettings &server);

struct StoreSettings
{
    StoreEngine engine = StoreEngine::Sqlite;
    // Set when the store setting names no engine Kinroll knows, or the server's password
    // is refused: a sentence, fit to show.
    QString error;
    // Set when the password would be refused were the server used (see below), whatever
    // the engine: a sentence, fit to show; the password is then empty.
    QString passwordRefusal;
    ServerSettings server;
    DatabaseCredentials credentials;
    // The settings file these came from.
    QString fileName;
};

// The store, the server and the credentials from Kinroll's QSettings (the defaults, with
// settingsRefusal() in `error`, when they cannot be read). A password is handed on only
// while the settings file is readable by its owner alone, as libpq demands of its own
// password file; otherwise `error` says why it is refused.
StoreSettings loadStoreSettings();
bool saveStoreSettings(const StoreSettings &settings);

// The CardDAV address book kinroll-tool sync keeps in step with the register.
struct CardDavSettings
{
    QString url;
    QString userName;
    // Handed on only while the settings file is readable by its owner alone, as for
    // the server store; otherwise empty, and `passwordRefusal` says why.
    QString password;
    QString passwordRefusal;
    QString caFile;
    QString fileName;
    // settingsRefusal(), when nothing could be read.
    QString error;
};
CardDavSettings loadCardDavSettings();

// Where places() puts Address.mdb, or in the testing directory, when set.
QString databasePath();
// Tests point the database elsewhere; an empty `dir` restores places().
void setDatabaseDirectoryForTesting(const QString &dir);

} // namespace kinroll
