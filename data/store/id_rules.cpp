/*
 * Chooses ids for new records from the counter and the largest id stored. offeredIdText() picks
 * the starting id, idAfterTaken() its replacement when that is in use, and planIds() carries on
 * from there for several records. The stored ids come in as arguments, so an answer is only as
 * current as the caller's reading of them.
 */
#include "data/store/id_rules.h"

#include "data/number_reading.h"

namespace kinroll {

QString nextIdTextFromLargest(std::optional<int> largestStoredId)
{
    if (!largestStoredId)
        return toNextIdText(QStringLiteral("1"));
    const int next = *largestStoredId >= kLastId ? kLastId : *largestStoredId + 1;
    return toNextIdText(QString::number(next));
}

bool needsLargestId(const CounterReading &counter, bool sharedServer)
{
    return counter.status != CounterReading::Status::Ok || sharedServer;
}

QString offeredIdText(const CounterReading &counter, std::optional<int> largestStored, bool sharedServer)
{
    if (counter.status != CounterReading::Status::Ok)
        return nextIdTextFromLargest(largestStored);
    // Each machine keeps its own counter; on a shared server another machine may have
    // gone beyond it, and one past the largest id stored keeps the taken-id message rare.
    const std::optional<qint16> next = readId(counter.nextIdText);
    // Equal counts as behind, since that id is stored already. Counter 12 with 40 stored gives 41;
    // with kLastId stored nothing follows, so the counter's own id stays.
    const bool behind = sharedServer && largestStored && next && *next <= *largestStored && *largestStored < kLastId;
    return behind ? nextIdTextFromLargest(largestStored) : counter.nextIdText;
}

std::optional<QString> idAfterTaken(std::optional<int> largestStored)
{
    // Checked here because nextIdTextFromLargest stops at kLastId and would offer an id that is
    // taken.
    if (largestStored && *largestStored >= kLastId)
        return std::nullopt;
    return nextIdTextFromLargest(largestStored);
}

QString tooFewIds(int needed, size_t left)
{
    return QStringLiteral("%1 record(s) need new ids, but only %2 id(s) are left (the last id is %3)")
        .arg(needed)
        .arg(left)
        .arg(kLastId);
}

IdPlan planIds(const QString &offeredIdText, const std::function<bool(int id)> &taken,
               std::optional<int> largestStored, int needed)
{
    IdPlan plan;
    std::optional<int> first;
    if (const std::optional<qint16> offered = readId(offeredIdText)) {
        first = int(*offered);
        if (taken(*first)) {
            const std::optional<QString> instead = idAfterTaken(largestStored);
            first = instead ? std::optional<int>(int(*readId(*instead))) : std::nullopt;
        }
    }
    // Without a first id the loop starts past kLastId and gives nothing. For three records, 12
    // taken and 40 the largest gives 41, 42, 43; 12 free but 13 taken gives 12, 14, 15.
    for (int id = first.value_or(kLastId + 1); int(plan.ids.size()) < needed && id <= kLastId; ++id) {
        if (!taken(id))
            plan.ids.push_back(id);
    }
    if (int(plan.ids.size()) < needed) {
        plan.error = tooFewIds(needed, plan.ids.size());
        plan.ids.clear();
    }
    return plan;
}

} // namespace kinroll
