#pragma once

// vCard: Kinroll's records as vCard 4.0 cards, and cards of vCard 2.1, 3.0 and 4.0
// read back into records.

#include "exchange/import_items.h"

#include <QByteArray>

namespace kinroll {

// Appends one card for `record`: UTF-8, CRLF line ends, lines folded at 75 octets.
// A value vCard text cannot carry exactly also travels as base64 of its UTF-8 in an
// X-KINROLL-EXACT-<COLUMN> property, which the reader prefers.
void appendVCard(QByteArray &out, const AddressRecord &record);

// Every card in `bytes`. A card's fields: names from N, else FN split at its last
// blank; the e-mail and phone with the lowest PREF, else the first; Kinroll's own
// X-KINROLL- properties for the rest. Today's date is not filled in here.
ImportReading readVCards(const QByteArray &bytes);

} // namespace kinroll
