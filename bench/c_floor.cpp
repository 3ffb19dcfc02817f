/*
 * Reads and writes the address table through one SQLite connection whose statements are compiled
 * once in the constructor and reused by every action. Reads hand out pointers into the open
 * statement, so finish() has to follow them. Writes run between begin and commit, and a refused
 * check or failed write rolls back and returns false.
 */
#include "bench/c_floor.h"

#include "data/store/table_description.h"

#include "data/number_reading.h"
#include "data/sqlite/sqlite_statements.h"

#include <QFile>

#include <sqlite3.h>

namespace kinroll::bench {

namespace {

using sqlite_sql::Statement;

// A statement that fails to compile comes back null.
sqlite3_stmt *prepare(sqlite3 *db, Statement which)
{
    const std::string &sql = sqlite_sql::text(which);
    sqlite3_stmt *statement = nullptr;
    sqlite3_prepare_v3(db, sql.c_str(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    return statement;
}

} // namespace

FloorRecord floorRecord(const AddressRecord &record)
{
    FloorRecord floor;
    for (const FieldSpec &spec : kFieldMap)
        floor.text[size_t(fieldIndex(spec.field))] = record.text(spec.field).toStdString();
    // An id that can't be read as a number is stored as 0.
    floor.idKey = readId(record.text(Field::AddressId)).value_or(0);
    floor.uid = table::uidToStore(record).toStdString();
    return floor;
}

CFloor::CFloor(const QString &path)
{
    // Without the create flag the file must already exist, and NOMUTEX means that only one thread
    // may use the connection at a time.
    sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                    nullptr);
    sqlite3_busy_timeout(m_db, 5000);
    m_find = prepare(m_db, Statement::FindById);
    m_next = prepare(m_db, Statement::Next);
    m_previous = prepare(m_db, Statement::Previous);
    m_taken = prepare(m_db, Statement::IdTaken);
    m_takenByOther = prepare(m_db, Statement::IdTakenByOther);
    m_exists = prepare(m_db, Statement::RowForWrite);
    m_insert = prepare(m_db, Statement::Insert);
    m_update = prepare(m_db, Statement::Update);
    m_remove = prepare(m_db, Statement::Remove);
    m_begin = prepare(m_db, Statement::Begin);
    m_commit = prepare(m_db, Statement::Commit);
    m_rollback = prepare(m_db, Statement::Rollback);
}

CFloor::~CFloor()
{
    // Statements go first, because sqlite3_close refuses a connection that still has some.
    for (sqlite3_stmt *statement : {m_find, m_next, m_previous, m_taken, m_takenByOther, m_exists, m_insert,
                                    m_update, m_remove, m_begin, m_commit, m_rollback})
        sqlite3_finalize(statement);
    sqlite3_close(m_db);
}

// Leaves the statement un-reset whether or not a row was found. SQLite refuses to bind to it again
// until finish() has run.
bool CFloor::read(sqlite3_stmt *statement, qint64 value, FloorRow *row)
{
    sqlite3_bind_int64(statement, 1, value);
    const bool found = sqlite3_step(statement) == SQLITE_ROW;
    if (found) {
        row->key = sqlite3_column_int64(statement, 0);
        for (int i = 0; i < kFieldCount; ++i) {
            // Column 0 is the key, so field i sits in column i + 1. The text is fetched before its
            // length, so that the length counts UTF-8 bytes.
            row->text[size_t(i)] = reinterpret_cast<const char *>(sqlite3_column_text(statement, i + 1));
            row->bytes[size_t(i)] = sqlite3_column_bytes(statement, i + 1);
        }
    }
    return found;
}

void CFloor::finish()
{
    // Resets all three, since it isn't told which one was read; resetting an idle statement does
    // no harm.
    for (sqlite3_stmt *statement : {m_find, m_next, m_previous})
        sqlite3_reset(statement);
}

bool CFloor::lookup(int id, FloorRow *row)
{
    return read(m_find, id, row);
}

bool CFloor::next(qint64 after, FloorRow *row)
{
    return read(m_next, after, row);
}

bool CFloor::previous(qint64 before, FloorRow *row)
{
    return read(m_previous, before, row);
}

// A `second` of 0 means that the statement has a single parameter. Only the presence of a row
// matters, so the statement is reset at once.
bool CFloor::found(sqlite3_stmt *statement, qint64 first, qint64 second)
{
    sqlite3_bind_int64(statement, 1, first);
    if (second)
        sqlite3_bind_int64(statement, 2, second);
    const bool found = sqlite3_step(statement) == SQLITE_ROW;
    sqlite3_reset(statement);
    return found;
}

// For statements that return no rows: a row counts as failure, just as an error does.
bool CFloor::run(sqlite3_stmt *statement)
{
    const bool done = sqlite3_step(statement) == SQLITE_DONE;
    sqlite3_reset(statement);
    return done;
}

// SQLITE_STATIC makes SQLite keep pointers into `record` instead of copying, so the record must
// outlive the run that follows. The fields take parameters 1 to kFieldCount, then come the id and
// the UID.
void CFloor::bind(sqlite3_stmt *statement, const FloorRecord &record)
{
    for (int i = 0; i < kFieldCount; ++i) {
        const std::string &text = record.text[size_t(i)];
        sqlite3_bind_text(statement, i + 1, text.c_str(), int(text.size()), SQLITE_STATIC);
    }
    sqlite3_bind_int(statement, kFieldCount + 1, record.idKey);
    if (record.uid.empty())
        sqlite3_bind_null(statement, kFieldCount + 2);
    else
        sqlite3_bind_text(statement, kFieldCount + 2, record.uid.c_str(), int(record.uid.size()), SQLITE_STATIC);
}

bool CFloor::insert(const FloorRecord &record, qint64 *key)
{
    if (!run(m_begin))
        return false;
    // Checked inside the transaction, so no other connection can take the id before the insert.
    if (found(m_taken, record.idKey)) {
        run(m_rollback);
        return false;
    }
    bind(m_insert, record);
    if (!run(m_insert)) {
        run(m_rollback);
        return false;
    }
    *key = sqlite3_last_insert_rowid(m_db);
    return run(m_commit);
}

bool CFloor::update(qint64 key, const FloorRecord &record)
{
    if (!run(m_begin))
        return false;
    if (!found(m_exists, key) || found(m_takenByOther, record.idKey, key)) {
        run(m_rollback);
        return false;
    }
    bind(m_update, record);
    // The row's key follows the parameters that bind() filled.
    sqlite3_bind_int64(m_update, kFieldCount + 3, key);
    if (!run(m_update)) {
        run(m_rollback);
        return false;
    }
    return run(m_commit);
}

bool CFloor::remove(qint64 key)
{
    if (!run(m_begin))
        return false;
    sqlite3_bind_int64(m_remove, 1, key);
    // A delete that matches no row still succeeds, so the change count tells whether the key
    // existed.
    if (!run(m_remove) || sqlite3_changes(m_db) == 0) {
        run(m_rollback);
        return false;
    }
    return run(m_commit);
}

bool CFloor::exec(const char *sql)
{
    return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool CFloor::fill(int rows, AddressRecord (*make)(int id), bool uids)
{
    // One transaction for all rows spares a commit per row, and a failed insert undoes the whole
    // fill.
    if (!run(m_begin))
        return false;
    for (int id = 1; id <= rows; ++id) {
        FloorRecord record = floorRecord(make(id));
        if (!uids)
            record.uid.clear();
        bind(m_insert, record);
        if (!run(m_insert)) {
            run(m_rollback);
            return false;
        }
    }
    return run(m_commit);
}

bool CFloor::fill(const std::vector<FloorRecord> &records)
{
    if (!run(m_begin))
        return false;
    for (const FloorRecord &record : records) {
        bind(m_insert, record);
        if (!run(m_insert)) {
            run(m_rollback);
            return false;
        }
    }
    return run(m_commit);
}

} // namespace kinroll::bench
