/*
 * Builds address registers filled with made-up records and keeps one per row count for the
 * benchmarks. registerOf() makes a register on the first request and returns the same one
 * afterwards, until releaseRegisters() destroys them all and ends the references handed out.
 */
#include "bench/bench_register.h"

#include "data/sqlite/sqlite_address_store.h"

#include <map>

namespace kinroll::bench {

AddressRecord makeRecord(int id)
{
    AddressRecord r;
    for (const FieldSpec &spec : kFieldMap)
        r.setValue(spec.field, QStringLiteral("%1 %2").arg(QLatin1String(spec.column)).arg(id));
    // Padded to five characters: 42 becomes "42" and three spaces.
    r.setValue(Field::AddressId, QString::number(id).leftJustified(5, QLatin1Char(' ')));
    return r;
}

Register::Register(int rows, bool wal) : rows(rows)
{
    path = dir.filePath(QStringLiteral("Address.mdb"));
    {
        // Opening the store and dropping it at once creates the file, which CFloor opens without a
        // create flag.
        auto created = openSqliteStore(path);
    }
    floor = std::make_unique<CFloor>(path);
    floor->fill(rows, makeRecord);
    if (wal)
        floor->exec("PRAGMA journal_mode = WAL");
    store = std::shared_ptr<AddressStore>(openSqliteStore(path).value());
}

Register::~Register() = default;

namespace {

std::map<int, std::unique_ptr<Register>> &registers()
{
    static std::map<int, std::unique_ptr<Register>> all;
    return all;
}

} // namespace

Register &registerOf(int rows)
{
    auto &slot = registers()[rows];
    if (!slot)
        slot = std::make_unique<Register>(rows);
    return *slot;
}

void releaseRegisters()
{
    registers().clear();
}

} // namespace kinroll::bench
