#pragma once

// The table Address as every engine holds it, described once: its columns, the
// statements the stores run on it, the id key of a record, how a row is read and
// what a batch's ids must not do. Each engine makes its SQL from this description
// in its own dialect (data/sqlite/, data/postgres/); its own files hold only what
// differs.

#include "data/address_record.h"
#include "data/store/address_store.h"

#include <QtGlobal>

#include <bitset>
#include <optional>
#include <string>
#include <vector>

namespace kinroll::table {

inline constexpr char kTable[] = "Address";
// Beside the fifteen columns: RowNo keeps the order rows were added in and is never
// handed out twice; IdKey is the id key of the row's AddressId (idKey below), NULL
// when it does not read as a 16-bit number, indexed so that the lookup and the
// taken-id check stay O(log n).
inline constexpr char kRowNo[] = "RowNo";
inline constexpr char kIdKey[] = "IdKey";
inline constexpr char kIdKeyIndex[] = "Address_IdKey";
// The record's UID (AddressRecord::uid), text; NULL in a row an older Kinroll added,
// which is known by derivedUid() until a write stores that same value.
inline constexpr char kUid[] = "UID";

// How one engine writes SQL.
struct Dialect
{
    // The table's and the bookkeeping columns' names as written in statements; the
    // fifteen columns are always double-quoted, as their names come from the field map.
    std::string table;
    std::string rowNo;
    std::string idKey;
    std::string idKeyIndex;
    std::string uid;
    // Column definitions of a new table.
    std::string rowNoDefinition; // RowNo's type and key, after its name
    std::string textType;
    std::string idKeyType;
    // The n-th bound value (from 1).
    std::string (*parameter)(int n) = nullptr;
    // After an IdKey parameter compared with IS NOT DISTINCT FROM: what makes its type known.
    std::string idKeyParameterCast;
    // After a row read that a write goes on to change: the engine's row lock, if any.
    std::string rowLock;
    // After an insert: what gives the new row's RowNo back, where the engine needs it.
    std::string insertReturning;
    // Rows a PageAfter read gives at most.
    int pageRows = 500;
};

std::string quoted(const char *identifier);

// The statements every engine has. Reads of rows give RowNo, then the fifteen
// columns in field order, then UID (readRow).
enum class Query : int {
    First,
    Last,
    Next,           // p1 = RowNo after which
    Previous,       // p1 = RowNo before which
    Row,            // p1 = RowNo
    RowForWrite,    // p1 = RowNo, locked where the engine locks rows
    FindById,       // p1 = IdKey, every match in stored order
    LargestId,      // max(IdKey)
    IdTaken,        // p1 = IdKey
    IdTakenByOther, // p1 = IdKey, p2 = RowNo left out
    Insert,         // p1..p15 = fields, p16 = IdKey, p17 = UID
    Update,         // p1..p15 = fields, p16 = IdKey, p17 = UID kept unless NULL, p18 = RowNo
    Remove,         // p1 = RowNo
    AllRows,        // every row in stored order
    PageAfter,      // p1 = RowNo after which: the next pageRows rows
    IdsBetween,     // p1..p2 = IdKey range: the IdKeys stored there
    SameRow,        // p1..p15 = fields, p16 = IdKey: the first row holding exactly these
    StoredIdKeys,   // every IdKey that is not NULL
};
inline constexpr int kQueryCount = int(Query::StoredIdKeys) + 1;

// Which ids a write's plan finds taken, from the id keys read inside the write.
class StoredIds
{
public:
    void add(int idKey);
    bool taken(int id) const { return id >= -32768 && id <= 32767 && m_seen[size_t(id + 32768)]; }
    std::optional<int> largest() const { return m_largest; }

private:
    std::bitset<65536> m_seen;
    std::optional<int> m_largest;
};

std::string statement(Query query, const Dialect &dialect);

// A new register's table and its id index (unique where the engine must keep ids
// unique across machines).
std::string createTable(const Dialect &dialect, bool ifMissing = false);
std::string createIdKeyIndex(const Dialect &dialect, bool unique);

// The id key of a record: its AddressId read as a 16-bit number, rounded (readId);
// nullopt when it reads as none. Taken ids are compared by it.
std::optional<qint16> idKey(const AddressRecord &record);

// Whether a row found by its id key is the one whose id, read without rounding, is
// `id`: "2.5" is found by no id.
bool hasExactId(const AddressRecord &record, qint16 id);

// A new record's UID: a random UUID as a URN.
QString newUid();
// The UID of a row stored without one: a name-based UUID (version 5) of its row number,
// id, date and names, the same on every reading until a write stores it.
QString derivedUid(RowKey key, const AddressRecord &record);
// The UID a write binds for a record: its own, else a new one.
QString uidToStore(const AddressRecord &record);
// The UID a row is known by: the stored one, else derivedUid(). Reads leave it to those
// who use it (export, sync, copy, a write that keeps it), so that a lookup costs nothing more.
QString uidOf(const StoredRow &row);
// The row's record with that UID, as it goes to another program or register.
AddressRecord recordWithUid(const StoredRow &row);

// A row as an engine's result gives it: `Columns` answers key() (RowNo), isNull(i),
// read(i, record, field), which sets the field from column i, for i = 1..15, the fields
// in field order, and text(i) for the UID in column 16.
template <class Columns> StoredRow readRow(const Columns &columns)
{
    StoredRow row;
    row.key = columns.key();
    for (const FieldSpec &spec : kFieldMap) {
        const int column = fieldIndex(spec.field) + 1;
        if (columns.isNull(column))
            row.record.setValue(spec.field, std::nullopt);
        else
            columns.read(column, row.record, spec.field);
    }
    const int uidColumn = kFieldCount + 1;
    row.uidStored = !columns.isNull(uidColumn);
    if (row.uidStored)
        row.record.setUid(columns.text(uidColumn));
    return row;
}

// The id keys of a batch about to be inserted, and whether two records of it share one.
class BatchIds
{
public:
    explicit BatchIds(const std::vector<AddressRecord> &records);

    // Two records of the batch have one id key.
    bool repeated() const { return m_repeated; }
    // Whether a record of the batch has this id key.
    bool contains(qint16 id) const { return m_seen[size_t(int(id) + 32768)]; }
    // The smallest and largest id key of the batch; low() > high() when none has one.
    int low() const { return m_low; }
    int high() const { return m_high; }

private:
    std::bitset<65536> m_seen;
    bool m_repeated = false;
    int m_low = 32767;
    int m_high = -32768;
};

} // namespace kinroll::table
