// The CSV reader on any bytes, as a file and as a spreadsheet's (see
// fuzz_import_reading.h for what is checked).

#include "exchange/csv.h"
#include "fuzz_import_reading.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    for (const bool spreadsheet : {false, true}) {
        const auto reader = [spreadsheet](QIODevice *in, qsizetype limit) {
            return kinroll::csvReader(in, spreadsheet, limit);
        };
        kinroll::fuzz::checkReading(data, size, reader, [spreadsheet](const kinroll::AddressRecord &r) {
            QByteArray out;
            kinroll::appendCsvHeader(out);
            kinroll::appendCsvRecord(out, r, spreadsheet);
            return out;
        });
    }
    return 0;
}
