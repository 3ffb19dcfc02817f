// kinroll-tool's commands on the register of 32,767 records, each a whole process,
// in turns with a floor the project did not write: the sqlite3 program's CSV output
// for the exports, `grep -i` over the exported CSV for the search, and SQLite's C
// interface inserting the same rows in one transaction for the imports.

#include "bench/benchmarks.h"

#include "bench/bench_register.h"
#include "data/sqlite/sqlite_address_store.h"

#include <QDir>
#include <QFile>

#include <benchmark/benchmark.h>

#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char **environ;

namespace kinroll::bench {

namespace {

constexpr int kToolRows = 32767;

// Why the last program that did not do its work failed, naming it: on a fresh machine a
// floor's program (sqlite3) may simply be missing.
std::string lastFailure;

// Runs a program to its end with standard input and output on files (empty: none);
// false when it could not start or failed.
bool runProgram(const std::vector<std::string> &arguments, const std::string &in = std::string(),
                const std::string &out = std::string())
{
    std::vector<char *> argv;
    for (const std::string &a : arguments)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.empty() ? "/dev/null" : in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.empty() ? "/dev/null" : out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        lastFailure = arguments.front() + " could not be started: " + std::strerror(spawned);
        return false;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        lastFailure = arguments.front() + " could not be waited for";
        return false;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    lastFailure = arguments.front() +
                  (WIFEXITED(status) ? " ended with status " + std::to_string(WEXITSTATUS(status))
                                     : " was ended by signal " + std::to_string(WTERMSIG(status)));
    return false;
}

std::string local(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

// What the benchmarks share: the source register, its exports, a copy of it for the
// searches, and an empty register to import into.
struct ToolFiles
{
    ToolFiles()
    {
        Register &reg = registerOf(kToolRows);
        source = local(reg.path);
        const QDir dir(reg.dir.path());
        csv = local(dir.filePath(QStringLiteral("tool-export.csv")));
        vcard = local(dir.filePath(QStringLiteral("tool-export.vcf")));
        out = local(dir.filePath(QStringLiteral("tool-out")));
        empty = dir.filePath(QStringLiteral("tool-empty.mdb"));
        target = dir.filePath(QStringLiteral("tool-target.mdb"));
        counter = local(dir.filePath(QStringLiteral("tool-target.cnt")));
        // The searches' own copy: the store's benchmarks write into the source between
        // rounds, which would leave every round's first search a search after a write.
        const QString searchedPath = dir.filePath(QStringLiteral("tool-searched.mdb"));
        ok = QFile::copy(reg.path, searchedPath);
        searched = local(searchedPath);
        searchedFloor = std::make_unique<CFloor>(searchedPath);
        ok = ok && runProgram({KINROLL_TOOL, "--database", source, "export", "--csv", csv}) &&
             runProgram({KINROLL_TOOL, "--database", source, "export", "--vcard", vcard});
        // The empty register as the store makes it, and the rows as the floor binds them.
        ok = ok && openSqliteStore(empty).found();
        for (int id = 1; id <= kToolRows; ++id)
            records.push_back(floorRecord(makeRecord(id)));
        std::string columns;
        for (const FieldSpec &spec : kFieldMap)
            columns += std::string(columns.empty() ? "" : ", ") + '"' + spec.column + '"';
        select = "SELECT " + columns + " FROM Address ORDER BY RowNo";
    }

    // An empty register at the target, and no counter.
    void resetTarget() const
    {
        QFile::remove(target);
        QFile::remove(QFile::decodeName(counter.c_str()));
        QFile::copy(empty, target);
    }

    bool ok = false;
    std::string source, searched, csv, vcard, out, counter, select;
    QString empty, target;
    std::unique_ptr<CFloor> searchedFloor;
    std::vector<FloorRecord> records;
};

ToolFiles &files()
{
    static ToolFiles f;
    return f;
}

void inTurns(benchmark::State &state, const Turns::Side &own, const Turns::Side &floor, bool *ok)
{
    if (!files().ok) {
        state.SkipWithError(("the exports could not be made: " + lastFailure).c_str());
        return;
    }
    Turns turns({"tool", "floor"});
    for (auto _ : state) {
        turns.round(state, {own, floor});
        if (!*ok) {
            state.SkipWithError(("a side did not do its work: " + lastFailure).c_str());
            return;
        }
    }
    turns.report(state);
}

void exportBeside(benchmark::State &state, const char *format)
{
    ToolFiles &f = files();
    bool ok = true;
    inTurns(state,
            {nullptr,
             [&] {
                 ok &= runProgram({KINROLL_TOOL, "--database", f.source, "export", format, "-"}, {}, f.out);
             }},
            {nullptr,
             [&] {
                 ok &= runProgram({"sqlite3", "-csv", "-header", "-readonly", f.source, f.select}, {}, f.out);
             }},
            &ok);
}

void exportCsv(benchmark::State &state)
{
    exportBeside(state, "--csv");
}

void exportVCard(benchmark::State &state)
{
    exportBeside(state, "--vcard");
}

void importBeside(benchmark::State &state, const char *format, const std::string &input)
{
    ToolFiles &f = files();
    bool ok = true;
    const std::string target = local(f.target);
    inTurns(state,
            {[&] { f.resetTarget(); },
             [&] {
                 ok &= runProgram(
                     {KINROLL_TOOL, "--database", target, "--counter", f.counter, "import", format, input});
             }},
            {[&] { f.resetTarget(); },
             [&] {
                 CFloor floor(f.target);
                 ok &= floor.fill(f.records);
             }},
            &ok);
}

void importCsv(benchmark::State &state)
{
    importBeside(state, "--csv", files().csv);
}

void importVCard(benchmark::State &state)
{
    importBeside(state, "--vcard", files().vcard);
}

// A search that finds a few records, in one field of each.
void searchBeside(benchmark::State &state)
{
    ToolFiles &f = files();
    bool ok = true;
    inTurns(state,
            {nullptr,
             [&] {
                 ok &= runProgram({KINROLL_TOOL, "--database", f.searched, "list", "--search", "CITY 3276"});
             }},
            {nullptr,
             [&] {
                 ok &= runProgram({"grep", "-i", "CITY 3276", f.csv});
             }},
            &ok);
}

// The same search right after a write: the search cache is stale, so the search reads
// every row and writes the cache afresh.
void searchAfterWrite(benchmark::State &state)
{
    ToolFiles &f = files();
    bool ok = true;
    int writes = 0;
    inTurns(state,
            {[&] {
                 // A change of one byte in one record, back and forth: the rows stay what they
                 // were for the search without a write.
                 const std::string sql = std::string("UPDATE Address SET Comments = 'Comments 1") +
                                         (++writes % 2 ? " " : "") + "' WHERE RowNo = 1";
                 ok &= f.searchedFloor->exec(sql.c_str());
             },
             [&] {
                 ok &= runProgram({KINROLL_TOOL, "--database", f.searched, "list", "--search", "CITY 3276"});
             }},
            {nullptr,
             [&] {
                 ok &= runProgram({"grep", "-i", "CITY 3276", f.csv});
             }},
            &ok);
}

} // namespace

void registerToolBenchmarks()
{
    for (const auto &[name, fn] :
         {std::pair{"tool export csv", exportCsv}, std::pair{"tool export vcard", exportVCard},
          std::pair{"tool import csv", importCsv}, std::pair{"tool import vcard", importVCard},
          std::pair{"tool search", searchBeside}, std::pair{"tool search after a write", searchAfterWrite}}) {
        // Each run is a tenth of a second or more: a few a round are enough.
        benchmark::RegisterBenchmark(name, fn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
    }
}

} // namespace kinroll::bench
