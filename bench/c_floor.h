#pragma once

// The same reads and writes as the SQLite store, written straight against SQLite's C
// interface with the same statements and transaction shape: what the store cannot beat.

#include "data/address_record.h"

#include <QString>
#include <QtGlobal>

#include <array>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace kinroll::bench {

struct FloorRow
{
    qint64 key = 0;
    // UTF-8 text of each field in field order, valid until the next call; null when absent.
    std::array<const char *, kFieldCount> text{};
    std::array<int, kFieldCount> bytes{};
};

// A record as the floor binds it: UTF-8 texts made ahead.
struct FloorRecord
{
    std::array<std::string, kFieldCount> text;
    int idKey = 0;
    // As a new record's: the store gives each one of its own. Empty: NULL.
    std::string uid;
};
FloorRecord floorRecord(const AddressRecord &record);

class CFloor
{
public:
    explicit CFloor(const QString &path);
    ~CFloor();
    CFloor(const CFloor &) = delete;
    CFloor &operator=(const CFloor &) = delete;

    // A read's row stays valid, and its statement open, until finish(): as the store,
    // each action ends its own read, so the next one takes the file's lock afresh.
    bool lookup(int id, FloorRow *row);
    bool next(qint64 after, FloorRow *row);
    bool previous(qint64 before, FloorRow *row);
    void finish();
    // BEGIN IMMEDIATE, the taken-id check, the write, COMMIT.
    bool insert(const FloorRecord &record, qint64 *key);
    // BEGIN IMMEDIATE, the row's presence, the taken-id check, the write, COMMIT.
    bool update(qint64 key, const FloorRecord &record);
    bool remove(qint64 key);

    // Runs a statement without values; false when it failed.
    bool exec(const char *sql);
    // Fills an empty register with make(1)..make(rows) in one transaction; without
    // `uids`, as an older Kinroll did, each row's UID left NULL.
    bool fill(int rows, AddressRecord (*make)(int id), bool uids = true);
    // The same with records made ahead.
    bool fill(const std::vector<FloorRecord> &records);

private:
    bool read(sqlite3_stmt *statement, qint64 value, FloorRow *row);
    bool found(sqlite3_stmt *statement, qint64 first, qint64 second = 0);
    bool run(sqlite3_stmt *statement);
    void bind(sqlite3_stmt *statement, const FloorRecord &record);

    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_find = nullptr;
    sqlite3_stmt *m_next = nullptr;
    sqlite3_stmt *m_previous = nullptr;
    sqlite3_stmt *m_taken = nullptr;
    sqlite3_stmt *m_takenByOther = nullptr;
    sqlite3_stmt *m_exists = nullptr;
    sqlite3_stmt *m_insert = nullptr;
    sqlite3_stmt *m_update = nullptr;
    sqlite3_stmt *m_remove = nullptr;
    sqlite3_stmt *m_begin = nullptr;
    sqlite3_stmt *m_commit = nullptr;
    sqlite3_stmt *m_rollback = nullptr;
};

} // namespace kinroll::bench
