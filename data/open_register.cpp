/*
 * Turns settings, a path or a command-line name into a RegisterLocation, and opens that location
 * with the matching engine. Working out a location opens nothing: a problem in the settings
 * travels along as `refusal`, and openRegister turns it into a failed OpenedStore. openStore runs
 * the whole chain, from loading the settings to opening the store.
 */
#include "data/open_register.h"

#include "data/postgres/postgres_address_store.h"
#include "data/sqlite/sqlite_address_store.h"

#include <QDir>
#include <QFileInfo>

namespace kinroll {

namespace {

// A static inside the function is built at its first use, so even a caller during static
// initialisation finds it ready. It starts empty, which tests false in openRegister.
StoreOpener &openerOverride()
{
    static StoreOpener opener;
    return opener;
}

} // namespace

RegisterLocation RegisterLocation::ofFile(const QString &path)
{
    RegisterLocation location;
    location.file = path;
    return location;
}

RegisterLocation configuredRegister(const StoreSettings &settings, const QString &path)
{
    // `file` is filled in for a server too; `kind` alone decides which of the two is opened.
    RegisterLocation location = RegisterLocation::ofFile(path);
    location.refusal = settings.error;
    if (settings.engine == StoreEngine::Postgres) {
        location.kind = RegisterLocation::Kind::Server;
        location.server = settings.server;
        location.credentials = settings.credentials;
    }
    return location;
}

bool namedRegister(const QString &name, const StoreSettings &settings, RegisterLocation *location,
                   QString *error)
{
    // 7 is the length of "sqlite:", so "sqlite:/tmp/a.mdb" gives the path "/tmp/a.mdb".
    if (name.startsWith(QLatin1String("sqlite:"))) {
        *location = RegisterLocation::ofFile(name.mid(7));
        return true;
    }
    if (name == QLatin1String("postgresql")) {
        // The engine is forced in a copy, so that configuredRegister takes its server branch even
        // when the settings name another engine.
        StoreSettings server = settings;
        server.engine = StoreEngine::Postgres;
        *location = configuredRegister(server);
        // A password others may read is refused whichever engine the settings name.
        if (location->refusal.isEmpty())
            location->refusal = settings.passwordRefusal;
        return true;
    }
    *error = QStringLiteral("%1 names no store: give sqlite:PATH or postgresql").arg(name);
    return false;
}

QString registerName(const RegisterLocation &location)
{
    if (location.onServer())
        return QStringLiteral("the PostgreSQL server %1").arg(serverName(location.server));
    return QStringLiteral("the database file %1")
        .arg(QDir::toNativeSeparators(QFileInfo(location.file).absoluteFilePath()));
}

OpenedStore openRegister(const RegisterLocation &location)
{
    // Asked before the refusal is looked at, so a test's opener also receives locations that would
    // be refused.
    if (const StoreOpener &opener = openerOverride())
        return opener(location);
    if (!location.refusal.isEmpty())
        return OpenedStore::failure(location.refusal);
    // The server has roles of its own: the settings' role and password, checked there.
    if (location.onServer())
        return openPostgresStore(location.server, location.credentials);
    SqliteStoreOptions options;
    options.readOnly = location.readOnly;
    return openSqliteStore(location.file, options);
}

OpenedStore openStore(const QString &path)
{
    return openRegister(configuredRegister(loadStoreSettings(), path));
}

QString readFailureMessage(const QString &path, const QString &reason)
{
    return QStringLiteral("The database file %1 cannot be read: %2.").arg(QFileInfo(path).absoluteFilePath(), reason);
}

void setStoreOpenerForTesting(StoreOpener opener)
{
    openerOverride() = std::move(opener);
}

} // namespace kinroll
