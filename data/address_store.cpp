/*
 * Visits rows from first() on, each later one fetched by the key before it, until the visitor
 * returns false, rows run out or a read fails.
 */
#include "data/address_store.h"

namespace kinroll {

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
