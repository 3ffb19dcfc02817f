#pragma once

// A register whose data pages are damaged while its header still reads well: the
// kind of file SQLite opens without a word and fails on only where a read reaches
// the damaged page.

#include "data/address_record.h"
#include "data/sqlite/sqlite_address_store.h"

#include <QFile>
#include <QString>

namespace kinroll::test {

// Writes `rows` records (ids 1, 2, ...) to a new register at `path`, each with a
// Comments long enough to fill a page of its own, so the table spans many pages.
inline bool writeLongRegister(const QString &path, int rows)
{
    OpenedStore opened = openSqliteStore(path);
    if (!opened.found())
        return false;
    const std::unique_ptr<AddressStore> store = std::move(opened).value();
    for (int id = 1; id <= rows; ++id) {
        AddressRecord record;
        for (const FieldSpec &spec : kFieldMap)
            record.setValue(spec.field, QStringLiteral("row %1 %2").arg(id).arg(QLatin1String(spec.column)));
        record.setValue(Field::AddressId, QString::number(id));
        record.setValue(Field::Comments, QString(3000, QChar(u'a' + id % 26)));
        if (!store->insert(record).ok())
            return false;
    }
    return true;
}

// Overwrites a table leaf page near the middle of the SQLite file at `path` with
// garbage, keeping the header page. Gives the page's number, 0 when there is none.
inline int damageDataPage(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return 0;
    const QByteArray header = file.read(100);
    if (header.size() < 100)
        return 0;
    int pageSize = (uchar(header[16]) << 8) | uchar(header[17]);
    if (pageSize == 1)
        pageSize = 65536;
    const int pages = int(file.size() / pageSize);
    constexpr char kTableLeaf = 13;
    for (int distance = 0; distance < pages; ++distance) {
        for (const int page : {pages / 2 + distance, pages / 2 - distance}) {
            if (page < 3 || page > pages || !file.seek(qint64(page - 1) * pageSize))
                continue;
            char type = 0;
            if (!file.getChar(&type) || type != kTableLeaf)
                continue;
            QByteArray garbage(pageSize, '\0');
            for (int i = 0; i < pageSize; ++i)
                garbage[i] = char((i * 131 + 7) & 0xff);
            if (!file.seek(qint64(page - 1) * pageSize) || file.write(garbage) != pageSize)
                return 0;
            return page;
        }
    }
    return 0;
}

} // namespace kinroll::test
