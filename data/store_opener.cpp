/*
 * Decides where a register is opened: an opener set for tests comes first, then the settings
 * choose between the Postgres server and the SQLite file at the path.
 */
#include "data/store_opener.h"

#include "data/postgres_address_store.h"
#include "data/settings.h"
#include "data/sqlite_address_store.h"

#include <QFileInfo>

namespace kinroll {

namespace {

StoreOpener &openerOverride()
{
    static StoreOpener opener;
    return opener;
}

} // namespace

OpenedStore openStore(const QString &path, const QString &userName, const QString &password)
{
    // Asked before the settings are loaded, so they cannot affect an opener that is set.
    if (const StoreOpener &opener = openerOverride())
        return opener(path, userName, password);
    const StoreSettings settings = loadStoreSettings();
    // Stops here instead of falling through to the SQLite file, which may not be the register the
    // settings meant.
    if (!settings.error.isEmpty())
        return OpenedStore::failure(settings.error);
    // The server has roles of its own: the settings' role and password, checked there.
    if (settings.engine == StoreEngine::Postgres)
        return openPostgresStore(settings.server, settings.credentials);
    return openSqliteStore(path, userName, password);
}

QString readFailureMessage(const QString &path, const QString &reason)
{
    return QStringLiteral("The database file %1 cannot be read: %2.")
        .arg(QFileInfo(path).absoluteFilePath(), reason);
}

void setStoreOpenerForTesting(StoreOpener opener)
{
    openerOverride() = std::move(opener);
}

} // namespace kinroll
