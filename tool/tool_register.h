#pragma once

// Where kinroll-tool finds the register and how it opens it, and the ids new records
// get: the one file that knows the store engines.

#include "data/address_store.h"
#include "data/settings.h"

#include <QSet>
#include <QString>

#include <memory>
#include <vector>

namespace kinroll {

class Output;
struct CounterReading;

struct RegisterPlace
{
    QString database; // --database; empty: Address.mdb where Kinroll keeps it, or the settings' server
    QString counter;  // --counter; empty: AccNo.cnt where Kinroll keeps it
    StoreSettings settings;
};

// The settings name the server and no --database names a file instead.
bool onServer(const RegisterPlace &place);
// The register file, or what a message calls the register.
QString registerPath(const RegisterPlace &place);
QString counterPath(const RegisterPlace &place);

// A --database file is opened as given, whatever store the settings name.
OpenedStore openRegister(const RegisterPlace &place);
// Never creates a register that is not there. Null, said to `io`, when it cannot be opened.
std::unique_ptr<AddressStore> openForReading(const RegisterPlace &place, Output &io);
// Creates the register where it is missing, and the default folders it lies in.
std::unique_ptr<AddressStore> openForWriting(const RegisterPlace &place, Output &io);
// "sqlite:PATH" (which must exist when `source`) or "postgresql", the settings' server.
std::unique_ptr<AddressStore> openNamedStore(const QString &name, bool source, const StoreSettings &settings,
                                             Output &io);

// Before the first write to a default place: the data folder of an installed copy
// may not exist yet.
bool prepareDefaultPlaces(const RegisterPlace &place, Output &io);
// The server keeps its own tools for its databases: true, said to `io`, when the
// register is on one. `verb` is what was asked ("back up", "restore").
bool refusedOnServer(const RegisterPlace &place, const QString &verb, Output &io);
// A consistent copy of the register file at `target`, an existing one replaced only
// with `force`. Empty when done, else why not.
QString backUpTo(const RegisterPlace &place, const QString &target, bool force);
// The register file's content replaced with `source`'s. Empty when done, else why not.
QString restoreFrom(const RegisterPlace &place, const QString &source);

struct IdPlan
{
    std::vector<int> ids;
    QString error; // set when not enough ids are left
};

// Create's rule for the first id: the counter file, else the largest id taken plus
// one; then upwards past every id that is taken, never beyond the last id.
IdPlan planIds(const CounterReading &counter, const QSet<int> &taken, int needed);

} // namespace kinroll
