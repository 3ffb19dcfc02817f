#include "data/sqlite/sqlite_address_store.h"

#include "data/sqlite/sqlite_backup.h"
#include "data/sqlite/sqlite_connection.h"
#include "data/sqlite/sqlite_schema.h"
#include "data/store/table_description.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace kinroll {

namespace {

using sqlite::Connection;
using sqlite::InUse;
using sqlite::reasonOf;
using sqlite::rowFrom;
using sqlite::WriteTransaction;
using sqlite_sql::Statement;

// Registers this process has found sound: the damage check runs before the first
// write into each, and again after the engine reported damage. Reads never wait for
// it: damage they meet is reported by the engine as it is met.
std::mutex g_soundMutex;
std::set<QString> g_soundFiles;

bool knownSound(const QString &file)
{
    const std::lock_guard<std::mutex> lock(g_soundMutex);
    return g_soundFiles.count(file) != 0;
}

void setKnownSound(const QString &file, bool sound)
{
    const std::lock_guard<std::mutex> lock(g_soundMutex);
    if (sound)
        g_soundFiles.insert(file);
    else
        g_soundFiles.erase(file);
}

WriteResult failed(const QString &reason)
{
    return {WriteOutcome::Failed, reason, 0};
}

// A sync's change or removal refused: which record it was.
WriteResult syncRefusal(WriteResult refused, const AddressRecord &asRead)
{
    if (refused.outcome != WriteOutcome::Failed && refused.outcome != WriteOutcome::Damaged)
        refused.error = QStringLiteral("the record %1 (%2)").arg(asRead.text(Field::AddressId).trimmed(), asRead.uid());
    return refused;
}

class SqliteAddressStore final : public AddressStore
{
public:
    SqliteAddressStore(std::unique_ptr<Connection> connection, QString file, bool readOnly)
        : m_connection(std::move(connection)), m_file(std::move(file)), m_readOnly(readOnly)
    {
    }

    ReadResult<StoredRow> first() override { return readOne(Statement::First, std::nullopt); }
    ReadResult<StoredRow> last() override { return readOne(Statement::Last, std::nullopt); }
    ReadResult<StoredRow> next(RowKey after) override { return readOne(Statement::Next, after); }
    ReadResult<StoredRow> previous(RowKey before) override { return readOne(Statement::Previous, before); }
    ReadResult<StoredRow> row(RowKey key) override { return readOne(Statement::Row, key); }
    ReadResult<StoredRow> findById(qint16 id) override
    {
        // IdKey, which every Kinroll writes, narrows the rows down to those of the rounded
        // id; the stored id read without rounding then decides.
        QString error;
        sqlite3_stmt *statement = m_connection->statement(Statement::FindById, &error);
        if (!statement)
            return ReadResult<StoredRow>::failure(error);
        InUse use(statement);
        sqlite3_bind_int(statement, 1, id);
        for (;;) {
            switch (sqlite3_step(statement)) {
            case SQLITE_ROW: {
                StoredRow row = rowFrom(statement);
                if (table::hasExactId(row.record, id))
                    return ReadResult<StoredRow>::of(std::move(row));
                break;
            }
            case SQLITE_DONE:
                return ReadResult<StoredRow>::none();
            default:
                return readFailure<StoredRow>(reasonOf(db()));
            }
        }
    }

    ReadResult<int> largestId() override
    {
        QString error;
        sqlite3_stmt *statement = m_connection->statement(Statement::LargestId, &error);
        if (!statement)
            return ReadResult<int>::failure(error);
        InUse use(statement);
        if (sqlite3_step(statement) != SQLITE_ROW)
            return readFailure<int>(reasonOf(db()));
        if (sqlite3_column_type(statement, 0) == SQLITE_NULL)
            return ReadResult<int>::none();
        return ReadResult<int>::of(sqlite3_column_int(statement, 0));
    }

    WriteResult insert(const AddressRecord &record) override
    {
        return guarded([&] { return insertRows({record}); });
    }

    void prepareInsert() override
    {
        if (m_damaged || m_readOnly)
            return;
        QString ignored;
        for (const Statement s : {Statement::Begin, Statement::IdTaken, Statement::Insert, Statement::Commit})
            m_connection->statement(s, &ignored);
        // The pages a new last row goes into: the ids' and the rows' last ones, and the row
        // number's sequence. The engine keeps them while no other connection writes, so the
        // Create need not read them; a write in between makes it read them afresh. A failure
        // here is met again there.
        for (const Statement s : {Statement::LargestId, Statement::Last}) {
            if (sqlite3_stmt *statement = m_connection->statement(s, &ignored)) {
                InUse use(statement);
                sqlite3_step(statement);
            }
        }
        sqlite::exec(db(), std::string("SELECT seq FROM sqlite_sequence WHERE name = '") + table::kTable + "'",
                     &ignored);
    }

    WriteResult insertAll(const std::vector<AddressRecord> &records) override
    {
        return guarded([&] { return insertRows(records); });
    }

    WriteResult insertNew(std::vector<AddressRecord> &records, const IdPlanner &plan) override
    {
        return guarded([&] { return insertPlanned(records, plan); });
    }

    WriteResult insertNewRecords(NewRecords &records, const IdPlanner &plan) override
    {
        return guarded([&] { return insertPlannedRecords(records, plan); });
    }

    WriteResult update(RowKey key, const AddressRecord &record, const AddressRecord *asRead = nullptr) override
    {
        return guarded([&] { return updateOnce(key, record, asRead); });
    }

    WriteResult remove(RowKey key, const AddressRecord *asRead = nullptr) override
    {
        return guarded([&] { return removeOnce(key, asRead); });
    }

    ReadResult<SyncStatus> syncStatus(const QString &book) override { return readSyncStatus(book); }

    WriteResult writeSync(SyncWrite &write) override
    {
        return guarded([&] { return writeSyncOnce(write); });
    }

    ReadResult<qsizetype> scan(const std::function<bool(const StoredRow &)> &visit) override
    {
        return walkAllRows([&](sqlite3_stmt *statement) { return visit(rowFrom(statement)); });
    }

    ReadResult<qsizetype> scanBytes(const std::function<bool(const StoredBytesRow &)> &visit) override
    {
        return walkAllRows([&](sqlite3_stmt *statement) { return visit(sqlite::ColumnBytes(statement)); });
    }

    // Every row in stored order, handed to `visit` as the statement stands on it, until it
    // returns false.
    template <class Visit> ReadResult<qsizetype> walkAllRows(Visit visit)
    {
        QString error;
        sqlite3_stmt *statement = m_connection->statement(Statement::AllRows, &error);
        if (!statement)
            return ReadResult<qsizetype>::failure(error);
        InUse use(statement);
        qsizetype visited = 0;
        for (;;) {
            switch (sqlite3_step(statement)) {
            case SQLITE_ROW:
                ++visited;
                if (!visit(statement))
                    return ReadResult<qsizetype>::of(visited);
                break;
            case SQLITE_DONE:
                return ReadResult<qsizetype>::of(visited);
            default:
                return readFailure<qsizetype>(reasonOf(db()));
            }
        }
    }

    QString name() const override
    {
        return QStringLiteral("the database file %1").arg(QDir::toNativeSeparators(m_file));
    }

    FileCopyResult backupTo(const QString &target, bool overwrite) override
    {
        return sqlite::backupFile(m_file, target, overwrite);
    }

    FileCopyResult restoreFrom(const QString &source) override
    {
        if (m_readOnly)
            return {false, QStringLiteral("%1: not restored: it is opened for reading only").arg(m_file),
                    QString()};
        FileCopyResult restored = sqlite::restoreFile(source, *m_connection, m_file, m_damaged);
        // What the copy held has not been checked by this process.
        setKnownSound(m_file, false);
        if (restored.ok)
            m_damaged = sqlite::findsDamage(db());
        return restored;
    }

private:
    // One write transaction for one row or many: all of them or none.
    WriteResult insertRows(const std::vector<AddressRecord> &records)
    {
        WriteTransaction transaction(*m_connection);
        QString error;
        if (!transaction.begin(&error))
            return failed(error);
        // A single row needs only the indexed probe; a batch also checks its own ids.
        const auto taken = records.size() == 1 ? idTaken(records.front(), std::nullopt, &error)
                                               : anyIdTaken(records, &error);
        if (!taken)
            return failed(error);
        if (*taken)
            return {WriteOutcome::IdTaken, QString(), 0};
        return insertAndCommit(transaction, records);
    }

    // The write lock, taken by BEGIN IMMEDIATE, keeps every other writer out from the
    // reading of the ids to the commit.
    WriteResult insertPlanned(std::vector<AddressRecord> &records, const IdPlanner &plan)
    {
        WriteTransaction transaction(*m_connection);
        QString error;
        if (!transaction.begin(&error))
            return failed(error);
        if (const WriteResult planned = givePlannedIds(records, plan, nullptr); !planned.ok())
            return planned;
        return insertAndCommit(transaction, records);
    }

    // As insertPlanned, binding each record's bytes as they are held.
    WriteResult insertPlannedRecords(NewRecords &records, const IdPlanner &plan)
    {
        WriteTransaction transaction(*m_connection);
        QString error;
        if (!transaction.begin(&error))
            return failed(error);
        IdPlan ids;
        if (const WriteResult planned = planIds(plan, &ids); !planned.ok())
            return planned;
        records.giveIds(ids);
        if (!storeNewRecords(records, &error))
            return failed(error);
        if (!transaction.commit(&error))
            return failed(error);
        return {WriteOutcome::Done, QString(), records.empty() ? 0 : sqlite3_last_insert_rowid(db())};
    }

    // Inside a write transaction: the records, their ids given, in order; runs of
    // kInsertRun in a statement each. False, with the reason in `error`, when one is refused.
    bool storeNewRecords(const NewRecords &records, QString *error)
    {
        const size_t count = records.size();
        using sqlite_sql::kInsertRun;
        size_t done = 0;
        if (count >= size_t(kInsertRun)) {
            sqlite3_stmt *run = m_connection->statement(Statement::InsertRun, error);
            if (!run)
                return false;
            InUse use(run);
            for (; done + kInsertRun <= count; done += kInsertRun) {
                for (int k = 0; k < kInsertRun; ++k)
                    sqlite::bindNewRecord(run, records, done + size_t(k), k * sqlite_sql::kInsertValues);
                if (!stepOnce(run, error))
                    return false;
            }
        }
        if (done == count)
            return true;
        sqlite3_stmt *one = m_connection->statement(Statement::Insert, error);
        if (!one)
            return false;
        InUse use(one);
        for (; done < count; ++done) {
            sqlite::bindNewRecord(one, records, done);
            if (!stepOnce(one, error))
                return false;
        }
        return true;
    }

    bool stepOnce(sqlite3_stmt *statement, QString *error)
    {
        const bool stepped = sqlite3_step(statement) == SQLITE_DONE;
        if (!stepped)
            *error = reasonOf(db());
        sqlite3_reset(statement);
        return stepped;
    }

    // Inside a write transaction: the ids `plan` gives from those stored now, written into
    // `records`; `planned` is set to how many it gave.
    WriteResult givePlannedIds(std::vector<AddressRecord> &records, const IdPlanner &plan, size_t *planned)
    {
        IdPlan ids;
        if (const WriteResult given = planIds(plan, &ids); !given.ok())
            return given;
        giveIds(records, ids);
        if (planned)
            *planned = ids.ids.size();
        return {WriteOutcome::Done, QString(), 0};
    }

    // Inside a write transaction: the ids `plan` gives from those stored now.
    WriteResult planIds(const IdPlanner &plan, IdPlan *given)
    {
        QString error;
        table::StoredIds stored;
        {
            sqlite3_stmt *statement = m_connection->statement(Statement::StoredIdKeys, &error);
            if (!statement)
                return failed(error);
            InUse use(statement);
            int rc;
            while ((rc = sqlite3_step(statement)) == SQLITE_ROW)
                stored.add(sqlite3_column_int(statement, 0));
            if (rc != SQLITE_DONE)
                return failed(reasonOf(db()));
        }
        *given = plan([&](int id) { return stored.taken(id); }, stored.largest());
        if (!given->error.isEmpty())
            return kinroll::failed(given->error);
        return {WriteOutcome::Done, QString(), 0};
    }

    WriteResult insertAndCommit(WriteTransaction &transaction, const std::vector<AddressRecord> &records)
    {
        const WriteResult inserted = insertEach(records);
        if (!inserted.ok())
            return inserted;
        QString error;
        if (!transaction.commit(&error))
            return failed(error);
        return inserted;
    }

    // Inside a write transaction: Done with the last new row's key.
    WriteResult insertEach(const std::vector<AddressRecord> &records)
    {
        QString error;
        RowKey key = 0;
        sqlite3_stmt *statement = m_connection->statement(Statement::Insert, &error);
        if (!statement)
            return failed(error);
        InUse use(statement);
        sqlite::BoundRecord bound;
        for (const AddressRecord &record : records) {
            bound.bind(statement, record);
            sqlite::bindUid(statement, kFieldCount + 2, table::uidToStore(record));
            if (sqlite3_step(statement) != SQLITE_DONE)
                return failed(reasonOf(db()));
            sqlite3_reset(statement);
            key = sqlite3_last_insert_rowid(db());
        }
        return {WriteOutcome::Done, QString(), key};
    }

    WriteResult updateOnce(RowKey key, const AddressRecord &record, const AddressRecord *asRead)
    {
        WriteTransaction transaction(*m_connection);
        QString error;
        if (!transaction.begin(&error))
            return failed(error);
        const WriteResult updated = updateRow(key, record, asRead);
        if (!updated.ok())
            return updated;
        if (!transaction.commit(&error))
            return failed(error);
        return updated;
    }

    // Inside a write transaction.
    WriteResult updateRow(RowKey key, const AddressRecord &record, const AddressRecord *asRead)
    {
        QString error;
        const ReadResult<StoredRow> stored = readOne(Statement::RowForWrite, key);
        if (stored.failed())
            return failed(stored.error());
        if (stored.missing())
            return {WriteOutcome::RowGone, QString(), 0};
        if (asRead && !(stored->record == *asRead))
            return {WriteOutcome::Changed, QString(), 0};
        // Rows from before ids were checked may share an id: keeping the row's own
        // number takes nothing from anyone.
        const std::optional<qint16> newId = table::idKey(record);
        if (!newId || newId != table::idKey(stored->record)) {
            if (const auto taken = idTaken(record, key, &error); !taken)
                return failed(error);
            else if (*taken)
                return {WriteOutcome::IdTaken, QString(), 0};
        }
        sqlite3_stmt *statement = m_connection->statement(Statement::Update, &error);
        if (!statement)
            return failed(error);
        InUse use(statement);
        sqlite::BoundRecord bound;
        bound.bind(statement, record);
        // A row stored without one is given the UID it has been known by.
        sqlite::bindUid(statement, kFieldCount + 2, table::uidOf(stored.value()));
        sqlite3_bind_int64(statement, kFieldCount + 3, key);
        if (sqlite3_step(statement) != SQLITE_DONE)
            return failed(reasonOf(db()));
        return {WriteOutcome::Done, QString(), key};
    }

    WriteResult removeOnce(RowKey key, const AddressRecord *asRead)
    {
        WriteTransaction transaction(*m_connection);
        QString error;
        if (!transaction.begin(&error))
            return failed(error);
        const WriteResult removed = removeRow(key, asRead);
        if (!removed.ok())
            return removed;
        if (!transaction.commit(&error))
            return failed(error);
        return removed;
    }

    // Inside a write transaction.
    WriteResult removeRow(RowKey key, const AddressRecord *asRead)
    {
        QString error;
        if (asRead) {
            const ReadResult<StoredRow> stored = readOne(Statement::RowForWrite, key);
            if (stored.failed())
                return failed(stored.error());
            if (stored.missing())
                return {WriteOutcome::RowGone, QString(), 0};
            if (!(stored->record == *asRead))
                return {WriteOutcome::Changed, QString(), 0};
        }
        sqlite3_stmt *statement = m_connection->statement(Statement::Remove, &error);
        if (!statement)
            return failed(error);
        InUse use(statement);
        sqlite3_bind_int64(statement, 1, key);
        if (sqlite3_step(statement) != SQLITE_DONE)
            return failed(reasonOf(db()));
        if (sqlite3_changes(db()) == 0)
            return {WriteOutcome::RowGone, QString(), 0};
        return {WriteOutcome::Done, QString(), key};
    }

    // The records first, as insertNew, update and remove write them, then the status that
    // describes them: one transaction, so the status never tells of a write that is not there.
    WriteResult writeSyncOnce(SyncWrite &write)
    {
        WriteTransaction transaction(*m_connection);
        QString error;
        if (!transaction.begin(&error))
            return failed(error);
        WriteResult result{WriteOutcome::Done, QString(), 0};
        if (!write.created.empty()) {
            if (!write.planner)
                return kinroll::failed(QStringLiteral("no ids were planned for the new records"));
            size_t planned = 0;
            if (const WriteResult given = givePlannedIds(write.created, write.planner, &planned); !given.ok())
                return given;
            if (planned < write.created.size())
                return kinroll::failed(QStringLiteral("the plan gave %1 of the %2 ids needed")
                                           .arg(planned)
                                           .arg(write.created.size()));
            result = insertEach(write.created);
            if (!result.ok())
                return result;
        }
        for (const SyncWrite::Change &change : write.changed) {
            const WriteResult updated = updateRow(change.key, change.record, &change.asRead);
            if (!updated.ok())
                return syncRefusal(updated, change.asRead);
        }
        for (const SyncWrite::Removal &removal : write.removed) {
            const WriteResult removed = removeRow(removal.key, &removal.asRead);
            if (!removed.ok())
                return syncRefusal(removed, removal.asRead);
        }
        if (const QString stored = writeStatus(write); !stored.isEmpty())
            return failed(stored);
        if (!transaction.commit(&error))
            return failed(error);
        return result;
    }

    // Inside a write transaction: the status entries set and dropped, and the token.
    // Empty, else the engine's reason.
    QString writeStatus(const SyncWrite &write)
    {
        QString error;
        const QByteArray book = write.book.toUtf8();
        const auto bindText = [](sqlite3_stmt *statement, int index, const QByteArray &utf8) {
            sqlite3_bind_text(statement, index, utf8.constData(), int(utf8.size()), SQLITE_STATIC);
        };
        const auto bindBytes = [](sqlite3_stmt *statement, int index, const QByteArray &bytes) {
            sqlite3_bind_blob(statement, index, bytes.constData(), int(bytes.size()), SQLITE_STATIC);
        };
        if (!write.statusSet.empty()) {
            sqlite3_stmt *statement = m_connection->statement(Statement::SyncSetEntry, &error);
            if (!statement)
                return error;
            InUse use(statement);
            bindText(statement, 1, book);
            for (const SyncStatusEntry &entry : write.statusSet) {
                const QByteArray uid = entry.uid.toUtf8();
                const QByteArray href = entry.href.toUtf8();
                bindText(statement, 2, uid);
                bindText(statement, 3, href);
                bindBytes(statement, 4, entry.etag);
                bindBytes(statement, 5, entry.recordHash);
                bindBytes(statement, 6, entry.cardHash);
                if (sqlite3_step(statement) != SQLITE_DONE)
                    return reasonOf(db());
                sqlite3_reset(statement);
            }
        }
        if (!write.statusDropped.empty()) {
            sqlite3_stmt *statement = m_connection->statement(Statement::SyncDropEntry, &error);
            if (!statement)
                return error;
            InUse use(statement);
            bindText(statement, 1, book);
            for (const QString &uid : write.statusDropped) {
                const QByteArray utf8 = uid.toUtf8();
                bindText(statement, 2, utf8);
                if (sqlite3_step(statement) != SQLITE_DONE)
                    return reasonOf(db());
                sqlite3_reset(statement);
            }
        }
        if (write.syncToken) {
            sqlite3_stmt *statement = m_connection->statement(Statement::SyncSetToken, &error);
            if (!statement)
                return error;
            InUse use(statement);
            bindText(statement, 1, book);
            bindBytes(statement, 2, *write.syncToken);
            if (sqlite3_step(statement) != SQLITE_DONE)
                return reasonOf(db());
        }
        return QString();
    }

    ReadResult<SyncStatus> readSyncStatus(const QString &book)
    {
        QString error;
        sqlite3_stmt *statement = m_connection->statement(Statement::SyncRead, &error);
        if (!statement)
            return ReadResult<SyncStatus>::failure(error);
        InUse use(statement);
        const QByteArray utf8 = book.toUtf8();
        sqlite3_bind_text(statement, 1, utf8.constData(), int(utf8.size()), SQLITE_STATIC);
        const auto bytes = [statement](int column) {
            return QByteArray(static_cast<const char *>(sqlite3_column_blob(statement, column)),
                              sqlite3_column_bytes(statement, column));
        };
        SyncStatus status;
        for (;;) {
            switch (sqlite3_step(statement)) {
            case SQLITE_ROW:
                if (sqlite3_column_int(statement, 0) == 0)
                    status.syncToken = bytes(1);
                else
                    status.entries.push_back({sqlite::columnText(statement, 2), sqlite::columnText(statement, 3),
                                              bytes(4), bytes(5), bytes(6)});
                break;
            case SQLITE_DONE:
                return ReadResult<SyncStatus>::of(std::move(status));
            default:
                return readFailure<SyncStatus>(reasonOf(db()));
            }
        }
    }

    // A damaged file is only read: a write is refused before it begins, and one the
    // engine failed on damage is refused as such once the check confirms it.
    template <typename Write> WriteResult guarded(Write write)
    {
        if (std::optional<WriteResult> refused = refusedWrite())
            return *refused;
        return afterWrite(write());
    }

    // Why no write may begin, if one may not: the file is damaged (looked at before the
    // first write into it), or the opening only reads.
    std::optional<WriteResult> refusedWrite()
    {
        if (m_damaged)
            return damagedResult();
        // What a reading opening stands in for the file's table must never take a write.
        if (m_readOnly)
            return failed(QStringLiteral("attempt to write a readonly database"));
        if (!knownSound(m_file)) {
            m_damaged = sqlite::findsDamage(db());
            setKnownSound(m_file, !m_damaged);
            if (m_damaged)
                return damagedResult();
        }
        return std::nullopt;
    }

    // A failed write is named as damage when the file turns out damaged.
    WriteResult afterWrite(WriteResult result)
    {
        if (result.outcome == WriteOutcome::Failed && checkAfterDamage())
            return damagedResult();
        return result;
    }

    WriteResult damagedResult() const
    {
        const char *file = sqlite3_db_filename(db(), "main");
        return {WriteOutcome::Damaged, QDir::toNativeSeparators(file && *file ? QFile::decodeName(file) : m_file),
                0};
    }

    // Called where a read or write failed, while the engine's code is still its own.
    void noteFailure()
    {
        if (sqlite::isDamageCode(sqlite3_extended_errcode(db())))
            m_damageReported = true;
    }

    // Whether the file is damaged, after the engine reported damage since the last look.
    bool checkAfterDamage()
    {
        if (m_damageReported && !m_damaged) {
            m_damageReported = false;
            m_damaged = sqlite::findsDamage(db());
            if (m_damaged)
                setKnownSound(m_file, false);
        }
        return m_damaged;
    }

    template <typename T> ReadResult<T> readFailure(const QString &reason)
    {
        noteFailure();
        checkAfterDamage();
        return ReadResult<T>::failure(reason);
    }

    // A write's failure names the file it could not change.
    WriteResult failed(const QString &reason)
    {
        noteFailure();
        const char *file = sqlite3_db_filename(db(), "main");
        if (!file || !*file)
            return kinroll::failed(reason);
        return kinroll::failed(QStringLiteral("%1, in the database file %2")
                                   .arg(reason, QDir::toNativeSeparators(QFile::decodeName(file))));
    }

    sqlite3 *db() const { return m_connection->db(); }

    ReadResult<StoredRow> readOne(Statement which, std::optional<qint64> value)
    {
        QString error;
        sqlite3_stmt *statement = m_connection->statement(which, &error);
        if (!statement)
            return ReadResult<StoredRow>::failure(error);
        InUse use(statement);
        if (value)
            sqlite3_bind_int64(statement, 1, *value);
        switch (sqlite3_step(statement)) {
        case SQLITE_ROW:
            return ReadResult<StoredRow>::of(rowFrom(statement));
        case SQLITE_DONE:
            return ReadResult<StoredRow>::none();
        default:
            return readFailure<StoredRow>(reasonOf(db()));
        }
    }

    // Inside a write transaction: whether another stored row has the record's id key.
    std::optional<bool> idTaken(const AddressRecord &record, std::optional<RowKey> except, QString *error)
    {
        const std::optional<qint16> id = table::idKey(record);
        if (!id)
            return false;
        sqlite3_stmt *statement =
            m_connection->statement(except ? Statement::IdTakenByOther : Statement::IdTaken, error);
        if (!statement)
            return std::nullopt;
        InUse use(statement);
        sqlite3_bind_int(statement, 1, *id);
        if (except)
            sqlite3_bind_int64(statement, 2, *except);
        return stepFinds(statement, error);
    }

    // Inside a write transaction: whether a record's id is stored already or repeats an
    // earlier record's. One read of the stored ids in the batch's range.
    std::optional<bool> anyIdTaken(const std::vector<AddressRecord> &records, QString *error)
    {
        const table::BatchIds batch(records);
        if (batch.repeated())
            return true;
        if (batch.low() > batch.high())
            return false;
        sqlite3_stmt *statement = m_connection->statement(Statement::IdsBetween, error);
        if (!statement)
            return std::nullopt;
        InUse use(statement);
        sqlite3_bind_int(statement, 1, batch.low());
        sqlite3_bind_int(statement, 2, batch.high());
        for (;;) {
            switch (sqlite3_step(statement)) {
            case SQLITE_ROW:
                if (batch.contains(qint16(sqlite3_column_int(statement, 0))))
                    return true;
                break;
            case SQLITE_DONE:
                return false;
            default:
                *error = reasonOf(db());
                noteFailure();
                return std::nullopt;
            }
        }
    }

    // Whether a prepared statement finds a row; nullopt when it failed.
    std::optional<bool> stepFinds(sqlite3_stmt *statement, QString *error)
    {
        switch (sqlite3_step(statement)) {
        case SQLITE_ROW:
            return true;
        case SQLITE_DONE:
            return false;
        default:
            *error = reasonOf(db());
            noteFailure();
            return std::nullopt;
        }
    }

    std::unique_ptr<Connection> m_connection;
    QString m_file; // the path as opened, absolute: the key of the sound files
    bool m_damaged = false;
    bool m_readOnly = false;
    bool m_damageReported = false;
};

QString openError(const QString &path, const QString &reason, bool existed = true)
{
    if (!existed)
        return QStringLiteral("The database file %1 cannot be created: %2.")
            .arg(QFileInfo(path).absoluteFilePath(), reason);
    return QStringLiteral("The database file %1 cannot be opened: %2. The file has been left as it was.")
        .arg(QFileInfo(path).absoluteFilePath(), reason);
}

} // namespace

int openSqliteConnections()
{
    return sqlite::openConnections();
}

void setSqliteTableLookHook(std::function<void()> hook)
{
    sqlite::setTableLookHook(std::move(hook));
}

OpenedStore openSqliteStore(const QString &path, const SqliteStoreOptions &options)
{
    const QFileInfo info(path);
    const bool existed = info.exists();
    // SQLite cannot name a longer path; its own words would be "unable to open".
    const sqlite3_vfs *vfs = sqlite3_vfs_find(nullptr);
    if (vfs && QFile::encodeName(info.absoluteFilePath()).size() >= vfs->mxPathname)
        return OpenedStore::failure(openError(
            path,
            QStringLiteral("its path is longer than the %1 bytes SQLite takes").arg(vfs->mxPathname - 1),
            existed));
    if (existed) {
        if (const QString reason = sqlite::fileProblem(path); !reason.isEmpty())
            return OpenedStore::failure(openError(path, reason));
    } else if (options.readOnly) {
        return OpenedStore::failure(openError(path, QStringLiteral("it does not exist")));
    } else if (!info.absoluteDir().exists()) {
        return OpenedStore::failure(openError(path, QStringLiteral("its folder does not exist"), false));
    }

    if (options.readOnly)
        sqlite::rollBackLeftJournal(path);
    // Each connection is used by one thread at a time: SQLite's own mutexes are not needed.
    const int flags = (options.readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
                      SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE;
    sqlite3 *db = nullptr;
    const int opened = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, flags, nullptr);
    auto connection = std::make_unique<Connection>(db);
    QString reason;
    if (opened != SQLITE_OK) {
        reason = reasonOf(db);
    } else {
        sqlite3_busy_timeout(db, options.busyTimeoutMs);
        reason = sqlite::prepareSchema(*connection, options.readOnly);
    }
    if (reason == QLatin1String(sqlite::kForeignFileReason))
        return OpenedStore::failure(QStringLiteral("The database file %1 holds other tables but no table "
                                                   "Address: Kinroll does not write into it.")
                                        .arg(info.absoluteFilePath()));
    if (!reason.isEmpty()) {
        connection.reset();
        // What was missing at the look may have been made meanwhile, by another Kinroll
        // or another program: a file with anything in it is one this opening did not
        // create (a creation that failed leaves it empty).
        const QFileInfo now(path);
        return OpenedStore::failure(openError(path, reason, existed || (now.exists() && now.size() > 0)));
    }
    if (!options.readOnly)
        sqlite::removeOldSearchCopy(info.absoluteFilePath());
    return OpenedStore::of(std::make_unique<SqliteAddressStore>(std::move(connection),
                                                                info.absoluteFilePath(), options.readOnly));
}

} // namespace kinroll
