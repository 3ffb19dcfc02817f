#pragma once

// Registers of a given size for the benchmarks: ids 1..rows, filled in one
// transaction, with a store and a bare QSqlQuery connection on the same file.

#include "data/address_store.h"

#include <QSqlDatabase>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace kinroll::bench {

AddressRecord makeRecord(int id);
// The fifteen columns, quoted, in field order.
QString columns();

struct Register
{
    explicit Register(int rows);
    ~Register();
    QSqlDatabase bare() const { return QSqlDatabase::database(bareName); }

    int rows;
    QTemporaryDir dir;
    QString path;
    QString bareName;
    std::shared_ptr<AddressStore> store;
};

// One register per size, built on first use and kept for the run.
Register &registerOf(int rows);
void releaseRegisters();

} // namespace kinroll::bench
