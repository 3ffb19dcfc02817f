/*
 * Builds the SQL text of each statement and keeps it in memory for the life of the process. A
 * request to text() indexes an array that is filled on first use by running build() over the whole
 * Statement enum. Row statements come from the shared table description, rendered through
 * dialect(), while transaction, sync and batch-insert texts are assembled here. The table and
 * index texts are cached the same way, each in its own function-local static, so returned
 * references stay valid.
 */
#include "data/sqlite/sqlite_statements.h"

#include <array>
#include <iterator>

namespace kinroll::sqlite_sql {

namespace {

// An explicit number lets one bound value serve several places: SyncRead uses ?1 in both halves of
// its UNION but is bound once.
std::string numbered(int n)
{
    return "?" + std::to_string(n);
}

// The table's own statements, in the order of Statement up to Begin.
constexpr table::Query kTableQueries[] = {
    table::Query::First,  table::Query::Last,      table::Query::Next,           table::Query::Previous,
    table::Query::Row,    table::Query::RowForWrite, table::Query::FindById,     table::Query::LargestId,
    table::Query::IdTaken, table::Query::IdTakenByOther, table::Query::Insert,   table::Query::Update,
    table::Query::Remove, table::Query::AllRows,   table::Query::IdsBetween, table::Query::StoredIdKeys,
};
// This catches a missing or extra entry but not two swapped ones, since build() picks the query by
// position alone.
static_assert(std::size(kTableQueries) == size_t(Statement::Begin), "one query for each table statement");

std::string bare(const char *identifier)
{
    return identifier;
}

std::string syncStatement(Statement statement)
{
    using namespace sync_table;
    const std::string book = std::string(kBook) + " = ?1";
    switch (statement) {
    // The constant first column sorts the token row ahead of the entries, and the NULLs pad both
    // halves to seven columns. A book with no token row yields entries only.
    case Statement::SyncRead:
        // One statement, so one snapshot of both tables.
        return std::string("SELECT 0, ") + kToken + ", NULL, NULL, NULL, NULL, NULL FROM " + kBookTable + " WHERE " +
               book + " UNION ALL SELECT 1, NULL, " + kUid + ", " + kHref + ", " + kETag + ", " + kRecordHash + ", " +
               kCardHash + " FROM " + kStatusTable + " WHERE " + book + " ORDER BY 1, 3";
    case Statement::SyncSetEntry:
        // Replacing depends on a unique key in the table. The old row is deleted first, so every
        // column has to be supplied again.
        return std::string("INSERT OR REPLACE INTO ") + kStatusTable + " (" + kBook + ", " + kUid + ", " + kHref +
               ", " + kETag + ", " + kRecordHash + ", " + kCardHash + ") VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
    case Statement::SyncDropEntry:
        return std::string("DELETE FROM ") + kStatusTable + " WHERE " + book + " AND " + kUid + " = ?2";
    case Statement::SyncSetToken:
        return std::string("INSERT OR REPLACE INTO ") + kBookTable + " (" + kBook + ", " + kToken +
               ") VALUES (?1, ?2)";
    // A new enumerator without a case ends up here and gets an empty text, with no error at build
    // time.
    default:
        return std::string();
    }
}

std::string build(Statement statement)
{
    if (int(statement) < int(Statement::Begin))
        return table::statement(kTableQueries[size_t(statement)], dialect());
    switch (statement) {
    case Statement::Begin:
        // Takes the write lock at once (waiting out the busy timeout), so what a
        // write checks cannot change before its commit.
        return "BEGIN IMMEDIATE";
    case Statement::Commit:
        return "COMMIT";
    case Statement::Rollback:
        return "ROLLBACK";
    case Statement::InsertRun: {
        // Calls build() rather than text(), whose static array is still being initialised at this
        // point.
        const std::string one = build(Statement::Insert);
        const std::string values = "VALUES ";
        std::string sql = one.substr(0, one.find(values) + values.size());
        for (int row = 0; row < kInsertRun; ++row) {
            sql += row ? ", (" : "(";
            // Numbering runs on across rows: row 0 takes ?1 to ?17, row 1 starts at 1 * 17 + 1 =
            // ?18, and row 31 ends at ?544.
            for (int v = 1; v <= kInsertValues; ++v)
                sql += (v > 1 ? ", " : "") + numbered(row * kInsertValues + v);
            sql += ")";
        }
        return sql;
    }
    default:
        return syncStatement(statement);
    }
}

} // namespace

const table::Dialect &dialect()
{
    // The bookkeeping names bare, as the files' schema texts have always had them.
    static const table::Dialect sqlite = [] {
        table::Dialect d;
        d.table = table::kTable;
        d.rowNo = table::kRowNo;
        d.idKey = table::kIdKey;
        d.idKeyIndex = table::kIdKeyIndex;
        d.uid = table::kUid;
        // AUTOINCREMENT: a row number is never handed out twice, not even after the last row went.
        d.rowNoDefinition = "INTEGER PRIMARY KEY AUTOINCREMENT";
        d.textType = "TEXT";
        d.idKeyType = "INTEGER";
        d.parameter = &numbered;
        return d;
    }();
    return sqlite;
}

const std::string &text(Statement statement)
{
    static const std::array<std::string, kStatementCount> all = [] {
        std::array<std::string, kStatementCount> texts;
        for (int i = 0; i < kStatementCount; ++i)
            texts[size_t(i)] = build(Statement(i));
        return texts;
    }();
    return all[size_t(statement)];
}

const std::string &createTable()
{
    static const std::string sql = table::createTable(dialect());
    return sql;
}

const std::string &createIdKeyIndex()
{
    static const std::string sql = table::createIdKeyIndex(dialect(), false);
    return sql;
}

const sync_table::Dialect &syncDialect()
{
    static const sync_table::Dialect sqlite = [] {
        sync_table::Dialect d;
        d.name = &bare;
        d.textType = "TEXT";
        d.bytesType = "BLOB";
        return d;
    }();
    return sqlite;
}

const std::string &createSyncBookTable()
{
    static const std::string sql = sync_table::createBookTable(syncDialect());
    return sql;
}

const std::string &createSyncStatusTable()
{
    static const std::string sql = sync_table::createStatusTable(syncDialect());
    return sql;
}

} // namespace kinroll::sqlite_sql
