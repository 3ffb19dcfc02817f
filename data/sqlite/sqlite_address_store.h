#pragma once

// The register in an SQLite file, on SQLite's own C interface.

#include "data/store/address_store.h"

#include <QString>

#include <functional>

namespace kinroll {

// How long a write waits for another process's lock before it fails: a write of
// Kinroll's takes milliseconds, a lock held longer is another writer at work.
inline constexpr int kSqliteLockWaitMs = 5000;

struct SqliteStoreOptions
{
    int busyTimeoutMs = kSqliteLockWaitMs;
    // Open without write access, creating, upgrading and marking nothing (a reading);
    // every write then fails.
    bool readOnly = false;
};

// Opens `path`, creating it with the table Address when it does not exist. A file
// that exists but is no SQLite database, is damaged or cannot be opened gives an
// error and is left exactly as it was. A table Address from before the bookkeeping
// columns is upgraded once, in place.
OpenedStore openSqliteStore(const QString &path, const SqliteStoreOptions &options = SqliteStoreOptions());

// How many SQLite stores are open in this process; for tests that check handles are released.
int openSqliteConnections();

// For tests of openings racing each other: `hook` runs when an opening has found no
// table Address, before it takes the write lock to make one. Empty: none.
void setSqliteTableLookHook(std::function<void()> hook);

} // namespace kinroll
