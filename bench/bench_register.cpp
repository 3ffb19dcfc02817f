/*
 * Builds the on-disk databases the benchmarks run on and keeps them in one map, keyed by row count
 * and kind of UID. Each is filled once through the C connection, then reused until
 * releaseRegisters() clears the map.
 */
#include "bench/bench_register.h"

#include "data/sqlite/sqlite_address_store.h"

#include <map>
#include <utility>

namespace kinroll::bench {

AddressRecord makeRecord(int id)
{
    AddressRecord r;
    for (const FieldSpec &spec : kFieldMap)
        r.setValue(spec.field, QStringLiteral("%1 %2").arg(QLatin1String(spec.column)).arg(id));
    // Pads the id to five characters, so 42 becomes "42" and three spaces.
    r.setValue(Field::AddressId, QString::number(id).leftJustified(5, QLatin1Char(' ')));
    return r;
}

Register::Register(int rows, bool wal, Uids uids) : rows(rows)
{
    path = dir.filePath(QStringLiteral("Address.mdb"));
    {
        // Opened and closed just to create the table, which CFloor's statements need in order to
        // prepare.
        auto created = openSqliteStore(path);
    }
    floor = std::make_unique<CFloor>(path);
    floor->fill(rows, makeRecord, uids == Uids::Stored);
    if (wal)
        floor->exec("PRAGMA journal_mode = WAL");
    store = std::shared_ptr<AddressStore>(openSqliteStore(path).value());
}

Register::~Register() = default;

namespace {

std::map<std::pair<int, Uids>, std::unique_ptr<Register>> &registers()
{
    static std::map<std::pair<int, Uids>, std::unique_ptr<Register>> all;
    return all;
}

} // namespace

Register &registerOf(int rows, Uids uids)
{
    auto &slot = registers()[{rows, uids}];
    if (!slot)
        slot = std::make_unique<Register>(rows, false, uids);
    return *slot;
}

void releaseRegisters()
{
    registers().clear();
}

} // namespace kinroll::bench
