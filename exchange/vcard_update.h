#pragma once

// A record written back into the card it came from: what Kinroll does not hold (the
// further e-mails and phones, PHOTO, ORG, BDAY, a peer's own properties) stays byte
// for byte, so that a sync never takes from a card what another program put there.

#include "data/address_record.h"

#include <QByteArray>

namespace kinroll {

// `card` (one vCard 3.0 or 4.0, as a server holds it) with the properties Kinroll reads
// replaced by `record`'s values: FN and N, the EMAIL, TEL, URL and ADR the reader takes
// (the lowest PREF, else the first), the sex, NOTE and Kinroll's own X-KINROLL- ones.
// N and ADR keep the parts no field holds (a middle name, a country). The UID, the
// VERSION and the card's line ends stay; the values are written in its escaping.
QByteArray updatedVCard(const QByteArray &card, const AddressRecord &record);

} // namespace kinroll
