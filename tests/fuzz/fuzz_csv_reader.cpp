// The CSV reader on any bytes (see fuzz_import_reading.h for what is checked), and the
// bytes the import takes are the UTF-8 of the text, item by item.

#include "exchange/csv.h"
#include "fuzz_import_reading.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto reader = [](QIODevice *in, qsizetype limit) { return kinroll::csvReader(in, false, limit); };
    kinroll::fuzz::checkReading(data, size, reader, [](const kinroll::AddressRecord &r) {
        QByteArray out;
        kinroll::appendCsvHeader(out);
        kinroll::appendCsvRecord(out, r);
        return out;
    });
    kinroll::fuzz::checkBytesMatchText(
        data, size, [](QIODevice *in, qsizetype limit) { return kinroll::csvReader(in, true, limit); },
        [](QIODevice *in, qsizetype limit) { return kinroll::csvBytesReader(in, true, limit); });
    return 0;
}
