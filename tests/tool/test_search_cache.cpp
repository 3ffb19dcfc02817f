// kinroll-tool list --search and the search cache beside the register: the same listing
// with the cache as without it, for every record and search, and a cache never believed
// for a state of the register it was not made from.

#include "data/sqlite/sqlite_address_store.h"
#include "tests/support/as_nobody.h"
#include "tests/support/file_bytes.h"
#include "tests/tool/tool_run.h"
#include "tool/kinroll_tool.h"
#include "tool/search_cache.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <functional>

#include <sys/stat.h>

using namespace kinroll;
using namespace kinroll::test;

namespace {

AddressRecord person(int id, const QString &last, const QString &first = QStringLiteral("First"))
{
    AddressRecord r;
    for (const FieldSpec &spec : kFieldMap)
        r.setValue(spec.field, QStringLiteral("x"));
    r.setValue(Field::AddressId, QString::number(id).leftJustified(5));
    r.setValue(Field::LastName, last);
    r.setValue(Field::FirstName, first);
    return r;
}

void storeRecords(const QString &path, const std::vector<AddressRecord> &records)
{
    OpenedStore opened = openSqliteStore(path);
    QVERIFY2(opened.found(), qPrintable(opened.error()));
    const WriteResult stored = opened.value()->insertAll(records);
    QVERIFY2(stored.ok(), qPrintable(stored.error));
}

// Raw SQL on a register, as another program would run it; the first column of each row.
QStringList execSql(const QString &path, const char *sql)
{
    sqlite3 *db = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    sqlite3_stmt *statement = nullptr;
    QStringList rows;
    int rc = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    if (rc == SQLITE_OK) {
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW)
            rows << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
    }
    if (rc != SQLITE_DONE)
        rows << QStringLiteral("error: ") + QString::fromUtf8(sqlite3_errmsg(db));
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

// The ids a listing names, "-" for a record without one.
QString listedIds(const QByteArray &out)
{
    QStringList ids;
    for (const QString &line : QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString id = line.section(QLatin1Char('\t'), 0, 0);
        ids << (id.isEmpty() ? QStringLiteral("-") : id);
    }
    return ids.join(QLatin1Char(' '));
}

struct stat fileStat(const QString &path)
{
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

// The stamp the tool reads the register with, taken the way it takes it.
QByteArray stampOf(const QString &path)
{
    SqliteStoreOptions options;
    options.readOnly = true;
    OpenedStore opened = openSqliteStore(path, options);
    if (!opened.found())
        return QByteArray();
    QByteArray stamp;
    opened.value()->readSteadily([&](SteadyRead &reading) {
        stamp = reading.stamp();
        return ReadResult<qsizetype>::of(0);
    });
    return stamp;
}

// A cache made from the rows of `rowsFrom`, written as though it were `path`'s.
void plantCache(const QString &path, const QString &rowsFrom)
{
    SqliteStoreOptions options;
    options.readOnly = true;
    OpenedStore opened = openSqliteStore(rowsFrom, options);
    QVERIFY2(opened.found(), qPrintable(opened.error()));
    SearchCacheWriter writer;
    QVERIFY(opened.value()->scanBytes([&](const StoredBytesRow &row) {
        writer.add(row);
        return true;
    }).found());
    const QByteArray stamp = stampOf(path);
    QVERIFY(!stamp.isEmpty());
    writer.save(searchCachePath(path), stamp);
    QVERIFY(QFileInfo::exists(searchCachePath(path)));
}

// A row of plain text, which folds to itself when it has no capitals.
class TextRow final : public StoredBytesRow
{
public:
    TextRow(RowKey key, std::array<QByteArray, kFieldCount> fields) : m_key(key), m_fields(std::move(fields)) {}
    bool isNull(Field) const override { return false; }
    QByteArrayView bytes(Field f) const override { return m_fields[size_t(fieldIndex(f))]; }
    StoredRow decoded() const override { return StoredRow{m_key, AddressRecord()}; }
    RowKey key() const override { return m_key; }
    bool holds(const QByteArray &needle) const
    {
        return std::any_of(m_fields.begin(), m_fields.end(), [&](const QByteArray &f) { return f.contains(needle); });
    }

private:
    RowKey m_key;
    std::array<QByteArray, kFieldCount> m_fields;
};

} // namespace

class TestSearchCache : public QObject, public ToolFolder
{
    Q_OBJECT

private slots:
    void init() { QVERIFY(newFolder()); }
    // A case that took the folder's write permission away gives it back, so it can go.
    void cleanup()
    {
        QFile::setPermissions(m_dir->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    void sameListingWithTheCache_data();
    void sameListingWithTheCache();
    void findsAcrossTheCachesBlocks();
    void findNamesEveryRowWithTheNeedle();
    void changedRegisterIsSearchedAfresh_data();
    void changedRegisterIsSearchedAfresh();
    void writeAheadLogKeepsNoCache();
    void damagedCacheIsMadeAfresh_data();
    void damagedCacheIsMadeAfresh();
    void cacheNamingARowTheSearchDoesNotFind();
    void cacheOnlyWhereItMayBeWritten_data();
    void cacheOnlyWhereItMayBeWritten();

private:
    QString reg() const { return path("reg.db"); }
    QString cache() const { return searchCachePath(reg()); }
    ToolRun search(const QString &text) const
    {
        return runTool(on("reg.db", {QStringLiteral("list"), QStringLiteral("--search"), text}));
    }
    // The ids a search lists; fails the test when the tool does.
    QString found(const QString &text) const
    {
        const ToolRun run = search(text);
        if (run.status != kToolOk)
            QTest::qFail(qPrintable(run.err), __FILE__, __LINE__);
        return listedIds(run.out);
    }
};

// Records whose texts fold in every way a search folds, bytes that are no UTF-8, NUL and
// control bytes, absent and empty values (a record whose one value is empty text), and
// texts that meet where two fields do.
void TestSearchCache::sameListingWithTheCache_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("listed");
    const auto row = [](const char *name, const QString &text, const char *listed) {
        QTest::newRow(name) << text << QString::fromLatin1(listed);
    };
    const auto u8 = [](const char *s) { return QString::fromUtf8(s); };
    row("ascii, either case", u8("bJoRn"), "3");
    row("accent folded away", u8("sean"), "1");
    row("accent in the search", u8("s\303\251an"), "1");
    row("sharp s", u8("GROSSE"), "2");
    row("capital sharp s", u8("gro\341\272\236e"), "2");
    row("combining mark between letters", u8("jose"), "4");
    row("a letter of its own", u8("\303\270"), "5");
    row("ascii inside bytes not UTF-8", u8("osl"), "6");
    row("replacement for bytes not UTF-8", u8("\357\277\275"), "6");
    row("across two fields", u8("bc"), "");
    row("a whole field", u8("xab"), "7");
    row("NUL inside a value", QString::fromUtf8("k\0l", 3), "8");
    row("control bytes", u8("l\tm\001"), "8");
    row("ligature in the record", u8("fine"), "10");
    row("ligature in the search", u8("\357\254\201ne"), "10");
    row("at the very end", u8("zq"), "11");
    row("one letter", u8("q"), "11");
    row("longer than sixteen bytes", u8("a rather long comment that"), "11");
    row("in many fields of every record", u8("x"), "1 2 3 4 5 6 7 8 9 10 11");
    row("empty: any value, empty or not", QString(), "1 2 3 4 5 6 7 8 9 10 - 11");
    row("a lone surrogate", QString(QChar(0xD800)), "");
    row("none", u8("nobody"), "");
}

void TestSearchCache::sameListingWithTheCache()
{
    QFETCH(QString, text);
    QFETCH(QString, listed);
    const auto u8 = [](const char *s) { return QString::fromUtf8(s); };
    AddressRecord bytes = person(6, u8("Bytes"));
    bytes.setUndecoded(Field::City, QByteArray("Osl\xe9"));
    AddressRecord control = person(8, u8("Ctl"));
    control.setValue(Field::Comments, QString::fromUtf8("k\0l\tm\001n", 7));
    AddressRecord absent = person(9, u8("Absent"));
    absent.setValue(Field::HomePage, std::nullopt);
    absent.setValue(Field::Relation, QString());
    AddressRecord last = person(11, u8("Last"));
    last.setValue(Field::Comments, u8("a rather long comment that ends zq"));
    AddressRecord emptyOnly;
    emptyOnly.setValue(Field::Comments, QString());
    storeRecords(reg(), {person(1, u8("Murphy"), u8("Se\303\241n")), person(2, u8("Gro\303\237e")),
                         person(3, u8("BJORN")), person(4, u8("Garcia"), u8("Jo\314\201se")),
                         person(5, u8("Bj\303\270rn")), bytes, person(7, u8("Xab"), u8("cdY")), control,
                         absent, person(10, u8("\357\254\201ne")), emptyOnly, last});

    const ToolRun scanned = search(text);
    QCOMPARE(scanned.status, kToolOk);
    QCOMPARE(listedIds(scanned.out), listed);
    QVERIFY(QFileInfo::exists(cache()));
    const struct stat made = fileStat(cache());
    QCOMPARE(made.st_mode & 0777, mode_t(0600));
    const ToolRun cached = search(text);
    QCOMPARE(cached.status, kToolOk);
    QCOMPARE(cached.out, scanned.out);
    // Believed: the cache was not made again.
    QCOMPARE(fileStat(cache()).st_ino, made.st_ino);
}

// A register whose cache is many blocks long: finds in one, in many, and one that begins
// in a block and ends in the next.
void TestSearchCache::findsAcrossTheCachesBlocks()
{
    std::vector<AddressRecord> records;
    for (int i = 1; i <= 400; ++i) {
        AddressRecord r = person(i, QStringLiteral("Name%1").arg(i));
        r.setValue(Field::Address1, QStringLiteral("%1 Long Street Name Avenue").arg(i * 3));
        r.setValue(Field::Comments, QStringLiteral("note %1 end").arg(i * 7));
        records.push_back(r);
    }
    storeRecords(reg(), records);
    QCOMPARE(found(QStringLiteral("nobody")), QString());
    const QByteArray bytes = fileBytes(cache());
    // The folded texts begin with the first record's id.
    const qsizetype blob = bytes.indexOf("1    \xff");
    QVERIFY(blob > 0);
    QByteArray across;
    for (qsizetype at = blob + 4096; at + 4 < bytes.size() && across.isEmpty(); at += 4096) {
        // Within one field: printable text only.
        const QByteArray around = bytes.mid(at - 3, 7);
        if (std::all_of(around.begin(), around.end(), [](char c) { return c >= ' ' && c <= '~'; }))
            across = around;
    }
    QVERIFY(!across.isEmpty());
    const QStringList searches{QString::fromLatin1(across), QStringLiteral("NAME39"), QStringLiteral("5"),
                               QStringLiteral("7 end"), QStringLiteral("note 2800 end")};
    for (const QString &text : searches) {
        const ino_t made = fileStat(cache()).st_ino;
        const QString cached = found(text);
        QCOMPARE(fileStat(cache()).st_ino, made);
        QVERIFY(QFile::remove(cache()));
        QCOMPARE(cached, found(text));
        QVERIFY2(!cached.isEmpty(), qPrintable(text));
    }
}

// The cache's find against every row searched by hand, for needles around each block's
// end and anywhere else, over text of many different pairs of bytes.
void TestSearchCache::findNamesEveryRowWithTheNeedle()
{
    quint32 seed = 12345;
    const auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    std::vector<TextRow> rows;
    QByteArray joined; // the fields as the cache lays them out, for needles across blocks
    for (int r = 0; r < 1200; ++r) {
        std::array<QByteArray, kFieldCount> fields;
        for (QByteArray &f : fields) {
            const int length = int(next() % 12);
            for (int i = 0; i < length; ++i) {
                char c = char(' ' + next() % 95);
                f += (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
            }
            joined += f + '\xff';
        }
        rows.emplace_back(RowKey(r * 3 + 1), fields);
    }
    SearchCacheWriter writer;
    for (const TextRow &row : rows)
        writer.add(row);
    const QString file = path("rows-search");
    writer.save(file, "stamp");
    const std::optional<SearchCache> cache = SearchCache::load(file, "stamp");
    QVERIFY(cache);
    QVERIFY(!SearchCache::load(file, "another stamp"));

    QList<QByteArray> needles;
    for (qsizetype end = 4096; end + 8 < joined.size(); end += 4096) {
        for (int before = 1; before < 7; ++before)
            needles << joined.mid(end - before, 7);
    }
    for (int i = 0; i < 200; ++i)
        needles << joined.mid(qsizetype(next() % quint32(joined.size() - 4)), qsizetype(1 + next() % 4));
    QVERIFY(needles.size() > 300);
    int withFinds = 0;
    for (const QByteArray &needle : needles) {
        if (needle.contains('\xff'))
            continue;
        std::vector<RowKey> expected;
        for (const TextRow &row : rows) {
            if (row.holds(needle))
                expected.push_back(row.key());
        }
        const std::optional<std::vector<RowKey>> keys = cache->find(needle);
        QVERIFY(keys);
        QVERIFY2(*keys == expected, needle.toHex().constData());
        withFinds += !expected.empty();
    }
    QVERIFY(withFinds > 100);
}

// The cache is made before the change and not touched by it.
void TestSearchCache::changedRegisterIsSearchedAfresh_data()
{
    QTest::addColumn<std::function<void(TestSearchCache &)>>("change");
    QTest::addColumn<QString>("listed");
    QTest::newRow("a write through the store")
        << std::function<void(TestSearchCache &)>(
               [](TestSearchCache &t) { storeRecords(t.reg(), {person(3, QStringLiteral("Zeta"))}); })
        << QStringLiteral("3");
    QTest::newRow("another program's write") << std::function<void(TestSearchCache &)>([](TestSearchCache &t) {
        QCOMPARE(execSql(t.reg(), "UPDATE Address SET LastName = 'Zeta' WHERE LastName = 'Beta'"), QStringList());
    }) << QStringLiteral("2");
    // The same change counter, inode, size and modification time: only the change time
    // and the rows tell it from the register the cache was made from.
    QTest::newRow("another register's bytes, counter and times")
        << std::function<void(TestSearchCache &)>([](TestSearchCache &t) {
               const QString other = t.path("other.db");
               storeRecords(other, {person(1, QStringLiteral("Zeta")), person(2, QStringLiteral("Gamma"))});
               QByteArray bytes = fileBytes(other);
               const QByteArray own = fileBytes(t.reg());
               QCOMPARE(bytes.size(), own.size());
               bytes.replace(24, 4, own.mid(24, 4));
               bytes.replace(92, 4, own.mid(92, 4));
               const struct stat before = fileStat(t.reg());
               const QDateTime modified = QFileInfo(t.reg()).lastModified();
               QVERIFY(writeFileBytes(t.reg(), bytes));
               QFile file(t.reg());
               QVERIFY(file.open(QIODevice::ReadWrite));
               QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
               file.close();
               const struct stat after = fileStat(t.reg());
               QCOMPARE(after.st_ino, before.st_ino);
               QCOMPARE(after.st_size, before.st_size);
               QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
               QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
           })
        << QStringLiteral("1");
}

void TestSearchCache::changedRegisterIsSearchedAfresh()
{
    QFETCH(std::function<void(TestSearchCache &)>, change);
    QFETCH(QString, listed);
    storeRecords(reg(), {person(1, QStringLiteral("Alpha")), person(2, QStringLiteral("Beta"))});
    // A modification time in whole milliseconds, which a copy can be given again exactly.
    {
        QFile file(reg());
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::fromMSecsSinceEpoch(1700000000000), QFileDevice::FileModificationTime));
    }
    QCOMPARE(found(QStringLiteral("zeta")), QString());
    QVERIFY(QFileInfo::exists(cache()));
    change(*this);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(found(QStringLiteral("zeta")), listed);
    // Made afresh from that search, and believed from then on.
    const ino_t remade = fileStat(cache()).st_ino;
    QCOMPARE(found(QStringLiteral("ZETA")), listed);
    QCOMPARE(fileStat(cache()).st_ino, remade);
}

// A write-ahead log holds commits the file's counter does not count.
void TestSearchCache::writeAheadLogKeepsNoCache()
{
    storeRecords(reg(), {person(1, QStringLiteral("Alpha"))});
    QCOMPARE(execSql(reg(), "PRAGMA journal_mode = WAL"), QStringList{"wal"});
    QCOMPARE(found(QStringLiteral("zeta")), QString());
    QVERIFY(!QFileInfo::exists(cache()));
    QCOMPARE(execSql(reg(), "UPDATE Address SET LastName = 'Zeta'"), QStringList());
    QCOMPARE(found(QStringLiteral("zeta")), QStringLiteral("1"));
    QVERIFY(!QFileInfo::exists(cache()));
}

void TestSearchCache::damagedCacheIsMadeAfresh_data()
{
    QTest::addColumn<std::function<QByteArray(const QByteArray &)>>("damage");
    using Damage = std::function<QByteArray(const QByteArray &)>;
    QTest::newRow("empty") << Damage([](const QByteArray &) { return QByteArray(); });
    QTest::newRow("cut in the header") << Damage([](const QByteArray &b) { return b.left(30); });
    QTest::newRow("last byte cut off") << Damage([](const QByteArray &b) { return b.chopped(1); });
    QTest::newRow("a byte longer") << Damage([](const QByteArray &b) { return b + 'z'; });
    // The first letter of "Zeta", whose row the damaged cache would no longer name.
    QTest::newRow("a letter of a value changed") << Damage([](const QByteArray &b) {
        QByteArray d = b;
        d[d.indexOf("zeta")] = 'y';
        return d;
    });
    QTest::newRow("a key in the row table changed") << Damage([](const QByteArray &b) {
        QByteArray d = b;
        // The row table ends where the blob, which begins with the first row's id, starts:
        // the last row's key, one more.
        const qsizetype blob = d.indexOf("1    \xff");
        if (blob < 16)
            return QByteArray("no row table");
        d[blob - 16] = char(d[blob - 16] + 1);
        return d;
    });
    QTest::newRow("a huge length in the header") << Damage([](const QByteArray &b) {
        QByteArray d = b;
        // After the magic line and the format: the fold version's length.
        d.replace(int(sizeof("Kinroll search cache\n") - 1) + 4, 4, QByteArray("\xff\xff\xff\x7f", 4));
        return d;
    });
}

void TestSearchCache::damagedCacheIsMadeAfresh()
{
    QFETCH(std::function<QByteArray(const QByteArray &)>, damage);
    storeRecords(reg(), {person(1, QStringLiteral("Alpha")), person(2, QStringLiteral("Zeta")),
                         person(3, QStringLiteral("Zetan"))});
    QCOMPARE(found(QStringLiteral("zeta")), QStringLiteral("2 3"));
    const QByteArray sound = fileBytes(cache());
    QVERIFY(sound != kNoFile);
    QVERIFY(writeFileBytes(cache(), damage(sound)));
    QCOMPARE(found(QStringLiteral("zeta")), QStringLiteral("2 3"));
    QCOMPARE(fileBytes(cache()), sound);
}

// A cache that names a row the search does not find is not what it claims: the rows are
// searched instead, and the cache made afresh.
void TestSearchCache::cacheNamingARowTheSearchDoesNotFind()
{
    storeRecords(reg(), {person(1, QStringLiteral("Alpha")), person(2, QStringLiteral("Beta"))});
    storeRecords(path("other.db"), {person(1, QStringLiteral("Zeta")), person(2, QStringLiteral("Zeta"))});
    plantCache(reg(), path("other.db"));
    QCOMPARE(found(QStringLiteral("zeta")), QString());
    QCOMPARE(found(QStringLiteral("beta")), QStringLiteral("2"));
    const ino_t remade = fileStat(cache()).st_ino;
    QCOMPARE(found(QStringLiteral("alpha")), QStringLiteral("1"));
    QCOMPARE(fileStat(cache()).st_ino, remade);
}

void TestSearchCache::cacheOnlyWhereItMayBeWritten_data()
{
    QTest::addColumn<QString>("where");
    QTest::newRow("a folder that may not be written") << QStringLiteral("folder");
    QTest::newRow("a register that may not be written") << QStringLiteral("register");
    QTest::newRow("a link planted at the cache's name") << QStringLiteral("link");
    QTest::newRow("a cache others may write") << QStringLiteral("shared cache");
}

void TestSearchCache::cacheOnlyWhereItMayBeWritten()
{
    KINROLL_AS_NOBODY_WHEN_ROOT();
    QFETCH(QString, where);
    storeRecords(reg(), {person(1, QStringLiteral("Alpha")), person(2, QStringLiteral("Beta"))});
    const QString aside = path("aside");
    if (where == QLatin1String("folder")) {
        QVERIFY(QFile::setPermissions(m_dir->path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    } else if (where == QLatin1String("register")) {
        QVERIFY(QFile::setPermissions(reg(), QFileDevice::ReadOwner));
    } else if (where == QLatin1String("link")) {
        QVERIFY(writeFileBytes(aside, "kept"));
        QVERIFY(QFile::link(aside, cache()));
    } else {
        // Another's cache, written for this very state, that would hide Beta.
        storeRecords(path("other.db"), {person(1, QStringLiteral("Alpha")), person(2, QStringLiteral("Gamma"))});
        plantCache(reg(), path("other.db"));
        QVERIFY(::chmod(QFile::encodeName(cache()).constData(), 0620) == 0);
    }
    for (int run = 0; run < 2; ++run) {
        QCOMPARE(found(QStringLiteral("beta")), QStringLiteral("2"));
        QCOMPARE(found(QStringLiteral("ALPHA")), QStringLiteral("1"));
    }
    const bool folderOrRegister = where == QLatin1String("folder") || where == QLatin1String("register");
    QFile::setPermissions(m_dir->path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QCOMPARE(QFileInfo::exists(cache()), !folderOrRegister);
    if (where == QLatin1String("link")) {
        QCOMPARE(fileBytes(aside), QByteArray("kept"));
        QVERIFY(!QFileInfo(cache()).isSymLink());
    }
    if (!folderOrRegister)
        QCOMPARE(fileStat(cache()).st_mode & 0777, mode_t(0600));
}

QTEST_GUILESS_MAIN(TestSearchCache)
#include "test_search_cache.moc"
