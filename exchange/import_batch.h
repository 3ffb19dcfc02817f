#pragma once

// An import's decisions, apart from where its file and its register come from: which
// cards or rows become records, what each is warned of, and the batch handed to the
// register, whose ids Create's rule plans inside the write.

#include "data/store/address_store.h"
#include "data/store/id_rules.h"
#include "data/store/new_records.h"
#include "exchange/import_items.h"

#include <QByteArrayView>
#include <QIODevice>
#include <QMap>
#include <QSet>
#include <QString>

#include <functional>
#include <vector>

namespace kinroll {

struct ImportRules
{
    bool vcard = false;       // cards, else CSV rows
    bool spreadsheet = false; // a CSV a spreadsheet wrote (see csvReader)
    // An item that fails one of Create's checks is skipped, not stored lacking the field.
    bool strict = false;
    // An item whose UID, or whose names with e-mail, a stored record has is not imported.
    bool skipExisting = false;
    // Each item's properties that no field keeps are named.
    bool verbose = false;
    // The file as messages name it.
    QString shown;
};

// What came of the items, for a summary.
struct ImportCounts
{
    int skipped = 0;    // no name, or with `strict` a check failed
    int lacking = 0;    // kept, lacking a field Create asks for
    int leftOut = 0;    // further e-mails or phones
    int lookAlikes = 0; // kept beside a stored record with the same names and e-mail
    int existing = 0;   // left out by `skipExisting`
    // Properties no field keeps, with the number of items that held each.
    QMap<QString, int> leftBehind;
};

// Each step is false, with error() the whole message fit to show, when nothing is or
// can be imported; the steps go in order, each once.
class ImportBatch
{
public:
    // `tell` gets each warning and note, a line each, as it is met.
    ImportBatch(ImportRules rules, std::function<void(const QString &)> tell);

    // Every item of `in`, checked, each warned of a UID or names with e-mail an earlier
    // one has. No more records are kept than a register has ids.
    bool read(QIODevice *in);
    // Which records stay beside those `store` holds: a UID stored already is given up
    // for a new one (with `skipExisting`, the record is), and a look-alike is warned of.
    bool match(AddressStore &store);
    // The records kept, in one write, all or none, with the ids `plan` gives from those
    // stored when the write begins.
    bool write(AddressStore &store, const IdPlanner &plan);

    // The records kept.
    size_t size() const { return m_spots.size(); }
    // After write: the ids given, in order.
    const std::vector<int> &ids() const { return m_ids; }
    const ImportCounts &counts() const { return m_counts; }
    const QString &error() const { return m_error; }

private:
    // Where an item stood, made into text only for a message.
    struct Spot
    {
        int number = 0;
        int line = 0;
    };
    QString where(Spot spot) const; // "line 3", "card 2 (line 7)"
    QString place(Spot spot) const; // the same after the file's name
    bool fail(const QString &message);

    ImportRules m_rules;
    std::function<void(const QString &)> m_tell;
    NewRecords m_records;
    std::vector<Spot> m_spots;
    // Each record's look-alike key, held in m_keyBytes: equal keys have equal bytes.
    ByteArena m_keyBytes;
    std::vector<QByteArrayView> m_keys;
    std::vector<bool> m_lacking; // each record's: it lacks a field Create asks for
    std::vector<int> m_ids;
    ImportCounts m_counts;
    QString m_error;
};

} // namespace kinroll
