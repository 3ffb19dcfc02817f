#pragma once

// One sync run of the register with one CardDAV address book: list, fetch what is new
// or changed, plan, carry the plan out. Every step that is done is recorded in the
// status as it is done, so that a run cut short leaves a status that is true, and the
// next run finishes the work without a second copy on either side.

#include "carddav/card_book.h"
#include "data/store/address_store.h"
#include "sync/sync_plan.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace kinroll::sync {

struct RunOptions
{
    QString book; // names the book's status: its URL
    Prefer prefer = Prefer::Neither;
    bool allowEmpty = false;
    bool dryRun = false; // plan and say so, write nothing
    // Create's rule for `count` new records, planned inside the write; the plan it
    // made is kept in `*made`.
    std::function<IdPlanner(int count, IdPlan *made)> idPlanner;
    // "fetching", "writing": how far, of how many; empty when nobody watches.
    std::function<void(const char *what, int done, int total)> progress;
    size_t batch = 500; // records and status entries a write of the register holds at most
};

// What was done (or, for a dry run, would be) to one contact.
struct Done
{
    Step step;
    QString uid;
    QString name;
    QString href;
};

// A contact left for the next run: its card changed on the server after it was listed.
struct Deferred
{
    QString uid;
    QString name;
    QString href;
};

struct RunReport
{
    std::vector<Done> done;
    std::vector<LeftAlone> leftAlone;
    std::vector<Deferred> deferred;
    std::vector<int> idsGiven; // to the records created, in order
    // Set when the run ended early: a sentence naming the server or the register and
    // the reason. What was done before stands.
    QString error;
    // Set when the plan said to do nothing at all (a book found empty).
    QString stop;

    int count(Step step) const;
    bool ok() const { return error.isEmpty() && stop.isEmpty(); }
};

RunReport runSync(AddressStore &store, carddav::CardBook &book, const RunOptions &options);

// The UID a card without one is known by: made from its href, so that every run gives
// the same.
QString uidForHref(const QString &href);

} // namespace kinroll::sync
