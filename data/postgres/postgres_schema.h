#pragma once

// Whether the table Address on a server is the register's own, read from the
// catalogue alone: an opening that finds it current takes no lock on the table, so
// it never waits on another machine's unfinished write.

#include <QByteArray>
#include <QString>

#include <libpq-fe.h>

namespace kinroll::pg {

struct TableShape
{
    enum class State {
        Current, // the table as the register makes it, its unique id index there
        Missing, // no relation of that name
        NoIndex, // the table is right; its id index is missing
        NoUid,   // the table as an older Kinroll made it: all but the column UID
        Differs, // something else goes by the name: `difference` says what
    };
    State state = State::Missing;
    QString difference;
};

// One row per column of the relation Address that the statements would use.
QByteArray tableShapeSql();
TableShape tableShape(const PGresult *result);
// Adds the column UID to an older Kinroll's table.
QByteArray addUidSql();

// The sync status's tables, SyncBook and SyncStatus: one row per column of each that is
// there. Current when both are as the register makes them, Missing when either is
// missing and the other is the register's or missing too, else Differs.
QByteArray syncShapeSql();
TableShape syncShape(const PGresult *result);

} // namespace kinroll::pg
