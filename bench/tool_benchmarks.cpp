// kinroll-tool's commands on the register of 32,767 records, each a whole process,
// in turns with a floor the project did not write: the sqlite3 program's CSV output
// for the exports, its LIKE over the fifteen columns for the search, and the sqlite3
// program importing the exported CSV for the imports.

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
        // rounds, and both sides must search the same rows every time.
        const QString searchedPath = dir.filePath(QStringLiteral("tool-searched.mdb"));
        ok = QFile::copy(reg.path, searchedPath);
        searched = local(searchedPath);
        ok = ok && runProgram({KINROLL_TOOL, "--database", source, "export", "--csv", csv}) &&
             runProgram({KINROLL_TOOL, "--database", source, "export", "--vcard", vcard});
        // The empty register as the store makes it.
        ok = ok && openSqliteStore(empty).found();
        std::string columns;
        for (const FieldSpec &spec : kFieldMap)
            columns += std::string(columns.empty() ? "" : ", ") + '"' + spec.column + '"';
        select = "SELECT " + columns + " FROM Address ORDER BY RowNo";
        importScript = local(dir.filePath(QStringLiteral("tool-import.sql")));
        QFile script(QFile::decodeName(importScript.c_str()));
        ok = ok && script.open(QIODevice::WriteOnly) && script.write(sqliteImport(columns).c_str()) > 0;
        // Both sides of a search must list the same records.
        for (const char *term : {kManyHits, kOneHit})
            ok = ok && searchesAgree(term);
    }

    // The sqlite3 program's import of the exported CSV, storing what Kinroll's stores: in
    // one transaction, each row's fields as read, the id as Create writes it (five
    // characters, blanks after the number) and as its key, and a random URN for a UID.
    std::string sqliteImport(const std::string &columns) const
    {
        std::string staged, values;
        for (const FieldSpec &spec : kFieldMap) {
            const std::string column = std::string("c_") + spec.column;
            staged += column + ", ";
            values += spec.field == Field::AddressId ? std::string("printf('%-5d', rowid), ") : column + ", ";
        }
        const char *urn =
            "'urn:uuid:' || lower(hex(randomblob(4))) || '-' || lower(hex(randomblob(2))) || '-4' || "
            "substr(lower(hex(randomblob(2))), 2) || '-' || substr('89ab', 1 + (abs(random()) % 4), 1) || "
            "substr(lower(hex(randomblob(2))), 2) || '-' || lower(hex(randomblob(6)))";
        return "BEGIN IMMEDIATE;\n"
               "CREATE TEMP TABLE staged (" +
               staged +
               "c_UID);\n"
               ".import --csv --skip 1 \"" +
               csv +
               "\" staged\n"
               "INSERT INTO Address (" +
               columns + ", IdKey, UID) SELECT " + values + "rowid, " + urn +
               " FROM staged ORDER BY rowid;\n"
               "COMMIT;\n";
    }

    // The floor's search: what the listing shows, of the rows with a column like the term.
    std::string likeSearch(const char *term) const
    {
        std::string where;
        for (const FieldSpec &spec : kFieldMap)
            where += std::string(where.empty() ? "" : " OR ") + '"' + spec.column + "\" LIKE '%" + term + "%'";
        return "SELECT AddressId, LastName, FirstName, city, Phone, EMail FROM Address WHERE " + where;
    }

    bool searchesAgree(const char *term) const
    {
        const auto lines = [&] {
            QFile file(QFile::decodeName(out.c_str()));
            return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : -1;
        };
        if (!runProgram({KINROLL_TOOL, "--database", searched, "list", "--search", term}, {}, out))
            return false;
        const qsizetype own = lines();
        if (!runProgram({"sqlite3", "-readonly", searched, likeSearch(term)}, {}, out))
            return false;
        return own > 0 && own == lines();
    }

    static constexpr const char *kManyHits = "CITY 1";   // 11,111 records
    static constexpr const char *kOneHit = "City 32767"; // the last

    // An empty register at the target, and no counter.
    void resetTarget() const
    {
        QFile::remove(target);
        QFile::remove(QFile::decodeName(counter.c_str()));
        QFile::copy(empty, target);
    }

    bool ok = false;
    std::string source, searched, csv, vcard, out, counter, select, importScript;
    QString empty, target;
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
                 ok &= runProgram({"sqlite3", target}, f.importScript);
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

// A search as a whole process, beside the sqlite3 program's LIKE over every column.
void searchBeside(benchmark::State &state, const char *term)
{
    ToolFiles &f = files();
    bool ok = true;
    const std::string like = f.likeSearch(term);
    inTurns(state,
            {nullptr, [&] { ok &= runProgram({KINROLL_TOOL, "--database", f.searched, "list", "--search", term}); }},
            {nullptr, [&] { ok &= runProgram({"sqlite3", "-readonly", f.searched, like}); }}, &ok);
}

void searchManyHits(benchmark::State &state)
{
    searchBeside(state, ToolFiles::kManyHits);
}

void searchOneHit(benchmark::State &state)
{
    searchBeside(state, ToolFiles::kOneHit);
}

} // namespace

void registerToolBenchmarks()
{
    for (const auto &[name, fn] :
         {std::pair{"tool export csv", exportCsv}, std::pair{"tool export vcard", exportVCard},
          std::pair{"tool import csv", importCsv}, std::pair{"tool import vcard", importVCard},
          std::pair{"tool search, many hits", searchManyHits}, std::pair{"tool search, one hit", searchOneHit}}) {
        // Each run is a tenth of a second or more: a few a round are enough.
        benchmark::RegisterBenchmark(name, fn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
    }
}

} // namespace kinroll::bench
