#pragma once

// The one place that decides which engine holds the register at a path. The table
// cursor's database and the keyed cursor's connection both open through it.

#include "data/address_store.h"

#include <QString>

#include <functional>

namespace kinroll {

// Opens (or creates) the register at `path`, or, when the settings name the server
// store, the register on that server. On failure: a sentence naming the file
// and the reason, fit to show.
OpenedStore openStore(const QString &path, const QString &userName, const QString &password);

// "The database file ... cannot be read: reason." for a read that failed on `path`.
QString readFailureMessage(const QString &path, const QString &reason);

// Tests hand the windows stores of their own (for instance ones that fail on a
// chosen call). An empty opener restores the real one.
using StoreOpener =
    std::function<OpenedStore(const QString &path, const QString &userName, const QString &password)>;
void setStoreOpenerForTesting(StoreOpener opener);

} // namespace kinroll
