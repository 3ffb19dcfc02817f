#pragma once

// The register as the handles see it: rows in stored order, found by id, written
// one at a time. An engine fills it in; each call is whole (no statement or
// transaction lives on after it returns).

#include "data/address_record.h"
#include "data/read_result.h"
#include "data/store/id_rules.h"
#include "data/store/new_records.h"
#include "data/store/sync_status.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kinroll {

// A row's place in stored order (the order rows were added). Opaque to callers;
// never reused for another row.
using RowKey = qint64;

struct StoredRow
{
    RowKey key = 0;
    AddressRecord record;
    // False for a row stored without a UID (an older Kinroll added it): its record's
    // uid() is empty, and table::uidOf gives the one it is known by.
    bool uidStored = true;
};

enum class WriteOutcome {
    Done,
    IdTaken, // another stored row's id reads as the same number
    RowGone, // the row was removed meanwhile
    Changed, // the row was changed since the caller read it
    Failed,  // the engine refused: read-only, full, locked past the wait...
    Unknown, // the connection was lost with the commit under way: stored or not, none can tell yet
    Damaged, // the file is damaged: it is only read from now on, and nothing was written
};

struct WriteResult
{
    WriteOutcome outcome = WriteOutcome::Failed;
    // For Failed: the engine's reason, fit to show after an introduction. For Damaged:
    // the damaged file's name.
    QString error;
    // For a Done insert: the new row's key.
    RowKey key = 0;

    bool ok() const { return outcome == WriteOutcome::Done; }
};

// What became of a write whose outcome was Unknown, learnt once the store reached
// its server again.
struct UnknownWriteVerdict
{
    AddressRecord record;
    bool stored = false;
};

// What a user is told when a write is refused because `file` is damaged.
QString damagedFileMessage(const QString &file);

// What a store's texts can hold beyond text without a NUL: a copy refuses only what
// its target cannot hold.
struct TextCapacity
{
    bool nul = true;     // U+0000 inside a text
    bool nonUtf8 = true; // stored bytes that are not UTF-8, kept as they are
};

// A row as the engine holds it, for a pass that looks at the stored bytes before it
// makes any text: valid only during the visit.
class StoredBytesRow
{
public:
    virtual bool isNull(Field f) const = 0;
    // The stored bytes, kept as they are (not always UTF-8).
    virtual QByteArrayView bytes(Field f) const = 0;
    // The row as scan() gives it.
    virtual StoredRow decoded() const = 0;
    // One field's text as decoded() reads it, without decoding the rest of the row.
    QString text(Field f) const { return isNull(f) ? QString() : textFromUtf8(bytes(f)); }

protected:
    ~StoredBytesRow() = default;
};

// A copy of the register to or from a file.
struct FileCopyResult
{
    FileCopyResult() = default;
    FileCopyResult(bool done, QString reason, QString remark = QString())
        : ok(done), error(std::move(reason)), note(std::move(remark))
    {
    }

    bool ok = false;
    // When not ok: the file and the reason, fit to show.
    QString error;
    // When ok: what the user must know besides, fit to show (what a restore left
    // behind, damage the copy carries along); empty when nothing.
    QString note;
};

// A lookup finds a row by its id read exactly (readExactId): "2.5" is found by no id.
// Taken ids are compared as readId() gives them, rounded; an id that does not read as
// a 16-bit number is never taken by, nor takes, another. Absent values come back as
// std::nullopt, empty text as empty text.
class AddressStore
{
public:
    virtual ~AddressStore();

    // Each read says which of three things happened: the row, no such row, or a
    // failure with the engine's reason.
    virtual ReadResult<StoredRow> first() = 0;
    virtual ReadResult<StoredRow> last() = 0;
    virtual ReadResult<StoredRow> next(RowKey after) = 0;
    virtual ReadResult<StoredRow> previous(RowKey before) = 0;
    virtual ReadResult<StoredRow> row(RowKey key) = 0;
    // The first row in stored order whose id, read without rounding, is `id`.
    virtual ReadResult<StoredRow> findById(qint16 id) = 0;
    // The largest id stored that reads as a 16-bit number; none() when none does.
    virtual ReadResult<int> largestId() = 0;

    // Refuses with IdTaken when a stored row's id reads as the same number; the
    // check and the insert are one write transaction.
    virtual WriteResult insert(const AddressRecord &record) = 0;
    // Readies what insert needs (its statements) ahead of it, so that an opening's first
    // insert does not pay for that; what fails here is left for insert to say.
    virtual void prepareInsert() {}
    // Replaces every field of the row. RowGone when it is gone; IdTaken when the new
    // id reads as a different number from the row's stored id and another stored row
    // has that number. With `asRead` (the row as the caller read it), Changed when the
    // stored row differs from it, compared inside the write: a lookup's edits never
    // overwrite a change it did not see.
    virtual WriteResult update(RowKey key, const AddressRecord &record,
                               const AddressRecord *asRead = nullptr) = 0;
    // RowGone when already gone. With `asRead`, Changed when the stored row differs
    // from it, compared inside the write as for update.
    virtual WriteResult remove(RowKey key, const AddressRecord *asRead = nullptr) = 0;

    // After an insert came back Unknown: once the store is back in touch with its
    // engine, whether that record was stored (given once). An insert of the same
    // record found stored meanwhile gives Done without storing it again.
    virtual std::optional<UnknownWriteVerdict> takeUnknownWriteVerdict() { return std::nullopt; }
    // A server several machines share: an unreachable server is not "no such row",
    // so the form names a failed read; and other machines may have used ids meanwhile.
    virtual bool sharedServer() const { return false; }

    // The register as messages name it: "the database file PATH", "the PostgreSQL
    // server HOST (database NAME)".
    virtual QString name() const = 0;
    virtual TextCapacity capacity() const { return TextCapacity(); }

    // A consistent copy of the whole register into the file `target`, also while others
    // write; an existing `target` is replaced only with `overwrite`. Refused where the
    // engine keeps no copies of its own.
    virtual FileCopyResult backupTo(const QString &target, bool overwrite);
    // Replaces the register's whole content with the copy in `source`, or leaves it as it was.
    virtual FileCopyResult restoreFrom(const QString &source);

    // Adds every record, in order, in one write transaction: all of them or none.
    // IdTaken when any id reads as the number of a stored row or of an earlier record
    // of the batch; the key of a Done result is the last new row's.
    virtual WriteResult insertAll(const std::vector<AddressRecord> &records) = 0;

    // Adds `records` as new records in one write transaction, all of them or none, with
    // ids that `plan` gives from the ids stored at that moment: no other writer's id can
    // come between the plan and the write (on a server, planning is serialised across
    // machines). The ids are written into `records` as five-character text. Failed with
    // the plan's error when it gives no ids.
    virtual WriteResult insertNew(std::vector<AddressRecord> &records, const IdPlanner &plan);
    // As insertNew, for records held as their bytes; the ids go into `records`.
    virtual WriteResult insertNewRecords(NewRecords &records, const IdPlanner &plan);

    // Every row in stored order, handed to `visit` until it returns false; gives the
    // number of rows visited, or the failure (rows seen before it stay seen). Engines
    // with a faster single pass override the walk over next().
    virtual ReadResult<qsizetype> scan(const std::function<bool(const StoredRow &)> &visit);
    // As scan(), with each row's stored bytes, so that a search decodes only the rows
    // it finds. Engines that hand out their bytes without copying override the walk
    // over scan().
    virtual ReadResult<qsizetype> scanBytes(const std::function<bool(const StoredBytesRow &)> &visit);

    // The status of the address book `book` as the last sync left it; an empty status
    // when the register has never synced with it.
    virtual ReadResult<SyncStatus> syncStatus(const QString &book);
    // Applies `write` in one write transaction, all or nothing: the created records get
    // their ids (written into them), each change and removal is checked against its
    // asRead as update() and remove() check (Changed, RowGone), then the status entries
    // and token are stored. Failed with the plan's error when it gives too few ids.
    // Changed, RowGone and IdTaken name the record in `error`; entries are set before
    // those dropped are removed.
    virtual WriteResult writeSync(SyncWrite &write);
};

// Writes each planned id into its record, as Create writes a next-id text.
void giveIds(std::vector<AddressRecord> &records, const IdPlan &plan);

// An opening gives the store, or fails with a sentence naming the file and the
// reason, fit to show; it never gives none().
using OpenedStore = ReadResult<std::unique_ptr<AddressStore>>;

} // namespace kinroll
