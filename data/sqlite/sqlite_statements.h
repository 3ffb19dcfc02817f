#pragma once

// The SQLite store's statements: the table's own (data/store/table_description.h) in
// SQLite's dialect, and the engine's schema and transaction texts, in one place so
// that tests can explain the very text the store runs.

#include "data/store/sync_table.h"
#include "data/store/table_description.h"

#include <string>

namespace kinroll::sqlite_sql {

// How every SQLite database file begins: these 15 letters and a NUL, 16 bytes.
inline constexpr char kFileHeader[] = "SQLite format 3";

// Every read of rows gives RowNo, then the fifteen columns in field order.
enum class Statement : int {
    First,
    Last,
    Next,           // ?1 = RowNo after which
    Previous,       // ?1 = RowNo before which
    Row,            // ?1 = RowNo
    RowForWrite,    // ?1 = RowNo, inside a write transaction
    FindById,       // ?1 = IdKey, every match in stored order
    LargestId,      // max(IdKey)
    IdTaken,        // ?1 = IdKey
    IdTakenByOther, // ?1 = IdKey, ?2 = RowNo left out
    Insert,         // ?1..?15 = fields, ?16 = IdKey, ?17 = UID
    Update,         // ?1..?15 = fields, ?16 = IdKey, ?17 = UID unless one is stored, ?18 = RowNo
    Remove,         // ?1 = RowNo
    AllRows,        // every row in stored order
    IdsBetween,     // ?1..?2 = IdKey range
    StoredIdKeys,   // every IdKey that is not NULL
    Begin,
    Commit,
    Rollback,
    // The sync status (data/store/sync_table.h), ?1 = the book.
    SyncRead,      // the token (0, Token), then each entry (1, NULL, UID, Href, ETag, RecordHash, CardHash) by UID
    SyncSetEntry,  // ?2..?6 = UID, Href, ETag, RecordHash, CardHash: added or replacing the UID's
    SyncDropEntry, // ?2 = UID
    SyncSetToken,  // ?2 = Token
    // kInsertRun rows as Insert takes one, each row's 17 values after the one before's.
    InsertRun,
};
inline constexpr int kStatementCount = int(Statement::InsertRun) + 1;
// Rows an InsertRun adds: a batch of new records goes in runs, as one statement a run
// costs the engine a good part less than one a row.
inline constexpr int kInsertRun = 32;
inline constexpr int kInsertValues = 17;

const table::Dialect &dialect();
const std::string &text(Statement statement);

// Schema of a new register.
const std::string &createTable();
const std::string &createIdKeyIndex();
const sync_table::Dialect &syncDialect();
const std::string &createSyncBookTable();
const std::string &createSyncStatusTable();
inline constexpr const char *kSchemaObjects =
    "SELECT type, name FROM sqlite_master WHERE tbl_name = 'Address'";
inline constexpr const char *kTableColumns = "PRAGMA table_info(Address)";

// The schema's version mark; kSchemaVersion is the one this build writes. A PRAGMA
// takes no bound value: %1 is the version.
inline constexpr int kSchemaVersion = 3;
// The first finding is enough: a damaged file is only read from then on.
inline constexpr const char *kQuickCheck = "PRAGMA quick_check(1)";
inline constexpr const char *kReadVersion = "PRAGMA user_version";
inline constexpr const char *kWriteVersion = "PRAGMA user_version = %1";

// Step 1, the bookkeeping columns, for a table from before them.
inline constexpr const char *kUpgradeCreateTable = "CREATE TABLE Address_upgrade (%1)"; // the definitions
inline constexpr const char *kUpgradeCopyRows =                                         // the column list
    "INSERT INTO Address_upgrade (%1) SELECT %1 FROM Address ORDER BY rowid";
inline constexpr const char *kUpgradeDropOld = "DROP TABLE Address";
inline constexpr const char *kUpgradeRename = "ALTER TABLE Address_upgrade RENAME TO Address";
inline constexpr const char *kUpgradeAddIdKey = "ALTER TABLE Address ADD COLUMN IdKey INTEGER";
inline constexpr const char *kUpgradeReadIds = "SELECT RowNo, AddressId FROM Address";
inline constexpr const char *kUpgradeWriteIdKey = "UPDATE Address SET IdKey = ?1 WHERE RowNo = ?2";

// Step 2, the UID, each row's derived one stored.
inline constexpr const char *kUpgradeAddUid = "ALTER TABLE Address ADD COLUMN UID TEXT";
inline constexpr const char *kUpgradeReadNames =
    "SELECT RowNo, AddressId, Date, LastName, FirstName FROM Address WHERE UID IS NULL";
inline constexpr const char *kUpgradeWriteUid = "UPDATE Address SET UID = ?1 WHERE RowNo = ?2";

// Step 3 makes the sync status's tables (createSyncBookTable, createSyncStatusTable).

} // namespace kinroll::sqlite_sql
