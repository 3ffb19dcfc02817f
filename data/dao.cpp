/*
 * Opens the register and walks its table one row at a time. A Database and the recordsets it opens
 * share one AddressStore, so a cursor keeps the store alive after the Database handle is gone.
 * Moves go through step or goToEnd, and a row that was found ends in reached, which stores it in
 * m_row and clears both end flags. The row being added waits in m_pending, apart from m_row, so
 * adding does not move the cursor.
 */
#include "data/dao.h"

#include "data/open_register.h"
#include "data/settings.h"

namespace kinroll {

std::shared_ptr<Database> Database::OpenDatabase(const QString &path, QString *error)
{
    OpenedStore opened = openStore(path);
    if (!opened.found()) {
        if (error)
            *error = opened.error();
        return nullptr;
    }
    return std::make_shared<Database>(std::shared_ptr<AddressStore>(std::move(opened).value()));
}

Database::Database(std::shared_ptr<AddressStore> store) : m_store(std::move(store)) {}

std::shared_ptr<Recordset> Database::OpenRecordset(const QString &table, QString *error)
{
    if (table.compare(QLatin1String("Address"), Qt::CaseInsensitive) != 0) {
        if (error)
            *error = QStringLiteral("There is no table %1.").arg(table);
        return nullptr;
    }
    auto recordset = std::make_shared<Recordset>(m_store);
    // An empty table gives none(), not a failure, so the caller still gets a cursor, with eof()
    // and bof() both true.
    if (const ReadResult<RowKey> first = recordset->MoveFirst(); first.failed()) {
        if (error)
            *error = first.error();
        return nullptr;
    }
    return recordset;
}

Recordset::Recordset(std::shared_ptr<AddressStore> store) : m_store(std::move(store)) {}

void Recordset::AddNew()
{
    m_pending = AddressRecord();
}

bool Recordset::setField(const QString &column, QString value)
{
    const std::optional<Field> field = fieldByColumn(column);
    if (!field || !m_pending)
        return false;
    m_pending->setValue(*field, std::move(value));
    return true;
}

WriteResult Recordset::Update()
{
    if (!m_pending)
        return {WriteOutcome::Failed, QStringLiteral("no new row was started"), 0};
    WriteResult result = m_store->insert(*m_pending);
    if (result.ok())
        m_pending.reset();
    return result;
}

void Recordset::CancelUpdate()
{
    m_pending.reset();
}

ReadResult<RowKey> Recordset::step(bool forward)
{
    // Past the end already: DAO refuses to move further; stay.
    if (forward ? (m_eof && !m_bof) : (m_bof && !m_eof))
        return ReadResult<RowKey>::none();
    // Without a current row a step starts from an end. After MoveNext has passed the last row only
    // m_eof is set, so a second MoveNext reads nothing, while MovePrevious gets here without a row
    // and reads last().
    ReadResult<StoredRow> row = m_row ? (forward ? m_store->next(m_row->key) : m_store->previous(m_row->key))
                                      : (forward ? m_store->first() : m_store->last());
    if (row.found())
        return reached(std::move(row));
    // A server out of reach moves nobody: the next step tries again from here.
    if (row.failed() && m_store->sharedServer())
        return ReadResult<RowKey>::failure(row.error());
    // Only the flag on the side moved towards is set. With both set, the test at the top would let
    // another step the same way start again from the opposite end.
    if (m_row) {
        m_row.reset();
        m_eof = forward;
        m_bof = !forward;
    } else {
        // From before the first row (or past the last) nothing at all: an empty table.
        m_eof = m_bof = true;
    }
    return row.failed() ? ReadResult<RowKey>::failure(row.error()) : ReadResult<RowKey>::none();
}

ReadResult<RowKey> Recordset::goToEnd(bool last)
{
    ReadResult<StoredRow> row = last ? m_store->last() : m_store->first();
    if (row.found())
        return reached(std::move(row));
    // A failed read drops the row as well. With both flags set, the next step in either direction
    // reads from the store again.
    m_row.reset();
    m_eof = m_bof = true;
    return row.failed() ? ReadResult<RowKey>::failure(row.error()) : ReadResult<RowKey>::none();
}

ReadResult<RowKey> Recordset::reached(ReadResult<StoredRow> row)
{
    // Callers must have checked found(). The key is then taken from m_row, because `row` has been
    // moved from.
    m_row = std::move(row).value();
    m_eof = m_bof = false;
    return ReadResult<RowKey>::of(m_row->key);
}

ReadResult<RowKey> Recordset::MoveNext()
{
    return step(true);
}
ReadResult<RowKey> Recordset::MovePrevious()
{
    return step(false);
}
ReadResult<RowKey> Recordset::MoveFirst()
{
    return goToEnd(false);
}
ReadResult<RowKey> Recordset::MoveLast()
{
    return goToEnd(true);
}

std::optional<QString> Recordset::Fields(const QString &column) const
{
    const std::optional<Field> field = fieldByColumn(column);
    if (!field || !m_row)
        return std::nullopt;
    return m_row->record.value(*field);
}

std::optional<RowKey> Recordset::currentKey() const
{
    return m_row ? std::optional<RowKey>(m_row->key) : std::nullopt;
}

} // namespace kinroll
