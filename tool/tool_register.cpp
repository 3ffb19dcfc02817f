/*
 * Turns the places named on the command line into an open store, with the default places filling
 * in what was left out. Each opener reports its failure to the output and returns null, so a
 * caller need only test the pointer. Reading insists on a file that exists, while writing first
 * prepares the default folders and then opens the register. The id planner made here is run later,
 * against the ids the store hands it.
 */
#include "tool/tool_register.h"

#include "data/places.h"
#include "tool/tool_output.h"

#include <QFileInfo>

namespace kinroll {

namespace {

std::unique_ptr<AddressStore> storeOrSay(OpenedStore opened, Output &io)
{
    if (!opened.found()) {
        io.error(opened.error());
        return nullptr;
    }
    return std::move(opened).value();
}

} // namespace

RegisterLocation registerLocation(const RegisterPlace &place)
{
    // A named file settles it before the configured register is looked up.
    return place.database.isEmpty() ? configuredRegister(place.settings) : RegisterLocation::ofFile(place.database);
}

QString counterPath(const RegisterPlace &place)
{
    return place.counter.isEmpty() ? places().counter : place.counter;
}

std::unique_ptr<AddressStore> openAt(const RegisterLocation &location, bool mustExist, Output &io)
{
    // A bad setting is what to name, not the file it keeps from being used.
    if (!location.refusal.isEmpty()) {
        io.error(location.refusal);
        return nullptr;
    }
    // An empty path names no file, to create or not.
    if (!location.onServer() && (location.file.isEmpty() || (mustExist && !QFileInfo(location.file).exists()))) {
        io.error(QStringLiteral("The database file %1 does not exist.")
                     .arg(QFileInfo(location.file).absoluteFilePath()));
        return nullptr;
    }
    return storeOrSay(openRegister(location), io);
}

std::unique_ptr<AddressStore> openForReading(const RegisterLocation &location, Output &io)
{
    // The flag is set on a copy, so the caller's location can still be opened for writing.
    RegisterLocation reading = location;
    reading.readOnly = true;
    return openAt(reading, true, io);
}

std::unique_ptr<AddressStore> openForWriting(const RegisterPlace &place, Output &io)
{
    // Must come before the open, which cannot create a file in a missing folder; the error is
    // already told.
    if (!prepareDefaultPlaces(place, io))
        return nullptr;
    return storeOrSay(openRegister(registerLocation(place)), io);
}

bool prepareDefaultPlaces(const RegisterPlace &place, Output &io)
{
    // Both must be named to skip this: with --database alone, the counter still lies in a default
    // place.
    if (!place.database.isEmpty() && !place.counter.isEmpty())
        return true;
    QString error;
    if (preparePlaces(places(), &error))
        return true;
    io.error(error);
    return false;
}

IdPlanner createRulePlanner(const CounterReading &counter, bool sharedServer, int count, IdPlan *made)
{
    // The inputs are captured by value, so the planner may outlive this call, but `made` is a bare
    // pointer and must stay valid as long as the planner may run. Each run overwrites the plan
    // kept there.
    return [counter, sharedServer, count, made](const std::function<bool(int)> &taken,
                                                std::optional<int> largest) {
        IdPlan plan = planIds(offeredIdText(counter, largest, sharedServer), taken, largest, count);
        if (made)
            *made = plan;
        return plan;
    };
}

} // namespace kinroll
