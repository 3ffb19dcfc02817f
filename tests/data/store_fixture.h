#pragma once

// Small helpers for the store and handle tests: records, and a plain SQLite
// connection standing in for another program (or another Kinroll) on the same file.

#include "data/address_record.h"
#include "data/store/address_store.h"
#include "tests/support/file_bytes.h"
#include "tests/support/register_rows.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace kinroll::test {

// Every field set: the id as given, the others derived from `name`.
inline AddressRecord makeRecord(const QString &id, const QString &name)
{
    AddressRecord r;
    for (const FieldSpec &spec : kFieldMap)
        r.setValue(spec.field, name + QLatin1Char('.') + QLatin1String(spec.column));
    r.setValue(Field::AddressId, id);
    r.setValue(Field::LastName, name);
    return r;
}

// Its own named connection, removed on destruction. Use in the thread that made it.
class RawConnection
{
public:
    explicit RawConnection(const QString &path, int busyTimeoutMs = 0)
        : m_name(QStringLiteral("raw-%1").arg(quintptr(this)))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeoutMs));
        m_open = db.open();
    }
    ~RawConnection()
    {
        {
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    RawConnection(const RawConnection &) = delete;
    RawConnection &operator=(const RawConnection &) = delete;

    bool isOpen() const { return m_open; }
    // Runs `sql`; empty on success, else the reason.
    QString exec(const QString &sql, const QVariantList &values = {}) const
    {
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        if (!query.prepare(sql))
            return query.lastError().text();
        for (const QVariant &v : values)
            query.addBindValue(v);
        return query.exec() ? QString() : query.lastError().text();
    }
    // One column of every row `sql` gives, as text ("NULL" for NULL).
    QStringList column(const QString &sql, int index = 0, const QVariantList &bound = {}) const
    {
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        QStringList values;
        bool prepared = query.prepare(sql);
        for (const QVariant &v : bound)
            query.addBindValue(v);
        if (!prepared || !query.exec())
            return {QStringLiteral("<error: %1>").arg(query.lastError().text())};
        while (query.next())
            values << (query.value(index).isNull() ? QStringLiteral("NULL") : query.value(index).toString());
        return values;
    }

private:
    QString m_name;
    bool m_open = false;
};

} // namespace kinroll::test
