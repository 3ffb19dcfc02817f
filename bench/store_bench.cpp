// What a step of the record form costs on registers of 10, 1,000 and 32,767 rows,
// through the store and as the bare statement through QSqlQuery.

#include "bench/bench_register.h"
#include "data/dao.h"
#include "data/sqlite_address_store.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <benchmark/benchmark.h>

using namespace kinroll;
using namespace kinroll::bench;

namespace {

// ---- insert one record (committed: a synced write) ----

void BM_StoreInsert(benchmark::State &state)
{
    Register &reg = registerOf(int(state.range(0)));
    // Id -1 lies outside the ids 1 to rows that the lookups below cycle through, so the inserted
    // row never meets one they read.
    const AddressRecord r = makeRecord(-1);
    for (auto _ : state) {
        const WriteResult result = reg.store->insert(r);
        // Only the insert is timed. The row is taken out with the clock stopped, so every pass
        // inserts into a register of the same size and finds id -1 free again.
        state.PauseTiming();
        if (!result.ok())
            state.SkipWithError("insert failed");
        reg.store->remove(result.key);
        state.ResumeTiming();
    }
}

void BM_BareInsert(benchmark::State &state)
{
    Register &reg = registerOf(int(state.range(0)));
    const AddressRecord r = makeRecord(-1);
    QSqlQuery insert(reg.bare());
    // With three fields the second argument would be "?, ?, ?, " and the closing ? takes the id,
    // giving four placeholders for three columns and IdKey. The number of values bound below has
    // to match this.
    insert.prepare(QStringLiteral("INSERT INTO Address (%1, IdKey) VALUES (%2?)")
                       .arg(columns(), QStringLiteral("?, ").repeated(kFieldCount)));
    QSqlQuery remove(reg.bare());
    remove.prepare(QStringLiteral("DELETE FROM Address WHERE IdKey = -1"));
    for (auto _ : state) {
        // Values are bound by position, so kFieldMap has to run in the order of columns(), with
        // the id last. Binding is inside the timed part.
        for (const FieldSpec &spec : kFieldMap)
            insert.addBindValue(r.text(spec.field));
        insert.addBindValue(-1);
        if (!insert.exec())
            state.SkipWithError("insert failed");
        state.PauseTiming();
        remove.exec();
        state.ResumeTiming();
    }
}

// ---- lookup by id ----

void BM_StoreFindById(benchmark::State &state)
{
    Register &reg = registerOf(int(state.range(0)));
    int id = 0;
    for (auto _ : state) {
        // Steps through 1 to rows and wraps: on 10 rows, 0 gives 1, 9 gives 10 and 10 gives 1
        // again. The largest register, 32,767 rows, just fits the qint16 that findById takes.
        id = id % reg.rows + 1;
        benchmark::DoNotOptimize(reg.store->findById(qint16(id)));
    }
}

void BM_BareFindById(benchmark::State &state)
{
    Register &reg = registerOf(int(state.range(0)));
    QSqlQuery query(reg.bare());
    // Set before prepare, so that Qt need not cache rows for moving backwards.
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT RowNo, %1 FROM Address WHERE IdKey = ? ORDER BY RowNo LIMIT 1")
                      .arg(columns()));
    int id = 0;
    for (auto _ : state) {
        id = id % reg.rows + 1;
        query.addBindValue(id);
        query.exec();
        query.next();
        benchmark::DoNotOptimize(query.value(1));
        // Ends the read but keeps the prepared statement, so the next pass only binds and runs it.
        query.finish();
    }
}

// ---- one step of the table cursor ----

void BM_RecordsetMoveNext(benchmark::State &state)
{
    Register &reg = registerOf(int(state.range(0)));
    Recordset rs(reg.store);
    for (auto _ : state) {
        rs.MoveNext();
        // The wrap adds a second move to that pass, which weighs far more on 10 rows than on
        // 32,767.
        if (rs.eof())
            rs.MoveFirst();
    }
}

void BM_BareMoveNext(benchmark::State &state)
{
    Register &reg = registerOf(int(state.range(0)));
    QSqlQuery query(reg.bare());
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT RowNo, %1 FROM Address WHERE RowNo > ? ORDER BY RowNo LIMIT 1")
                      .arg(columns()));
    qint64 key = 0;
    for (auto _ : state) {
        query.addBindValue(key);
        query.exec();
        // Column 0 is RowNo, the place to continue from. Past the last row there is no result, and
        // key 0 starts the walk over.
        key = query.next() ? query.value(0).toLongLong() : 0;
        query.finish();
    }
}

// ---- largest id, the counter's fallback ----

void BM_StoreLargestId(benchmark::State &state)
{
    Register &reg = registerOf(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(reg.store->largestId());
}

void BM_BareLargestId(benchmark::State &state)
{
    Register &reg = registerOf(int(state.range(0)));
    QSqlQuery query(reg.bare());
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT max(IdKey) FROM Address"));
    for (auto _ : state) {
        query.exec();
        // An aggregate without GROUP BY yields one row even on an empty table, with a null value.
        query.next();
        benchmark::DoNotOptimize(query.value(0));
        query.finish();
    }
}

} // namespace

// Each Arg becomes one run and reaches the function as state.range(0).
#define SIZES ->Arg(10)->Arg(1000)->Arg(32767)
BENCHMARK(BM_StoreInsert) SIZES->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareInsert) SIZES->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StoreFindById) SIZES->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareFindById) SIZES->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RecordsetMoveNext) SIZES->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareMoveNext) SIZES->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StoreLargestId) SIZES->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareLargestId) SIZES->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    // Qt finds its SQL driver plugins through the application object, so it has to exist before a
    // register is opened.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    releaseRegisters();
    return 0;
}
