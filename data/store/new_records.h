#pragma once

// Records an import adds, each field held as the UTF-8 bytes a store writes: thousands
// of them as QStrings would cost an allocation a field, a conversion back at the write
// and most of the import's memory.

#include "data/address_record.h"
#include "data/store/id_rules.h"

#include <QByteArray>
#include <QByteArrayView>

#include <array>
#include <optional>
#include <vector>

namespace kinroll {

class NewRecords
{
public:
    // The record's values (its bytes that are not UTF-8 as they are) and its UID.
    void append(const AddressRecord &record);

    void reserve(size_t records) { m_entries.reserve(records); }
    size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }
    // nullopt for an absent value.
    std::optional<QByteArrayView> bytes(size_t i, Field f) const;
    // Empty when none was given.
    QByteArrayView uid(size_t i) const { return piece(m_entries[i], kFieldCount); }
    void clearUid(size_t i);
    // The id as the store's id key reads it (readId).
    std::optional<qint16> idKey(size_t i) const;
    // Writes each planned id into its record, as giveIds does.
    void giveIds(const IdPlan &plan);
    // Keeps, in order, the records for which `keep(i)` is true.
    template <class Keep> void keepIf(Keep keep)
    {
        size_t kept = 0;
        for (size_t i = 0; i < m_entries.size(); ++i) {
            if (keep(i))
                m_entries[kept++] = m_entries[i];
        }
        m_entries.resize(kept);
    }

    // The record as a store reads it back, with its UID.
    AddressRecord record(size_t i) const;

private:
    // Ends of the fifteen values and the UID in m_bytes, from `start`.
    struct Entry
    {
        qsizetype start = 0;
        std::array<int, kFieldCount + 1> ends{};
        quint32 absent = 0;       // a bit a field
        quint32 undecoded = 0;    // the bytes are not UTF-8
        int id = -1;              // planned: AddressId is its next-id text
        std::optional<qint16> key; // that text read as readId reads it
    };
    QByteArrayView piece(const Entry &e, int index) const
    {
        const int from = index == 0 ? 0 : e.ends[size_t(index - 1)];
        return QByteArrayView(m_bytes.constData() + e.start + from, e.ends[size_t(index)] - from);
    }

    QByteArray m_bytes;
    std::vector<Entry> m_entries;
    QByteArray m_idTexts; // kNextIdWidth bytes an id given
};

} // namespace kinroll
