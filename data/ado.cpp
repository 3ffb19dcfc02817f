/*
 * Connects to a register and runs a cursor over at most one of its rows. KeyedRecordset::Open
 * takes its own reference to the connection's store and holds the row it finds in m_row.
 * Assignments collect in m_edit, a copy of the record, until Update writes them or CancelUpdate
 * drops them. Update and Delete also hand the store the record in m_row, so that a change made
 * elsewhere shows.
 */
#include "data/ado.h"

#include "data/dao.h"
#include "data/number_reading.h"
#include "data/open_register.h"

namespace kinroll {

bool Connection::Open(const QString &path, const QString &userName, QString *error)
{
    Close();
    // The old store is already let go here, so a failed opening leaves the connection closed.
    OpenedStore opened = openStore(path);
    if (!opened.found()) {
        if (error)
            *error = opened.error();
        return false;
    }
    m_store = std::shared_ptr<AddressStore>(std::move(opened).value());
    m_userName = userName;
    return true;
}

void Connection::Open(const Database &database, const QString &userName)
{
    Close();
    m_store = database.sharedStore();
    m_userName = userName;
}

void Connection::Close()
{
    m_store.reset();
    m_userName.clear();
}

void KeyedRecordset::Close()
{
    m_open = false;
    m_row.reset();
    m_edit.reset();
    m_store.reset();
}

void KeyedRecordset::setActiveConnection(std::shared_ptr<Connection> connection)
{
    // An open cursor goes on with the store it opened on; the new connection counts from the next
    // Open.
    m_connection = std::move(connection);
}

ReadResult<RowKey> KeyedRecordset::Open(const QString &typedId)
{
    // A lookup that found nothing, or a Delete, leaves the cursor open, so Close must come before
    // the next Open.
    if (m_open)
        return ReadResult<RowKey>::failure(QStringLiteral("the cursor is already open"));
    if (!m_connection || !m_connection->isOpen())
        return ReadResult<RowKey>::failure(QStringLiteral("the cursor has no open connection"));
    std::shared_ptr<AddressStore> store = m_connection->store();
    std::optional<StoredRow> row;
    // Only a whole 16-bit number can equal a stored id; other text finds nothing.
    if (const std::optional<qint16> id = typedIdKey(typedId)) {
        ReadResult<StoredRow> found = store->findById(*id);
        if (found.failed())
            return ReadResult<RowKey>::failure(found.error());
        if (found.found())
            row = std::move(found).value();
    }
    m_store = std::move(store);
    m_row = std::move(row);
    m_edit.reset();
    m_open = true;
    return m_row ? ReadResult<RowKey>::of(m_row->key) : ReadResult<RowKey>::none();
}

std::optional<QString> KeyedRecordset::Fields(const QString &column) const
{
    const AddressRecord *record = current();
    const std::optional<Field> field = fieldByColumn(column);
    if (!record || !field)
        return std::nullopt;
    return record->value(*field);
}

bool KeyedRecordset::setField(const QString &column, QString value)
{
    const std::optional<Field> field = fieldByColumn(column);
    if (!m_row || !field)
        return false;
    // Copied on the first assignment only, so later ones add to it and m_row->record stays as
    // read.
    if (!m_edit)
        m_edit = m_row->record;
    // The text the field shows, assigned again, keeps the bytes it was stored as.
    if (m_edit->undecodedBytes(*field) && m_edit->value(*field) == value)
        return true;
    m_edit->setValue(*field, std::move(value));
    return true;
}

WriteResult KeyedRecordset::Update()
{
    if (!m_row)
        return {WriteOutcome::Failed, QStringLiteral("there is no current row"), 0};
    // With nothing assigned this reports Done without asking the store, even if the row has
    // changed there.
    if (!m_edit)
        return {WriteOutcome::Done, QString(), m_row->key};
    WriteResult result = m_store->update(m_row->key, *m_edit, &m_row->record);
    if (result.ok()) {
        // The record just written becomes the one the next Update hands over for comparison; the
        // old one would no longer match the stored row.
        m_row->record = std::move(*m_edit);
        m_edit.reset();
    }
    return result;
}

void KeyedRecordset::CancelUpdate()
{
    m_edit.reset();
}

WriteResult KeyedRecordset::Delete()
{
    if (!m_row)
        return {WriteOutcome::Failed, QStringLiteral("there is no current row"), 0};
    WriteResult result = m_store->remove(m_row->key, &m_row->record);
    if (result.ok() || result.outcome == WriteOutcome::RowGone) {
        m_row.reset();
        m_edit.reset();
    }
    return result;
}

const AddressRecord *KeyedRecordset::current() const
{
    if (!m_row)
        return nullptr;
    // The first setField moves the answer from m_row to m_edit, so a pointer taken before it still
    // shows the old values.
    return m_edit ? &*m_edit : &m_row->record;
}

std::optional<RowKey> KeyedRecordset::currentKey() const
{
    return m_row ? std::optional<RowKey>(m_row->key) : std::nullopt;
}

} // namespace kinroll
