// The vCard reader on any bytes (see fuzz_import_reading.h for what is checked).

#include "exchange/vcard.h"
#include "fuzz_import_reading.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kinroll::fuzz::checkReading(data, size, kinroll::vcardReader, [](const kinroll::AddressRecord &r) {
        QByteArray out;
        kinroll::appendVCard(out, r);
        return out;
    });
    return 0;
}
