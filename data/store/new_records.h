#pragma once

// Records an import adds, each field held as the UTF-8 bytes a store writes: thousands
// of them as QStrings would cost an allocation a field, a conversion back at the write
// and most of the import's memory.

#include "data/address_record.h"
#include "data/store/id_rules.h"

#include <QByteArray>
#include <QByteArrayView>

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace kinroll {

// Bytes kept in blocks that never move, so that a view of them holds while more are
// added: a table of views needs no copy of its keys.
class ByteArena
{
public:
    QByteArrayView hold(QByteArrayView bytes);
    // Room for `size` bytes, for the caller to write.
    char *take(qsizetype size);

private:
    std::vector<std::unique_ptr<char[]>> m_blocks;
    char *m_free = nullptr;
    qsizetype m_left = 0;
};

// Appends the UTF-8 of `text` to `out`, plain ASCII copied without a conversion.
void appendUtf8(QByteArray &out, const QString &text);

class NewRecords
{
public:
    // The record's values (its bytes that are not UTF-8 as they are) and its UID.
    void append(const AddressRecord &record);
    // A record of the fifteen values as UTF-8, every one given, then its UID.
    void append(const std::array<QByteArrayView, kFieldCount + 1> &utf8);

    void reserve(size_t records) { m_entries.reserve(records); }
    size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }
    // nullopt for an absent value.
    std::optional<QByteArrayView> bytes(size_t i, Field f) const;
    // Empty when none was given. The view holds as long as the records.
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
    // Ends of the fifteen values and the UID, from `start`.
    struct Entry
    {
        const char *start = nullptr;
        std::array<int, kFieldCount + 1> ends{};
        quint32 absent = 0;        // a bit a field
        quint32 undecoded = 0;     // the bytes are not UTF-8
        int id = -1;               // planned: AddressId is its next-id text
        std::optional<qint16> key; // that text read as readId reads it
    };
    QByteArrayView piece(const Entry &e, int index) const
    {
        const int from = index == 0 ? 0 : e.ends[size_t(index - 1)];
        return QByteArrayView(e.start + from, e.ends[size_t(index)] - from);
    }

    ByteArena m_arena;
    QByteArray m_bytes; // the record being appended
    std::vector<Entry> m_entries;
    QByteArray m_idTexts; // kNextIdWidth bytes an id given
};

} // namespace kinroll
