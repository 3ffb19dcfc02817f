#include "data/store/address_store.h"

namespace kinroll {

QString damagedFileMessage(const QString &file)
{
    return QStringLiteral("The database file %1 is damaged and should be restored from a copy. Until then it "
                          "is only read: nothing has been written to it.")
        .arg(file);
}

AddressStore::~AddressStore() = default;

FileCopyResult AddressStore::backupTo(const QString &, bool)
{
    return {false, QStringLiteral("%1 keeps no copies in files").arg(name())};
}

FileCopyResult AddressStore::restoreFrom(const QString &)
{
    return {false, QStringLiteral("%1 takes no copies from files").arg(name())};
}

ReadResult<qsizetype> AddressStore::scan(const std::function<bool(const StoredRow &)> &visit)
{
    qsizetype visited = 0;
    ReadResult<StoredRow> row = first();
    while (row.found()) {
        ++visited;
        if (!visit(row.value()))
            return ReadResult<qsizetype>::of(visited);
        row = next(row->key);
    }
    if (row.failed())
        return ReadResult<qsizetype>::failure(row.error());
    return ReadResult<qsizetype>::of(visited);
}

} // namespace kinroll
