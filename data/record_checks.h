#pragma once

// The checks a new record must pass before Create stores it, in the order they run.
// The record form and kinroll-tool's strict import share them.

#include "data/address_record.h"

#include <QByteArrayView>

namespace kinroll {

struct RecordCheck
{
    Field field;         // tested by its rule in kFieldMap; the form focuses its control
    const char *message; // shown when the check fails
};

// The first check `record` fails, or nullptr when it passes them all.
const RecordCheck *firstFailingCheck(const AddressRecord &record);
// The same, of a record's kFieldCount values as UTF-8 bytes, by fieldIndex.
const RecordCheck *firstFailingCheck(const QByteArrayView *utf8);

} // namespace kinroll
