#pragma once

// The connection and the keyed cursor: cnAddress and rsFind. The keyed cursor finds
// a row by a typed id, then reads, changes or removes that one row.

#include "data/store/address_store.h"

#include <QString>

#include <memory>
#include <optional>

namespace kinroll {

class Database;

// ADO's names (Provider, Open, Close); isOpen, userName and store are Kinroll's own.
class Connection
{
public:
    // Kept only for the design: the form sets it, the store opener decides the engine.
    QString Provider;

    // Opens the register at `path` on a connection of its own; false with `*error` set
    // when it cannot be opened. A connection already open is closed first. No engine
    // has users of its own to check: a server's role and password come from the
    // settings, with the checks they get there.
    bool Open(const QString &path, const QString &userName, QString *error = nullptr);
    // Serves the register `database` holds, on its connection: one opening of the form,
    // one connection.
    void Open(const Database &database, const QString &userName);
    void Close();
    bool isOpen() const { return m_store != nullptr; }
    QString userName() const { return m_userName; }

    std::shared_ptr<AddressStore> store() const { return m_store; }

private:
    std::shared_ptr<AddressStore> m_store;
    QString m_userName;
};

// ADO's names (State, Close, ActiveConnection, CursorType, LockType, Open, EOF as
// eof(), Fields, Update, CancelUpdate, Delete); setField, current and currentKey are
// Kinroll's own.
class KeyedRecordset
{
public:
    enum { adStateClosed = 0, adStateOpen = 1 };
    enum { adOpenForwardOnly = 0, adOpenKeyset = 1 };
    enum { adLockReadOnly = 1, adLockOptimistic = 3 };

    // Kept only for the design: the lookup sets both; every cursor sees others'
    // changes when next opened and writes with the store's own checks.
    int CursorType = adOpenForwardOnly;
    int LockType = adLockReadOnly;

    int State() const { return m_open ? adStateOpen : adStateClosed; }
    // Drops the row and any unsaved assignments; the connection stays set.
    void Close();
    void setActiveConnection(std::shared_ptr<Connection> connection);
    std::shared_ptr<Connection> ActiveConnection() const { return m_connection; }

    // Opens on the first row in stored order whose id is the typed id: the text,
    // blanks around it ignored, must be a decimal number equal to a whole number in
    // 16 bits ("7", "007", " 7 ", "7.0"); any other text finds no row. The text is
    // only ever compared as a number, never put into a query. The row's key when it
    // matches; none() with the cursor open and eof() true when nothing does. A failure
    // (and the cursor closed) when it is already open, has no open connection, or the
    // read fails.
    ReadResult<RowKey> Open(const QString &typedId);

    bool eof() const { return !m_row.has_value(); }
    // The current row's value, with any assignment not yet written; nullopt when
    // closed, at eof, for an unknown column or an absent value.
    std::optional<QString> Fields(const QString &column) const;
    // Assigns a column of the current row; false when there is none or for an
    // unknown column. Written by Update. Assigning the text a value shows leaves the value
    // as it is, bytes that are not UTF-8 included.
    bool setField(const QString &column, QString value);
    // Writes the current row with its assignments. RowGone when another connection
    // removed it, Changed when another connection changed it since Open read it,
    // IdTaken when its id now reads as another stored row's, Failed when the engine
    // refuses; on failure the stored row stays as it was and the assignments stay
    // pending.
    WriteResult Update();
    void CancelUpdate();
    // Removes the current row only, and only as Open read it: Changed when another
    // connection changed it since, RowGone when it is gone. Afterwards (Done or
    // RowGone) the cursor has no row (eof()).
    WriteResult Delete();

    const AddressRecord *current() const;
    std::optional<RowKey> currentKey() const;

private:
    std::shared_ptr<Connection> m_connection;
    std::shared_ptr<AddressStore> m_store;
    std::optional<StoredRow> m_row;
    std::optional<AddressRecord> m_edit;
    bool m_open = false;
};

} // namespace kinroll
