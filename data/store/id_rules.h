#pragma once

// Which id a new record gets: the one rule the record form's start-up, Create and
// kinroll-tool's import share. Pure functions of what was read, so that an engine can
// apply them inside its write transaction to what it reads there.

#include "data/counter_file.h"

#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>
#include <vector>

namespace kinroll {

// The next-id text one past the largest numeric id stored, or "1" for a table
// without ids, as five-character text. When the largest stored id is 32767 no id is
// left to give; the result is then "32767", an id that is taken, so Create refuses it
// as taken and, as no id follows 32767, says no more ids can be given.
QString nextIdTextFromLargest(std::optional<int> largestStoredId);

// Whether offeredIdText needs the largest id stored: the counter is missing or empty,
// or the register is on a server other machines may have gone beyond it on.
bool needsLargestId(const CounterReading &counter, bool sharedServer);

// The id a new record is offered: the counter's, else (the counter missing or empty,
// or on a shared server behind the ids stored) one past the largest id stored.
// `counter` is Ok, Missing or Empty; `largestStored` as read when needsLargestId.
QString offeredIdText(const CounterReading &counter, std::optional<int> largestStored, bool sharedServer);

// After Create's id was refused as taken: the next free id it offers instead, one past
// the largest stored; nullopt when the last id has been given.
std::optional<QString> idAfterTaken(std::optional<int> largestStored);

struct IdPlan
{
    std::vector<int> ids;
    // Set, and `ids` empty, when not enough ids are left.
    QString error;
};

// Ids for `needed` new records at once: the first as Create would store it (the
// offered id, or when that is taken the id Create then offers), each further one the
// next free id after it, never past kLastId.
IdPlan planIds(const QString &offeredIdText, const std::function<bool(int id)> &taken,
               std::optional<int> largestStored, int needed);

// The error of a plan for `needed` records that finds only `left` ids.
QString tooFewIds(int needed, size_t left);

// A plan made from the ids stored when a write begins: whether an id is taken, and the
// largest stored.
using IdPlanner =
    std::function<IdPlan(const std::function<bool(int id)> &taken, std::optional<int> largestStored)>;

} // namespace kinroll
