#include "data/sqlite/sqlite_statements.h"

#include <array>
#include <iterator>

namespace kinroll::sqlite_sql {

namespace {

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
static_assert(std::size(kTableQueries) == size_t(Statement::Begin), "one query for each table statement");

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
    default:
        return std::string();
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

} // namespace kinroll::sqlite_sql
