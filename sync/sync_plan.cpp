/*
 * Works out what a two-way sync has to do with records and cards, without writing to either side.
 * Status entries, records and cards are first joined into one contact per UID; leftover records
 * and cards without a status are then paired by likeness; finally each contact is judged by
 * comparing its present hashes, href and ETag with those the status holds. The outcome is a plan
 * of actions and of contacts left alone, whose record and card numbers are positions in the input
 * lists, with -1 for a missing side.
 */
#include "sync/sync_plan.h"

#include "exchange/search_fold.h"

#include <QCryptographicHash>
#include <QHash>
#include <QSet>
#include <QtEndian>

#include <map>
#include <optional>

namespace kinroll::sync {

// Each value is hashed as a tag byte, a four-byte big-endian length and its bytes, so neighbouring
// fields cannot run together: "Al" goes in as 01 00 00 00 02 41 6C. An absent value is the single
// byte 00, which keeps it distinct from an empty one, 01 00 00 00 00. The result is compared with
// hashes held in the status, so changing this layout or the order of the field map makes unchanged
// records look changed.
QByteArray recordHash(const AddressRecord &record)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const FieldSpec &spec : kFieldMap) {
        const std::optional<QString> &value = record.value(spec.field);
        if (!value) {
            hash.addData(QByteArrayView("\0", 1));
            continue;
        }
        const QByteArray *undecoded = record.undecodedBytes(spec.field);
        const QByteArray bytes = undecoded ? *undecoded : value->toUtf8();
        char head[5] = {undecoded ? '\2' : '\1'};
        qToBigEndian(quint32(bytes.size()), head + 1);
        hash.addData(QByteArrayView(head, 5));
        hash.addData(bytes);
    }
    return hash.result();
}

bool sameContact(const AddressRecord &kinroll, const AddressRecord &card)
{
    for (const FieldSpec &spec : kFieldMap) {
        if (spec.field != Field::AddressId && spec.field != Field::Date &&
            kinroll.text(spec.field) != card.text(spec.field))
            return false;
    }
    return true;
}

namespace {

// With both names the result is "Smith, Ann"; with one missing, the concatenation is just the
// other, without a comma.
QString namesOf(const AddressRecord &r)
{
    const QString last = r.text(Field::LastName).trimmed();
    const QString first = r.text(Field::FirstName).trimmed();
    return first.isEmpty() || last.isEmpty() ? last + first : last + QStringLiteral(", ") + first;
}

bool named(const AddressRecord &r)
{
    return !r.text(Field::LastName).trimmed().isEmpty() || !r.text(Field::FirstName).trimmed().isEmpty();
}

// The status points into the input's entries, and record and card are positions in its lists, -1
// meaning that side has none.
struct Contact
{
    const SyncStatusEntry *status = nullptr;
    int record = -1;
    int card = -1;
};

class Planner
{
public:
    explicit Planner(const PlanInput &input) : m_in(input) {}

    Plan run()
    {
        // Without this stop, an empty card list would turn every unchanged record known to the
        // status into a RemoveRecord.
        if (m_in.cards.empty() && !m_in.status.entries.empty() && !m_in.allowEmpty) {
            m_plan.stop =
                QStringLiteral(
                    "The address book is empty, but the last sync left %1 card(s) in it; nothing has been "
                    "deleted. If the cards were meant to go, sync again with --allow-empty, which deletes "
                    "their records too.")
                    .arg(m_in.status.entries.size());
            return std::move(m_plan);
        }
        gather();
        matchLookAlikes();
        // Goes by first appearance (status entries, then records, then cards), because a QHash
        // iterates in no dependable order.
        for (const QString &uid : m_order)
            decide(uid, m_contacts[uid]);
        return std::move(m_plan);
    }

private:
    void gather()
    {
        QHash<QString, const SyncStatusEntry *> byHref;
        for (const SyncStatusEntry &entry : m_in.status.entries) {
            contact(entry.uid).status = &entry;
            byHref.insert(entry.href, &entry);
        }
        for (int i = 0; i < int(m_in.records.size()); ++i) {
            const RecordNow &r = m_in.records[size_t(i)];
            // Every stored row has a UID; a record without one could never be found again.
            if (r.record.uid().isEmpty())
                continue;
            Contact &c = contact(r.record.uid());
            // The first record keeps the place; the UID is marked shared, and decide then leaves
            // the whole contact alone.
            if (c.record >= 0)
                m_shared.insert(r.record.uid());
            else
                c.record = i;
        }
        for (int i = 0; i < int(m_in.cards.size()); ++i) {
            const CardNow &card = m_in.cards[size_t(i)];
            // A card the status knows is that contact's, whatever UID it says now.
            const SyncStatusEntry *known = byHref.value(card.href);
            const QString uid = known ? known->uid : card.uid;
            Contact &c = contact(uid);
            if (c.card >= 0)
                m_shared.insert(uid);
            else
                c.card = i;
        }
    }

    // The reference holds only until the next call that adds a contact, since growing a QHash
    // moves its entries.
    Contact &contact(const QString &uid)
    {
        auto it = m_contacts.find(uid);
        if (it == m_contacts.end()) {
            m_order.push_back(uid);
            it = m_contacts.insert(uid, Contact());
        }
        return *it;
    }

    // A first sync onto a full book: a record and a card that no status joins, of no
    // UID in common, are one contact when their names and e-mail look alike.
    void matchLookAlikes()
    {
        // Cards with the same key queue in m_order. If two look like one record, the first is
        // paired with it and the second stays a contact of its own.
        std::map<QByteArray, std::vector<QString>> lonelyCards;
        for (const QString &uid : m_order) {
            const Contact &c = m_contacts[uid];
            if (!c.status && c.record < 0 && c.card >= 0 && !m_shared.contains(uid))
                lonelyCards[lookAlikeKey(cardAt(c).record)].push_back(uid);
        }
        if (lonelyCards.empty())
            return;
        for (const QString &uid : m_order) {
            Contact &c = m_contacts[uid];
            if (c.status || c.record < 0 || c.card >= 0 || m_shared.contains(uid))
                continue;
            const auto found = lonelyCards.find(lookAlikeKey(recordAt(c).record));
            if (found == lonelyCards.end() || found->second.empty())
                continue;
            Contact &cardSide = m_contacts[found->second.front()];
            found->second.erase(found->second.begin());
            c.card = cardSide.card;
            // The emptied contact has no status, record or card, so decide does nothing for it and
            // the card is not also created as a record.
            cardSide.card = -1;
        }
    }

    const RecordNow &recordAt(const Contact &c) const { return m_in.records[size_t(c.record)]; }
    const CardNow &cardAt(const Contact &c) const { return m_in.cards[size_t(c.card)]; }

    void act(Step step, const QString &uid, const Contact &c)
    {
        m_plan.actions.push_back({step, uid, c.record, c.card});
    }
    void leave(LeftAlone::Why why, const QString &uid, const Contact &c)
    {
        const QString name = c.record >= 0                      ? namesOf(recordAt(c).record)
                             : c.card >= 0 && cardAt(c).fetched ? namesOf(cardAt(c).record)
                                                                : QString();
        m_plan.leftAlone.push_back({why, uid, name, c.card >= 0 ? cardAt(c).href : QString()});
    }

    // The card's values into Kinroll, where a card can give them.
    void takeCard(Step step, const QString &uid, const Contact &c)
    {
        if (!named(cardAt(c).record))
            return leave(LeftAlone::Why::NoName, uid, c);
        if (step == Step::CreateRecord) {
            // Only new records use up ids: with freeIds at 2, the third creation is left alone,
            // while ChangeRecord still goes through.
            if (m_created == m_in.freeIds)
                return leave(LeftAlone::Why::IdsRanOut, uid, c);
            ++m_created;
        }
        act(step, uid, c);
    }

    // Both sides changed, or met for the first time, and differ.
    void settle(const QString &uid, const Contact &c)
    {
        // Equal contents need no preference and cannot conflict; only the status has to be brought
        // up to date.
        if (sameContact(recordAt(c).record, cardAt(c).record))
            return act(Step::StatusOnly, uid, c);
        switch (m_in.prefer) {
        case Prefer::Kinroll:
            return act(Step::ReplaceCard, uid, c);
        case Prefer::Server:
            return takeCard(Step::ChangeRecord, uid, c);
        case Prefer::Neither:
            return leave(LeftAlone::Why::Conflict, uid, c);
        }
    }

    void decide(const QString &uid, const Contact &c)
    {
        if (m_shared.contains(uid))
            return leave(LeftAlone::Why::SharedUid, uid, c);
        const bool hasRecord = c.record >= 0, hasCard = c.card >= 0;
        if (!c.status) {
            if (hasRecord && hasCard)
                settle(uid, c);
            else if (hasRecord)
                act(Step::CreateCard, uid, c);
            else if (hasCard)
                takeCard(Step::CreateRecord, uid, c);
            return;
        }
        const SyncStatusEntry &s = *c.status;
        const bool recordChanged = hasRecord && recordAt(c).hash != s.recordHash;
        // A card that was not fetched has no contents to compare, so only a different href marks
        // it as changed.
        const bool cardChanged =
            hasCard && (cardAt(c).href != s.href || (cardAt(c).fetched && cardAt(c).hash != s.cardHash));
        if (hasRecord && hasCard) {
            if (recordChanged && cardChanged)
                settle(uid, c);
            else if (recordChanged)
                act(Step::ReplaceCard, uid, c);
            else if (cardChanged)
                takeCard(Step::ChangeRecord, uid, c);
            else if (cardAt(c).etag != s.etag)
                // A change Kinroll does not read (a PHOTO, say): only the ETag is new.
                act(Step::StatusOnly, uid, c);
        } else if (hasRecord) {
            // The card has gone. A record edited since the last sync outlives that deletion and
            // gets a new card; an untouched one follows the card. The branch below mirrors this
            // for a missing record.
            act(recordChanged ? Step::CreateCard : Step::RemoveRecord, uid, c);
        } else if (hasCard) {
            if (cardChanged)
                takeCard(Step::CreateRecord, uid, c);
            else
                act(Step::RemoveCard, uid, c);
        } else {
            act(Step::DropStatus, uid, c);
        }
    }

    // Held by reference, and the contacts point into it, so the input must outlive the planner.
    const PlanInput &m_in;
    Plan m_plan;
    QHash<QString, Contact> m_contacts;
    std::vector<QString> m_order;
    QSet<QString> m_shared;
    int m_created = 0;
};

} // namespace

Plan planSync(const PlanInput &input)
{
    return Planner(input).run();
}

} // namespace kinroll::sync
