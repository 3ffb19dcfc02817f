#include "bench/bench_register.h"

#include "data/sqlite_address_store.h"

#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include <map>

namespace kinroll::bench {

AddressRecord makeRecord(int id)
{
    AddressRecord r;
    for (const FieldSpec &spec : kFieldMap)
        r.setValue(spec.field, QStringLiteral("%1 %2").arg(QLatin1String(spec.column)).arg(id));
    r.setValue(Field::AddressId, QString::number(id).leftJustified(5, QLatin1Char(' ')));
    return r;
}

QString columns()
{
    QStringList names;
    for (const FieldSpec &spec : kFieldMap)
        names << QLatin1Char('"') + QLatin1String(spec.column) + QLatin1Char('"');
    return names.join(QLatin1String(", "));
}

Register::Register(int rows) : rows(rows)
{
    path = dir.filePath(QStringLiteral("Address.mdb"));
    {
        auto created = openSqliteStore(path, QStringLiteral("Admin"), QString());
    }
    bareName = QStringLiteral("bare-%1").arg(rows);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), bareName);
    db.setDatabaseName(path);
    db.open();
    {
        // Filled in one transaction; the store would commit each row on its own.
        QSqlQuery query(db);
        query.exec(QStringLiteral("BEGIN"));
        query.prepare(QStringLiteral("INSERT INTO Address (%1, IdKey) VALUES (%2?)")
                          .arg(columns(), QStringLiteral("?, ").repeated(kFieldCount)));
        for (int id = 1; id <= rows; ++id) {
            const AddressRecord r = makeRecord(id);
            for (const FieldSpec &spec : kFieldMap)
                query.addBindValue(r.text(spec.field));
            query.addBindValue(id);
            query.exec();
        }
        query.exec(QStringLiteral("COMMIT"));
    }
    store = std::shared_ptr<AddressStore>(openSqliteStore(path, QStringLiteral("Admin"), QString()).value());
}

Register::~Register()
{
    store.reset();
    QSqlDatabase::removeDatabase(bareName);
}

namespace {

std::map<int, std::unique_ptr<Register>> &registers()
{
    static std::map<int, std::unique_ptr<Register>> all;
    return all;
}

} // namespace

Register &registerOf(int rows)
{
    auto &slot = registers()[rows];
    if (!slot)
        slot = std::make_unique<Register>(rows);
    return *slot;
}

void releaseRegisters()
{
    registers().clear();
}

} // namespace kinroll::bench
