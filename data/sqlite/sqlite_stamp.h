#pragma once

// A stamp of what an SQLite file holds, for caches derived from it.

#include <QByteArray>

#include <sqlite3.h>

namespace kinroll::sqlite {

// Inside a read transaction on `db` (its shared lock held, so no writer commits until
// it ends): the file's change counter, with the file's device, inode, size and change
// times. Empty where the counter tells nothing for sure: a write-ahead log, a header
// whose counter is not current, no read transaction, anything unusual.
QByteArray contentStamp(sqlite3 *db);

} // namespace kinroll::sqlite
