#pragma once

// The server store's statements: the table's own (data/store/table_description.h) in
// PostgreSQL's dialect, prepared once a connection under names of their own.

#include "data/store/sync_table.h"
#include "data/store/table_description.h"

#include <QByteArray>

#include <array>

namespace kinroll::pg {

enum StatementId {
    First,
    Last,
    Next,
    Previous,
    Row,
    FindById,
    LargestId,
    Taken,
    TakenByOther,
    RowForWrite,
    Insert,
    Update,
    Delete,
    SameRow,
    Page,
    IdsBetween,
    StoredIdKeys,
    InsertMany,
    InsertIfFree, // as Insert; no row when a row has the IdKey $16
    // The sync status (data/store/sync_table.h), $1 = the book; byte strings go as hex text.
    SyncRead,     // the token (0, Token), then each entry (1, NULL, UID, Href, ETag, RecordHash, CardHash)
    SyncSetMany,  // $2..$6 = arrays of UIDs, Hrefs, ETags, RecordHashes, CardHashes: added or replacing
    SyncDropMany, // $2 = array of UIDs
    SyncSetToken, // $2 = Token
    StatementCount
};

struct Statement
{
    const char *name;
    QByteArray sql;
};

const table::Dialect &dialect();
const std::array<Statement, StatementCount> &statements();

// Rows a round trip when the whole register is read.
inline constexpr int kScanPage = 500;
// Rows an InsertMany adds: a large import on a distant server is a few round trips, not
// one a row, and still ends within an action's deadline.
inline constexpr int kInsertChunk = 1000;

// Any fixed numbers will do: they only have to be the same on every machine.
inline constexpr char kSchemaLockKey[] = "80715";
inline constexpr char kIdPlanningLockKey[] = "80716";

// Creates the table and its unique id index where they are missing.
QByteArray createSchemaSql();
// Creates the sync status's tables where they are missing.
const sync_table::Dialect &syncDialect();
QByteArray createSyncSchemaSql();

} // namespace kinroll::pg
