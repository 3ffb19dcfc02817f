#pragma once

// What a register holds, read through a store of the test's own. A failed read fails
// the test, so that a broken read never passes for an empty register.

#include "data/address_record.h"
#include "data/store/address_store.h"
#include "data/sqlite/sqlite_address_store.h"

#include <QFileInfo>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTest>

namespace kinroll::test {

enum class Browse { Forward, Backward };

// Every row in stored order (or backwards from the last), stepped through as the
// record form browses.
inline QList<StoredRow> rowsOf(AddressStore &store, Browse way = Browse::Forward)
{
    const bool back = way == Browse::Backward;
    QList<StoredRow> rows;
    ReadResult<StoredRow> row = back ? store.last() : store.first();
    for (; row.found(); row = back ? store.previous(row->key) : store.next(row->key))
        rows.append(row.value());
    if (row.failed())
        QTest::qFail(qPrintable(QStringLiteral("browsing: %1").arg(row.error())), __FILE__, __LINE__);
    return rows;
}

// The rows of the SQLite register at `path`, opened read-only: a missing file fails
// the test and is not created by looking.
inline QList<StoredRow> rowsOf(const QString &path)
{
    if (!QFileInfo(path).isFile()) {
        QTest::qFail(qPrintable(path + QStringLiteral(": no register")), __FILE__, __LINE__);
        return {};
    }
    SqliteStoreOptions options;
    options.readOnly = true;
    OpenedStore opened = openSqliteStore(path, options);
    if (!opened.found()) {
        QTest::qFail(qPrintable(opened.error()), __FILE__, __LINE__);
        return {};
    }
    return rowsOf(*opened.value());
}

inline QList<AddressRecord> recordsOf(const QList<StoredRow> &rows)
{
    QList<AddressRecord> records;
    for (const StoredRow &row : rows)
        records.append(row.record);
    return records;
}

inline QStringList lastNames(const QList<StoredRow> &rows)
{
    QStringList names;
    for (const StoredRow &row : rows)
        names << row.record.text(Field::LastName);
    return names;
}

inline QStringList lastNames(AddressStore &store, Browse way = Browse::Forward)
{
    return lastNames(rowsOf(store, way));
}

} // namespace kinroll::test
