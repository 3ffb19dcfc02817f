// The store's lookup, browse step, insert, update and delete, each in turns with the
// same action of the C floor on the same file.

#include "bench/benchmarks.h"

#include "bench/bench_register.h"
#include "data/dao.h"

#include <benchmark/benchmark.h>

namespace kinroll::bench {

void PairTimer::setIterationTime(benchmark::State &state, double seconds)
{
    state.SetIterationTime(seconds);
}

void PairTimer::report(benchmark::State &state, const char *a, const char *b) const
{
    if (m_rounds == 0)
        return;
    state.counters[std::string(a) + "_us"] = m_first / double(m_rounds) * 1e6;
    state.counters[std::string(b) + "_us"] = m_second / double(m_rounds) * 1e6;
}

namespace {

void touch(const FloorRow &row)
{
    for (int i = 0; i < kFieldCount; ++i) {
        benchmark::DoNotOptimize(row.text[size_t(i)]);
        benchmark::DoNotOptimize(row.bytes[size_t(i)]);
    }
}

void lookup(benchmark::State &state)
{
    Register &reg = registerOf(int(state.range(0)));
    FloorRow row;
    PairTimer pair;
    int id = 0;
    for (auto _ : state) {
        id = id % reg.rows + 1;
        pair.round(
            state, [&] { benchmark::DoNotOptimize(reg.store->findById(qint16(id))); },
            [&] {
                if (reg.floor->lookup(id, &row))
                    touch(row);
                reg.floor->finish();
            });
    }
    pair.report(state, "store", "floor");
}

void browse(benchmark::State &state)
{
    Register &reg = registerOf(int(state.range(0)));
    Recordset rs(reg.store);
    for (int i = 1; i < reg.rows / 2; ++i)
        rs.MoveNext();
    FloorRow row;
    reg.floor->lookup(reg.rows / 2, &row);
    reg.floor->finish();
    qint64 key = row.key;
    MiddleWalk storeWalk;
    MiddleWalk floorWalk;
    PairTimer pair;
    for (auto _ : state) {
        pair.round(
            state,
            [&] {
                if (storeWalk.nextIsForward())
                    rs.MoveNext();
                else
                    rs.MovePrevious();
            },
            [&] {
                if (floorWalk.nextIsForward() ? reg.floor->next(key, &row) : reg.floor->previous(key, &row)) {
                    touch(row);
                    key = row.key;
                }
                reg.floor->finish();
            });
    }
    if (rs.eof() || rs.bof())
        state.SkipWithError("the walk reached an end");
    pair.report(state, "store", "floor");
}

// Free ids in every register: negative ids are never filled in.
constexpr int kStoreFreeId = -1;
constexpr int kFloorFreeId = -2;

void insert(benchmark::State &state)
{
    Register &reg = registerOf(int(state.range(0)));
    const AddressRecord storeRecord = makeRecord(kStoreFreeId);
    const FloorRecord floorRecord = bench::floorRecord(makeRecord(kFloorFreeId));
    PairTimer pair;
    for (auto _ : state) {
        WriteResult stored;
        qint64 floorKey = 0;
        bool floorDone = false;
        pair.round(
            state, [&] { stored = reg.store->insert(storeRecord); },
            [&] { floorDone = reg.floor->insert(floorRecord, &floorKey); });
        if (!stored.ok() || !floorDone) {
            state.SkipWithError("insert failed");
            break;
        }
        reg.store->remove(stored.key);
        reg.floor->remove(floorKey);
    }
    pair.report(state, "store", "floor");
}

// Two versions of a row, written in turn so that each update changes it.
std::array<AddressRecord, 2> versionsOf(int id)
{
    std::array<AddressRecord, 2> versions{makeRecord(id), makeRecord(id)};
    versions[1].setValue(Field::City, QStringLiteral("elsewhere"));
    return versions;
}

void update(benchmark::State &state)
{
    Register &reg = registerOf(int(state.range(0)));
    // Each side changes a row of its own in the middle.
    const int storeId = reg.rows / 2;
    const int floorId = reg.rows / 2 + 1;
    const auto storeVersions = versionsOf(storeId);
    const auto floorPlain = versionsOf(floorId);
    const std::array<FloorRecord, 2> floorVersions{floorRecord(floorPlain[0]), floorRecord(floorPlain[1])};
    const RowKey storeKey = reg.store->findById(qint16(storeId))->key;
    const RowKey floorKey = reg.store->findById(qint16(floorId))->key;
    PairTimer pair;
    int turn = 0;
    for (auto _ : state) {
        const size_t version = size_t(++turn % 2);
        bool stored = false;
        bool floorDone = false;
        pair.round(
            state, [&] { stored = reg.store->update(storeKey, storeVersions[version]).ok(); },
            [&] { floorDone = reg.floor->update(floorKey, floorVersions[version]); });
        if (!stored || !floorDone) {
            state.SkipWithError("update failed");
            break;
        }
    }
    reg.store->update(storeKey, storeVersions[0]);
    reg.store->update(floorKey, floorPlain[0]);
    pair.report(state, "store", "floor");
}

// Each round deletes a row of a free id put in beforehand.
void remove(benchmark::State &state)
{
    Register &reg = registerOf(int(state.range(0)));
    const AddressRecord storeRecord = makeRecord(kStoreFreeId);
    const FloorRecord floorRecord = bench::floorRecord(makeRecord(kFloorFreeId));
    PairTimer pair;
    for (auto _ : state) {
        const RowKey storeKey = reg.store->insert(storeRecord).key;
        qint64 floorKey = 0;
        reg.floor->insert(floorRecord, &floorKey);
        bool stored = false;
        bool floorDone = false;
        pair.round(
            state, [&] { stored = reg.store->remove(storeKey).ok(); },
            [&] { floorDone = reg.floor->remove(floorKey); });
        if (!stored || !floorDone) {
            state.SkipWithError("delete failed");
            break;
        }
    }
    pair.report(state, "store", "floor");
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
        {"lookup", lookup, false}, {"browse", browse, false}, {"insert", insert, true},
        {"update", update, true},  {"delete", remove, true},
    };
    for (const auto &b : all) {
        auto *registered =
            benchmark::RegisterBenchmark(b.name, b.fn)->UseManualTime()->Unit(benchmark::kMicrosecond);
        for (int rows : kSizes)
            registered->Arg(rows);
        rounds.apply(registered, b.write);
    }
}

} // namespace kinroll::bench
