#include "data/store/new_records.h"

#include "data/counter_file.h"
#include "data/number_reading.h"

#include <algorithm>
#include <cstring>

namespace kinroll {

namespace {

// Large beside a record, small beside an import's whole.
constexpr qsizetype kBlock = 1024 * 1024;

} // namespace

QByteArrayView ByteArena::hold(QByteArrayView bytes)
{
    if (bytes.size() > m_left) {
        // A record larger than a block has one of its own.
        const qsizetype size = std::max(kBlock, bytes.size());
        // Not zeroed: every byte is written before it is read.
        m_blocks.push_back(std::unique_ptr<char[]>(new char[size_t(size)]));
        m_free = m_blocks.back().get();
        m_left = size;
    }
    char *at = m_free;
    if (!bytes.isEmpty())
        memcpy(at, bytes.data(), size_t(bytes.size()));
    m_free += bytes.size();
    m_left -= bytes.size();
    return QByteArrayView(at, bytes.size());
}

QByteArrayView ByteArena::holdUtf8(const QString &text)
{
    m_scratch.resize(0);
    appendUtf8(m_scratch, text);
    return hold(m_scratch);
}

void appendUtf8(QByteArray &out, const QString &text)
{
    const qsizetype n = text.size();
    const ushort *in = text.utf16();
    ushort any = 0;
    for (qsizetype i = 0; i < n; ++i)
        any |= in[i];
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
    m_bytes.resize(0);
    for (const FieldSpec &spec : kFieldMap) {
        const int index = fieldIndex(spec.field);
        const std::optional<QString> &value = record.value(spec.field);
        if (!value) {
            e.absent |= 1u << index;
        } else if (const QByteArray *undecoded = record.undecodedBytes(spec.field)) {
            e.undecoded |= 1u << index;
            m_bytes += *undecoded;
        } else {
            appendUtf8(m_bytes, *value);
        }
        e.ends[size_t(index)] = int(m_bytes.size());
    }
    appendUtf8(m_bytes, record.uid());
    e.ends[kFieldCount] = int(m_bytes.size());
    e.start = m_arena.hold(m_bytes).data();
    m_entries.push_back(e);
}

std::optional<QByteArrayView> NewRecords::bytes(size_t i, Field f) const
{
    const Entry &e = m_entries[i];
    const int index = fieldIndex(f);
    if (f == Field::AddressId && e.id >= 0)
        return QByteArrayView(m_idTexts.constData() + qsizetype(e.id) * kNextIdWidth, kNextIdWidth);
    if (e.absent & (1u << index))
        return std::nullopt;
    return piece(e, index);
}

void NewRecords::clearUid(size_t i)
{
    Entry &e = m_entries[i];
    e.ends[kFieldCount] = e.ends[kFieldCount - 1];
}

void NewRecords::giveIds(const IdPlan &plan)
{
    m_idTexts.clear();
    for (size_t i = 0; i < m_entries.size() && i < plan.ids.size(); ++i) {
        const QString text = toNextIdText(QString::number(plan.ids[i]));
        m_entries[i].id = int(i);
        m_entries[i].key = readId(text);
        m_idTexts += text.toUtf8();
    }
}

std::optional<qint16> NewRecords::idKey(size_t i) const
{
    const Entry &e = m_entries[i];
    if (e.id >= 0)
        return e.key;
    const std::optional<QByteArrayView> text = bytes(i, Field::AddressId);
    return text ? readId(QString::fromUtf8(*text)) : std::nullopt;
}

AddressRecord NewRecords::record(size_t i) const
{
    const Entry &e = m_entries[i];
    AddressRecord r;
    for (const FieldSpec &spec : kFieldMap) {
        const std::optional<QByteArrayView> value = bytes(i, spec.field);
        if (!value)
            continue;
        if (e.undecoded & (1u << fieldIndex(spec.field)) && !(spec.field == Field::AddressId && e.id >= 0))
            r.setUndecoded(spec.field, value->toByteArray());
        else
            r.setValue(spec.field, QString::fromUtf8(*value));
    }
    r.setUid(QString::fromUtf8(uid(i)));
    return r;
}

} // namespace kinroll
