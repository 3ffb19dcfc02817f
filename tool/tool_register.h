#pragma once

// Where kinroll-tool finds the register and how it opens it, through the store
// opener: the tool itself knows no engine.

#include "data/open_register.h"
#include "data/settings.h"
#include "data/store/address_store.h"
#include "data/store/id_rules.h"

#include <QString>

#include <memory>

namespace kinroll {

class Output;

struct RegisterPlace
{
    QString database; // --database; empty: Address.mdb where Kinroll keeps it, or the settings' server
    QString counter;  // --counter; empty: AccNo.cnt where Kinroll keeps it
    StoreSettings settings;
};

// A --database file is the register as given, whatever store the settings name.
RegisterLocation registerLocation(const RegisterPlace &place);
QString counterPath(const RegisterPlace &place);

// Opens the register, creating a missing file unless `mustExist`. Null, said to `io`,
// when it cannot be opened.
std::unique_ptr<AddressStore> openAt(const RegisterLocation &location, bool mustExist, Output &io);
// Never creates a register that is not there, nor changes anything in one that is.
std::unique_ptr<AddressStore> openForReading(const RegisterLocation &location, Output &io);
// Creates the register where it is missing, and the default folders it lies in.
std::unique_ptr<AddressStore> openForWriting(const RegisterPlace &place, Output &io);

// Create's rule for `count` new records, applied to the ids stored when the write
// begins; the plan it made is kept in `*made` when one is given.
IdPlanner createRulePlanner(const CounterReading &counter, bool sharedServer, int count,
                            IdPlan *made = nullptr);

// Before the first write to a default place: the data folder of an installed copy
// may not exist yet.
bool prepareDefaultPlaces(const RegisterPlace &place, Output &io);

} // namespace kinroll
