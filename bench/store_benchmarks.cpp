// The store's lookup, browse step, insert, update and delete beside the C floor's,
// on the same file.

#include "bench/benchmarks.h"

#include "bench/bench_register.h"
#include "data/dao.h"

#include <benchmark/benchmark.h>

namespace kinroll::bench {

namespace {

void touch(const FloorRow &row)
{
    for (int i = 0; i < kFieldCount; ++i) {
        benchmark::DoNotOptimize(row.text[size_t(i)]);
        benchmark::DoNotOptimize(row.bytes[size_t(i)]);
    }
}

void storeLookup(benchmark::State &state)
{
    Register &reg = registerOf(int(state.range(0)));
    int id = 0;
    for (auto _ : state) {
        id = id % reg.rows + 1;
        benchmark::DoNotOptimize(reg.store->findById(qint16(id)));
    }
}

void floorLookup(benchmark::State &state)
{
    Register &reg = registerOf(int(state.range(0)));
    FloorRow row;
    int id = 0;
    for (auto _ : state) {
        id = id % reg.rows + 1;
        if (reg.floor->lookup(id, &row))
            touch(row);
        reg.floor->finish();
    }
}

void storeBrowse(benchmark::State &state)
{
    Register &reg = registerOf(int(state.range(0)));
    Recordset rs(reg.store);
    for (int i = 1; i < reg.rows / 2; ++i)
        rs.MoveNext();
    MiddleWalk walk;
    for (auto _ : state) {
        if (walk.nextIsForward())
            rs.MoveNext();
        else
            rs.MovePrevious();
    }
    if (rs.eof() || rs.bof())
        state.SkipWithError("the walk reached an end");
}

void floorBrowse(benchmark::State &state)
{
    Register &reg = registerOf(int(state.range(0)));
    FloorRow row;
    reg.floor->lookup(reg.rows / 2, &row);
    reg.floor->finish();
    qint64 key = row.key;
    MiddleWalk walk;
    for (auto _ : state) {
        const bool ok = walk.nextIsForward() ? reg.floor->next(key, &row) : reg.floor->previous(key, &row);
        if (ok) {
            touch(row);
            key = row.key;
        }
        reg.floor->finish();
    }
}

// A free id in every register: negative ids are never filled in.
constexpr int kFreeId = -1;

void storeInsert(benchmark::State &state)
{
    Register &reg = registerOf(int(state.range(0)));
    const AddressRecord r = makeRecord(kFreeId);
    for (auto _ : state) {
        const auto start = Clock::now();
        const WriteResult result = reg.store->insert(r);
        state.SetIterationTime(secondsSince(start));
        if (!result.ok()) {
            state.SkipWithError("insert failed");
            break;
        }
        reg.store->remove(result.key);
    }
}

void floorInsert(benchmark::State &state)
{
    Register &reg = registerOf(int(state.range(0)));
    const FloorRecord r = floorRecord(makeRecord(kFreeId));
    for (auto _ : state) {
        qint64 key = 0;
        const auto start = Clock::now();
        const bool ok = reg.floor->insert(r, &key);
        state.SetIterationTime(secondsSince(start));
        if (!ok) {
            state.SkipWithError("insert failed");
            break;
        }
        reg.floor->remove(key);
    }
}

// Two versions of the middle row, written in turn so that each update changes it.
std::array<AddressRecord, 2> middleVersions(int rows)
{
    std::array<AddressRecord, 2> versions{makeRecord(rows / 2), makeRecord(rows / 2)};
    versions[1].setValue(Field::City, QStringLiteral("elsewhere"));
    return versions;
}

void storeUpdate(benchmark::State &state)
{
    Register &reg = registerOf(int(state.range(0)));
    const auto versions = middleVersions(reg.rows);
    const RowKey key = reg.store->findById(qint16(reg.rows / 2))->key;
    int turn = 0;
    for (auto _ : state) {
        if (!reg.store->update(key, versions[size_t(++turn % 2)]).ok()) {
            state.SkipWithError("update failed");
            break;
        }
    }
    reg.store->update(key, versions[0]);
}

void floorUpdate(benchmark::State &state)
{
    Register &reg = registerOf(int(state.range(0)));
    const auto versions = middleVersions(reg.rows);
    const std::array<FloorRecord, 2> records{floorRecord(versions[0]), floorRecord(versions[1])};
    const RowKey key = reg.store->findById(qint16(reg.rows / 2))->key;
    int turn = 0;
    for (auto _ : state) {
        if (!reg.floor->update(key, records[size_t(++turn % 2)])) {
            state.SkipWithError("update failed");
            break;
        }
    }
    reg.store->update(key, versions[0]);
}

// Deletes a row of a free id put in untimed before each round.
void storeDelete(benchmark::State &state)
{
    Register &reg = registerOf(int(state.range(0)));
    const AddressRecord r = makeRecord(kFreeId);
    for (auto _ : state) {
        const RowKey key = reg.store->insert(r).key;
        const auto start = Clock::now();
        const bool ok = reg.store->remove(key).ok();
        state.SetIterationTime(secondsSince(start));
        if (!ok) {
            state.SkipWithError("delete failed");
            break;
        }
    }
}

void floorDelete(benchmark::State &state)
{
    Register &reg = registerOf(int(state.range(0)));
    const FloorRecord r = floorRecord(makeRecord(kFreeId));
    for (auto _ : state) {
        qint64 key = 0;
        reg.floor->insert(r, &key);
        const auto start = Clock::now();
        const bool ok = reg.floor->remove(key);
        state.SetIterationTime(secondsSince(start));
        if (!ok) {
            state.SkipWithError("delete failed");
            break;
        }
    }
}

} // namespace

void registerStoreBenchmarks(const BenchRounds &rounds)
{
    const struct
    {
        const char *name;
        void (*fn)(benchmark::State &);
        bool write;
    } all[] = {
        {"lookup/store", storeLookup, false}, {"lookup/floor", floorLookup, false},
        {"browse/store", storeBrowse, false}, {"browse/floor", floorBrowse, false},
        {"insert/store", storeInsert, true},  {"insert/floor", floorInsert, true},
        {"update/store", storeUpdate, true},  {"update/floor", floorUpdate, true},
        {"delete/store", storeDelete, true},  {"delete/floor", floorDelete, true},
    };
    for (const auto &b : all) {
        auto *registered = benchmark::RegisterBenchmark(b.name, b.fn)->Unit(benchmark::kMicrosecond);
        for (int rows : kSizes)
            registered->Arg(rows);
        rounds.apply(registered, b.write);
    }
}

} // namespace kinroll::bench
