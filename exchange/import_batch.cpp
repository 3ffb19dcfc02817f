/*
 * Turns a file of cards or rows into new register records in three steps that share parallel
 * lists: the records, their spots in the file and their look-alike keys. The first step fills the
 * lists from a reader, dropping items with no name or, under strict rules, a failed check. The
 * second scans the register once, drops or alters records that clash with it and closes the gaps
 * in the lists. The last hands what is left to the store in one write. A step that returns false
 * leaves its message in m_error, and the later steps must not be run after it.
 */
#include "exchange/import_batch.h"

#include "data/counter_file.h"
#include "data/number_reading.h"
#include "data/record_checks.h"
#include "data/store/table_description.h"
#include "exchange/csv.h"
#include "exchange/search_fold.h"
#include "exchange/text_input.h"
#include "exchange/vcard.h"

#include <QHash>

#include <array>
#include <cstring>
#include <optional>
#include <utility>

namespace kinroll {

namespace {

// Whether the text of `utf8` is blanks alone, plain ASCII looked at without making text.
bool blankText(QByteArrayView utf8)
{
    // The text path matters for blanks outside ASCII: a name holding just a no-break space (bytes
    // C2 A0) is trimmed to nothing there. Bytes that utf8Text gives no text for count as blank
    // too.
    return isAscii(utf8) ? trimmedAscii(utf8).isEmpty()
                         : utf8Text(utf8).value_or(QString()).trimmed().isEmpty();
}

bool holds(const QSet<QByteArray> &set, QByteArrayView bytes)
{
    // The key is wrapped without copying, which is enough because it lives just for this lookup;
    // `bytes` must not be stored from here.
    return !set.isEmpty() && set.contains(QByteArray::fromRawData(bytes.data(), bytes.size()));
}

} // namespace

ImportBatch::ImportBatch(ImportRules rules, std::function<void(const QString &)> tell)
    : m_rules(std::move(rules)), m_tell(std::move(tell))
{
}

QString ImportBatch::where(Spot spot) const
{
    return m_rules.vcard ? QStringLiteral("card %1 (line %2)").arg(spot.number).arg(spot.line)
                         : QStringLiteral("line %1").arg(spot.line);
}

QString ImportBatch::place(Spot spot) const
{
    // Both places are filled by one call of arg, so a file name that itself holds "%2" is left as
    // it is.
    return QStringLiteral("%1: %2").arg(m_rules.shown, where(spot));
}

// Returns false so that a step can end with "return fail(...)". The message is kept for error()
// and is not passed to m_tell.
bool ImportBatch::fail(const QString &message)
{
    m_error = message;
    return false;
}

bool ImportBatch::read(QIODevice *in)
{
    const std::unique_ptr<ImportReader> reader =
        m_rules.vcard ? vcardReader(in) : csvReader(in, m_rules.spreadsheet);
    // What came earlier in the file, to warn of a card given twice: which record it is.
    QHash<QByteArrayView, size_t> uidsInFile, namesInFile;
    // A record takes two bytes at the least (a name and a line end): a file's size bounds
    // their number, and the lists and tables are never grown again as they fill.
    if (!in->isSequential()) {
        // A file of 10 bytes reserves room for 6 records. The cap at kLastId keeps a huge file
        // from reserving more than could be kept, and a sequential device is passed over since its
        // size isn't known beforehand.
        const size_t most = size_t(qMin<qint64>(kLastId, in->size() / 2 + 1));
        m_records.reserve(most);
        m_spots.reserve(most);
        m_keys.reserve(most);
        m_lacking.reserve(most);
        uidsInFile.reserve(qsizetype(most));
        namesInFile.reserve(qsizetype(most));
    }
    // Made once, before the loop, as views of these bytes may stand in `utf8` for items without a
    // date.
    const QByteArray today = todaysDate().toUtf8();
    const auto tellNotes = [&] {
        // Walked as const: walking an empty list otherwise allocates.
        const QStringList notes = reader->takeNotes();
        for (const QString &note : notes)
            m_tell(QStringLiteral("%1: %2").arg(m_rules.shown, note));
    };
    ImportItem item;
    while (reader->next(item)) {
        // Notes are told before the item's own warnings, so that messages come in the order the
        // reader met things.
        tellNotes();
        const Spot here{item.number, item.line};
        for (const QString &warning : std::as_const(item.warnings))
            m_tell(QStringLiteral("%1: warning: %2").arg(place(here), warning));
        const ItemBytes &values = item.bytes;
        const QByteArrayView last = values.at(fieldIndex(Field::LastName));
        const QByteArrayView first = values.at(fieldIndex(Field::FirstName));
        if (blankText(last) && blankText(first)) {
            m_tell(QStringLiteral("%1: skipped: it has no name").arg(place(here)));
            ++m_counts.skipped;
            continue;
        }
        // Every field not given is empty, the id too: the write gives it.
        std::array<QByteArrayView, kFieldCount + 1> utf8;
        // The bound is inclusive because the array has one slot more than there are fields;
        // stopping short of it would leave that slot empty whatever the item held.
        for (int i = 0; i <= kFieldCount; ++i)
            utf8[size_t(i)] = values.at(i);
        const int date = fieldIndex(Field::Date);
        // A date that was not given is passed as nullopt, so newRecordDate can tell it from one
        // given but empty.
        utf8[size_t(date)] = newRecordDate<QByteArrayView>(
            values.given(date) ? std::optional<QByteArrayView>(values.at(date)) : std::nullopt, today);
        utf8[size_t(fieldIndex(Field::AddressId))] = {};
        const RecordCheck *failing = firstFailingCheck(utf8.data());
        if (failing) {
            if (m_rules.strict) {
                m_tell(QStringLiteral("%1: skipped: %2")
                           .arg(place(here), QString::fromLatin1(failing->message)));
                ++m_counts.skipped;
                continue;
            }
            ++m_counts.lacking;
        }
        // Tested before the append and against the records kept, so skipped items use up no room:
        // exactly kLastId records pass, and the next one that would be kept ends the import.
        if (m_records.size() == size_t(kLastId)) {
            return fail(
                QStringLiteral("%1: cannot be imported: it holds more records than the %2 ids a register "
                               "has; read up to %3. Nothing has been imported.")
                    .arg(m_rules.shown)
                    .arg(kLastId)
                    .arg(where(here)));
        }
        // Counted after the skips above, so a skipped item adds nothing to these totals.
        m_counts.leftOut += item.leftOut;
        for (const QString &name : std::as_const(item.leftBehind))
            ++m_counts.leftBehind[name];
        if (!item.leftBehind.isEmpty() && m_rules.verbose)
            m_tell(QStringLiteral("%1: left behind: %2")
                       .arg(place(here), item.leftBehind.join(QLatin1String(", "))));
        const size_t index = m_records.size();
        m_records.append(utf8);
        // The UID is read back from m_records, not from `item`, because it becomes a hash key that
        // must outlast this turn of the loop; `item` is filled anew by the next one.
        if (const QByteArrayView uid = m_records.uid(index); !uid.isEmpty()) {
            const auto earlier = uidsInFile.constFind(uid);
            if (earlier != uidsInFile.constEnd()) {
                m_tell(QStringLiteral("%1: warning: it has the UID of %2; it is given a new one")
                           .arg(place(here), place(m_spots[*earlier])));
                // The first holder keeps its UID and stays the one in the table. If records 0, 3
                // and 5 share a UID, both 3 and 5 are warned of record 0 and cleared.
                m_records.clearUid(index);
            } else {
                uidsInFile.insert(uid, index);
            }
        }
        // Held in m_keyBytes because both the table here and m_keys, which match reads later, keep
        // views of it. A look-alike within the file is warned of but still kept.
        const QByteArrayView key =
            m_keyBytes.hold(lookAlikeKey(last, first, values.at(fieldIndex(Field::EMail))));
        if (const auto earlier = namesInFile.constFind(key); earlier != namesInFile.constEnd())
            m_tell(QStringLiteral("%1: warning: it looks like %2 (same names and e-mail)")
                       .arg(place(here), place(m_spots[*earlier])));
        else
            namesInFile.insert(key, index);
        // Pushed for each record appended, and not for skipped items, so one index serves
        // m_records, m_spots, m_keys and m_lacking alike.
        m_spots.push_back(here);
        m_keys.push_back(key);
        m_lacking.push_back(failing != nullptr);
    }
    // Takes up notes left after the last item, or all of them when the file had no items.
    tellNotes();
    // next() returns false both at the end and on a failure, so the error alone tells them apart.
    // Records read before the failure do not make the import succeed.
    if (!reader->error().isEmpty())
        return fail(QStringLiteral("%1: cannot be imported: %2. Nothing has been imported.")
                        .arg(m_rules.shown, reader->error()));
    return true;
}

bool ImportBatch::match(AddressStore &store)
{
    // Named before anything is written: the card and the field, as copy names the row.
    if (!store.capacity().nul) {
        // Every record is looked at, even one that skipExisting would drop further down, and the
        // first NUL found ends the import.
        for (size_t i = 0; i < m_records.size(); ++i) {
            for (const FieldSpec &spec : kFieldMap) {
                const std::optional<QByteArrayView> bytes = m_records.bytes(i, spec.field);
                if (bytes && memchr(bytes->data(), 0, size_t(bytes->size())))
                    return fail(
                        QStringLiteral("%1 holds a NUL character in %2, which %3 cannot hold. Nothing "
                                       "has been imported.")
                            .arg(place(m_spots[i]), QLatin1String(spec.column), store.name()));
            }
        }
    }
    // What the register holds that the records are compared with; the ids themselves
    // are planned in the write.
    QSet<QByteArray> storedNames, storedUids;
    // A set of positive ids, so an id that cannot be read, is zero or below, or comes twice does
    // not lower the count of free ones.
    QSet<int> storedIds;
    const ReadResult<qsizetype> scanned = store.scan([&](const StoredRow &row) {
        storedNames.insert(lookAlikeKey(row.record));
        storedUids.insert(table::uidOf(row).toUtf8());
        if (const std::optional<qint16> id = readId(row.record.text(Field::AddressId)); id && *id > 0)
            storedIds.insert(*id);
        return true;
    });
    if (scanned.failed())
        return fail(
            QStringLiteral("The records could not be read from %1: %2.").arg(store.name(), scanned.error()));

    // UIDs stay unique in a register: a record whose UID is stored already gets a new one,
    // or with skipExisting, is not imported, as a look-alike of a stored record is not.
    // Those kept move up in place: a second list of every record would double what an
    // import holds.
    QStringList uidWarnings;
    std::vector<bool> keep(m_records.size());
    size_t kept = 0;
    for (size_t i = 0; i < m_records.size(); ++i) {
        const QByteArrayView uid = m_records.uid(i);
        const bool uidStored = !uid.isEmpty() && holds(storedUids, uid);
        // Decided before the UID is cleared, so a record that is dropped is not also announced as
        // getting a new UID.
        if (m_rules.skipExisting && (uidStored || holds(storedNames, m_keys[i]))) {
            ++m_counts.existing;
            // read() counted this record as lacking while it was still to be kept; the count is
            // taken back now that it is not.
            m_counts.lacking -= m_lacking[i] ? 1 : 0;
            continue;
        }
        if (uidStored) {
            uidWarnings << QStringLiteral("%1: warning: its UID is stored already; it is given a new one")
                               .arg(place(m_spots[i]));
            m_records.clearUid(i);
        }
        keep[i] = true;
        // `kept` is never above i, so no entry is overwritten before it is read. With records 0, 1
        // and 2 and 1 dropped, entry 2 moves to slot 1.
        m_spots[kept] = m_spots[i];
        m_keys[kept] = m_keys[i];
        ++kept;
    }
    for (const QString &warning : std::as_const(uidWarnings))
        m_tell(warning);
    // Run after the loop, since uid(i) and clearUid(i) above need the old positions, as `keep`
    // does. From here on, the indexes of m_records agree with those of m_spots and m_keys again.
    m_records.keepIf([&](size_t i) { return bool(keep[i]); });
    m_spots.resize(kept);
    m_keys.resize(kept);
    m_lacking = {};

    // With 3 ids left and 5 records kept, the import ends here, before any write. The ids may
    // still change before the write, so the planner there has its own say.
    if (const qsizetype idsLeft = qsizetype(kLastId) - storedIds.size(); qsizetype(kept) > idsLeft)
        return fail(QStringLiteral("%1: %2. Nothing has been imported.")
                        .arg(m_rules.shown, tooFewIds(int(kept), size_t(idsLeft))));
    // With skipExisting this finds nothing, as look-alikes were dropped above. It comes after the
    // count of ids, so an import refused for want of ids gives none of these warnings.
    for (size_t i = 0; i < kept; ++i) {
        if (holds(storedNames, m_keys[i])) {
            m_tell(
                QStringLiteral("%1: warning: it looks like a record already stored (same names and e-mail)")
                    .arg(place(m_spots[i])));
            ++m_counts.lookAlikes;
        }
    }
    return true;
}

bool ImportBatch::write(AddressStore &store, const IdPlanner &plan)
{
    // With nothing kept, the store is not called and ids() stays empty.
    if (m_records.empty())
        return true;
    IdPlan given;
    const WriteResult result = store.insertNewRecords(
        m_records, [&](const std::function<bool(int)> &taken, std::optional<int> largest) {
            // A copy of the plan stays here because its error and its ids are both needed once the
            // store has returned.
            given = plan(taken, largest);
            return given;
        });
    // Looked at before the store's outcome, so that a refusal by the planner is reported in its
    // own words.
    if (!given.error.isEmpty())
        return fail(QStringLiteral("%1: %2. Nothing has been imported.").arg(m_rules.shown, given.error));
    // Kept apart from the other failures because here it cannot be said that nothing was imported.
    if (result.outcome == WriteOutcome::Unknown)
        return fail(
            QStringLiteral("The import was sent to %1, which did not confirm it: %2. The records may or "
                           "may not be stored; look with kinroll-tool list before importing again.")
                .arg(store.name(), result.error));
    if (!result.ok()) {
        QString reason = result.outcome == WriteOutcome::IdTaken
                             ? QStringLiteral("an id was taken meanwhile by "
                                              "another program")
                         : result.outcome == WriteOutcome::Damaged ? damagedFileMessage(result.error)
                                                                   : result.error;
        // A sentence of its own already ends with its full stop.
        if (reason.endsWith(QLatin1Char('.')))
            reason.chop(1);
        return fail(QStringLiteral("The records could not be stored in %1: %2. Nothing has been imported.")
                        .arg(store.name(), reason));
    }
    // Set on success alone, so a failed write leaves ids() empty.
    m_ids = std::move(given.ids);
    return true;
}

} // namespace kinroll
