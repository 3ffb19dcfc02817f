#pragma once

// What the last sync with a CardDAV address book knew of each contact on both
// sides, kept in the register beside the records it describes, so that a run can
// tell which side changed since.

#include "data/address_record.h"
#include "data/store/id_rules.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <optional>
#include <vector>

namespace kinroll {

using RowKey = qint64;

struct SyncStatusEntry
{
    QString uid;           // the record's UID, which is the card's
    QString href;          // the card's path on the server
    QByteArray etag;       // the card's ETag as last seen
    QByteArray recordHash; // of the record as last synced
    QByteArray cardHash;   // of the card as last synced

    bool operator==(const SyncStatusEntry &o) const
    {
        return uid == o.uid && href == o.href && etag == o.etag && recordHash == o.recordHash
            && cardHash == o.cardHash;
    }
};

// The status of one address book, named by its URL: a register may have synced with
// several books, each its own status.
struct SyncStatus
{
    QByteArray syncToken; // the server's change-list token after the last run; empty when none
    std::vector<SyncStatusEntry> entries;
};

// One step of a run, written in one transaction: the records it changes and the
// status entries that describe them, all or nothing.
struct SyncWrite
{
    QString book;

    // New records; their ids come from `planner` inside the write, as an import's do,
    // and are written into them.
    std::vector<AddressRecord> created;
    IdPlanner planner;

    struct Change
    {
        RowKey key = 0;
        AddressRecord record;
        AddressRecord asRead; // Changed when the stored row differs from it
    };
    std::vector<Change> changed;

    struct Removal
    {
        RowKey key = 0;
        AddressRecord asRead;
    };
    std::vector<Removal> removed;

    std::vector<SyncStatusEntry> statusSet; // added, or replacing the entry of the same UID
    std::vector<QString> statusDropped;     // UIDs whose entries go
    std::optional<QByteArray> syncToken;    // the book's new token, when given
};

} // namespace kinroll
