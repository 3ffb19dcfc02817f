#pragma once

// The search cache beside an SQLite register ("FILE-search"): every row's key and its
// fields folded as a search folds them, in one run of bytes cut into blocks that each
// say which pairs of bytes they hold, so that a search finds its rows by looking only in
// the blocks that may hold them, and reads only those rows. Derived from the register
// and safe to delete; trusted only with the stamp of the register's state it was made
// from, and only while the bytes it reads are as they were written.

#include "data/store/address_store.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>
#include <vector>

namespace kinroll {

QString searchCachePath(const QString &registerFile);

class SearchCache
{
public:
    // The cache at `path` when it is one of ours, whole, and made from the state
    // `stamp` stands for; none when it is missing, unreadable, malformed or stale.
    static std::optional<SearchCache> load(const QString &path, const QByteArray &stamp);

    SearchCache(SearchCache &&other) noexcept;
    SearchCache &operator=(SearchCache &&) = delete;
    ~SearchCache();

    // The keys, in stored order, of the rows with a field whose folded text holds
    // `needle` (UTF-8, not empty); none when the pass finds the bytes are not those the
    // cache was written with.
    std::optional<std::vector<RowKey>> find(QByteArrayView needle) const;

private:
    SearchCache() = default;

    const char *m_map = nullptr;
    size_t m_mapSize = 0;
    const char *m_rows = nullptr; // (key, end of its fields in the blob) a row
    size_t m_rowCount = 0;
    QByteArrayView m_blob;
    const char *m_blocks = nullptr; // each block's filter, then each block's sums
    quint64 m_sum = 0, m_sumOfSums = 0; // the filters' and blocks' sums, as written
};

// A fresh cache, made row by row from a whole scan.
class SearchCacheWriter
{
public:
    void add(const StoredBytesRow &row);
    // Best effort: a file that cannot be written is left as it was, and nothing is said.
    void save(const QString &path, const QByteArray &stamp) const;

private:
    QByteArray m_rows;
    QByteArray m_blob;
};

// Whether a cache is made beside the register `registerFile`: only where its owner
// may write both the register and its folder.
bool searchCacheWanted(const QString &registerFile);

} // namespace kinroll
