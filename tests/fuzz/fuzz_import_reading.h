#pragma once

// What the two import readers' targets check, beside that reading never crashes or
// hangs: the bytes held stay within the reading limit, the items come numbered in file
// order, every value is UTF-8, and each record read, written out again in the same
// format, reads back with the same name and fields, so that no reading loses or changes
// a name.

#include "exchange/import_items.h"
#include "exchange/text_input.h"
#include "fuzz_check.h"

#include <QBuffer>

#include <functional>

namespace kinroll::fuzz {

// Small, so that inputs of a few kilobytes run into it.
inline constexpr qsizetype kFuzzLimit = 512;

using ReaderFor = std::function<std::unique_ptr<ImportReader>(QIODevice *, qsizetype)>;
using Writer = std::function<QByteArray(const AddressRecord &)>;

inline ImportReading readBytes(const ReaderFor &readerFor, QByteArray bytes, qsizetype limit)
{
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    return readAll(*readerFor(&buffer, limit));
}

inline QString shown(const AddressRecord &r)
{
    QStringList fields;
    for (const FieldSpec &spec : kFieldMap)
        fields << (r.value(spec.field) ? QString::fromUtf8(r.text(spec.field).toUtf8().toPercentEncoding())
                                       : QStringLiteral("-"));
    return fields.join(QLatin1Char('|'));
}

inline void checkReading(const uint8_t *data, size_t size, const ReaderFor &readerFor, const Writer &write)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const ImportReading reading = readBytes(readerFor, bytes, kFuzzLimit);
    int line = 0;
    for (size_t i = 0; i < reading.items.size(); ++i) {
        const ImportItem &item = reading.items[i];
        if (item.number != int(i) + 1 || item.line <= line)
            fail("items in file order", QStringLiteral("item %1 is number %2 on line %3 after line %4")
                                            .arg(i + 1)
                                            .arg(item.number)
                                            .arg(item.line)
                                            .arg(line));
        line = item.line;
        for (int v = 0; v <= kFieldCount; ++v) {
            if (!utf8Text(item.bytes.at(v)))
                fail("values are UTF-8", QStringLiteral("item %1, value %2").arg(i + 1).arg(v));
        }
        AddressRecord record = item.record();
        for (const FieldSpec &spec : kFieldMap) {
            if (record.text(spec.field).size() > kFuzzLimit)
                fail("within the limit", QStringLiteral("%1 holds %2 characters")
                                             .arg(columnName(spec.field))
                                             .arg(record.text(spec.field).size()));
            // As the import stores it: what a card or row lacks is empty, the id new.
            if (!record.value(spec.field))
                record.setValue(spec.field, QStringLiteral(""));
        }
        record.setValue(Field::AddressId, QStringLiteral(""));

        const ImportReading again = readBytes(readerFor, write(record), kTextLimit);
        if (!again.error.isEmpty() || again.items.size() != 1)
            fail("read back", QStringLiteral("%1 item(s), error \"%2\" for %3")
                                  .arg(again.items.size())
                                  .arg(again.error, shown(record)));
        AddressRecord back = again.items.front().record();
        for (const FieldSpec &spec : kFieldMap) {
            if (!back.value(spec.field))
                back.setValue(spec.field, QStringLiteral(""));
        }
        back.setValue(Field::AddressId, QStringLiteral(""));
        if (!(back == record))
            fail("read back the same", QStringLiteral("wrote %1\nread %2").arg(shown(record), shown(back)));
    }
    if (!reading.error.isEmpty() && !reading.items.empty())
        fail("nothing on an error", reading.error);
}

} // namespace kinroll::fuzz
