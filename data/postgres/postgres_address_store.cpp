/*
 * Keeps the address register and its sync status in PostgreSQL tables, through one Session that
 * the whole store shares. openPostgresStore gathers the connection parameters, loads libpq and
 * hands a store out only after open() has connected and found or made tables of the expected
 * shape. A read settles an earlier write of unknown outcome before it runs its statement; a write
 * checks its values, begins a transaction, runs its statements and commits. The helpers that work
 * inside a transaction end it themselves when they do not return Done, so a caller passes their
 * result on and must not commit. Ids are kept apart by a planning lock, shared for a single new id
 * and exclusive while a plan is made.
 */
#include "data/postgres/postgres_address_store.h"

#include "data/postgres/postgres_connection.h"
#include "data/postgres/postgres_schema.h"
#include "data/postgres/postgres_statements.h"
#include "data/store/table_description.h"

#include <QByteArray>
#include <QHash>
#include <QList>

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace kinroll {

namespace {

using namespace pg;

// The key is 0, as in the results for RowGone, Changed and IdTaken: it names a row only when the
// outcome is Done.
WriteResult failed(const QString &reason)
{
    return {WriteOutcome::Failed, reason, 0};
}

// The inner steps' word for "go on": checkTaken returns it when the id is free, insertChunks when
// its rows are in. Nothing is committed yet at that point, and the key 0 is not a row's.
const WriteResult kNotTaken{WriteOutcome::Done, QString(), 0};

QString which(const AddressRecord &record)
{
    // Both values go into one arg() call, which fills the places in a single pass: an id that
    // itself holds the text %2 is not replaced again. The id 12 with the UID abc gives "the record
    // 12 (abc)".
    return QStringLiteral("the record %1 (%2)").arg(record.text(Field::AddressId).trimmed(), record.uid());
}

// A sync's change or removal refused: which record it was.
WriteResult syncRefusal(WriteResult refused, const AddressRecord &asRead)
{
    // A Failed result already carries its reason and keeps it. RowGone, Changed and IdTaken come
    // from changeRow and removeRow with an empty text, and a sync touches many records, so the
    // text is used to tell which one stopped it.
    if (refused.outcome != WriteOutcome::Failed)
        refused.error = which(asRead);
    return refused;
}

// Public methods each begin an action and either finish or leave no transaction of their own open.
// insertPlanned, changeRow and removeRow are public too but are steps, not actions: they need a
// transaction already begun and leave the commit to their caller, so that writeSync can string
// them together.
class PostgresAddressStore final : public AddressStore
{
public:
    // Only stores the parameters. No connection is made until open(), whose answer has to be empty
    // before the store is used.
    PostgresAddressStore(ConnectParameters parameters, QString serverName)
        : m_session(std::move(parameters), std::move(serverName))
    {
    }

    // Connects and checks the table; an empty text, or why the register cannot be used.
    QString open()
    {
        // Taken once for all the messages below, which name the server the user chose.
        const QString name = m_session.serverName();
        m_session.beginAction();
        QString error;
        if (!m_session.open(&error))
            return QStringLiteral("Kinroll could not connect to the PostgreSQL server %1: %2")
                .arg(name, error);
        // Captures the name by reference, so it serves only inside this call. Each use hands on
        // the text the last failed query left in `error`.
        const auto setUpFailed = [&](const QString &why) {
            return QStringLiteral(
                       "Kinroll could not set up the table Address on the PostgreSQL server %1: %2")
                .arg(name, why);
        };
        // The shape is read before anything is changed: a register already in order is opened
        // without a change to its schema, and so without waiting for the schema lock.
        Result read = m_session.query(tableShapeSql(), &error, false);
        if (!read)
            return setUpFailed(error);
        TableShape shape = tableShape(read.get());
        // This comes before the test for a missing index, because the shape read again after the
        // column is added may be NoIndex, which the next block then mends. The other way round
        // such a table would be turned away.
        if (shape.state == TableShape::State::NoUid) {
            // An older Kinroll's table: the column alone, in a short transaction of its own.
            const QByteArray add = QByteArray("BEGIN; SELECT pg_advisory_xact_lock(") + kSchemaLockKey + "); " +
                                   addUidSql() + "; COMMIT";
            // The advisory lock belongs to the transaction and is let go by its COMMIT. A machine
            // that waited for it runs the same statements after the first one has finished, so the
            // SQL must bear finding the work already done.
            if (!m_session.query(add, &error, false))
                return setUpFailed(error);
            // Read again rather than taken as Current: only the server's answer decides what the
            // next steps do.
            read = m_session.query(tableShapeSql(), &error, false);
            if (!read)
                return setUpFailed(error);
            shape = tableShape(read.get());
        }
        if (shape.state == TableShape::State::Missing || shape.state == TableShape::State::NoIndex) {
            // Only now a change of the schema, in a short transaction of its own; one
            // machine makes it at a time, the others then find it there.
            const QByteArray schema = QByteArray("BEGIN; SELECT pg_advisory_xact_lock(") + kSchemaLockKey +
                                      "); " + createSchemaSql() + "; COMMIT";
            if (!m_session.query(schema, &error, false))
                return setUpFailed(error);
            read = m_session.query(tableShapeSql(), &error, false);
            if (!read)
                return setUpFailed(error);
            // If the index is still missing after the schema was run, running it again would not
            // help. The state becomes Differs with a reason of its own, so that the refusal below
            // can say what is wrong with the table.
            shape = tableShape(read.get());
            if (shape.state == TableShape::State::NoIndex)
                shape = {TableShape::State::Differs,
                         QStringLiteral("its column IdKey has no unique index of its own")};
        }
        // Whatever is not Current by now is refused and left as it is: a table called Address may
        // belong to something else, and no step here drops or rewrites one.
        if (shape.state != TableShape::State::Current)
            return QStringLiteral(
                       "Kinroll cannot use the table Address on the PostgreSQL server %1, as it is not "
                       "the register's table: %2")
                .arg(name, shape.difference);
        // The sync status's tables beside it, made and checked the same way.
        read = m_session.query(syncShapeSql(), &error, false);
        if (!read)
            return setUpFailed(error);
        shape = syncShape(read.get());
        // Only a Missing state is mended here. The sync tables have no step for an older form, so
        // another shape goes straight to the refusal below.
        if (shape.state == TableShape::State::Missing) {
            const QByteArray schema = QByteArray("BEGIN; SELECT pg_advisory_xact_lock(") + kSchemaLockKey +
                                      "); " + createSyncSchemaSql() + "; COMMIT";
            if (!m_session.query(schema, &error, false))
                return setUpFailed(error);
            read = m_session.query(syncShapeSql(), &error, false);
            if (!read)
                return setUpFailed(error);
            shape = syncShape(read.get());
        }
        if (shape.state != TableShape::State::Current)
            return QStringLiteral("Kinroll cannot use the sync status on the PostgreSQL server %1, as it is not "
                                  "the register's: %2")
                .arg(name, shape.difference);
        // Comes last, when both the register's table and the sync tables are known to have the
        // shape the statements are written for.
        if (!m_session.ready(&error))
            return setUpFailed(error);
        return QString();
    }

    ReadResult<StoredRow> first() override { return readOne(First, {}); }
    ReadResult<StoredRow> last() override { return readOne(Last, {}); }
    ReadResult<StoredRow> next(RowKey after) override { return readOne(Next, {after}); }
    ReadResult<StoredRow> previous(RowKey before) override { return readOne(Previous, {before}); }
    ReadResult<StoredRow> row(RowKey key) override { return readOne(Row, {key}); }
    ReadResult<StoredRow> findById(qint16 id) override
    {
        // IdKey is unique: the one row of that rounded id is the only one that can have
        // the id exactly.
        ReadResult<StoredRow> found = readOne(FindById, {qint64(id)});
        if (found.found() && !table::hasExactId(found->record, id))
            return ReadResult<StoredRow>::none();
        return found;
    }

    // A page of rows a round trip, not one row: reading a whole register on a server is
    // what export, list and copy do.
    ReadResult<qsizetype> scan(const std::function<bool(const StoredRow &)> &visit) override
    {
        // One action covers the whole scan, however many pages it takes.
        m_session.beginAction();
        QString error;
        if (!m_session.settleUnknownWrite(&error))
            return ReadResult<qsizetype>::failure(error);
        qsizetype visited = 0;
        // Starts from the smallest key a qint64 can hold, so the first page needs no statement of
        // its own. Afterwards it is the key of the last row visited, and the next page goes on
        // from there; rows added or removed between two pages do not shift the position, as they
        // would with a count of rows to skip.
        qint64 after = std::numeric_limits<qint64>::min();
        for (;;) {
            Params params;
            params.add(after);
            Result result = m_session.run(Page, params, &error);
            if (!result)
                return ReadResult<qsizetype>::failure(error);
            const int rows = PQntuples(result.get());
            for (int i = 0; i < rows; ++i) {
                const StoredRow row = rowFrom(result.get(), i);
                // Counted before the visit, so the row at which the visitor stops is included: a
                // visitor that returns false on the third row gives 3. Stopping early is a
                // success, not a failure.
                ++visited;
                if (!visit(row))
                    return ReadResult<qsizetype>::of(visited);
                after = row.key;
            }
            // A page that is not full is the last one. When the rows are an exact multiple of
            // kScanPage, one more round trip brings an empty page and ends the loop; an empty
            // register ends at once with 0.
            if (rows < kScanPage)
                return ReadResult<qsizetype>::of(visited);
        }
    }

    ReadResult<int> largestId() override
    {
        m_session.beginAction();
        QString error;
        if (!m_session.settleUnknownWrite(&error))
            return ReadResult<int>::failure(error);
        Result result = m_session.run(LargestId, Params(), &error);
        if (!result)
            return ReadResult<int>::failure(error);
        // A largest value over no rows comes back as SQL NULL, which libpq would hand over as an
        // empty text and toInt() would read as 0. The null test keeps "no id at all" apart from an
        // id of 0.
        if (PQntuples(result.get()) != 1 || PQgetisnull(result.get(), 0, 0))
            return ReadResult<int>::none();
        return ReadResult<int>::of(QByteArray(PQgetvalue(result.get(), 0, 0)).toInt());
    }

    WriteResult insert(const AddressRecord &record) override
    {
        m_session.beginAction();
        QString error;
        // Settled here by itself, and not through startWrite as in the other writes, because the
        // outcome for an earlier insert is needed next: if that commit did go through, its key is
        // the answer to this call.
        if (!m_session.settleUnknownWrite(&error))
            return failed(error);
        // The same record again after a commit nobody answered, found stored once back:
        // it is stored, and must not be stored twice.
        if (const std::optional<RowKey> key = m_session.takeSettledInsert(record))
            return {WriteOutcome::Done, QString(), *key};
        Params params;
        params.addRecord(record);
        // The UID follows the record's own columns as the last parameter. The order must match the
        // placeholders of InsertIfFree.
        params.add(std::optional<QString>(table::uidToStore(record)));
        if (const QString refused = unstorable(params); !refused.isEmpty())
            return failed(refused);
        // After any import planning now: its ids are committed when the check reads.
        if (!m_session.begin(&error, Session::IdLock::Shared))
            return m_session.writeFailed(error);
        m_session.hook(PostgresWritePoint::BeforeStatement);
        // The statement tests and inserts in one step: a returned row holds the new key, and no
        // row means that the id was taken. That is not an error for the server, so the transaction
        // is still open and is rolled back here.
        Result result = m_session.run(InsertIfFree, params, &error);
        if (!result)
            return m_session.writeFailed(error);
        if (PQntuples(result.get()) == 0) {
            m_session.rollback();
            return {WriteOutcome::IdTaken, QString(), 0};
        }
        const RowKey key = QByteArray(PQgetvalue(result.get(), 0, 0)).toLongLong();
        m_session.hook(PostgresWritePoint::BeforeCommit);
        // The record goes along with the commit, so that if no answer comes the session can look
        // for it later and settle whether it was stored. The writes of several rows pass
        // std::nullopt instead.
        return m_session.commit(record, key);
    }

    WriteResult insertAll(const std::vector<AddressRecord> &records) override
    {
        m_session.beginAction();
        QString error;
        if (!m_session.startWrite(&error))
            return failed(error);
        // Repeats inside the batch are found before a transaction begins. A comparison with the
        // stored ids could not show them, since neither record is stored yet.
        const table::BatchIds batch(records);
        if (batch.repeated())
            return {WriteOutcome::IdTaken, QString(), 0};
        std::vector<Params> chunks = chunksOf(records);
        for (const Params &chunk : chunks) {
            if (const QString refused = unstorable(chunk); !refused.isEmpty())
                return failed(refused);
        }
        if (!m_session.begin(&error))
            return failed(error);
        // One read of the stored ids in the batch's range, as the file does.
        if (batch.low() <= batch.high()) {
            Params range;
            range.add(qint64(batch.low()));
            range.add(qint64(batch.high()));
            Result stored = m_session.run(IdsBetween, range, &error);
            if (!stored)
                return m_session.writeFailed(error);
            for (int i = 0; i < PQntuples(stored.get()); ++i) {
                // The read covers the whole range, so it also brings ids the batch does not use.
                // With 3 and 9 in the batch, a stored 5 is passed over, while a stored 9 refuses
                // the whole batch.
                if (batch.contains(qint16(QByteArray(PQgetvalue(stored.get(), i, 0)).toInt()))) {
                    m_session.rollback();
                    return {WriteOutcome::IdTaken, QString(), 0};
                }
            }
        }
        // A commit nobody answered leaves the batch Unknown; there is no single record
        // to look for afterwards.
        return insertChunks(chunks);
    }

    // Imports on several machines plan one after another, and a Create's or a Modify's
    // new id (under the shared lock) is committed before the plan reads or waits for it.
    WriteResult insertNew(std::vector<AddressRecord> &records, const IdPlanner &plan) override
    {
        m_session.beginAction();
        QString error;
        if (!m_session.startWrite(&error))
            return failed(error);
        // Exclusive, where insert and a change of id take it shared: those may run beside each
        // other, but none may add an id between this read of the stored ids and the commit of the
        // new ones.
        if (!m_session.begin(&error, Session::IdLock::Exclusive))
            return m_session.writeFailed(error);
        RowKey key = 0;
        // The false allows a plan with fewer ids than records; writeSync passes true, because it
        // refuses such a plan.
        if (const WriteResult inserted = insertPlanned(records, plan, false, &key); !inserted.ok())
            return inserted;
        return m_session.commit(std::nullopt, key);
    }

    // Inside the transaction, the planning lock held: the ids `plan` gives from those
    // stored now, written into `records`, and the records added; with `idForEach`, refused
    // unless the plan gives one id a record. Rolled back unless Done; `key` is set to the
    // last new row's.
    WriteResult insertPlanned(std::vector<AddressRecord> &records, const IdPlanner &plan, bool idForEach,
                              RowKey *key)
    {
        QString error;
        Result stored = m_session.run(StoredIdKeys, Params(), &error);
        if (!stored)
            return m_session.writeFailed(error);
        table::StoredIds ids;
        for (int i = 0; i < PQntuples(stored.get()); ++i)
            ids.add(QByteArray(PQgetvalue(stored.get(), i, 0)).toInt());
        // The planner is given two things: a test for a single id and the largest one stored. The
        // test refers to the local `ids`, so a planner may call it only while it runs and must not
        // keep it.
        const IdPlan given = plan([&](int id) { return ids.taken(id); }, ids.largest());
        if (!given.error.isEmpty()) {
            m_session.rollback();
            return failed(given.error);
        }
        // Three ids for four records would leave one record without its planned id, so nothing is
        // stored. More ids than records pass this test.
        if (idForEach && given.ids.size() < records.size()) {
            m_session.rollback();
            return failed(QStringLiteral("the plan gave %1 of the %2 ids needed").arg(given.ids.size()).arg(records.size()));
        }
        // From here on `records` holds the new ids, and a rollback undoes only the table. A caller
        // that gets anything but Done must not take the ids in `records` as stored.
        giveIds(records, given);
        // The chunks can be built only now, since the planned ids are among the values sent. That
        // is why the check for unstorable text happens inside the transaction here and has to roll
        // back, unlike in insertAll.
        const std::vector<Params> chunks = chunksOf(records);
        for (const Params &chunk : chunks) {
            if (const QString refused = unstorable(chunk); !refused.isEmpty()) {
                m_session.rollback();
                return failed(refused);
            }
        }
        return insertChunks(chunks, key);
    }

    WriteResult update(RowKey key, const AddressRecord &record, const AddressRecord *asRead = nullptr) override
    {
        m_session.beginAction();
        QString error;
        if (!m_session.startWrite(&error))
            return failed(error);
        // Built only for the check, before a transaction or a row lock exists; changeRow puts
        // together the parameters that are sent.
        Params checked;
        checked.addRecord(record);
        if (const QString refused = unstorable(checked); !refused.isEmpty())
            return failed(refused);
        if (!m_session.begin(&error))
            return failed(error);
        if (const WriteResult changed = changeRow(key, record, asRead); !changed.ok())
            return changed;
        m_session.hook(PostgresWritePoint::BeforeCommit);
        return m_session.commit(std::nullopt, key);
    }

    // Inside the transaction: rolled back unless Done.
    WriteResult changeRow(RowKey key, const AddressRecord &record, const AddressRecord *asRead)
    {
        QString error;
        Params keyOnly;
        keyOnly.add(key);
        // Reads the row and locks it in one statement. Locking first and comparing afterwards is
        // what makes the comparison hold: another writer cannot slip a change in between the test
        // and the update.
        Result exists = m_session.run(RowForWrite, keyOnly, &error);
        if (!exists)
            return m_session.writeFailed(error);
        if (PQntuples(exists.get()) == 0) {
            m_session.rollback();
            return {WriteOutcome::RowGone, QString(), 0};
        }
        // The row is locked now: what it holds stays so until the commit.
        const StoredRow stored = rowFrom(exists.get(), 0);
        // Without `asRead` the caller asks for no comparison, and the record overwrites whatever
        // is stored. With it, a difference means someone else changed the row since it was read,
        // and nothing is written.
        if (asRead && !(stored.record == *asRead)) {
            m_session.rollback();
            return {WriteOutcome::Changed, QString(), 0};
        }
        // A new id waits for any import planning, as an insert does.
        if (table::idKey(rowFrom(exists.get(), 0).record) != table::idKey(record) &&
            !m_session.lockIdPlanning(&error, Session::IdLock::Shared))
            return m_session.writeFailed(error);
        // The row's own key goes along so that the row does not count as the holder of its own id;
        // otherwise saving a record with its id unchanged would be refused.
        Params idKey;
        idKey.addIdKey(record);
        idKey.add(key);
        if (const WriteResult taken = checkTaken(TakenByOther, idKey); taken.outcome != WriteOutcome::Done)
            return taken;
        // A row stored without one is given the UID it has been known by.
        Params params;
        params.addRecord(record);
        // The UID comes from the stored row and not from `record`, so an update cannot give a row
        // another identity.
        params.add(std::optional<QString>(table::uidOf(stored)));
        params.add(key);
        m_session.hook(PostgresWritePoint::BeforeStatement);
        if (!m_session.run(Update, params, &error))
            return m_session.writeFailed(error);
        return {WriteOutcome::Done, QString(), key};
    }

    WriteResult remove(RowKey key, const AddressRecord *asRead = nullptr) override
    {
        m_session.beginAction();
        QString error;
        if (!m_session.startWrite(&error))
            return failed(error);
        if (!m_session.begin(&error))
            return failed(error);
        if (const WriteResult removed = removeRow(key, asRead); !removed.ok())
            return removed;
        m_session.hook(PostgresWritePoint::BeforeCommit);
        return m_session.commit(std::nullopt, key);
    }

    // Inside the transaction: rolled back unless Done.
    WriteResult removeRow(RowKey key, const AddressRecord *asRead)
    {
        QString error;
        Params params;
        params.add(key);
        if (asRead) {
            // Needed only for the comparison. Without `asRead` the delete is sent at once, and its
            // count of rows tells whether the row was there.
            Result exists = m_session.run(RowForWrite, params, &error);
            if (!exists)
                return m_session.writeFailed(error);
            if (PQntuples(exists.get()) == 0) {
                m_session.rollback();
                return {WriteOutcome::RowGone, QString(), 0};
            }
            // Locked now: no other writer can change it before the delete.
            if (!(rowFrom(exists.get(), 0).record == *asRead)) {
                m_session.rollback();
                return {WriteOutcome::Changed, QString(), 0};
            }
        }
        m_session.hook(PostgresWritePoint::BeforeStatement);
        Result result = m_session.run(Delete, params, &error);
        if (!result)
            return m_session.writeFailed(error);
        // Deleting a row that does not exist is no error in SQL; the server reports success with 0
        // rows. PQcmdTuples gives that count as text, and 0 is turned into RowGone.
        if (QByteArray(PQcmdTuples(result.get())).toInt() == 0) {
            m_session.rollback();
            return {WriteOutcome::RowGone, QString(), 0};
        }
        return {WriteOutcome::Done, QString(), key};
    }

    ReadResult<SyncStatus> syncStatus(const QString &book) override
    {
        m_session.beginAction();
        QString error;
        if (!m_session.settleUnknownWrite(&error))
            return ReadResult<SyncStatus>::failure(error);
        Params params;
        params.add(std::optional<QString>(book));
        // Token and entries come in one statement, so both are from the same moment. A book
        // nothing is stored for gives no rows, and the caller gets an empty status as a found
        // result, not none().
        Result result = m_session.run(SyncRead, params, &error);
        if (!result)
            return ReadResult<SyncStatus>::failure(error);
        const PGresult *r = result.get();
        const auto text = [r](int row, int column) {
            return textFromUtf8(QByteArrayView(PQgetvalue(r, row, column), PQgetlength(r, row, column)));
        };
        // Tokens, etags and hashes are stored as hex text, since they may be bytes that are no
        // valid UTF-8: the bytes 01 AB travel as 01ab. This must stay the reverse of the toHex()
        // in writeSync and of addHexArray.
        const auto bytes = [r](int row, int column) {
            return QByteArray::fromHex(QByteArray(PQgetvalue(r, row, column), PQgetlength(r, row, column)));
        };
        SyncStatus status;
        for (int i = 0; i < PQntuples(r); ++i) {
            // Column 0 tells the two kinds of row apart: 0 marks the one with the token in column
            // 1, and the others fill an entry from columns 2 to 6. A change to the columns of
            // SyncRead has to be made here too.
            if (QByteArray(PQgetvalue(r, i, 0)) == "0")
                status.syncToken = bytes(i, 1);
            else
                status.entries.push_back({text(i, 2), text(i, 3), bytes(i, 4), bytes(i, 5), bytes(i, 6)});
        }
        return ReadResult<SyncStatus>::of(std::move(status));
    }

    // As insertNew, update and remove write, in one transaction under the planning lock,
    // then the status; the status's rows go as insertNew's do, a chunk a round trip.
    WriteResult writeSync(SyncWrite &write) override
    {
        m_session.beginAction();
        QString error;
        if (!m_session.startWrite(&error))
            return failed(error);
        // Changes and status are checked before the transaction, so a refused text costs no lock.
        // The created records are checked in insertPlanned, once they have their ids.
        for (const SyncWrite::Change &change : write.changed) {
            Params checked;
            checked.addRecord(change.record);
            if (const QString refused = unstorable(checked); !refused.isEmpty())
                return failed(QStringLiteral("%1: %2").arg(which(change.asRead), refused));
        }
        const std::vector<std::pair<StatementId, Params>> status = statusChunks(write);
        for (const auto &[statement, chunk] : status) {
            if (const QString refused = unstorable(chunk); !refused.isEmpty())
                return failed(refused);
        }
        // Held until the commit, over all the steps below, so other machines cannot plan ids or
        // bring in new ones while this sync is half done.
        if (!m_session.begin(&error, Session::IdLock::Exclusive))
            return m_session.writeFailed(error);
        RowKey key = 0;
        if (!write.created.empty()) {
            // An empty std::function must not be called; new records without a planner are refused
            // instead.
            if (!write.planner) {
                m_session.rollback();
                return failed(QStringLiteral("no ids were planned for the new records"));
            }
            if (const WriteResult inserted = insertPlanned(write.created, write.planner, true, &key);
                !inserted.ok())
                return inserted;
        }
        // The order matters for ids. New records are planned while the rows to be removed are
        // still stored, and a change sees the changes before it but not the removals after it: a
        // record moved to id 4 is refused as IdTaken while another row still holds 4.
        for (const SyncWrite::Change &change : write.changed) {
            if (const WriteResult changed = changeRow(change.key, change.record, &change.asRead); !changed.ok())
                return syncRefusal(changed, change.asRead);
        }
        for (const SyncWrite::Removal &removal : write.removed) {
            if (const WriteResult removed = removeRow(removal.key, &removal.asRead); !removed.ok())
                return syncRefusal(removed, removal.asRead);
        }
        // Comes after the records, in the same transaction: the status can never say that a record
        // was synced when its change was rolled back.
        for (const auto &[statement, chunk] : status) {
            if (!m_session.run(statement, chunk, &error))
                return m_session.writeFailed(error);
        }
        // Without a token in `write` the stored one is left as it is.
        if (write.syncToken) {
            Params token;
            token.add(std::optional<QString>(write.book));
            token.add(std::optional<QString>(QString::fromLatin1(write.syncToken->toHex())));
            if (!m_session.run(SyncSetToken, token, &error))
                return m_session.writeFailed(error);
        }
        m_session.hook(PostgresWritePoint::BeforeCommit);
        // The key is the last created row's, or 0 when the sync created none.
        return m_session.commit(std::nullopt, key);
    }

    bool sharedServer() const override { return true; }

    QString name() const override { return QStringLiteral("the PostgreSQL server %1").arg(m_session.serverName()); }

    TextCapacity capacity() const override
    {
        // A server's text is valid UTF-8 without NUL; what the connection sends is UTF-8.
        return {false, false};
    }

    // The server keeps its own tools for its databases.
    FileCopyResult backupTo(const QString &, bool) override
    {
        return {false, refusal(QStringLiteral("back up"))};
    }
    FileCopyResult restoreFrom(const QString &) override { return {false, refusal(QStringLiteral("restore"))}; }

    std::optional<UnknownWriteVerdict> takeUnknownWriteVerdict() override
    {
        // Hands over what became of a write whose commit got no answer; nothing new is read or
        // written for the register here.
        m_session.beginAction();
        return m_session.takeVerdict();
    }

private:
    static std::vector<Params> chunksOf(const std::vector<AddressRecord> &records)
    {
        std::vector<Params> chunks;
        // Each step takes the records from `from` up to, but not including, the next start. If
        // kInsertChunk were 500, 1200 records would go as 0 to 499, 500 to 999 and 1000 to 1199;
        // no records give no chunks.
        for (size_t from = 0; from < records.size(); from += size_t(kInsertChunk)) {
            chunks.emplace_back();
            chunks.back().addColumnsOf(records, from, std::min(records.size(), from + size_t(kInsertChunk)));
        }
        return chunks;
    }

    // Inside the transaction: each chunk a round trip, then the commit.
    WriteResult insertChunks(const std::vector<Params> &chunks)
    {
        RowKey key = 0;
        if (const WriteResult inserted = insertChunks(chunks, &key); !inserted.ok())
            return inserted;
        return m_session.commit(std::nullopt, key);
    }

    // Inside the transaction: each chunk a round trip; rolled back unless Done.
    WriteResult insertChunks(const std::vector<Params> &chunks, RowKey *key)
    {
        QString error;
        // `key` is overwritten by each chunk, so the last one's answer stays. With no chunks there
        // is no round trip and `key` keeps the caller's value.
        for (const Params &chunk : chunks) {
            Result result = m_session.run(InsertMany, chunk, &error);
            if (!result)
                return m_session.writeFailed(error);
            *key = QByteArray(PQgetvalue(result.get(), 0, 0)).toLongLong();
        }
        return kNotTaken;
    }

    // The status entries set, then those dropped, a chunk of rows a statement. An entry
    // set twice counts once, the last: one statement may not change a row twice.
    static std::vector<std::pair<StatementId, Params>> statusChunks(const SyncWrite &write)
    {
        // Pointers into write.statusSet, so entries are not copied; `write` must not change while
        // the chunks are built.
        std::vector<const SyncStatusEntry *> entries;
        {
            // Maps a UID to its place in `entries`. A later entry replaces the pointer at that
            // place: A, B and then A again give the second A followed by B. Doing this before the
            // cut into chunks keeps the rule for the whole list, not just within one statement.
            QHash<QString, size_t> at;
            for (const SyncStatusEntry &entry : write.statusSet) {
                const auto found = at.constFind(entry.uid);
                if (found != at.constEnd()) {
                    entries[*found] = &entry;
                } else {
                    at.insert(entry.uid, entries.size());
                    entries.push_back(&entry);
                }
            }
        }
        std::vector<std::pair<StatementId, Params>> chunks;
        const std::optional<QString> book(write.book);
        for (size_t from = 0; from < entries.size(); from += size_t(kInsertChunk)) {
            const size_t to = std::min(entries.size(), from + size_t(kInsertChunk));
            // One array per column, all filled in the same loop: the values at one position in the
            // five arrays make up one row, so they must stay equally long.
            std::vector<const QString *> uids, hrefs;
            std::vector<const QByteArray *> etags, recordHashes, cardHashes;
            for (size_t i = from; i < to; ++i) {
                uids.push_back(&entries[i]->uid);
                hrefs.push_back(&entries[i]->href);
                etags.push_back(&entries[i]->etag);
                recordHashes.push_back(&entries[i]->recordHash);
                cardHashes.push_back(&entries[i]->cardHash);
            }
            Params chunk;
            chunk.add(book);
            chunk.addTextArray(uids);
            chunk.addTextArray(hrefs);
            chunk.addHexArray(etags);
            chunk.addHexArray(recordHashes);
            chunk.addHexArray(cardHashes);
            chunks.emplace_back(SyncSetMany, std::move(chunk));
        }
        // Added after the chunks that set entries and run in that order, so a UID that is both set
        // and dropped ends up dropped. Repeats need no care here, as deleting by a list of UIDs
        // takes each row once.
        for (size_t from = 0; from < write.statusDropped.size(); from += size_t(kInsertChunk)) {
            const size_t to = std::min(write.statusDropped.size(), from + size_t(kInsertChunk));
            std::vector<const QString *> uids;
            for (size_t i = from; i < to; ++i)
                uids.push_back(&write.statusDropped[i]);
            Params chunk;
            chunk.add(book);
            chunk.addTextArray(uids);
            chunks.emplace_back(SyncDropMany, std::move(chunk));
        }
        return chunks;
    }

    // Empty when the server can hold every value.
    static QString unstorable(const Params &params)
    {
        if (params.hasNul())
            return QStringLiteral("a text holds a NUL character, which the server cannot store");
        if (params.hasUndecoded())
            return QStringLiteral("a text holds bytes that are not UTF-8, which the server cannot store");
        return QString();
    }

    static QString refusal(const QString &action)
    {
        // Completes a sentence about the server's tools; `action` is the verb in it, as in "use
        // the server's own pg_dump to back up it".
        return QStringLiteral("the register is on a PostgreSQL server: use the server's own pg_dump to %1 it "
                              "(and pg_restore or psql to put a dump back)")
            .arg(action);
    }

    // The id's key must be the first of `params`, since the test for a null looks there. Done
    // means that the caller may go on, with the transaction still open; otherwise the transaction
    // has ended.
    WriteResult checkTaken(StatementId check, const Params &params)
    {
        QString error;
        // An id that reads as no number is never taken.
        if (!params.pointers().front())
            return kNotTaken;
        Result result = m_session.run(check, params, &error);
        if (!result)
            return m_session.writeFailed(error);
        if (PQntuples(result.get()) > 0) {
            m_session.rollback();
            return {WriteOutcome::IdTaken, QString(), 0};
        }
        return kNotTaken;
    }

    ReadResult<StoredRow> readOne(StatementId id, std::initializer_list<qint64> values)
    {
        m_session.beginAction();
        QString error;
        if (!m_session.settleUnknownWrite(&error))
            return ReadResult<StoredRow>::failure(error);
        Params params;
        // The values become the placeholders in the order given. First and Last pass none, the
        // others a single key or id.
        for (qint64 v : values)
            params.add(v);
        Result result = m_session.run(id, params, &error);
        if (!result)
            return ReadResult<StoredRow>::failure(error);
        // No row is an answer, not an error: next() past the last row and row() for a deleted key
        // both end here.
        if (PQntuples(result.get()) == 0)
            return ReadResult<StoredRow>::none();
        return ReadResult<StoredRow>::of(rowFrom(result.get(), 0));
    }

    // The store's only state: the connection, the open transaction and what is still unsettled
    // from an earlier write. Since all methods use it, one action has to end before the next
    // begins.
    Session m_session;
};

} // namespace

// The keepalives probe after 10 silent seconds and then every 5; three lost probes make about 10 +
// 3 × 5 = 25 seconds, while tcp_user_timeout allows sent data 15 seconds without an
// acknowledgement. For a deadline of 10000 ms a statement gets 8000 ms and a wait for a lock 5000
// ms. PostgreSQL takes 0 as no limit, so the deadline must be at least 2 ms for both to remain
// limits. The password is not part of this list.
QList<QPair<QByteArray, QByteArray>> postgresConnectionParameters(const ServerSettings &server,
                                                                  const QString &userName)
{
    QList<QPair<QByteArray, QByteArray>> p;
    // An empty setting is left out instead of being sent, so that libpq can use its own sources
    // for it, such as the environment or its built-in default.
    auto set = [&p](const char *key, const QString &value) {
        if (!value.isEmpty())
            p.append({QByteArray(key), value.toUtf8()});
    };
    set("host", server.host);
    set("port", server.port);
    set("dbname", server.database);
    set("user", userName);
    set("sslmode", server.sslMode);
    set("sslrootcert", server.caFile);
    // The windows run on one thread: no wait may be endless. The connection itself is
    // bounded by the action's own deadline (data/postgres/postgres_connection.h); the
    // keepalives find a peer gone while nothing is asked.
    set("keepalives", QStringLiteral("1"));
    set("keepalives_idle", QStringLiteral("10"));
    set("keepalives_interval", QStringLiteral("5"));
    set("keepalives_count", QStringLiteral("3"));
    set("tcp_user_timeout", QStringLiteral("15000"));
    // The server's own waits end before the action's deadline, so that its reason comes back.
    const int deadline = pg::actionDeadlineMs();
    set("options", QStringLiteral("-c statement_timeout=%1 -c lock_timeout=%2 -c client_min_messages=warning")
                       .arg(deadline * 8 / 10)
                       .arg(deadline / 2));
    set("application_name", QStringLiteral("Kinroll"));
    set("client_encoding", QStringLiteral("UTF8"));
    return p;
}

OpenedStore openPostgresStore(const ServerSettings &server, const DatabaseCredentials &credentials)
{
    const QString name = serverName(server);
    ConnectParameters parameters;
    // Keys and values are two parallel lists: an entry added to one needs its partner at the same
    // position in the other.
    for (const auto &[key, value] : postgresConnectionParameters(server, credentials.userName)) {
        parameters.keys.push_back(key);
        parameters.values.push_back(value);
    }
    // Empty: ~/.pgpass and the environment serve, as libpq has them.
    if (!credentials.password.isEmpty()) {
        parameters.keys.push_back("password");
        parameters.values.push_back(credentials.password.toUtf8());
    }
    // libpq is loaded while the program runs, so it may be absent. This has to succeed before the
    // store makes its first libpq call, and a failure becomes a message instead of keeping the
    // program from starting.
    if (QString reason; !libpq::load(&reason))
        return OpenedStore::failure(
            QStringLiteral("Kinroll could not connect to the PostgreSQL server %1: %2").arg(name, reason));
    // Held by its concrete type because open() is not reached through AddressStore. If open()
    // refuses, the store and its session go away when this function returns.
    auto store = std::make_unique<PostgresAddressStore>(std::move(parameters), name);
    if (const QString refused = store->open(); !refused.isEmpty())
        return OpenedStore::failure(refused);
    return OpenedStore::of(std::move(store));
}

QList<QPair<QByteArray, QByteArray>> postgresStatementsForTesting()
{
    QList<QPair<QByteArray, QByteArray>> list;
    // Name and SQL of the statements the store runs, taken from the same list, so that a test sees
    // the text actually in use. No server is needed for it.
    for (const Statement &s : statements())
        list.append({QByteArray(s.name), s.sql});
    return list;
}

void setPostgresDeadlineForTesting(int milliseconds)
{
    // The limits for statements and locks are worked out from the deadline when the connection
    // parameters are built. A store already open keeps the server-side limits it connected with,
    // so set this before opening one.
    pg::setActionDeadlineMs(milliseconds);
}

void setPostgresWriteHookForTesting(std::function<void(PostgresWritePoint, int socket)> hook)
{
    // One hook for the whole program, not one per store; an empty function takes it away.
    // BeforeStatement comes ahead of a single insert, update or delete, BeforeCommit ahead of the
    // commit in insert, update, remove and writeSync. A sync therefore reaches BeforeStatement
    // once for each change and removal that gets that far, but BeforeCommit only once.
    pg::writeHook() = std::move(hook);
}

} // namespace kinroll
