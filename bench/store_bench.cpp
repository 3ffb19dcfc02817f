// What a step of the record form costs on registers of 10, 1,000 and 32,767 rows,
// through the store and as the bare statement through QSqlQuery.

#include "data/dao.h"
#include "data/sqlite_address_store.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

using namespace kinroll;

namespace {

AddressRecord makeRecord(int id)
{
    AddressRecord r;
    for (const FieldSpec &spec : kFieldMap)
        r.setValue(spec.field, QStringLiteral("%1 %2").arg(QLatin1String(spec.column)).arg(id));
    r.setValue(Field::AddressId, QString::number(id).leftJustified(5, QLatin1Char(' ')));
    return r;
}

QString columns()
{
    QStringList names;
    for (const FieldSpec &spec : kFieldMap)
        names << QLatin1Char('"') + QLatin1String(spec.column) + QLatin1Char('"');
    return names.join(QLatin1String(", "));
}

// One register of `rows` rows (ids 1..rows), a store on it and a bare connection.
struct Register
{
    explicit Register(int rows) : rows(rows)
    {
        path = dir.filePath(QStringLiteral("Address.mdb"));
        {
            auto created = openSqliteStore(path, QStringLiteral("Admin"), QString());
        }
        bareName = QStringLiteral("bare-%1").arg(rows);
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), bareName);
        db.setDatabaseName(path);
        db.open();
        {
            // Filled in one transaction; the store would commit each row on its own.
            QSqlQuery query(db);
            query.exec(QStringLiteral("BEGIN"));
            query.prepare(QStringLiteral("INSERT INTO Address (%1, IdKey) VALUES (%2?)")
                              .arg(columns(), QStringLiteral("?, ").repeated(kFieldCount)));
            for (int id = 1; id <= rows; ++id) {
                const AddressRecord r = makeRecord(id);
                for (const FieldSpec &spec : kFieldMap)
                    query.addBindValue(r.text(spec.field));
                query.addBindValue(id);
                query.exec();
            }
            query.exec(QStringLiteral("COMMIT"));
        }
        store =
            std::shared_ptr<AddressStore>(openSqliteStore(path, QStringLiteral("Admin"), QString()).store);
    }
    ~Register()
    {
        store.reset();
        QSqlDatabase::removeDatabase(bareName);
    }
    QSqlDatabase bare() const { return QSqlDatabase::database(bareName); }

    int rows;
    QTemporaryDir dir;
    QString path;
    QString bareName;
    std::shared_ptr<AddressStore> store;
};

std::map<int, std::unique_ptr<Register>> &registers()
{
    static std::map<int, std::unique_ptr<Register>> all;
    return all;
}

Register &registerOf(int rows)
{
    auto &slot = registers()[rows];
    if (!slot)
        slot = std::make_unique<Register>(rows);
    return *slot;
}

// ---- insert one record (committed: a synced write) ----

void BM_StoreInsert(benchmark::State &state)
{
    Register &reg = registerOf(int(state.range(0)));
    const AddressRecord r = makeRecord(-1);
    for (auto _ : state) {
        const WriteResult result = reg.store->insert(r);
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
    insert.prepare(QStringLiteral("INSERT INTO Address (%1, IdKey) VALUES (%2?)")
                       .arg(columns(), QStringLiteral("?, ").repeated(kFieldCount)));
    QSqlQuery remove(reg.bare());
    remove.prepare(QStringLiteral("DELETE FROM Address WHERE IdKey = -1"));
    for (auto _ : state) {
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
        id = id % reg.rows + 1;
        benchmark::DoNotOptimize(reg.store->findById(qint16(id)));
    }
}

void BM_BareFindById(benchmark::State &state)
{
    Register &reg = registerOf(int(state.range(0)));
    QSqlQuery query(reg.bare());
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
        query.next();
        benchmark::DoNotOptimize(query.value(0));
        query.finish();
    }
}

} // namespace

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
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    registers().clear();
    return 0;
}
