// kinroll-tool on a register of 32,767 records, side by side with SQLite's C API on
// the same file: export against reading every row and making its fifteen texts Qt
// strings; import against inserting the same rows in one transaction; list --search
// against that same read.

#include "data/sqlite/sqlite_address_store.h"
#include "tool/kinroll_tool.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <array>
#include <memory>

using namespace kinroll;

namespace {

// Times the tool and SQLite on one shared fixture, built in a temporary directory the first time a
// benchmark asks for it. The fixture holds a filled source register, an empty target register, and
// the vCard and CSV exports of the source, which later serve as import input. Reading benchmarks
// use only the source; writing ones share the target and empty it before each timed pass. The tool
// runs inside this process on memory buffers, so its figures hold no process start.
constexpr int kRows = 32767;

// Depends on the id alone, so the source register and the rows the insert benchmarks build in
// memory are the same. The later setValue calls overwrite the plain "column id" text. Record 8,
// for example, is Male and has both the accented last name and the two-line comment, since a
// multiple of 8 is also a multiple of 4.
AddressRecord benchRecord(int id)
{
    AddressRecord r;
    for (const FieldSpec &spec : kFieldMap)
        r.setValue(spec.field, QStringLiteral("%1 %2").arg(QLatin1String(spec.column)).arg(id));
    // Padded with blanks to five characters, so 7 becomes "7" and four blanks; the highest id,
    // 32767, just fills them.
    r.setValue(Field::AddressId, QString::number(id).leftJustified(5));
    r.setValue(Field::Sex, id % 2 ? QStringLiteral("Female") : QStringLiteral("Male"));
    // Some texts as a register really holds them: accents, several lines.
    if (id % 4 == 0)
        r.setValue(Field::LastName, QString::fromUtf8("Müller-Lüdenscheidt %1").arg(id));
    if (id % 8 == 0)
        r.setValue(Field::Comments, QStringLiteral("first line, with a comma\nsecond; line %1").arg(id));
    return r;
}

struct Bench
{
    Bench()
    {
        source = dir.filePath(QStringLiteral("source.mdb"));
        target = dir.filePath(QStringLiteral("target.mdb"));
        counter = dir.filePath(QStringLiteral("AccNo.cnt"));
        std::vector<AddressRecord> records;
        for (int id = 1; id <= kRows; ++id)
            records.push_back(benchRecord(id));
        openSqliteStore(source).value()->insertAll(records);
        // The target starts empty, with its table made by the store.
        openSqliteStore(target);
        // The source must be filled by now: these two exports are what the import benchmarks read
        // back.
        vcard = run({QStringLiteral("--database"), source, QStringLiteral("export"),
                     QStringLiteral("--vcard"), QStringLiteral("-")});
        csv = run({QStringLiteral("--database"), source, QStringLiteral("export"), QStringLiteral("--csv"),
                   QStringLiteral("-")});
    }

    // Runs one command with its streams on buffers and returns what it wrote to output. A failing
    // command ends the whole program, so a quick failure is never timed as a fast run. It must not
    // call bench(): the constructor uses it while that static object is still being made.
    static QByteArray run(const QStringList &args, const QByteArray &input = QByteArray())
    {
        QByteArray in = input;
        QBuffer inDevice(&in), out, err;
        inDevice.open(QIODevice::ReadOnly);
        out.open(QIODevice::WriteOnly);
        err.open(QIODevice::WriteOnly);
        if (runKinrollTool(args, {&inDevice, &out, &err, false}) != kToolOk)
            qFatal("kinroll-tool failed: %s", err.data().constData());
        return out.data();
    }

    // Empties the target register and removes the counter, outside the timing.
    void resetTarget()
    {
        sqlite3 *db = nullptr;
        sqlite3_open(QFile::encodeName(target).constData(), &db);
        // Only the rows go; the table stays, because the C insert benchmark relies on finding it.
        sqlite3_exec(db, "DELETE FROM Address", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        QFile::remove(counter);
    }

    QTemporaryDir dir;
    QString source, target, counter;
    QByteArray vcard, csv;
};

Bench &bench()
{
    // Built once, on the first call. Each benchmark calls bench() before its timed loop, so the
    // set-up is in no figure.
    static Bench b;
    return b;
}

// ---- the floor: SQLite's C API ----

void BM_CReadAllAsQStrings(benchmark::State &state)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(bench().source).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    // RowNo is result column 0, so the fields start at column 1; hence the c + 1 below.
    std::string sql = "SELECT RowNo";
    for (const FieldSpec &spec : kFieldMap)
        sql += std::string(", \"") + spec.column + "\"";
    sql += " FROM Address ORDER BY RowNo";
    sqlite3_stmt *statement = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
    for (auto _ : state) {
        int rows = 0;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            std::array<QString, kFieldCount> texts;
            for (int c = 0; c < kFieldCount; ++c) {
                // The text is asked for before its size, so that the byte count is that of the
                // UTF-16 form: "Male" gives 8 bytes, halved to 4 characters. SQLite's pointer
                // lasts only until the next step, so QString takes a copy.
                const auto *data = static_cast<const QChar *>(sqlite3_column_text16(statement, c + 1));
                texts[size_t(c)] = QString(data, sqlite3_column_bytes16(statement, c + 1) / 2);
            }
            benchmark::DoNotOptimize(texts);
            ++rows;
        }
        sqlite3_reset(statement);
        // A read that stopped early would otherwise pass for a fast one.
        if (rows != kRows)
            state.SkipWithError("wrong row count");
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
}

void BM_CInsertAllInOneTransaction(benchmark::State &state)
{
    Bench &b = bench();
    std::vector<AddressRecord> records;
    for (int id = 1; id <= kRows; ++id)
        records.push_back(benchRecord(id));
    sqlite3 *db = nullptr;
    sqlite3_open(QFile::encodeName(b.target).constData(), &db);
    std::string sql = "INSERT INTO Address (";
    for (const FieldSpec &spec : kFieldMap)
        sql += std::string("\"") + spec.column + "\", ";
    sql += "IdKey) VALUES (";
    // Runs to kFieldCount inclusive: one placeholder for each field and a last one for IdKey,
    // sixteen for fifteen fields.
    for (int i = 0; i <= kFieldCount; ++i)
        sql += i ? ", ?" : "?";
    sql += ")";
    sqlite3_stmt *statement = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
    for (auto _ : state) {
        state.PauseTiming();
        sqlite3_exec(db, "DELETE FROM Address", nullptr, nullptr, nullptr);
        state.ResumeTiming();
        // One transaction around all rows means one commit, not 32,767.
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        int id = 0;
        for (const AddressRecord &r : records) {
            int c = 0;
            for (const FieldSpec &spec : kFieldMap) {
                const QString &text = r.value(spec.field).value();
                // The length is in bytes, two for each UTF-16 unit. SQLITE_STATIC makes SQLite use
                // the text in place, so it must stay unchanged until the step below has run.
                sqlite3_bind_text16(statement, ++c, text.utf16(), int(text.size() * 2), SQLITE_STATIC);
            }
            sqlite3_bind_int(statement, ++c, ++id);
            if (sqlite3_step(statement) != SQLITE_DONE)
                state.SkipWithError("insert failed");
            sqlite3_reset(statement);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    sqlite3_finalize(statement);
    sqlite3_exec(db, "DELETE FROM Address", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// The store's batch write alone, on the same rows and the same emptied register.
void BM_StoreInsertAll(benchmark::State &state)
{
    Bench &b = bench();
    std::vector<AddressRecord> records;
    for (int id = 1; id <= kRows; ++id)
        records.push_back(benchRecord(id));
    for (auto _ : state) {
        state.PauseTiming();
        // Comes before the store is opened, since it empties the register over a connection of its
        // own. Opening and closing the store are both left out of the timing.
        b.resetTarget();
        std::unique_ptr<AddressStore> store =
            openSqliteStore(b.target).value();
        state.ResumeTiming();
        if (!store->insertAll(records).ok())
            state.SkipWithError("insertAll failed");
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
}

// ---- kinroll-tool ----

void BM_ToolExport(benchmark::State &state, const char *format)
{
    Bench &b = bench();
    for (auto _ : state)
        benchmark::DoNotOptimize(Bench::run({QStringLiteral("--database"), b.source, QStringLiteral("export"),
                                             QLatin1String(format), QStringLiteral("-")}));
}

void BM_ToolImport(benchmark::State &state, const char *format)
{
    Bench &b = bench();
    // Compared as QByteArray, by content and not by pointer; a format other than --vcard gets the
    // CSV export.
    const QByteArray &input = QByteArray(format) == "--vcard" ? b.vcard : b.csv;
    for (auto _ : state) {
        state.PauseTiming();
        // Without this, each pass would import on top of the records and counter the last one
        // left.
        b.resetTarget();
        state.ResumeTiming();
        Bench::run({QStringLiteral("--database"), b.target, QStringLiteral("--counter"), b.counter,
                    QStringLiteral("import"), QLatin1String(format), QStringLiteral("-")},
                   input);
    }
}

void BM_ToolListSearch(benchmark::State &state, const char *text)
{
    Bench &b = bench();
    for (auto _ : state)
        benchmark::DoNotOptimize(Bench::run({QStringLiteral("--database"), b.source, QStringLiteral("list"),
                                             QStringLiteral("--search"), QString::fromUtf8(text)}));
}

} // namespace

BENCHMARK(BM_CReadAllAsQStrings)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ToolExport, vcard, "--vcard")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ToolExport, csv, "--csv")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ToolListSearch, no_match, "nowhere")->Unit(benchmark::kMillisecond);
// This search and the next aim at the Müller-Lüdenscheidt names, held by every fourth record,
// 8,191 in all.
BENCHMARK_CAPTURE(BM_ToolListSearch, accented, "mueller")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ToolListSearch, folded, "MULLER-LUDEN")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CInsertAllInOneTransaction)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreInsertAll)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ToolImport, vcard, "--vcard")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ToolImport, csv, "--csv")->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Takes the benchmark library's own flags out of argv before the run.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
