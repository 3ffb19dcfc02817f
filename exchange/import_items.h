#pragma once

// What a reader of another program's file hands to the import: one item a card or
// row, with where it stood, and notes about the file as a whole.

#include "data/address_record.h"

#include <QBuffer>
#include <QByteArray>
#include <QByteArrayView>
#include <QIODevice>
#include <QString>
#include <QStringList>

#include <array>
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kinroll {

// An item's values as the UTF-8 bytes a store writes, handed on without making text of
// each: the fifteen fields by fieldIndex, then the UID.
class ItemBytes
{
public:
    static constexpr int kUid = kFieldCount;

    void clear()
    {
        m_used = 0;
        m_given = 0;
    }
    void set(int index, QByteArrayView bytes)
    {
        const size_t n = size_t(bytes.size());
        if (m_used + n > m_data.size())
            m_data.resize(std::max(2 * m_data.size(), m_used + n));
        if (n)
            memcpy(m_data.data() + m_used, bytes.data(), n);
        m_spans[size_t(index)] = {int(m_used), int(n)};
        m_used += n;
        m_given |= 1u << index;
    }
    bool given(int index) const { return m_given & (1u << index); }
    // Empty when not given.
    QByteArrayView at(int index) const
    {
        if (!given(index))
            return {};
        const auto [from, size] = m_spans[size_t(index)];
        return QByteArrayView(m_data.data() + from, size);
    }
    // The bytes every value takes together.
    qsizetype size() const { return qsizetype(m_used); }

private:
    // Not a QByteArray or a string: their appends cost several times a plain copy.
    std::vector<char> m_data;
    size_t m_used = 0;
    std::array<std::pair<int, int>, kFieldCount + 1> m_spans{};
    quint32 m_given = 0;
};

struct ImportItem
{
    int number = 0; // card or row number, from 1
    int line = 0;   // line of the file it starts on, from 1
    // The fields the item gives, each valid UTF-8 (bytes that were not are read as
    // Windows-1252 and said so in `warnings`), and its UID.
    ItemBytes bytes;
    // E-mails and phones beyond the one taken.
    int leftOut = 0;
    // What else the item holds that no field keeps: property names, once each
    // ("ORG", "BDAY", "ADR country", "URL").
    QStringList leftBehind;
    QStringList warnings;

    // The values as text, a leading U+FEFF kept; absent for a field the item does not give.
    AddressRecord record() const;
};

// The date a record new from a card or row takes: the one it gives, an empty one too (as
// it was exported); `today` only when it gives none at all.
template <class Text> Text newRecordDate(const std::optional<Text> &given, const Text &today)
{
    return given ? *given : today;
}

struct ImportReading
{
    std::vector<ImportItem> items;
    // About the file, not one item: "line 1: unknown column Nickname, ignored".
    QStringList notes;
    // The file cannot be read as this format at all; items is then empty.
    QString error;
};

// Items one at a time, from an input read in bounded pieces: what is held at once is
// one card or row, of at most `limit` bytes.
class ImportReader
{
public:
    virtual ~ImportReader() = default;

    // False at the end of the input, or when it cannot be read on: error() then says
    // why, and what was read before stands.
    virtual bool next(ImportItem &item) = 0;
    // Notes about the file found so far, each handed out once.
    QStringList takeNotes() { return std::exchange(m_notes, {}); }
    const QString &error() const { return m_error; }

protected:
    QStringList m_notes;
    QString m_error;
};

std::unique_ptr<ImportReader> vcardReader(QIODevice *in, qsizetype limit = kTextLimit);

// Every item at once; on an error, `items` is emptied.
ImportReading readAll(ImportReader &reader);
// Every item of `bytes`, read by the reader `open` makes for them.
template <class Open> ImportReading readAllOf(const QByteArray &bytes, Open open)
{
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    return readAll(*open(&buffer));
}

} // namespace kinroll
