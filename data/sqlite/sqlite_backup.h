#pragma once

// Copies of the register file through SQLite's online backup, which reads a
// consistent snapshot while Kinroll goes on writing.

#include "data/sqlite/sqlite_connection.h"
#include "data/store/address_store.h"

#include <QString>

namespace kinroll::sqlite {

// Writes a copy of the register at `registerPath` to `target`, through a temporary
// file of our naming beside it renamed into place, so `target` is whole or untouched.
// Only a regular file is replaced, and only with `overwrite`; a link, device or FIFO
// never. Temporary copies left by writers since gone are removed first. A damaged
// register gives a copy with a note saying so, and never replaces an existing file.
FileCopyResult backupFile(const QString &registerPath, const QString &target, bool overwrite);

// Empty when `path` is a sound Kinroll register: an SQLite file whose integrity check
// passes and whose table Address has the fifteen columns; else the reason.
QString registerFileProblem(const QString &path);

// Checks `source`, then replaces the register's whole content with the copy's rows in
// one write transaction on `connection` (the register's own): the table is made afresh
// from our schema, each value's bytes kept, with new row numbers past any the register
// used and ids keyed afresh. Nothing else of the copy is taken (its triggers, views,
// constraints, other tables, journal mode): the note names what was left behind.
// A `damaged` register (or one found so on the way) is rebuilt whole: the new content is
// made apart and copied over every page in one write. Refused while another connection
// holds a write lock past a short wait.
FileCopyResult restoreFile(const QString &source, Connection &connection, const QString &registerPath,
                           bool damaged);

// Removes the "-search" file an older Kinroll kept beside `registerPath`: a copy of every
// record's text, deleted ones' included. Only a regular file that begins as that file
// did; a link is never followed, and nothing is said when the removal fails.
void removeOldSearchCopy(const QString &registerPath);

} // namespace kinroll::sqlite
