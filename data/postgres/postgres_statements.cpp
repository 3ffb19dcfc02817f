/*
 * Writes the SQL that a connection prepares, and the SQL that creates the tables. Plain reads and
 * writes of the register come from the shared generator table::statement, steered by the
 * PostgreSQL words in dialect(); the bulk insert, the insert with its own id check and the sync
 * statements are put together by hand. All of them land in statements(), which Session::prepare
 * walks once per connection and Session::run indexes by StatementId. Placeholder numbers here and
 * the order in which Params is filled are one contract: change both together.
 */
#include "data/postgres/postgres_statements.h"

namespace kinroll::pg {

namespace {

std::string numbered(int n)
{
    return "$" + std::to_string(n);
}

QByteArray sql(table::Query query)
{
    return QByteArray::fromStdString(table::statement(query, dialect()));
}

// The columns a new row is written to: the fifteen fields, the IdKey, the UID.
QByteArray insertColumns()
{
    // The order is that of kFieldMap, which Params::addRecord and Params::addColumnsOf walk too.
    // RowNo is left out because the server assigns it.
    QByteArray columns;
    for (const FieldSpec &spec : kFieldMap)
        columns += QByteArray::fromStdString(table::quoted(spec.column)) + ", ";
    return columns + QByteArray::fromStdString(dialect().idKey) + ", " + QByteArray::fromStdString(dialect().uid);
}

// $1..$15 the fifteen fields, $16 the IdKeys, $17 the UIDs, each an array of one chunk's
// rows in order;
// gives the last new RowNo.
QByteArray insertManySql()
{
    const QByteArray columns = insertColumns();
    // With fifteen fields the loop makes $1 to $15 and c1 to c15, then come $16 and $17. The c
    // names serve twice, as the aliases of unnest's columns and as the select list, so both stay
    // in step with the insert columns. unnest pads a shorter array with NULL, so all arrays need
    // one element per record. The outer max() turns the many returned RowNo into a single row,
    // NULL when the arrays are empty.
    QByteArray arrays;
    QByteArray named;
    int n = 0;
    for (int field = 0; field < kFieldCount; ++field) {
        arrays += "$" + QByteArray::number(++n) + "::text[], ";
        named += "c" + QByteArray::number(n) + ", ";
    }
    arrays += "$" + QByteArray::number(++n) + "::smallint[], ";
    named += "c" + QByteArray::number(n) + ", ";
    arrays += "$" + QByteArray::number(++n) + "::text[]";
    named += "c" + QByteArray::number(n);
    // WITH ORDINALITY and its order: the rows, and so their RowNo, follow the arrays.
    return "WITH added AS (INSERT INTO " + QByteArray::fromStdString(dialect().table) + " (" + columns +
           ") SELECT " + named + " FROM unnest(" + arrays + ") WITH ORDINALITY AS u(" + named +
           ", n) ORDER BY n RETURNING " + QByteArray::fromStdString(dialect().rowNo) + ") SELECT max(" +
           QByteArray::fromStdString(dialect().rowNo) + ") FROM added";
}

// As Insert, the row stored only where no row has its IdKey ($16): the look and the
// insert in one exchange with the server. No row comes back when the id is taken; an
// IdKey that is NULL (an id that reads as no number) is never taken.
QByteArray insertIfFreeSql()
{
    const QByteArray table = QByteArray::fromStdString(dialect().table);
    const QByteArray idKey = QByteArray::fromStdString(dialect().idKey);
    // The loop ends with n at 15, so n + 1 is $16, used both as the stored value and in the check,
    // and n + 2 is $17. The casts matter because Session::prepare passes no parameter types and a
    // select list would not take them from the target columns. The check cannot see another
    // session's uncommitted row; then the unique index decides, and the taken id arrives as error
    // 23505 instead of as no row.
    QByteArray values;
    int n = 0;
    while (n < kFieldCount)
        values += "$" + QByteArray::number(++n) + "::text, ";
    values += "$" + QByteArray::number(n + 1) + "::smallint, $" + QByteArray::number(n + 2) + "::text";
    return "INSERT INTO " + table + " (" + insertColumns() + ") SELECT " + values + " WHERE NOT EXISTS (SELECT 1 FROM " +
           table + " WHERE " + idKey + " = $" + QByteArray::number(n + 1) + "::smallint)" +
           QByteArray::fromStdString(dialect().insertReturning);
}

std::string name(const char *identifier)
{
    return table::quoted(identifier);
}

// The same quoting as name(), which returns std::string because the sync dialect holds a pointer
// to it.
QByteArray n(const char *identifier)
{
    return QByteArray::fromStdString(table::quoted(identifier));
}

// $1 is the book in each of these. Byte columns travel as hex text in both directions, which is
// the form Params::addHexArray produces.
QByteArray syncSql(StatementId id)
{
    using namespace sync_table;
    const QByteArray book = n(kBook) + " = $1";
    const QByteArray columns = n(kBook) + ", " + n(kUid) + ", " + n(kHref) + ", " + n(kETag) + ", " +
                               n(kRecordHash) + ", " + n(kCardHash);
    // SyncRead tells its two kinds of row apart by the first column: 0 carries the token, 1 a
    // status row, and the sort puts the token first, then the rows by UID. A book without a token
    // row simply has no 0 row.
    switch (id) {
    case SyncRead:
        // One statement, so one snapshot of both tables.
        return "SELECT 0, encode(" + n(kToken) + ", 'hex'), NULL, NULL, NULL, NULL, NULL FROM " + n(kBookTable) +
               " WHERE " + book + " UNION ALL SELECT 1, NULL, " + n(kUid) + ", " + n(kHref) + ", encode(" + n(kETag) +
               ", 'hex'), encode(" + n(kRecordHash) + ", 'hex'), encode(" + n(kCardHash) + ", 'hex') FROM " +
               n(kStatusTable) + " WHERE " + book + " ORDER BY 1, 3";
    // ON CONFLICT needs a unique constraint on exactly book and UID. One batch must not name a UID
    // twice: PostgreSQL refuses to update the same row a second time in one statement.
    case SyncSetMany:
        return "INSERT INTO " + n(kStatusTable) + " (" + columns +
               ") SELECT $1, u, h, decode(e, 'hex'), decode(r, 'hex'), decode(c, 'hex') FROM unnest($2::text[], "
               "$3::text[], $4::text[], $5::text[], $6::text[]) AS t(u, h, e, r, c) ON CONFLICT (" +
               n(kBook) + ", " + n(kUid) + ") DO UPDATE SET " + n(kHref) + " = excluded." + n(kHref) + ", " +
               n(kETag) + " = excluded." + n(kETag) + ", " + n(kRecordHash) + " = excluded." + n(kRecordHash) +
               ", " + n(kCardHash) + " = excluded." + n(kCardHash);
    // An empty array matches nothing, so nothing is deleted.
    case SyncDropMany:
        return "DELETE FROM " + n(kStatusTable) + " WHERE " + book + " AND " + n(kUid) + " = ANY($2::text[])";
    case SyncSetToken:
        return "INSERT INTO " + n(kBookTable) + " (" + n(kBook) + ", " + n(kToken) +
               ") VALUES ($1, decode($2, 'hex')) ON CONFLICT (" + n(kBook) + ") DO UPDATE SET " + n(kToken) +
               " = excluded." + n(kToken);
    default:
        return QByteArray();
    }
}

} // namespace

const sync_table::Dialect &syncDialect()
{
    static const sync_table::Dialect postgres = [] {
        sync_table::Dialect d;
        d.name = &name;
        d.textType = "text";
        d.bytesType = "bytea";
        return d;
    }();
    return postgres;
}

// Two commands in one text: this has to go through Session::query, since a prepared statement
// holds a single command.
QByteArray createSyncSchemaSql()
{
    return QByteArray::fromStdString(sync_table::createBookTable(syncDialect(), true) + "; " +
                                     sync_table::createStatusTable(syncDialect(), true));
}

const table::Dialect &dialect()
{
    static const table::Dialect postgres = [] {
        table::Dialect d;
        d.table = table::quoted(table::kTable);
        d.rowNo = table::quoted(table::kRowNo);
        d.idKey = table::quoted(table::kIdKey);
        d.idKeyIndex = table::quoted(table::kIdKeyIndex);
        d.uid = table::quoted(table::kUid);
        // GENERATED ALWAYS makes the server refuse an insert that supplies its own RowNo.
        d.rowNoDefinition = "bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY";
        d.textType = "text";
        d.idKeyType = "smallint";
        d.parameter = &numbered;
        d.idKeyParameterCast = "::smallint";
        // What a write checks of the row stays so until its commit.
        d.rowLock = " FOR UPDATE";
        // The leading space is needed, as insertIfFreeSql appends this straight after a closing
        // bracket.
        d.insertReturning = " RETURNING " + table::quoted(table::kRowNo);
        d.pageRows = kScanPage;
        return d;
    }();
    return postgres;
}

const std::array<Statement, StatementCount> &statements()
{
    using table::Query;
    // The position is the meaning: entry i must be the statement whose StatementId is i, or
    // Session::run executes the wrong SQL. Too few entries still compile and leave null names at
    // the end.
    static const std::array<Statement, StatementCount> list = {{
        {"kinroll_first", sql(Query::First)},
        {"kinroll_last", sql(Query::Last)},
        {"kinroll_next", sql(Query::Next)},
        {"kinroll_previous", sql(Query::Previous)},
        {"kinroll_row", sql(Query::Row)},
        {"kinroll_find", sql(Query::FindById)},
        {"kinroll_largest", sql(Query::LargestId)},
        {"kinroll_taken", sql(Query::IdTaken)},
        {"kinroll_taken_other", sql(Query::IdTakenByOther)},
        {"kinroll_exists", sql(Query::RowForWrite)},
        {"kinroll_insert", sql(Query::Insert)},
        {"kinroll_update", sql(Query::Update)},
        {"kinroll_delete", sql(Query::Remove)},
        {"kinroll_same_row", sql(Query::SameRow)},
        {"kinroll_page", sql(Query::PageAfter)},
        {"kinroll_ids_between", sql(Query::IdsBetween)},
        {"kinroll_stored_ids", sql(Query::StoredIdKeys)},
        {"kinroll_insert_many", insertManySql()},
        {"kinroll_insert_if_free", insertIfFreeSql()},
        {"kinroll_sync_read", syncSql(SyncRead)},
        {"kinroll_sync_set", syncSql(SyncSetMany)},
        {"kinroll_sync_drop", syncSql(SyncDropMany)},
        {"kinroll_sync_token", syncSql(SyncSetToken)},
    }};
    return list;
}

// The table comes first because the index is built on it.
QByteArray createSchemaSql()
{
    return QByteArray::fromStdString(table::createTable(dialect(), true) + "; " +
                                     table::createIdKeyIndex(dialect(), true));
}

} // namespace kinroll::pg
