// The CSV reader on any bytes (see fuzz_import_reading.h for what is checked), and the
// bytes the import takes are the UTF-8 of the text, item by item.

#include "exchange/csv.h"
#include "fuzz_import_reading.h"

#include <QBuffer>

namespace {

void checkBytesMatchText(const uint8_t *data, size_t size)
{
    using namespace kinroll;
    using kinroll::fuzz::fail;
    QByteArray a(reinterpret_cast<const char *>(data), qsizetype(size)), b = a;
    QBuffer textIn(&a), bytesIn(&b);
    textIn.open(QIODevice::ReadOnly);
    bytesIn.open(QIODevice::ReadOnly);
    const auto text = csvReader(&textIn, true, fuzz::kFuzzLimit);
    const auto bytes = csvBytesReader(&bytesIn, true, fuzz::kFuzzLimit);
    ImportItem t, i;
    for (bool more = text->next(t); more; more = text->next(t)) {
        if (!bytes->next(i))
            fail("as many items", QStringLiteral("the bytes end before item %1").arg(t.number));
        if (i.number != t.number || i.line != t.line || i.warnings != t.warnings)
            fail("the same place and warnings", QStringLiteral("item %1").arg(t.number));
        for (const FieldSpec &spec : kFieldMap) {
            const std::optional<QString> &value = t.record.value(spec.field);
            const int index = fieldIndex(spec.field);
            if (i.bytes.given(index) != bool(value) ||
                i.bytes.at(index) != (value ? value->toUtf8() : QByteArray()))
                fail("bytes are the text's UTF-8", QStringLiteral("item %1, %2").arg(t.number).arg(spec.column));
        }
        if (i.bytes.at(ItemBytes::kUid) != t.record.uid().toUtf8())
            fail("bytes are the text's UTF-8", QStringLiteral("item %1, UID").arg(t.number));
    }
    if (bytes->next(i) || bytes->error() != text->error())
        fail("the same end", bytes->error() + QLatin1String(" / ") + text->error());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto reader = [](QIODevice *in, qsizetype limit) { return kinroll::csvReader(in, false, limit); };
    kinroll::fuzz::checkReading(data, size, reader, [](const kinroll::AddressRecord &r) {
        QByteArray out;
        kinroll::appendCsvHeader(out);
        kinroll::appendCsvRecord(out, r);
        return out;
    });
    checkBytesMatchText(data, size);
    return 0;
}
