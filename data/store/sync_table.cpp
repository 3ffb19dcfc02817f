/*
 * Builds the CREATE TABLE texts of the two sync tables by walking the column arrays of the header.
 * Both public functions pass a table name and its columns to one template, and the dialect
 * supplies the spelling of names and types.
 */
#include "data/store/sync_table.h"

namespace kinroll::sync_table {

namespace {

// A key of one column is written on the column, one of several after the columns.
template <size_t N>
std::string create(const Dialect &d, const char *table, const Column (&columns)[N], bool ifMissing)
{
    // Counted ahead, because the first column's definition already depends on the total.
    size_t keys = 0;
    for (const Column &c : columns)
        keys += c.key ? 1 : 0;
    std::string definitions;
    std::string key;
    for (const Column &c : columns) {
        if (!definitions.empty())
            definitions += ", ";
        definitions += d.name(c.name) + " " + (c.bytes ? d.bytesType : d.textType) +
                       (c.key && keys == 1 ? " PRIMARY KEY" : "") + (c.notNull ? " NOT NULL" : "");
        if (c.key)
            key += (key.empty() ? "" : ", ") + d.name(c.name);
    }
    // The status table has two key columns, Book and UID, so one UID may stand once in each book.
    if (keys > 1)
        definitions += ", PRIMARY KEY (" + key + ")";
    return std::string("CREATE TABLE ") + (ifMissing ? "IF NOT EXISTS " : "") + d.name(table) + " (" +
           definitions + ")";
}

} // namespace

std::string createBookTable(const Dialect &dialect, bool ifMissing)
{
    return create(dialect, kBookTable, kBookColumns, ifMissing);
}

std::string createStatusTable(const Dialect &dialect, bool ifMissing)
{
    return create(dialect, kStatusTable, kStatusColumns, ifMissing);
}

} // namespace kinroll::sync_table
