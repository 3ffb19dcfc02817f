#include "tool/search_cache.h"

#include "exchange/search_fold.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QtEndian>

#include <algorithm>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kinroll {

namespace {

constexpr char kMagic[] = "Kinroll search cache\n";
constexpr quint32 kFormat = 2;
// Ends each field: never a byte of UTF-8, so no find runs from one field into the next.
constexpr char kFieldEnd = '\xff';
constexpr size_t kRowBytes = 16;
// What a cache may weigh before it is not even looked at.
constexpr off_t kLargest = off_t(1) << 30;
constexpr quint32 kLargestText = 4096;
// The blob in blocks, each with a filter of the pairs of bytes that begin in it, so that a
// find reads only the blocks that may hold its needle.
constexpr size_t kBlock = 4096;
constexpr size_t kFilterBytes = 512;
constexpr size_t kBlockSumBytes = 16;

void putU32(QByteArray &out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

void putU64(QByteArray &out, quint64 v)
{
    char b[8];
    qToLittleEndian(v, b);
    out.append(b, 8);
}

quint64 u64At(const char *p)
{
    return qFromLittleEndian<quint64>(p);
}

// A check of bytes read: their sum, and the sum of those running sums after each sixteen
// bytes and at the end.
struct BlobSums
{
    quint64 sum = 0;
    quint64 sumOfSums = 0;
    bool operator==(const BlobSums &o) const { return sum == o.sum && sumOfSums == o.sumOfSums; }
};

BlobSums sumsOf(const char *p, size_t size)
{
    BlobSums s;
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    __m128i sum = zero, sumOfSums = zero;
    for (; i + 16 <= size; i += 16) {
        sum = _mm_add_epi64(sum, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i)), zero));
        sumOfSums = _mm_add_epi64(sumOfSums, sum);
    }
    quint64 lanes[2];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(lanes), sum);
    s.sum = lanes[0] + lanes[1];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(lanes), sumOfSums);
    s.sumOfSums = lanes[0] + lanes[1];
#else
    for (; i + 16 <= size; i += 16) {
        for (size_t k = 0; k < 16; ++k)
            s.sum += uchar(p[i + k]);
        s.sumOfSums += s.sum;
    }
#endif
    if (i < size) {
        for (; i < size; ++i)
            s.sum += uchar(p[i]);
        s.sumOfSums += s.sum;
    }
    return s;
}

// Hands `found` each place in `haystack` where `needle` (not empty) begins, in order.
// Sixteen places at a time are tested on the needle's first and last byte, and only those
// that pass are compared whole: several times memmem's speed on register text.
template <class Found> void findEach(const char *haystack, size_t size, const char *needle, size_t n, Found found)
{
    if (n > size)
        return;
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i first = _mm_set1_epi8(needle[0]);
    const __m128i last = _mm_set1_epi8(needle[n - 1]);
    for (; i + n - 1 + 16 <= size; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(haystack + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(haystack + i + n - 1));
        unsigned mask =
            unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
        while (mask) {
            const size_t at = i + size_t(__builtin_ctz(mask));
            if (n < 3 || std::memcmp(haystack + at + 1, needle + 1, n - 2) == 0)
                found(at);
            mask &= mask - 1;
        }
    }
#endif
    // The places the wide loads could not reach.
    for (; i + n <= size; ++i) {
        if (haystack[i] == needle[0] && std::memcmp(haystack + i, needle, n) == 0)
            found(i);
    }
}

// The bit of a block's filter for the pair of bytes a, b.
quint32 pairBit(char a, char b)
{
    return ((quint32(uchar(a)) << 8 | uchar(b)) * 2654435761u) >> 20;
}

size_t blockCount(size_t blob)
{
    return (blob + kBlock - 1) / kBlock;
}

quint64 tableHash(const char *table, size_t rows)
{
    quint64 h = 0xcbf29ce484222325ULL;
    for (size_t i = 0; i < 2 * rows; ++i) {
        h ^= u64At(table + i * 8);
        h *= 0x100000001b3ULL;
    }
    return h;
}

// The header up to the rows: the stamp and the fold it was made with.
QByteArray header(const QByteArray &stamp, quint64 rows, quint64 blob, quint64 table, BlobSums blocks)
{
    QByteArray out(kMagic, sizeof kMagic - 1);
    putU32(out, kFormat);
    const QByteArray fold = foldVersion();
    putU32(out, quint32(fold.size()));
    out += fold;
    putU32(out, quint32(stamp.size()));
    out += stamp;
    putU64(out, rows);
    putU64(out, blob);
    putU64(out, table);
    putU64(out, blocks.sum);
    putU64(out, blocks.sumOfSums);
    return out;
}

// Reads from the front of outside bytes, never past their end.
class Cursor
{
public:
    Cursor(const char *data, size_t size) : m_p(data), m_left(size) {}
    bool take(size_t n, const char **out)
    {
        if (n > m_left)
            return false;
        *out = m_p;
        m_p += n;
        m_left -= n;
        return true;
    }
    bool u32(quint32 *v)
    {
        const char *p;
        if (!take(4, &p))
            return false;
        *v = qFromLittleEndian<quint32>(p);
        return true;
    }
    bool u64(quint64 *v)
    {
        const char *p;
        if (!take(8, &p))
            return false;
        *v = u64At(p);
        return true;
    }
    bool text(QByteArrayView expected)
    {
        quint32 n;
        const char *p;
        return u32(&n) && n <= kLargestText && take(n, &p) && QByteArrayView(p, n) == expected;
    }
    size_t left() const { return m_left; }

private:
    const char *m_p;
    size_t m_left;
};

} // namespace

QString searchCachePath(const QString &registerFile)
{
    return registerFile + QLatin1String("-search");
}

bool searchCacheWanted(const QString &registerFile)
{
    const QFileInfo file(registerFile);
    return file.isFile() && file.isWritable() && QFileInfo(file.absolutePath()).isWritable();
}

std::optional<SearchCache> SearchCache::load(const QString &path, const QByteArray &stamp)
{
    if (stamp.isEmpty())
        return std::nullopt;
    // Not through a link, and only a file of this user's that nobody else may change:
    // whoever could plant a cache could hide records from a search.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st;
    const bool fit = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                     (st.st_mode & 022) == 0 && st.st_size > 0 && st.st_size <= kLargest;
    void *map = fit ? ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
    ::close(fd);
    if (map == MAP_FAILED)
        return std::nullopt;
    SearchCache cache;
    cache.m_map = static_cast<const char *>(map);
    cache.m_mapSize = size_t(st.st_size);

    Cursor in(cache.m_map, cache.m_mapSize);
    const char *magic;
    quint32 format;
    quint64 rows, blob, table;
    if (!in.take(sizeof kMagic - 1, &magic) || std::memcmp(magic, kMagic, sizeof kMagic - 1) != 0 ||
        !in.u32(&format) || format != kFormat || !in.text(foldVersion()) || !in.text(stamp) || !in.u64(&rows) ||
        !in.u64(&blob) || !in.u64(&table) || !in.u64(&cache.m_sum) || !in.u64(&cache.m_sumOfSums))
        return std::nullopt;
    if (rows > in.left() / kRowBytes || blob > in.left() - rows * kRowBytes)
        return std::nullopt;
    const char *rowTable = nullptr, *bytes = nullptr, *blocks = nullptr;
    in.take(rows * kRowBytes, &rowTable);
    in.take(blob, &bytes);
    const size_t blockBytes = blockCount(blob) * (kFilterBytes + kBlockSumBytes);
    if (in.left() != blockBytes)
        return std::nullopt;
    in.take(blockBytes, &blocks);
    // The filters and the blocks' sums are read in part by every find: checked whole here.
    if (!(sumsOf(blocks, blockBytes) == BlobSums{cache.m_sum, cache.m_sumOfSums}))
        return std::nullopt;
    // Keys in stored order, each row's fields after the last's, ending where the blob does.
    quint64 end = 0;
    qint64 key = 0;
    for (quint64 i = 0; i < rows; ++i) {
        const qint64 k = qint64(u64At(rowTable + i * kRowBytes));
        const quint64 e = u64At(rowTable + i * kRowBytes + 8);
        if ((i > 0 && k <= key) || e <= end || e > blob)
            return std::nullopt;
        key = k;
        end = e;
    }
    if (end != blob || tableHash(rowTable, size_t(rows)) != table)
        return std::nullopt;
    cache.m_rows = rowTable;
    cache.m_rowCount = size_t(rows);
    cache.m_blob = QByteArrayView(bytes, qsizetype(blob));
    cache.m_blocks = blocks;
    return cache;
}

SearchCache::SearchCache(SearchCache &&other) noexcept
    : m_map(std::exchange(other.m_map, nullptr)), m_mapSize(other.m_mapSize), m_rows(other.m_rows),
      m_rowCount(other.m_rowCount), m_blob(other.m_blob), m_blocks(other.m_blocks), m_sum(other.m_sum),
      m_sumOfSums(other.m_sumOfSums)
{
}

SearchCache::~SearchCache()
{
    if (m_map)
        ::munmap(const_cast<char *>(m_map), m_mapSize);
}

std::optional<std::vector<RowKey>> SearchCache::find(QByteArrayView needle) const
{
    std::vector<RowKey> keys;
    const char *blob = m_blob.data();
    const size_t size = size_t(m_blob.size());
    const char *want = needle.data();
    const size_t n = size_t(needle.size());
    const size_t blocks = blockCount(size);
    const auto filter = [&](size_t block) {
        return reinterpret_cast<const uchar *>(m_blocks + block * kFilterBytes);
    };
    const auto blockSums = [&](size_t block) {
        const char *p = m_blocks + blocks * kFilterBytes + block * kBlockSumBytes;
        return BlobSums{u64At(p), u64At(p + 8)};
    };
    const auto endOf = [&](size_t row) { return u64At(m_rows + row * kRowBytes + 8); };
    // Finds come in order: the row that holds one is at or after the last one's.
    size_t row = 0;
    bool listed = false;
    bool sound = true;
    const auto found = [&](size_t at) {
        size_t lo = row, hi = m_rowCount;
        while (lo < hi) {
            const size_t mid = lo + (hi - lo) / 2;
            if (endOf(mid) <= at)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo == m_rowCount) {
            sound = false;
            return;
        }
        if (lo != row)
            listed = false;
        row = lo;
        if (!listed)
            keys.push_back(RowKey(u64At(m_rows + row * kRowBytes)));
        listed = true;
    };
    // Every block read is checked against its sums first.
    size_t checkedUpTo = 0;
    const auto checked = [&](size_t from, size_t to) {
        for (size_t b = std::max(from, checkedUpTo); b < to; ++b) {
            const size_t start = b * kBlock;
            if (!(sumsOf(blob + start, std::min(kBlock, size - start)) == blockSums(b)))
                return false;
        }
        checkedUpTo = std::max(checkedUpTo, to);
        return true;
    };
    // A find that begins in a block lies in it and the next: their filters together hold
    // each pair of its bytes.
    std::vector<quint32> pairs;
    if (n >= 2 && n <= kBlock) {
        for (size_t i = 0; i + 1 < n; ++i)
            pairs.push_back(pairBit(want[i], want[i + 1]));
    }
    for (size_t b = 0; b < blocks; ++b) {
        if (!pairs.empty()) {
            const uchar *own = filter(b);
            const uchar *next = b + 1 < blocks ? filter(b + 1) : nullptr;
            const bool may = std::all_of(pairs.begin(), pairs.end(), [&](quint32 bit) {
                return ((own[bit >> 3] | (next ? next[bit >> 3] : 0)) >> (bit & 7)) & 1;
            });
            if (!may)
                continue;
        }
        const size_t start = b * kBlock;
        const size_t stop = std::min(size, start + kBlock + n - 1);
        if (!checked(b, std::min(blocks, (stop + kBlock - 1) / kBlock)))
            return std::nullopt;
        findEach(blob + start, stop - start, want, n, [&](size_t at) { found(start + at); });
        if (!sound)
            return std::nullopt;
    }
    return keys;
}

void SearchCacheWriter::add(const StoredBytesRow &row)
{
    for (const FieldSpec &spec : kFieldMap) {
        if (!row.isNull(spec.field))
            appendFoldedField(m_blob, row.bytes(spec.field));
        m_blob += kFieldEnd;
    }
    putU64(m_rows, quint64(row.key()));
    putU64(m_rows, quint64(m_blob.size()));
}

void SearchCacheWriter::save(const QString &path, const QByteArray &stamp) const
{
    // A fresh file of our own, renamed over the name: a link planted there is replaced,
    // never followed. Made with the owner's permissions only.
    const QFileInfo target(path);
    QTemporaryFile temporary(target.absolutePath() + QLatin1String("/.") + target.fileName() +
                             QLatin1String(".XXXXXX"));
    if (!temporary.open())
        return;
    const size_t rows = size_t(m_rows.size()) / kRowBytes;
    const size_t size = size_t(m_blob.size());
    const size_t blocks = blockCount(size);
    QByteArray tail(qsizetype(blocks * kFilterBytes), '\0');
    uchar *filters = reinterpret_cast<uchar *>(tail.data());
    const char *bytes = m_blob.constData();
    for (size_t start = 0; start < size; start += kBlock) {
        uchar *filter = filters + (start / kBlock) * kFilterBytes;
        for (size_t i = start, end = std::min(size - 1, start + kBlock); i < end; ++i) {
            const quint32 bit = pairBit(bytes[i], bytes[i + 1]);
            filter[bit >> 3] |= uchar(1u << (bit & 7));
        }
    }
    for (size_t b = 0; b < blocks; ++b) {
        const BlobSums sums = sumsOf(m_blob.constData() + b * kBlock, std::min(kBlock, size - b * kBlock));
        putU64(tail, sums.sum);
        putU64(tail, sums.sumOfSums);
    }
    const QByteArray head = header(stamp, rows, quint64(size), tableHash(m_rows.constData(), rows),
                                   sumsOf(tail.constData(), size_t(tail.size())));
    // One too large to be read back would only be written again by every search.
    if (off_t(head.size() + m_rows.size() + m_blob.size() + tail.size()) > kLargest)
        return;
    if (temporary.write(head) != head.size() || temporary.write(m_rows) != m_rows.size() ||
        temporary.write(m_blob) != m_blob.size() || temporary.write(tail) != tail.size() || !temporary.flush())
        return;
    if (::fchmod(temporary.handle(), S_IRUSR | S_IWUSR) != 0)
        return;
    if (std::rename(QFile::encodeName(temporary.fileName()).constData(), QFile::encodeName(path).constData()) == 0)
        temporary.setAutoRemove(false);
}

} // namespace kinroll
