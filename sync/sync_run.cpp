/*
 * Runs one sync by reading the stored status, the server's book and the register into one
 * `PlanInput`, handing it to `planSync`, and applying the actions it returns. The register is
 * written first and the server after it. Both phases gather their results in one pending write,
 * `m_write`, which `flush` stores in batches. The steps share their state through the members of
 * `Run`, so their order matters: the listing needs the status's token, the plan needs all three
 * inputs, and each action points by index into the input vectors. A failing step returns false
 * with the error already in the report, which stops the steps after it.
 */
#include "sync/sync_run.h"

#include "data/number_reading.h"
#include "data/store/table_description.h"
#include "exchange/vcard.h"
#include "exchange/vcard_update.h"

#include <QHash>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <optional>
#include <utility>

namespace kinroll::sync {

int RunReport::count(Step step) const
{
    return int(std::count_if(done.begin(), done.end(), [&](const Done &d) { return d.step == step; }));
}

QString uidForHref(const QString &href)
{
    // A version 5 UUID is a hash of namespace and name, so the same href gives the same UID. The
    // namespace has to stay as it is: another one would give these cards new UIDs, which would no
    // longer match the entries in stored statuses.
    static const QUuid kNamespace(QStringLiteral("{0c6e2a71-58d3-4b9e-a4f2-93d1e7b0c5a8}"));
    return QUuid::createUuidV5(kNamespace, href)
        .toString(QUuid::WithoutBraces)
        .prepend(QLatin1String("urn:uuid:"));
}

namespace {

using carddav::DavError;
using carddav::DavFailure;

QString namesOf(const AddressRecord &r)
{
    const QString last = r.text(Field::LastName).trimmed();
    const QString first = r.text(Field::FirstName).trimmed();
    // With one name empty, `last + first` is just the other one, so no stray comma appears:
    // "Adams" and "" give "Adams", while "Adams" and "Ann" give "Adams, Ann".
    return first.isEmpty() || last.isEmpty() ? last + first : last + QStringLiteral(", ") + first;
}

// What the reader makes of a card; nullopt when it holds none.
std::optional<AddressRecord> readCard(const QByteArray &data)
{
    const ImportReading reading = readVCards(data);
    if (reading.items.empty())
        return std::nullopt;
    // Only the first card counts where the data holds several.
    return reading.items.front().record();
}

// A record takes the card's values in every field a card carries; the id and the date
// are Kinroll's.
AddressRecord takenFromCard(const AddressRecord &card, const AddressRecord *stored)
{
    // With `stored` the result is a copy of it, UID included, with the differing fields replaced.
    // Without it a new record is built whose id is still to be given.
    if (stored) {
        // A field the card did not change keeps its stored bytes (and its absence): only
        // what the phone changed is written.
        AddressRecord r = *stored;
        // The comparison is by text, so a field absent in the record and empty on the card counts
        // as equal and stays absent. Setting it anyway would alter the record's hash, which tells
        // absent from empty.
        for (const FieldSpec &spec : kFieldMap) {
            if (spec.field != Field::AddressId && spec.field != Field::Date &&
                card.text(spec.field) != stored->text(spec.field))
                r.setValue(spec.field, card.text(spec.field));
        }
        return r;
    }
    AddressRecord r;
    for (const FieldSpec &spec : kFieldMap)
        r.setValue(spec.field, card.text(spec.field));
    {
        // Only a date the card does not give at all is today's, as an import does.
        r.setValue(Field::Date, newRecordDate(card.value(Field::Date), todaysDate()));
        // The id is blanked even if the card gave one, because the planner passed along with the
        // write hands out the ids of new records.
        r.setValue(Field::AddressId, QString());
    }
    return r;
}

// Good for one run: `go` moves the report out, and the maps and the pending write are never reset
// for a second one. The store, the book and the options are held by reference and must outlive it.
class Run
{
public:
    Run(AddressStore &store, carddav::CardBook &book, const RunOptions &options)
        : m_store(store), m_book(book), m_options(options)
    {
    }

    RunReport go()
    {
        // The order is fixed: `listAndFetch` uses the token and the maps that `readStatus` fills,
        // and the plan needs the records as well. The first failure skips the rest.
        if (!readStatus() || !listAndFetch() || !readRecords())
            return std::move(m_report);
        m_plan = planSync(m_in);
        m_report.leftAlone = m_plan.leftAlone;
        if (!m_plan.stop.isEmpty()) {
            m_report.stop = m_plan.stop;
            return std::move(m_report);
        }
        // A dry run has by now listed and fetched like a real one. It differs only from here on,
        // where the actions are noted and neither side is written.
        if (m_options.dryRun) {
            for (const Action &a : m_plan.actions)
                note(a);
            return std::move(m_report);
        }
        // `flush(true)` is reached only if all the steps before it succeeded, so a run that ended
        // early never stores the new token and the next one lists from the old one again.
        if (writeKinrollSide() && fetchForReplace() && writeServerSide() && flush(true))
            return std::move(m_report);
        // What was done stands and is in the status; the rest waits for the next run.
        if (m_report.error.isEmpty())
            m_report.error = QStringLiteral("The sync ended early.");
        // Stores the status of cards already written when a later request failed. If it was a
        // store write that failed, `flush` has emptied `m_write` and this does nothing.
        flush(false);
        return std::move(m_report);
    }

private:
    bool readStatus()
    {
        const ReadResult<SyncStatus> status = m_store.syncStatus(m_options.book);
        if (status.failed()) {
            m_report.error = QStringLiteral("The sync status could not be read from %1: %2.")
                                 .arg(m_store.name(), status.error());
            return false;
        }
        // Without a stored status there are no entries, so each card listed is unknown and gets
        // fetched.
        m_in.status = status.found() ? status.value() : SyncStatus();
        // The maps keep pointers into `m_in.status.entries`, so that vector must not be changed
        // for the rest of the run.
        for (const SyncStatusEntry &entry : m_in.status.entries) {
            m_statusByHref.insert(entry.href, &entry);
            m_statusByUid.insert(entry.uid, &entry);
        }
        return true;
    }

    // Returns false in each case, so that a caller can record the error and give up in one
    // statement.
    bool failedWith(const DavError &error)
    {
        m_report.error =
            error.message.isEmpty() ? QStringLiteral("%1 failed.").arg(m_book.name()) : error.message;
        return false;
    }

    void progress(const char *what, int done, int total)
    {
        if (m_options.progress)
            m_options.progress(what, done, total);
    }

    bool listAndFetch()
    {
        const carddav::DavResult<carddav::Listing> listed = m_book.list(m_in.status.syncToken);
        if (!listed.ok())
            return failedWith(listed.error);
        m_listing = listed.value;
        // The book now: from the status where only changes are listed.
        std::vector<std::pair<QString, QByteArray>> now;
        // A listing of changes names only what changed since the token. With A, B and C in the
        // status, B removed and C and D listed, the book now is A with its stored ETag, then C and
        // D with the listed ones. Entries that are listed again are skipped here, or their href
        // would stand in the book twice.
        if (!m_listing.full) {
            const QSet<QString> removed(m_listing.removed.begin(), m_listing.removed.end());
            QSet<QString> listedHrefs;
            for (const carddav::CardRef &ref : m_listing.cards)
                listedHrefs.insert(ref.href);
            for (const SyncStatusEntry &entry : m_in.status.entries) {
                if (!removed.contains(entry.href) && !listedHrefs.contains(entry.href))
                    now.emplace_back(entry.href, entry.etag);
            }
        }
        for (const carddav::CardRef &ref : m_listing.cards)
            now.emplace_back(ref.href, ref.etag);
        std::vector<QString> toFetch;
        for (const auto &[href, etag] : now) {
            const SyncStatusEntry *known = m_statusByHref.value(href);
            // A card carried over from the status has its own stored ETag and so is not fetched.
            // An empty ETag proves nothing about the content, so such a card is fetched in every
            // run.
            if (!known || known->etag != etag || etag.isEmpty())
                toFetch.push_back(href);
            CardNow card;
            card.href = href;
            card.etag = etag;
            m_in.cards.push_back(card);
        }
        std::vector<carddav::Card> fetched;
        if (!fetchCards(toFetch, &fetched))
            return false;
        // The map points into `fetched`, which must not grow while the map is in use.
        QHash<QString, const carddav::Card *> byHref;
        for (const carddav::Card &card : fetched)
            byHref.insert(card.href, &card);
        const QSet<QString> wanted(toFetch.begin(), toFetch.end());
        std::vector<CardNow> cards;
        for (CardNow &card : m_in.cards) {
            if (wanted.contains(card.href)) {
                const carddav::Card *got = byHref.value(card.href);
                // Gone between the listing and the fetch: gone.
                if (!got)
                    continue;
                fill(card, *got);
            }
            // A card that was not fetched goes on with its href and ETag alone; its UID, record
            // and hash stay empty.
            cards.push_back(std::move(card));
        }
        m_in.cards = std::move(cards);
        return true;
    }

    bool fetchCards(const std::vector<QString> &hrefs, std::vector<carddav::Card> *out)
    {
        // The progress told is what was fetched before each batch: 450 hrefs go out as 200, 200
        // and 50, told as 0, 200 and 400 of 450. `std::min` keeps the last batch within the
        // vector.
        constexpr size_t kBatch = 200;
        for (size_t at = 0; at < hrefs.size(); at += kBatch) {
            progress("fetching", int(at), int(hrefs.size()));
            const std::vector<QString> batch(hrefs.begin() + qsizetype(at),
                                             hrefs.begin() + qsizetype(std::min(hrefs.size(), at + kBatch)));
            carddav::DavResult<std::vector<carddav::Card>> got = m_book.fetch(batch);
            if (!got.ok())
                return failedWith(got.error);
            for (carddav::Card &card : got.value)
                out->push_back(std::move(card));
        }
        return true;
    }

    // The listed ETag stays where the fetch gave none. Data that holds no card leaves an empty
    // record, which then goes by the UID made from its href.
    void fill(CardNow &card, const carddav::Card &got)
    {
        card.fetched = true;
        if (!got.etag.isEmpty())
            card.etag = got.etag;
        card.data = got.data;
        card.record = readCard(got.data).value_or(AddressRecord());
        card.uid = card.record.uid().isEmpty() ? uidForHref(card.href) : card.record.uid();
        card.hash = recordHash(card.record);
    }

    bool readRecords()
    {
        QSet<int> taken;
        const ReadResult<qsizetype> scanned = m_store.scan([&](const StoredRow &row) {
            m_in.records.push_back({row.key, table::recordWithUid(row), recordHash(row.record)});
            // Only ids that can be read and are above zero use up a number, and the set counts a
            // repeated id once: 3, 5, 5 and a blank leave `kLastId - 2` free.
            if (const std::optional<qint16> id = readId(row.record.text(Field::AddressId)); id && *id > 0)
                taken.insert(*id);
            return true;
        });
        if (scanned.failed()) {
            m_report.error = QStringLiteral("The records could not be read from %1: %2.")
                                 .arg(m_store.name(), scanned.error());
            return false;
        }
        m_in.freeIds = int(kLastId - taken.size());
        m_in.prefer = m_options.prefer;
        m_in.allowEmpty = m_options.allowEmpty;
        return true;
    }

    // An index of -1 means the action has no record, or in `cardOf` no card, and gives a null
    // pointer. The pointers lead into the vectors of `m_in`, which must keep their size and order
    // once the plan is made.
    const RecordNow *recordOf(const Action &a) const
    {
        return a.record >= 0 ? &m_in.records[size_t(a.record)] : nullptr;
    }
    CardNow *cardOf(const Action &a) { return a.card >= 0 ? &m_in.cards[size_t(a.card)] : nullptr; }

    void note(const Action &a)
    {
        const RecordNow *r = recordOf(a);
        const CardNow *c = a.card >= 0 ? &m_in.cards[size_t(a.card)] : nullptr;
        // The record's name comes first, then the card's. A card that was not fetched has no name
        // to show, so the name stays empty.
        const QString name = r ? namesOf(r->record) : c && c->fetched ? namesOf(c->record) : QString();
        m_report.done.push_back({a.step, a.uid, name, c ? c->href : QString()});
    }

    // Must be called only for actions that have a card, since `c` is used unchecked. The record's
    // hash is the one from before this run's changes, so a step that changes the record has to set
    // it anew.
    SyncStatusEntry entryFor(const Action &a)
    {
        const RecordNow *r = recordOf(a);
        const CardNow *c = cardOf(a);
        const SyncStatusEntry *old = m_statusByUid.value(a.uid);
        SyncStatusEntry entry;
        entry.uid = a.uid;
        entry.href = c->href;
        entry.etag = c->etag;
        entry.recordHash = r ? r->hash : QByteArray();
        // A card not fetched has no hash of its own in this run; its ETag is unchanged, so the
        // hash stored for it last time still holds.
        entry.cardHash = c->fetched ? c->hash : old ? old->cardHash : QByteArray();
        return entry;
    }

    // Kinroll's side, in writes of at most a batch each, every one with its status.
    bool writeKinrollSide()
    {
        int done = 0;
        const int total = int(m_plan.actions.size());
        for (const Action &a : m_plan.actions) {
            progress("storing", done++, total);
            const RecordNow *r = recordOf(a);
            CardNow *c = cardOf(a);
            switch (a.step) {
            case Step::CreateRecord: {
                AddressRecord record = takenFromCard(c->record, nullptr);
                record.setUid(a.uid);
                m_write.created.push_back(record);
                SyncStatusEntry entry = entryFor(a);
                entry.cardHash = c->hash;
                // Taken before the `push_back`, the size is the index the entry is about to get.
                // After one `StatusOnly` in the same batch, the first new record's entry stands at
                // 1. `flush` needs it to find the entry again.
                m_createdStatus.push_back(m_write.statusSet.size());
                m_write.statusSet.push_back(entry);
                break;
            }
            case Step::ChangeRecord: {
                AddressRecord record = takenFromCard(c->record, &r->record);
                m_write.changed.push_back({r->key, record, r->record});
                SyncStatusEntry entry = entryFor(a);
                // `entryFor` gave the hash of the old record. Left so, the next run would see the
                // record as changed in Kinroll and send it to the server.
                entry.recordHash = recordHash(record);
                m_write.statusSet.push_back(entry);
                break;
            }
            case Step::RemoveRecord:
                m_write.removed.push_back({r->key, r->record});
                m_write.statusDropped.push_back(a.uid);
                break;
            case Step::StatusOnly:
                m_write.statusSet.push_back(entryFor(a));
                break;
            case Step::DropStatus:
                m_write.statusDropped.push_back(a.uid);
                break;
            default:
                // Card steps belong to `writeServerSide`, which notes them itself once the server
                // has accepted them. Noting them here too would report them twice.
                continue;
            }
            note(a);
            // Each step handled above adds exactly one entry to `statusSet` or `statusDropped`, so
            // counting these bounds the records in the write as well.
            if (m_write.statusSet.size() + m_write.statusDropped.size() >= m_options.batch && !flush(false))
                return false;
        }
        return flush(false);
    }

    // The cards to be replaced that were not fetched, as they are now.
    bool fetchForReplace()
    {
        // `updatedVCard` works on the card's present data, which a card changed only in Kinroll
        // does not have yet, as its ETag gave no reason to fetch it.
        std::vector<QString> hrefs;
        for (const Action &a : m_plan.actions) {
            if (a.step == Step::ReplaceCard && !cardOf(a)->fetched)
                hrefs.push_back(cardOf(a)->href);
        }
        if (hrefs.empty())
            return true;
        std::vector<carddav::Card> fetched;
        if (!fetchCards(hrefs, &fetched))
            return false;
        QHash<QString, const carddav::Card *> byHref;
        for (const carddav::Card &card : fetched)
            byHref.insert(card.href, &card);
        for (const Action &a : m_plan.actions) {
            CardNow *c = cardOf(a);
            if (a.step != Step::ReplaceCard || c->fetched)
                continue;
            // Changed since it was listed, it would not be replaced: it waits for the next run.
            if (const carddav::Card *got = byHref.value(c->href);
                got && (got->etag == c->etag || got->etag.isEmpty()))
                fill(*c, *got);
        }
        return true;
    }

    void defer(const Action &a)
    {
        const RecordNow *r = recordOf(a);
        const CardNow *c = cardOf(a);
        // A card that was to be created has no `CardNow`, so the href is the one it would have
        // been written to.
        m_report.deferred.push_back({a.uid,
                                     r                 ? namesOf(r->record)
                                     : c && c->fetched ? namesOf(c->record)
                                                       : QString(),
                                     c ? c->href : m_book.hrefFor(a.uid)});
    }

    // The server's side, one card at a time, each done in the status as soon as it is done.
    bool writeServerSide()
    {
        int total = 0, done = 0;
        for (const Action &a : m_plan.actions)
            total += a.step == Step::CreateCard || a.step == Step::ReplaceCard || a.step == Step::RemoveCard;
        for (const Action &a : m_plan.actions) {
            if (a.step != Step::CreateCard && a.step != Step::ReplaceCard && a.step != Step::RemoveCard)
                continue;
            progress("writing", done++, total);
            const RecordNow *r = recordOf(a);
            CardNow *c = cardOf(a);
            if (a.step == Step::RemoveCard) {
                const carddav::DavResult<bool> removed = m_book.remove(c->href, c->etag);
                // Asked before `ok()`, because a failed precondition concerns this one card, which
                // is put off while the loop goes on. Any other failure ends the run.
                if (removed.error.failure == DavFailure::PreconditionFailed) {
                    defer(a);
                    continue;
                }
                if (!removed.ok())
                    return failedWith(removed.error);
                m_write.statusDropped.push_back(a.uid);
            } else {
                // Still not fetched after `fetchForReplace` means the card was gone or had another
                // ETag, so there is no data to update.
                if (a.step == Step::ReplaceCard && !c->fetched) {
                    defer(a);
                    continue;
                }
                QByteArray data;
                QString href;
                carddav::DavResult<QByteArray> written;
                if (a.step == Step::CreateCard) {
                    appendVCard(data, r->record);
                    href = m_book.hrefFor(a.uid);
                    written = m_book.create(href, data);
                } else {
                    data = updatedVCard(c->data, r->record);
                    href = c->href;
                    written = m_book.replace(href, data, c->etag);
                }
                if (written.error.failure == DavFailure::PreconditionFailed) {
                    defer(a);
                    continue;
                }
                if (!written.ok())
                    return failedWith(written.error);
                // Built by hand and not by `entryFor`: a created card has no `CardNow`, and for a
                // replaced one that would still hold the old ETag and hash.
                SyncStatusEntry entry;
                entry.uid = a.uid;
                entry.href = href;
                // If this is empty, the next run fetches the card to learn what the server holds.
                entry.etag = written.value;
                entry.recordHash = r->hash;
                // The hash is of the card as read back from the data sent, not of the record. A
                // fetched card is hashed in the same way, so one that comes back with the same
                // values gives the same hash.
                entry.cardHash = recordHash(readCard(data).value_or(AddressRecord()));
                m_write.statusSet.push_back(entry);
            }
            note(a);
            if (m_write.statusSet.size() + m_write.statusDropped.size() >= m_options.batch && !flush(false))
                return false;
        }
        return true;
    }

    // Stores what is pending; at the end of a run that left nothing behind, the token
    // too, so that the next listing starts from here.
    bool flush(bool last)
    {
        // Storing the token with a contact left behind would lose sight of it: the next listing
        // would not name its card again, so a known card would be carried over with its old ETag
        // as if unchanged, and an unknown one would be missing from the book. A token alone counts
        // as something to write, so a run without changes stores it too.
        if (last && m_report.deferred.empty() && m_plan.leftAlone.empty() && !m_listing.token.isEmpty())
            m_write.syncToken = m_listing.token;
        if (m_write.created.empty() && m_write.changed.empty() && m_write.removed.empty() &&
            m_write.statusSet.empty() && m_write.statusDropped.empty() && !m_write.syncToken)
            return true;
        m_write.book = m_options.book;
        // The planner is given the address of `made`, so it must live until `writeSync` returns.
        // `m_write` is replaced on both ways out, which drops the planner along with it.
        IdPlan made;
        if (!m_write.created.empty())
            m_write.planner = m_options.idPlanner(int(m_write.created.size()), &made);
        const WriteResult result = m_store.writeSync(m_write);
        if (!result.ok()) {
            QString reason;
            switch (result.outcome) {
            case WriteOutcome::Changed:
            case WriteOutcome::RowGone:
                reason = QStringLiteral("%1 was changed in Kinroll meanwhile; sync again to take it up")
                             .arg(result.error.isEmpty() ? QStringLiteral("a record") : result.error);
                break;
            case WriteOutcome::Damaged:
                reason = damagedFileMessage(result.error);
                break;
            case WriteOutcome::IdTaken:
                reason = QStringLiteral("an id was taken meanwhile by another program");
                break;
            case WriteOutcome::Unknown:
                reason = QStringLiteral("the server did not confirm the write (%1); the next sync finds out "
                                        "what was stored")
                             .arg(result.error);
                break;
            default:
                // What the id planner reported says more than the store's own error, so it is
                // preferred.
                reason = !made.error.isEmpty() ? made.error : result.error;
            }
            if (m_report.error.isEmpty())
                m_report.error =
                    QStringLiteral("The sync could not be stored in %1: %2.").arg(m_store.name(), reason);
            // The failed write is dropped, so that the closing `flush` in `go` does not try it
            // again.
            m_write = SyncWrite();
            m_createdStatus.clear();
            return false;
        }
        m_report.idsGiven.insert(m_report.idsGiven.end(), made.ids.begin(), made.ids.end());
        // The new records' hashes take in their ids, known only once the write is done.
        // Were this lost, the next run would only write their cards once more.
        SyncWrite hashes;
        // The two lists run in step: entry `i` of `m_createdStatus` belongs to record `i` of
        // `created`.
        for (size_t i = 0; i < m_createdStatus.size() && i < m_write.created.size(); ++i) {
            hashes.statusSet.push_back(m_write.statusSet[m_createdStatus[i]]);
            hashes.statusSet.back().recordHash = recordHash(m_write.created[i]);
        }
        m_write = std::move(hashes);
        m_createdStatus.clear();
        // This goes one level deep: the write of the hashes creates no records, so the inner call
        // finds no hashes to set, leaves `m_write` empty and returns true.
        return m_write.statusSet.empty() || flush(false);
    }

    AddressStore &m_store;
    carddav::CardBook &m_book;
    const RunOptions &m_options;
    RunReport m_report;
    PlanInput m_in;
    Plan m_plan;
    carddav::Listing m_listing;
    QHash<QString, const SyncStatusEntry *> m_statusByHref, m_statusByUid;
    SyncWrite m_write;
    std::vector<size_t> m_createdStatus; // where the created records' entries stand in m_write
};

} // namespace

RunReport runSync(AddressStore &store, carddav::CardBook &book, const RunOptions &options)
{
    return Run(store, book, options).go();
}

} // namespace kinroll::sync
