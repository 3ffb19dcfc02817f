#pragma once

// Copies of the register file through SQLite's online backup, which reads a
// consistent snapshot while Kinroll goes on writing.

#include "data/store/address_store.h"

#include <QString>

namespace kinroll::sqlite {

// Writes a copy of the register at `registerPath` to `target`, through a temporary
// file beside it renamed into place, so `target` is whole or untouched. An existing
// `target` is replaced only with `overwrite`.
FileCopyResult backupFile(const QString &registerPath, const QString &target, bool overwrite);

// Empty when `path` is a sound Kinroll register: an SQLite file whose integrity check
// passes and whose table Address has the fifteen columns; else the reason.
QString registerFileProblem(const QString &path);

// Checks `source`, then replaces the register's whole content with it in one write
// transaction. Refused while another connection holds a write lock past a short wait.
FileCopyResult restoreFile(const QString &source, const QString &registerPath);

} // namespace kinroll::sqlite
