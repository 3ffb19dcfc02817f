#pragma once

// Records for the tests of the record form, and the register of three rows they
// share.

#include "data/address_record.h"

#include <QList>
#include <QString>

namespace kinroll::test {

// A full record with every field filled from `id` and `lastName`.
inline AddressRecord sampleRecord(const QString &id, const QString &lastName,
                                  const QString &sex = QStringLiteral("Male"))
{
    AddressRecord r;
    for (const FieldSpec &spec : kFieldMap)
        r.setValue(spec.field, QStringLiteral("%1 of %2").arg(QLatin1String(spec.column), lastName));
    r.setValue(Field::AddressId, id);
    r.setValue(Field::Date, QStringLiteral("1/2/2026"));
    r.setValue(Field::LastName, lastName);
    r.setValue(Field::EMail, lastName.toLower() + QStringLiteral("@example.org"));
    r.setValue(Field::Sex, sex);
    r.setValue(Field::Comments, QStringLiteral("line one\nline two of ") + lastName);
    return r;
}

// Ids as Create stores them, not in a row of their own; each row with a date of its
// own, and the Sex changing from row to row.
inline QList<AddressRecord> threeRows()
{
    QList<AddressRecord> rows = {
        sampleRecord(QStringLiteral("3    "), QStringLiteral("Adams"), QStringLiteral("Female")),
        sampleRecord(QStringLiteral("7    "), QStringLiteral("Baker"), QStringLiteral("Male")),
        sampleRecord(QStringLiteral("12   "), QStringLiteral("Clark"), QStringLiteral("Female"))};
    rows[0].setValue(Field::Date, QStringLiteral("3/3/2003"));
    rows[1].setValue(Field::Date, QStringLiteral("7/7/2007"));
    rows[2].setValue(Field::Date, QStringLiteral("12/12/2012"));
    return rows;
}

} // namespace kinroll::test
