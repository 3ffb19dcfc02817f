// journal_bench: the store's writes (what Create, Modify and Delete do) on a register
// with the rollback journal and on one with write-ahead logging, in turns. SQLite's
// synchronous setting is FULL in both (the library's default for each), so every
// acknowledged write is on disk.

#include "bench/bench_register.h"
#include "bench/benchmarks.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <map>

using namespace kinroll;
using namespace kinroll::bench;

namespace {

// Times the store's insert, update and remove directly, without the form, on two registers of
// equal size that differ in the flag given to Register. Each size's pair is built on first use and
// shared by the three benchmarks, so a round has to leave the row count as it found it: create()
// removes its row after the timed part, and removeRow() inserts beforehand the row it deletes.
struct Registers
{
    explicit Registers(int rows) : rollback(rows, false), wal(rows, true) {}
    Register rollback;
    Register wal;
};

Registers &registersOf(int rows)
{
    // Lives until the process ends, so a size's registers are built once and not again for each
    // repetition.
    static std::map<int, std::unique_ptr<Registers>> all;
    auto &slot = all[rows];
    if (!slot)
        slot = std::make_unique<Registers>(rows);
    return *slot;
}

// Must not be the id of a row already in the registers, since create() and removeRow() insert
// under it in each round.
constexpr int kFreeId = -1;

void create(benchmark::State &state)
{
    Registers &r = registersOf(int(state.range(0)));
    const AddressRecord record = makeRecord(kFreeId);
    Turns turns({"rollback", "wal"});
    for (auto _ : state) {
        WriteResult a;
        WriteResult b;
        turns.round(
            state, {[&] { a = r.rollback.store->insert(record); }, [&] { b = r.wal.store->insert(record); }});
        if (!a.ok() || !b.ok()) {
            state.SkipWithError("insert failed");
            break;
        }
        // Done after the round, so the removal is not timed, and by the key that each insert
        // returned.
        r.rollback.store->remove(a.key);
        r.wal.store->remove(b.key);
    }
    turns.report(state);
}

void modify(benchmark::State &state)
{
    const int rows = int(state.range(0));
    Registers &r = registersOf(rows);
    std::array<AddressRecord, 2> versions{makeRecord(rows / 2), makeRecord(rows / 2)};
    versions[1].setValue(Field::City, QStringLiteral("elsewhere"));
    // Looked up once, before the timing; each register has its own key for the middle row, and the
    // updates go by key.
    const RowKey a = r.rollback.store->findById(qint16(rows / 2))->key;
    const RowKey b = r.wal.store->findById(qint16(rows / 2))->key;
    Turns turns({"rollback", "wal"});
    int turn = 0;
    for (auto _ : state) {
        // Turn 1 writes versions[1] and turn 2 versions[0], so each update changes the city from
        // the round before, and both registers get the same version.
        const AddressRecord &version = versions[size_t(++turn % 2)];
        bool done = true;
        turns.round(state, {[&] { done &= r.rollback.store->update(a, version).ok(); },
                            [&] { done &= r.wal.store->update(b, version).ok(); }});
        if (!done) {
            state.SkipWithError("update failed");
            break;
        }
    }
    turns.report(state);
}

void removeRow(benchmark::State &state)
{
    Registers &r = registersOf(int(state.range(0)));
    const AddressRecord record = makeRecord(kFreeId);
    Turns turns({"rollback", "wal"});
    for (auto _ : state) {
        // Inserted anew in each round, outside the timed part, so that both sides have a row to
        // delete.
        const RowKey a = r.rollback.store->insert(record).key;
        const RowKey b = r.wal.store->insert(record).key;
        bool done = true;
        turns.round(state, {[&] { done &= r.rollback.store->remove(a).ok(); },
                            [&] { done &= r.wal.store->remove(b).ok(); }});
        if (!done) {
            state.SkipWithError("delete failed");
            break;
        }
    }
    turns.report(state);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    for (const auto &[name, fn] :
         {std::pair{"Create", create}, std::pair{"Modify", modify}, std::pair{"Delete", removeRow}}) {
        // Registration has to come before RunSpecifiedBenchmarks(). Forty rounds in each of eleven
        // repetitions make 440 per size; being even, the forty leave Modify's row on versions[0]
        // again.
        benchmark::RegisterBenchmark(name, fn)
            ->Arg(1000)
            ->Arg(32767)
            ->UseManualTime()
            ->Iterations(40)
            ->Repetitions(11)
            ->ReportAggregatesOnly(true)
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
