#pragma once

// What one sync run does, decided from three things alone: the status the last run
// left, the records now and the book now. Each contact is compared with its status on
// both sides; what changed on one side only travels to the other, what changed on both
// waits for the user.

#include "data/address_record.h"
#include "data/store/sync_status.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace kinroll::sync {

// Of a record's stored values exactly: an absent value differs from empty text, and
// bytes that are not UTF-8 count as they are. The UID is left out.
QByteArray recordHash(const AddressRecord &record);

// Whether a record and the record read from a card say the same of the contact: every
// field a card carries (all but the id and the date), absent as empty.
bool sameContact(const AddressRecord &kinroll, const AddressRecord &card);

struct RecordNow
{
    RowKey key = 0;
    AddressRecord record;
    QByteArray hash; // recordHash(record)
};

struct CardNow
{
    QString href;
    QByteArray etag;
    // Fetched this run (new, or its ETag changed): what follows is known.
    bool fetched = false;
    QString uid;          // the card's UID, or one given to a card without
    AddressRecord record; // as the reader reads the card
    QByteArray hash;      // recordHash(record)
    QByteArray data;      // the card as the server holds it
};

enum class Prefer { Neither, Kinroll, Server };

struct PlanInput
{
    SyncStatus status;
    std::vector<RecordNow> records;
    std::vector<CardNow> cards; // the whole book now
    Prefer prefer = Prefer::Neither;
    bool allowEmpty = false;
    int freeIds = 0; // how many records may still be created
};

enum class Step {
    CreateCard,   // the record's card, written where none is (If-None-Match)
    ReplaceCard,  // the card brought in line with the record (If-Match)
    RemoveCard,   // (If-Match)
    CreateRecord, // a new record from the card
    ChangeRecord, // the record takes the card's values, its id and date kept
    RemoveRecord,
    StatusOnly, // both sides agree: only the status is set
    DropStatus, // gone on both sides
};

struct Action
{
    Step step;
    QString uid;     // the status entry's
    int record = -1; // into PlanInput::records
    int card = -1;   // into PlanInput::cards
};

// A contact the run leaves alone, and why.
struct LeftAlone
{
    enum class Why {
        Conflict,  // changed on both sides (--prefer settles it)
        NoName,    // a card without a name, which no record is made of
        IdsRanOut, // a card no id was left for
        SharedUid, // two records, or two cards, with one UID
    };
    Why why;
    QString uid;
    QString name; // the contact's names, as the listing shows them
    QString href; // the card's, where there is one
};

struct Plan
{
    std::vector<Action> actions;
    std::vector<LeftAlone> leftAlone;
    // Set when nothing may be done at all: a sentence, fit to show.
    QString stop;
};

Plan planSync(const PlanInput &input);

} // namespace kinroll::sync
