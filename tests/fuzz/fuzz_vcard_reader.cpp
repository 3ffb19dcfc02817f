// The vCard reader on any bytes (see fuzz_import_reading.h for what is checked), and the
// bytes the import takes are the UTF-8 of the text, card by card.

#include "exchange/vcard.h"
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
    const auto text = vcardReader(&textIn, fuzz::kFuzzLimit);
    const auto bytes = vcardBytesReader(&bytesIn, fuzz::kFuzzLimit);
    ImportItem t, i;
    for (bool more = text->next(t); more; more = text->next(t)) {
        if (!bytes->next(i))
            fail("as many items", QStringLiteral("the bytes end before card %1").arg(t.number));
        if (i.number != t.number || i.line != t.line || i.warnings != t.warnings)
            fail("the same place and warnings", QStringLiteral("card %1").arg(t.number));
        if (i.leftOut != t.leftOut || i.leftBehind != t.leftBehind)
            fail("the same left out and behind", QStringLiteral("card %1").arg(t.number));
        for (const FieldSpec &spec : kFieldMap) {
            const std::optional<QString> &value = t.record.value(spec.field);
            const int index = fieldIndex(spec.field);
            if (i.bytes.given(index) != bool(value) ||
                i.bytes.at(index) != (value ? value->toUtf8() : QByteArray()))
                fail("bytes are the text's UTF-8", QStringLiteral("card %1, %2").arg(t.number).arg(spec.column));
        }
        if (i.bytes.at(ItemBytes::kUid) != t.record.uid().toUtf8())
            fail("bytes are the text's UTF-8", QStringLiteral("card %1, UID").arg(t.number));
    }
    if (bytes->next(i) || bytes->error() != text->error())
        fail("the same end", bytes->error() + QLatin1String(" / ") + text->error());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kinroll::fuzz::checkReading(data, size, kinroll::vcardReader, [](const kinroll::AddressRecord &r) {
        QByteArray out;
        kinroll::appendVCard(out, r);
        return out;
    });
    checkBytesMatchText(data, size);
    return 0;
}
