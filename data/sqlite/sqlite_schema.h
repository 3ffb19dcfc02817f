#pragma once

// What an SQLite file must be to hold a register, and the numbered steps that bring
// an older register's table up to date.

#include "data/sqlite/sqlite_connection.h"

#include <QString>

#include <functional>

namespace kinroll::sqlite {

// Looks at an existing file before SQLite does: SQLite takes any file for a database
// until its first read, and would write its own header over an empty one. Empty when
// the file is empty or begins as an SQLite database, else the reason.
QString fileProblem(const QString &path);

// Empty when the table Address has every column of the field map, else the reason
// (also when there is no table Address).
QString missingColumn(sqlite3 *db);

// The reason prepareSchema gives for a file that holds other tables but no table
// Address: Kinroll writes nothing into such a file, whatever opens it.
inline constexpr char kForeignFileReason[] = "holds other tables but no table Address";

// Makes sure the file holds a usable table Address, created or brought up to date.
// Empty when it does, else the reason. With `readOnly` nothing is created, upgraded or
// marked: an empty file reads as an empty register, and a table from before the
// bookkeeping columns is read through a stand-in of this connection's own that derives
// them (nothing of it reaches the file).
QString prepareSchema(Connection &connection, bool readOnly);

// Whether the quick check finds damage. A check that cannot run for another reason
// (a lock held past the wait) finds nothing.
bool findsDamage(sqlite3 *db);

// For tests of openings racing each other: runs when an opening has found no table
// Address, before it takes the write lock to make one. Empty: none.
void setTableLookHook(std::function<void()> hook);

} // namespace kinroll::sqlite
