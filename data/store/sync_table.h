#pragma once

// The two tables that hold the sync status beside Address, described once: SyncBook
// (one row a book, its change-list token) and SyncStatus (one row a contact of a book).
// Each engine writes its SQL from these names in its own dialect.

#include <string>

namespace kinroll::sync_table {

inline constexpr char kBookTable[] = "SyncBook";
inline constexpr char kStatusTable[] = "SyncStatus";

inline constexpr char kBook[] = "Book"; // the book's URL, in both tables
inline constexpr char kToken[] = "Token";
inline constexpr char kUid[] = "UID";
inline constexpr char kHref[] = "Href";
inline constexpr char kETag[] = "ETag";
inline constexpr char kRecordHash[] = "RecordHash";
inline constexpr char kCardHash[] = "CardHash";

struct Column
{
    const char *name;
    bool bytes;   // a byte string; else text
    bool key;     // part of the table's primary key
    bool notNull; // NOT NULL
};

// In the order of the tables' columns, which the statements follow.
inline constexpr Column kBookColumns[] = {
    {kBook, false, true, true},
    {kToken, true, false, false},
};
inline constexpr Column kStatusColumns[] = {
    {kBook, false, true, true},        {kUid, false, true, true},         {kHref, false, false, true},
    {kETag, true, false, false},       {kRecordHash, true, false, false}, {kCardHash, true, false, false},
};

// How one engine writes these tables.
struct Dialect
{
    std::string (*name)(const char *identifier) = nullptr; // a table's or column's name
    std::string textType;
    std::string bytesType;
};

// CREATE TABLE texts; `ifMissing` adds IF NOT EXISTS.
std::string createBookTable(const Dialect &dialect, bool ifMissing = false);
std::string createStatusTable(const Dialect &dialect, bool ifMissing = false);

} // namespace kinroll::sync_table
