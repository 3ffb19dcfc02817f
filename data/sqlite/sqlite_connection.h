#pragma once

// One SQLite handle and what every use of it needs: the engine's reason for a
// failure, values bound and read as the store keeps them, statements prepared once,
// and a write transaction that rolls back unless it commits.

#include "data/address_record.h"
#include "data/sqlite/sqlite_address_store.h"
#include "data/sqlite/sqlite_statements.h"
#include "data/store/address_store.h"

#include <QString>

#include <sqlite3.h>

#include <array>
#include <optional>

namespace kinroll::sqlite {

inline constexpr int kLockWaitMs = kSqliteLockWaitMs;

// SQLite's words, with what the system said where SQLite's alone hide it.
QString reasonOf(sqlite3 *db);
bool isDamageCode(int code);

// A record's texts as UTF-8, bound without a copy: they, and the record, must outlive
// the statement's step. A value read as bytes that are not UTF-8 goes back as those bytes.
class BoundRecord
{
public:
    void bind(sqlite3_stmt *statement, const AddressRecord &record);

private:
    std::array<QByteArray, kFieldCount> m_utf8;
};
void bindIdKey(sqlite3_stmt *statement, int index, const AddressRecord &record);
// The record's bytes, its id key and its UID (a new one when it has none), bound as
// BoundRecord and bindUid bind a record's, to the parameters after `first`: `records`
// must outlive the step.
void bindNewRecord(sqlite3_stmt *statement, const NewRecords &records, size_t i, int first = 0);
// The UID a write stores, copied by the engine.
void bindUid(sqlite3_stmt *statement, int index, const QString &uid);
// The stored bytes as text, for the engine's own columns and answers.
QString columnText(sqlite3_stmt *statement, int column);
// Sets the field from a column: its text, and its bytes too where they are not UTF-8.
void readField(sqlite3_stmt *statement, int column, AddressRecord &record, Field field);
// RowNo, then the fifteen columns.
StoredRow rowFrom(sqlite3_stmt *statement);

// A result row of RowNo, the fifteen columns and the UID, read in place: valid until
// the statement steps again.
class ColumnBytes final : public StoredBytesRow
{
public:
    explicit ColumnBytes(sqlite3_stmt *statement);
    bool isNull(Field f) const override { return m_null[size_t(fieldIndex(f))]; }
    QByteArrayView bytes(Field f) const override { return m_bytes[size_t(fieldIndex(f))]; }
    StoredRow decoded() const override { return rowFrom(m_statement); }

private:
    sqlite3_stmt *m_statement;
    std::array<bool, kFieldCount> m_null{};
    std::array<QByteArrayView, kFieldCount> m_bytes;
};

// Resets a prepared statement when the action ends, so that no read stays open
// (holding a lock) and no write stays pending between actions.
class InUse
{
public:
    explicit InUse(sqlite3_stmt *statement) : m_statement(statement) {}
    ~InUse()
    {
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
    }
    InUse(const InUse &) = delete;
    InUse &operator=(const InUse &) = delete;

private:
    sqlite3_stmt *m_statement;
};

// A one-off statement, finalized when it goes.
class Query
{
public:
    Query(sqlite3 *db, const std::string &sql);
    ~Query() { sqlite3_finalize(m_statement); }
    Query(const Query &) = delete;
    Query &operator=(const Query &) = delete;

    sqlite3_stmt *statement() const { return m_statement; }
    // Steps to the next row; false at the end or on failure (then `error` is set).
    bool next(QString *error);
    QString text(int column) const { return columnText(m_statement, column); }

private:
    sqlite3 *m_db;
    sqlite3_stmt *m_statement = nullptr;
    QString m_error;
};

// Runs `sql` to its end; false with the reason in `error` when it fails.
bool exec(sqlite3 *db, const std::string &sql, QString *error);

// One open handle and its statements, each prepared on first use and kept until
// the handle closes.
class Connection
{
public:
    // Takes `db` over, open or not.
    explicit Connection(sqlite3 *db);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    sqlite3 *db() const { return m_db; }

    // Null, with the reason in `error`, when the statement cannot be prepared.
    sqlite3_stmt *statement(sqlite_sql::Statement which, QString *error);
    // Runs a statement that gives no rows; empty on success, else the reason.
    QString run(sqlite_sql::Statement which);

private:
    sqlite3 *m_db;
    std::array<sqlite3_stmt *, sqlite_sql::kStatementCount> m_statements{};
};

// A reading handle cannot roll back the journal a killed writer left (SQLite then says
// "attempt to write a readonly database"): before one opens `path`, a handle that may
// write, where this process may, reads once so that SQLite restores the last commit.
// Nothing else is written.
void rollBackLeftJournal(const QString &path);

// How many connections are open in this process.
int openConnections();

// One write. Rolled back unless committed.
class WriteTransaction
{
public:
    explicit WriteTransaction(Connection &connection) : m_connection(connection) {}
    ~WriteTransaction() { rollback(); }
    WriteTransaction(const WriteTransaction &) = delete;
    WriteTransaction &operator=(const WriteTransaction &) = delete;

    bool begin(QString *error);
    bool commit(QString *error);
    void rollback();

private:
    Connection &m_connection;
    bool m_active = false;
};

} // namespace kinroll::sqlite
