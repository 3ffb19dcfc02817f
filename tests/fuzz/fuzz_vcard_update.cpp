// A record written back into any card a server holds: no crash and no hang, and where a
// well-formed card read as one card, the updated card reads as that record's fields.

#include "exchange/vcard.h"
#include "exchange/vcard_update.h"
#include "fuzz_check.h"

namespace {

bool wellFormed(const QByteArray &card)
{
    if (!QUtf8StringView(card).isValidUtf8())
        return false;
    for (qsizetype i = 0; i < card.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(card[i]);
        if (c == '"' || (c < 0x20 && c != '\r' && c != '\n' && c != '\t') ||
            (c == '\r' && (i + 1 == card.size() || card[i + 1] != '\n')))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray card(reinterpret_cast<const char *>(data), qsizetype(size));
    kinroll::AddressRecord record;
    record.setValue(kinroll::Field::LastName, QStringLiteral("Lüdenscheidt; \\, Jr."));
    record.setValue(kinroll::Field::FirstName, QStringLiteral("Ann\nMarie"));
    record.setValue(kinroll::Field::EMail, QStringLiteral("ann@example.org"));
    record.setValue(kinroll::Field::Phone, QStringLiteral("01632 960001"));
    const QByteArray updated = kinroll::updatedVCard(card, record);
    // Beyond no crash and no hang, the reading is checked on cards as a server holds
    // them: UTF-8 text without control bytes, lone CRs or quoted parameters. vCard 2.1
    // escapes otherwise, and a CardDAV book holds 3.0 and 4.0 only.
    if (card.toUpper().contains("VERSION:2.1") || !wellFormed(card))
        return 0;
    const kinroll::ImportReading before = kinroll::readVCards(card);
    if (before.items.size() != 1 || !before.error.isEmpty())
        return 0;
    const kinroll::ImportReading after = kinroll::readVCards(updated);
    if (after.items.size() != 1)
        kinroll::fuzz::fail("one card stays one card", QString::fromUtf8(updated));
    for (const kinroll::Field f : {kinroll::Field::LastName, kinroll::Field::FirstName, kinroll::Field::EMail,
                                   kinroll::Field::Phone}) {
        if (after.items[0].record().text(f) != record.text(f))
            kinroll::fuzz::fail("the updated card reads as the record",
                                QStringLiteral("field %1 reads as \"%2\" in\n%3").arg(int(f)).arg(after.items[0].record().text(f), QString::fromLatin1(updated.toPercentEncoding(" :;=\\\r\n"))));
    }
    return 0;
}
