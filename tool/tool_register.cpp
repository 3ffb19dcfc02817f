#include "tool/tool_register.h"

#include "data/counter_file.h"
#include "data/number_reading.h"
#include "data/places.h"
#include "data/postgres_address_store.h"
#include "data/sqlite_address_store.h"
#include "exchange/register_backup.h"
#include "tool/tool_output.h"

#include <QFileInfo>

#include <algorithm>
#include <optional>

namespace kinroll {

namespace {

std::unique_ptr<AddressStore> storeOrSay(OpenedStore opened, Output &io)
{
    if (!opened.found()) {
        io.error(opened.error());
        return nullptr;
    }
    return std::move(opened).value();
}

void sayMissing(const QString &path, Output &io)
{
    io.error(QStringLiteral("The database file %1 does not exist.").arg(QFileInfo(path).absoluteFilePath()));
}

} // namespace

bool onServer(const RegisterPlace &place)
{
    return place.database.isEmpty() && place.settings.engine == StoreEngine::Postgres;
}

QString registerPath(const RegisterPlace &place)
{
    return place.database.isEmpty() ? databasePath() : place.database;
}

QString counterPath(const RegisterPlace &place)
{
    return place.counter.isEmpty() ? places().counter : place.counter;
}

OpenedStore openRegister(const RegisterPlace &place)
{
    if (place.database.isEmpty() && !place.settings.error.isEmpty())
        return OpenedStore::failure(place.settings.error);
    if (onServer(place))
        return openPostgresStore(place.settings.server, place.settings.credentials);
    const DatabaseCredentials credentials;
    return openSqliteStore(registerPath(place), credentials.userName, credentials.password);
}

std::unique_ptr<AddressStore> openForReading(const RegisterPlace &place, Output &io)
{
    const QString path = registerPath(place);
    if (!onServer(place) && !QFileInfo::exists(path)) {
        sayMissing(path, io);
        return nullptr;
    }
    return storeOrSay(openRegister(place), io);
}

std::unique_ptr<AddressStore> openForWriting(const RegisterPlace &place, Output &io)
{
    if (!prepareDefaultPlaces(place, io))
        return nullptr;
    return storeOrSay(openRegister(place), io);
}

std::unique_ptr<AddressStore> openNamedStore(const QString &name, bool source, const StoreSettings &settings,
                                             Output &io)
{
    if (name.startsWith(QLatin1String("sqlite:"))) {
        const QString path = name.mid(7);
        if (path.isEmpty() || (source && !QFileInfo::exists(path))) {
            sayMissing(path, io);
            return nullptr;
        }
        return storeOrSay(openSqliteStore(path, QStringLiteral("Admin"), QString()), io);
    }
    if (name == QLatin1String("postgresql")) {
        return storeOrSay(settings.error.isEmpty() ? openPostgresStore(settings.server, settings.credentials)
                                                   : OpenedStore::failure(settings.error),
                          io);
    }
    io.error(QStringLiteral("%1 names no store: give sqlite:PATH or postgresql").arg(name));
    return nullptr;
}

bool prepareDefaultPlaces(const RegisterPlace &place, Output &io)
{
    if (!place.database.isEmpty() && !place.counter.isEmpty())
        return true;
    QString error;
    if (preparePlaces(places(), &error))
        return true;
    io.error(error);
    return false;
}

bool refusedOnServer(const RegisterPlace &place, const QString &verb, Output &io)
{
    if (!onServer(place))
        return false;
    io.error(QStringLiteral("the register is on a PostgreSQL server: use the server's own pg_dump to %1 it "
                            "(and pg_restore or psql to put a dump back)")
                 .arg(verb));
    return true;
}

QString backUpTo(const RegisterPlace &place, const QString &target, bool force)
{
    const BackupResult result = backupRegister(registerPath(place), target, force);
    return result.ok ? QString() : result.error;
}

QString restoreFrom(const RegisterPlace &place, const QString &source)
{
    const BackupResult result = restoreRegister(source, registerPath(place));
    return result.ok ? QString() : result.error;
}

IdPlan planIds(const CounterReading &counter, const QSet<int> &taken, int needed)
{
    std::optional<int> largest;
    for (const int id : taken)
        largest = std::max(largest.value_or(id), id);
    IdPlan plan;
    const QString nextIdText =
        counter.status == CounterReading::Status::Ok ? counter.nextIdText : nextIdTextFromLargest(largest);
    const std::optional<qint16> start = readId(nextIdText);
    int id = start ? int(*start) : kLastId + 1;
    while (int(plan.ids.size()) < needed && id <= kLastId) {
        if (!taken.contains(id))
            plan.ids.push_back(id);
        ++id;
    }
    if (int(plan.ids.size()) < needed) {
        plan.error =
            QStringLiteral("%1 record(s) need new ids, but only %2 id(s) are left (the last id is %3)")
                .arg(needed)
                .arg(plan.ids.size())
                .arg(kLastId);
        plan.ids.clear();
    }
    return plan;
}

} // namespace kinroll
