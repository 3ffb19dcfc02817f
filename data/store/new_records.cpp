/*
 * Packs each new record into one run of bytes in an arena: the field values in order, then the
 * UID, with an Entry holding where each piece ends. Both append() forms build such a run, and
 * bytes(), uid() and record() cut it up again. Planned ids are not written into the run; giveIds()
 * puts them in a separate buffer, and from then on they stand in front of the id the record came
 * with.
 */
#include "data/store/new_records.h"

#include "data/counter_file.h"
#include "data/number_reading.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace kinroll {

namespace {

// Large beside a record, small beside an import's whole.
constexpr qsizetype kBlock = 1024 * 1024;

} // namespace

QByteArrayView ByteArena::hold(QByteArrayView bytes)
{
    char *at = take(bytes.size());
    if (!bytes.isEmpty())
        memcpy(at, bytes.data(), size_t(bytes.size()));
    return QByteArrayView(at, bytes.size());
}

char *ByteArena::take(qsizetype size)
{
    // What is left of the current block is given up when a request does not fit. Earlier blocks
    // stay where they are, so views into them still hold.
    if (size > m_left) {
        // A record larger than a block has one of its own.
        const qsizetype room = std::max(kBlock, size);
        // Not zeroed: every byte is written before it is read.
        m_blocks.push_back(std::unique_ptr<char[]>(new char[size_t(room)]));
        m_free = m_blocks.back().get();
        m_left = room;
    }
    char *at = m_free;
    m_free += size;
    m_left -= size;
    return at;
}

void appendUtf8(QByteArray &out, const QString &text)
{
    const qsizetype n = text.size();
    const ushort *in = text.utf16();
    ushort any = 0;
    for (qsizetype i = 0; i < n; ++i)
        any |= in[i];
    // The units OR-ed together stay below 0x80 only if each one does, and then every unit is
    // exactly one UTF-8 byte.
    if (any >= 0x80) {
        out += text.toUtf8();
        return;
    }
    const qsizetype at = out.size();
    out.resize(at + n);
    char *to = out.data() + at;
    for (qsizetype i = 0; i < n; ++i)
        to[i] = char(in[i]);
}

void NewRecords::append(const AddressRecord &record)
{
    Entry e;
    // Emptied but not released, so one buffer serves record after record.
    m_bytes.resize(0);
    for (const FieldSpec &spec : kFieldMap) {
        const int index = fieldIndex(spec.field);
        const std::optional<QString> &value = record.value(spec.field);
        if (!value) {
            // The piece is empty here too; only this bit tells an absent value from an empty text.
            e.absent |= 1u << index;
        } else if (const QByteArray *undecoded = record.undecodedBytes(spec.field)) {
            e.undecoded |= 1u << index;
            m_bytes += *undecoded;
        } else {
            appendUtf8(m_bytes, *value);
        }
        // Set for absent values as well, because piece() starts each field at the end of the one
        // before. This needs kFieldMap to run in fieldIndex order.
        e.ends[size_t(index)] = int(m_bytes.size());
    }
    appendUtf8(m_bytes, record.uid());
    e.ends[kFieldCount] = int(m_bytes.size());
    e.start = m_arena.hold(m_bytes).data();
    m_entries.push_back(e);
}

void NewRecords::append(const std::array<QByteArrayView, kFieldCount + 1> &utf8)
{
    qsizetype size = 0;
    for (const QByteArrayView value : utf8)
        size += value.size();
    Entry e;
    char *to = m_arena.take(size);
    e.start = to;
    // A reader's values mostly lie one after the other already, in field order: one copy.
    const char *next = nullptr;
    bool adjoining = true;
    for (const QByteArrayView value : utf8) {
        // An empty value adds no bytes and its pointer may lie anywhere, so it must not break the
        // run.
        if (value.isEmpty())
            continue;
        adjoining = adjoining && (!next || value.data() == next);
        next = value.data() + value.size();
    }
    if (adjoining) {
        // `next` is now the end of the run, so `next - size` is its start. Values "7", "" and
        // "Ann" lying together have size 4 and give the ends 1, 1, 4. If every value is empty,
        // `next` is null and there is nothing to copy.
        if (next)
            memcpy(to, next - size, size_t(size));
        int end = 0;
        for (size_t i = 0; i < utf8.size(); ++i)
            e.ends[i] = end += int(utf8[i].size());
        m_entries.push_back(e);
        return;
    }
    for (size_t i = 0; i < utf8.size(); ++i) {
        if (!utf8[i].isEmpty())
            memcpy(to, utf8[i].data(), size_t(utf8[i].size()));
        to += utf8[i].size();
        e.ends[i] = int(to - e.start);
    }
    m_entries.push_back(e);
}

std::optional<QByteArrayView> NewRecords::bytes(size_t i, Field f) const
{
    const Entry &e = m_entries[i];
    const int index = fieldIndex(f);
    // Comes before the absent test, so a record that had no id shows its planned one. The offset
    // uses e.id and not `i`, because keepIf() moves entries but not the id texts.
    if (f == Field::AddressId && e.id >= 0)
        return QByteArrayView(m_idTexts.constData() + qsizetype(e.id) * kNextIdWidth, kNextIdWidth);
    if (e.absent & (1u << index))
        return std::nullopt;
    return piece(e, index);
}

void NewRecords::clearUid(size_t i)
{
    Entry &e = m_entries[i];
    // Makes the UID piece empty; its bytes stay in the arena unused.
    e.ends[kFieldCount] = e.ends[kFieldCount - 1];
}

void NewRecords::giveIds(const IdPlan &plan)
{
    const size_t given = std::min(m_entries.size(), plan.ids.size());
    m_idTexts.resize(qsizetype(given) * kNextIdWidth);
    for (size_t i = 0; i < given; ++i) {
        // What toNextIdText(QString::number(id)) gives: the number, cut or padded with
        // blanks to the width.
        const int id = plan.ids[i];
        char digits[16];
        const qsizetype whole = std::to_chars(digits, digits + sizeof(digits), id).ptr - digits;
        const qsizetype n = std::min<qsizetype>(whole, kNextIdWidth);
        char16_t text[kNextIdWidth];
        char *to = m_idTexts.data() + qsizetype(i) * kNextIdWidth;
        // Fills both forms at once: bytes for the store, UTF-16 for readId below. With a width of
        // five, id 42 becomes "42" and three blanks.
        for (qsizetype c = 0; c < kNextIdWidth; ++c)
            to[c] = char(text[c] = c < n ? char16_t(digits[c]) : u' ');
        Entry &e = m_entries[i];
        e.id = int(i);
        // Whole digits and blanks read back as the number itself.
        e.key = whole <= kNextIdWidth ? roundToInt16(double(id)) : readId(QStringView(text, kNextIdWidth));
    }
}

std::optional<qint16> NewRecords::idKey(size_t i) const
{
    const Entry &e = m_entries[i];
    // The key was worked out in giveIds(), so a planned id is not parsed again.
    if (e.id >= 0)
        return e.key;
    const std::optional<QByteArrayView> text = bytes(i, Field::AddressId);
    return text ? readId(textFromUtf8(*text)) : std::nullopt;
}

AddressRecord NewRecords::record(size_t i) const
{
    const Entry &e = m_entries[i];
    AddressRecord r;
    for (const FieldSpec &spec : kFieldMap) {
        const std::optional<QByteArrayView> value = bytes(i, spec.field);
        if (!value)
            continue;
        // The undecoded bit describes the id the record came with; a planned id is plain digits
        // and blanks and must go in as text.
        if (e.undecoded & (1u << fieldIndex(spec.field)) && !(spec.field == Field::AddressId && e.id >= 0))
            r.setUndecoded(spec.field, value->toByteArray());
        else
            r.setValue(spec.field, textFromUtf8(*value));
    }
    r.setUid(textFromUtf8(uid(i)));
    return r;
}

} // namespace kinroll
