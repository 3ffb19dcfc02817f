/*
 * Supplies what a store does when its engine brings nothing of its own: file copies and sync are
 * refused in the register's name, and the bulk calls are built from the primitives an engine must
 * supply. scan() walks first() and next(); scanBytes() and insertNew() run on scan();
 * insertNewRecords() runs on insertNew(), which ends in insertAll(). An engine that overrides one
 * of these therefore also changes the ones built on it.
 */
#include "data/store/address_store.h"

#include "data/store/table_description.h"

#include <array>

namespace kinroll {

QString damagedFileMessage(const QString &file)
{
    return QStringLiteral("The database file %1 is damaged and should be restored from a copy. Until then it "
                          "is only read: nothing has been written to it.")
        .arg(file);
}

AddressStore::~AddressStore() = default;

FileCopyResult AddressStore::backupTo(const QString &, bool)
{
    return {false, QStringLiteral("%1 keeps no copies in files").arg(name())};
}

FileCopyResult AddressStore::restoreFrom(const QString &)
{
    return {false, QStringLiteral("%1 takes no copies from files").arg(name())};
}

ReadResult<SyncStatus> AddressStore::syncStatus(const QString &)
{
    return ReadResult<SyncStatus>::failure(QStringLiteral("%1 keeps no sync status").arg(name()));
}

WriteResult AddressStore::writeSync(SyncWrite &)
{
    return {WriteOutcome::Failed, QStringLiteral("%1 keeps no sync status").arg(name()), 0};
}

void giveIds(std::vector<AddressRecord> &records, const IdPlan &plan)
{
    // Stops at the shorter of the two, so a plan without ids leaves the records as they were.
    for (size_t i = 0; i < records.size() && i < plan.ids.size(); ++i)
        records[i].setValue(Field::AddressId, toNextIdText(QString::number(plan.ids[i])));
}

// Engines plan inside their own write transaction; this one reads first, for stores
// that have none to offer.
WriteResult AddressStore::insertNew(std::vector<AddressRecord> &records, const IdPlanner &plan)
{
    table::StoredIds stored;
    const ReadResult<qsizetype> read = scan([&](const StoredRow &row) {
        // A row whose id gives no number key is left out: it cannot take an id from a new record.
        if (const std::optional<qint16> id = table::idKey(row.record))
            stored.add(*id);
        return true;
    });
    if (read.failed())
        return {WriteOutcome::Failed, read.error(), 0};
    const IdPlan ids = plan([&](int id) { return stored.taken(id); }, stored.largest());
    if (!ids.error.isEmpty())
        return {WriteOutcome::Failed, ids.error, 0};
    giveIds(records, ids);
    // insertAll checks the ids again, so one stored since the scan comes back as IdTaken.
    return insertAll(records);
}

WriteResult AddressStore::insertNewRecords(NewRecords &records, const IdPlanner &plan)
{
    std::vector<AddressRecord> each;
    each.reserve(records.size());
    for (size_t i = 0; i < records.size(); ++i)
        each.push_back(records.record(i));
    IdPlan given;
    // insertNew does not hand back its plan, so the wrapper keeps a copy. If the planner is not
    // reached, `given` stays empty and no ids are written.
    const WriteResult result =
        insertNew(each, [&](const std::function<bool(int)> &taken, std::optional<int> largest) {
            given = plan(taken, largest);
            return given;
        });
    records.giveIds(given);
    return result;
}

ReadResult<qsizetype> AddressStore::scan(const std::function<bool(const StoredRow &)> &visit)
{
    qsizetype visited = 0;
    ReadResult<StoredRow> row = first();
    while (row.found()) {
        // Counted before the visit, so the row that stops the pass is included: stopping at the
        // third gives 3.
        ++visited;
        if (!visit(row.value()))
            return ReadResult<qsizetype>::of(visited);
        row = next(row->key);
    }
    // The loop ends both when no row follows and when a read fails; only a failure discards the
    // count.
    if (row.failed())
        return ReadResult<qsizetype>::failure(row.error());
    return ReadResult<qsizetype>::of(visited);
}

namespace {

// A decoded row seen as bytes again, for engines without a byte pass of their own.
class EncodedRow final : public StoredBytesRow
{
public:
    explicit EncodedRow(const StoredRow &row) : m_row(row)
    {
        for (const FieldSpec &spec : kFieldMap) {
            const std::optional<QString> &value = row.record.value(spec.field);
            if (!value)
                continue;
            // Bytes that are not UTF-8 are taken as stored, because encoding the text read from
            // them need not give them back.
            const QByteArray *undecoded = row.record.undecodedBytes(spec.field);
            m_bytes[size_t(fieldIndex(spec.field))] = undecoded ? *undecoded : value->toUtf8();
        }
    }
    bool isNull(Field f) const override { return !m_row.record.value(f); }
    QByteArrayView bytes(Field f) const override { return m_bytes[size_t(fieldIndex(f))]; }
    StoredRow decoded() const override { return m_row; }

private:
    const StoredRow &m_row;
    std::array<QByteArray, kFieldCount> m_bytes;
};

} // namespace

ReadResult<qsizetype> AddressStore::scanBytes(const std::function<bool(const StoredBytesRow &)> &visit)
{
    return scan([&](const StoredRow &row) { return visit(EncodedRow(row)); });
}

} // namespace kinroll
