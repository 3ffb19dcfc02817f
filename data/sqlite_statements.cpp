/*
 * Builds the SQL text for the Address table, taking the field columns from kFieldMap so that table
 * creation, reads, inserts and updates list them in one order. The first call to text() builds and
 * caches the whole set of statements, and later calls return references into that cache;
 * createTable() caches its string separately. Values are bound through numbered parameters, so
 * callers must bind in kFieldMap order.
 */
#include "data/sqlite_statements.h"

#include "data/address_record.h"

#include <array>

namespace kinroll::sqlite_sql {

namespace {

// Doubles embedded quotes, as SQL requires within a quoted identifier: a"b becomes "a""b".
std::string quoted(const char *identifier)
{
    std::string text = "\"";
    for (const char *c = identifier; *c; ++c) {
        if (*c == '"')
            text += '"';
        text += *c;
    }
    return text + '"';
}

std::string fieldColumns(const char *suffix = "")
{
    std::string list;
    for (const FieldSpec &spec : kFieldMap) {
        if (!list.empty())
            list += ", ";
        list += quoted(spec.column) + suffix;
    }
    return list;
}

std::string build(Statement statement)
{
    // RowNo is result column 0, so the field at index i in kFieldMap is read from column i + 1.
    const std::string select = "SELECT RowNo, " + fieldColumns() + " FROM Address ";
    switch (statement) {
    case Statement::First:
        return select + "ORDER BY RowNo LIMIT 1";
    case Statement::Last:
        return select + "ORDER BY RowNo DESC LIMIT 1";
    case Statement::Next:
        // Finds the nearest higher row even across gaps: with rows 3 and 7, 3 leads to 7.
        return select + "WHERE RowNo > ?1 ORDER BY RowNo LIMIT 1";
    case Statement::Previous:
        return select + "WHERE RowNo < ?1 ORDER BY RowNo DESC LIMIT 1";
    case Statement::Row:
        return select + "WHERE RowNo = ?1";
    case Statement::FindById:
        return select + "WHERE IdKey = ?1 ORDER BY RowNo";
    case Statement::LargestId:
        // On an empty table this still yields one row, holding NULL.
        return "SELECT max(IdKey) FROM Address";
    case Statement::IdTaken:
        return "SELECT 1 FROM Address WHERE IdKey = ?1 LIMIT 1";
    case Statement::IdTakenByOther:
        return "SELECT 1 FROM Address WHERE IdKey = ?1 AND RowNo <> ?2 LIMIT 1";
    case Statement::RowExists:
        return "SELECT 1 FROM Address WHERE RowNo = ?1";
    case Statement::Insert: {
        std::string marks;
        // The extra mark is for IdKey: two fields give ?1, ?2, ?3.
        for (int i = 1; i <= kFieldCount + 1; ++i)
            marks += (i > 1 ? ", ?" : "?") + std::to_string(i);
        return "INSERT INTO Address (" + fieldColumns() + ", IdKey) VALUES (" + marks + ")";
    }
    case Statement::Update: {
        std::string sets;
        int i = 0;
        for (const FieldSpec &spec : kFieldMap)
            sets += quoted(spec.column) + " = ?" + std::to_string(++i) + ", ";
        // Numbering continues after the fields: with two, IdKey is ?3 and RowNo ?4.
        sets += "IdKey = ?" + std::to_string(++i);
        return "UPDATE Address SET " + sets + " WHERE RowNo = ?" + std::to_string(i + 1);
    }
    case Statement::Remove:
        return "DELETE FROM Address WHERE RowNo = ?1";
    case Statement::AllRows:
        return select + "ORDER BY RowNo";
    case Statement::IdsBetween:
        return "SELECT IdKey FROM Address WHERE IdKey BETWEEN ?1 AND ?2";
    case Statement::Begin:
        // Takes the write lock at once (waiting out the busy timeout), so what a
        // write checks cannot change before its commit.
        return "BEGIN IMMEDIATE";
    case Statement::Commit:
        return "COMMIT";
    case Statement::Rollback:
        return "ROLLBACK";
    }
    return std::string();
}

} // namespace

const std::string &text(Statement statement)
{
    static const std::array<std::string, kStatementCount> all = [] {
        std::array<std::string, kStatementCount> texts;
        // Enumerator values must run from 0 without gaps, since they index the array.
        for (int i = 0; i < kStatementCount; ++i)
            texts[size_t(i)] = build(Statement(i));
        return texts;
    }();
    return all[size_t(statement)];
}

const std::string &createTable()
{
    // AUTOINCREMENT keeps deleted row numbers from being reused. IdKey has no UNIQUE constraint,
    // so FindById may return several rows.
    static const std::string sql = "CREATE TABLE Address (RowNo INTEGER PRIMARY KEY AUTOINCREMENT, " +
                                   fieldColumns(" TEXT") + ", IdKey INTEGER)";
    return sql;
}

} // namespace kinroll::sqlite_sql
