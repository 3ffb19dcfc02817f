#pragma once

// Moving a register from one store to another: every row in stored order, ids and
// texts exactly, in one transaction on the target.

#include "data/store/address_store.h"

#include <QString>

namespace kinroll {

struct CopyResult
{
    bool ok = false;
    qsizetype copied = 0;
    // When not ok: a sentence naming what stopped the copy, fit to show.
    QString error;
};

// Refuses, naming them, rows of `from` that share an id (read as a number, or the
// same text where it reads as none) or hold what `to` cannot (a NUL in a server's text),
// and a `to` that holds rows already unless `append`. Nothing is written then, and
// nothing either when the target refuses part of it.
CopyResult copyRegister(AddressStore &from, AddressStore &to, bool append);

} // namespace kinroll
