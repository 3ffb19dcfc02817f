#pragma once

// The checks a new record must pass before Create stores it, in the order they run.
// The record form and kinroll-tool's strict import share them.

#include "data/address_record.h"

namespace kinroll {

struct RecordCheck
{
    Field field;         // tested by its rule in kFieldMap; the form focuses its control
    const char *message; // shown when the check fails
};

// The first check `record` fails, or nullptr when it passes them all.
const RecordCheck *firstFailingCheck(const AddressRecord &record);

} // namespace kinroll
