#pragma once

// The record form's database handle and table cursor: dbAddress and rsAddress.
// Thin over AddressStore; a cursor holds only its current row, no open statement.

#include "data/store/address_store.h"

#include <QString>

#include <memory>
#include <optional>

namespace kinroll {

class Recordset;

// DAO's names (OpenDatabase, OpenRecordset); store() is Kinroll's own.
class Database
{
public:
    // Opens (or creates) the register at `path`; nullptr with `*error` set when it
    // cannot be opened.
    static std::shared_ptr<Database> OpenDatabase(const QString &path, QString *error = nullptr);
    explicit Database(std::shared_ptr<AddressStore> store);

    // A table cursor over `table` ("Address" is the only table), on its first row;
    // nullptr with `*error` set when there is no such table or the first read fails.
    std::shared_ptr<Recordset> OpenRecordset(const QString &table = QStringLiteral("Address"),
                                             QString *error = nullptr);

    AddressStore &store() const { return *m_store; }
    std::shared_ptr<AddressStore> sharedStore() const { return m_store; }

private:
    std::shared_ptr<AddressStore> m_store;
};

// Rows in stored order. Opens on the first row, or with eof() and bof() both true
// on an empty table. MoveNext past the last row gives eof(), MovePrevious before the
// first gives bof(); MoveFirst and MoveLast go to the end rows. Each step is one
// indexed read and says what it read: the row reached (its key), none() past an end,
// or the failure. A failed read leaves the cursor as past the end it moved towards,
// except on a shared server, where a failed step leaves it on its row.
// DAO's names (AddNew, Update, Move*, EOF/BOF as eof()/bof(), Fields); setField,
// CancelUpdate, editPending, current and currentKey are Kinroll's own.
class Recordset
{
public:
    // Stands before the first row until the first move.
    explicit Recordset(std::shared_ptr<AddressStore> store);

    // Starts a new row with every field absent; setField fills it, Update stores it.
    void AddNew();
    // Assigns a column of the new row by its exact name; false for an unknown column
    // or without AddNew.
    bool setField(const QString &column, QString value);
    // Stores the new row (IdTaken when its id is taken). The cursor stays on the row
    // it was on. On failure the new row stays pending, to be corrected and stored
    // again or dropped by the next AddNew or CancelUpdate.
    WriteResult Update();
    void CancelUpdate();
    bool editPending() const { return m_pending.has_value(); }

    ReadResult<RowKey> MoveNext();
    ReadResult<RowKey> MovePrevious();
    ReadResult<RowKey> MoveFirst();
    ReadResult<RowKey> MoveLast();
    bool eof() const { return m_eof; }
    bool bof() const { return m_bof; }

    // The current row's value; nullopt without a current row, for an unknown column
    // or an absent value.
    std::optional<QString> Fields(const QString &column) const;
    const AddressRecord *current() const { return m_row ? &m_row->record : nullptr; }
    std::optional<RowKey> currentKey() const;
    bool onSharedServer() const { return m_store->sharedServer(); }

private:
    ReadResult<RowKey> step(bool forward);
    ReadResult<RowKey> goToEnd(bool last);
    ReadResult<RowKey> reached(ReadResult<StoredRow> row);

    std::shared_ptr<AddressStore> m_store;
    std::optional<StoredRow> m_row;
    std::optional<AddressRecord> m_pending;
    bool m_eof = true;
    bool m_bof = true;
};

} // namespace kinroll
