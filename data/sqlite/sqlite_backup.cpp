#include "data/sqlite/sqlite_backup.h"

#include "data/sqlite/sqlite_connection.h"
#include "data/sqlite/sqlite_schema.h"

#include "data/store/sync_table.h"
#include "data/store/table_description.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QUrl>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kinroll::sqlite {

namespace {

struct Closer
{
    void operator()(sqlite3 *db) const { sqlite3_close_v2(db); }
};
using Handle = std::unique_ptr<sqlite3, Closer>;

Handle openFile(const QString &path, int flags, QString *error)
{
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, flags, nullptr);
    Handle handle(db);
    if (rc != SQLITE_OK) {
        *error = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
        return nullptr;
    }
    sqlite3_busy_timeout(db, kLockWaitMs);
    return handle;
}

// A copy to restore from, only read. A copy in write-ahead-log mode needs its shared-memory
// file beside it, which a folder Kinroll may not write cannot take: with no log pending
// (no -wal file, or an empty one) the file alone holds every commit and is read as it is.
Handle openCopy(const QString &path, QString *error)
{
    Handle handle = openFile(path, SQLITE_OPEN_READONLY, error);
    if (!handle)
        return nullptr;
    if (sqlite3_exec(handle.get(), "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) ==
        SQLITE_OK)
        return handle;
    const int code = sqlite3_extended_errcode(handle.get()) & 0xff;
    const QFileInfo log(path + QLatin1String("-wal"));
    if ((code != SQLITE_READONLY && code != SQLITE_CANTOPEN) || (log.exists() && log.size() > 0))
        return handle; // the reading that follows says what is wrong
    const QByteArray uri =
        "file:" + QUrl::toPercentEncoding(QFileInfo(path).absoluteFilePath(), "/") + "?immutable=1";
    Handle immutable = openFile(QString::fromLatin1(uri), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, error);
    return immutable ? std::move(immutable) : std::move(handle);
}

QString fail(const QString &path, const QString &what, const QString &reason)
{
    return QStringLiteral("%1: %2: %3").arg(path, what, reason);
}

// Copies all of `from` into `to` in one step; empty on success, else SQLite's reason.
QString copyWhole(sqlite3 *to, sqlite3 *from)
{
    sqlite3_backup *backup = sqlite3_backup_init(to, "main", from, "main");
    if (!backup)
        return QString::fromUtf8(sqlite3_errmsg(to));
    // A lock another connection holds for a moment (a commit under way) is waited out;
    // the source's busy handler is not asked, so the wait is here.
    QElapsedTimer waited;
    waited.start();
    int rc = sqlite3_backup_step(backup, -1);
    while ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && waited.elapsed() < kLockWaitMs) {
        sqlite3_sleep(5);
        rc = sqlite3_backup_step(backup, -1);
    }
    sqlite3_backup_finish(backup);
    if (rc == SQLITE_DONE)
        return QString();
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
        return QStringLiteral("another program holds a lock on it (Kinroll may be storing a record); "
                              "nothing was changed, try again");
    return QString::fromUtf8(sqlite3_errstr(rc));
}

QString single(sqlite3 *db, const char *sql, QString *error)
{
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
        *error = QString::fromUtf8(sqlite3_errmsg(db));
        return QString();
    }
    QStringList values;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
        values << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
    if (rc != SQLITE_DONE)
        *error = QString::fromUtf8(sqlite3_errmsg(db));
    sqlite3_finalize(stmt);
    return values.join(QLatin1String("; "));
}

QString holdReadLock(sqlite3 *db)
{
    if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
        return QString::fromUtf8(sqlite3_errmsg(db));
    if (sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) != SQLITE_OK) {
        const QString reason = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return reason;
    }
    return QString();
}

// A temporary copy beside the target, named so that it is ours for certain and its
// writer can be told gone: "TARGET.kinroll-backup-<pid>-<8 hex digits>". Removed
// (with SQLite's journal beside it) unless kept.
QString backupTempName(const QString &targetName, qint64 pid, quint32 tag)
{
    return QStringLiteral("%1.kinroll-backup-%2-%3")
        .arg(targetName)
        .arg(pid)
        .arg(tag, 8, 16, QLatin1Char('0'));
}

class BackupTemporary
{
public:
    BackupTemporary(const QString &folder, const QString &targetName)
    {
        for (int attempt = 0; attempt < 16; ++attempt) {
            const QString name =
                backupTempName(targetName, ::getpid(), QRandomGenerator::system()->generate());
            m_path = QDir(folder).filePath(name);
            // Owner-only, like the register's own folder should be: it holds every contact.
            const int fd = ::open(QFile::encodeName(m_path).constData(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd >= 0) {
                ::close(fd);
                m_created = true;
                return;
            }
            if (errno != EEXIST)
                break;
        }
        m_error = QString::fromLocal8Bit(strerror(errno));
    }
    ~BackupTemporary()
    {
        if (m_created && !m_kept)
            ::unlink(QFile::encodeName(m_path).constData());
        if (m_created)
            ::unlink(QFile::encodeName(m_path + QLatin1String("-journal")).constData());
    }
    BackupTemporary(const BackupTemporary &) = delete;
    BackupTemporary &operator=(const BackupTemporary &) = delete;

    bool created() const { return m_created; }
    QString error() const { return m_error; }
    QString path() const { return m_path; }
    void keep() { m_kept = true; }

private:
    QString m_path;
    QString m_error;
    bool m_created = false;
    bool m_kept = false;
};

bool writerIsGone(qint64 pid)
{
    if (pid <= 0 || pid == qint64(::getpid()))
        return false;
    // EPERM: alive, only not ours to signal.
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

// Temporary copies (and their journals) whose writer died before the rename: regular
// files of ours, of our naming, that begin as SQLite files, with zeros or are empty.
void removeStaleBackupFiles(const QString &folder, const QString &targetName)
{
    const QDir dir(folder);
    const QStringList names = dir.entryList({targetName + QLatin1String(".kinroll-backup-*")},
                                            QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    static const QRegularExpression kSuffix(
        QStringLiteral("^\\.kinroll-backup-([1-9][0-9]{0,9})-[0-9a-f]{8}(-journal)?$"));
    for (const QString &name : names) {
        const QRegularExpressionMatch match = kSuffix.match(QStringView(name).mid(targetName.size()));
        if (!match.hasMatch() || !writerIsGone(match.captured(1).toLongLong()))
            continue;
        const QByteArray local = QFile::encodeName(dir.filePath(name));
        struct stat st;
        if (::lstat(local.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        if (match.captured(2).isEmpty() && st.st_size > 0) {
            QFile file(dir.filePath(name));
            // The header page is written last when SQLite spills a large copy early.
            const QByteArray start =
                file.open(QIODevice::ReadOnly) ? file.read(sizeof sqlite_sql::kFileHeader) : QByteArray();
            if (start != QByteArray(sqlite_sql::kFileHeader, sizeof sqlite_sql::kFileHeader) &&
                start != QByteArray(sizeof sqlite_sql::kFileHeader, '\0'))
                continue;
        }
        ::unlink(local.constData());
    }
}

// What a restore takes from a copy, and what it leaves there.
struct CopyContent
{
    std::string select;     // the fifteen columns in field order, the UID, the row number; in stored order
    QStringList leftBehind; // what the message names
    // Whether the copy's sync status comes along: only when both its tables are made
    // exactly as ours are. Without it the restored register has no status.
    bool syncBook = false;
    bool syncStatus = false;
};

// The sync status's tables, each with our own CREATE text.
struct SyncTable
{
    const char *name;
    const std::string &(*create)();
    bool CopyContent::*taken;
};
const SyncTable kSyncTables[] = {
    {sync_table::kBookTable, &sqlite_sql::createSyncBookTable, &CopyContent::syncBook},
    {sync_table::kStatusTable, &sqlite_sql::createSyncStatusTable, &CopyContent::syncStatus},
};

const SyncTable *syncTableNamed(const QString &name)
{
    for (const SyncTable &t : kSyncTables) {
        if (name.compare(QLatin1String(t.name), Qt::CaseInsensitive) == 0)
            return &t;
    }
    return nullptr;
}

template <size_t N> std::string columnList(const sync_table::Column (&columns)[N])
{
    std::string list;
    for (const sync_table::Column &c : columns)
        list += (list.empty() ? "" : ", ") + std::string(c.name);
    return list;
}

bool isOurColumn(const QString &name)
{
    if (name.compare(QLatin1String(table::kRowNo), Qt::CaseInsensitive) == 0 ||
        name.compare(QLatin1String(table::kIdKey), Qt::CaseInsensitive) == 0 ||
        name.compare(QLatin1String(table::kUid), Qt::CaseInsensitive) == 0)
        return true;
    for (const FieldSpec &spec : kFieldMap) {
        if (name.compare(QLatin1String(spec.column), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Whether a table's CREATE text holds more than column names and types: the
// constraints a copy may carry, which a restore never adopts.
bool hasConstraints(const QString &sql)
{
    // Quoted names and texts may hold any word: only the rest is looked at.
    QString bare;
    QChar quote;
    for (const QChar c : sql) {
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            continue;
        }
        if (c == QLatin1Char('"') || c == QLatin1Char('\'') || c == QLatin1Char('`'))
            quote = c;
        else if (c == QLatin1Char('['))
            quote = QLatin1Char(']');
        else
            bare += c;
    }
    static const QRegularExpression kConstraint(
        QStringLiteral("\\b(CHECK|UNIQUE|REFERENCES|FOREIGN|NOT\\s+NULL|DEFAULT|COLLATE|GENERATED|AS\\s*\\(|"
                       "WITHOUT\\s+ROWID|STRICT)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    // Our own table has PRIMARY KEY AUTOINCREMENT on RowNo; any other key is the copy's.
    bare.remove(
        QRegularExpression(QStringLiteral("\\bRowNo\\s+INTEGER\\s+PRIMARY\\s+KEY\\s+AUTOINCREMENT\\b"),
                           QRegularExpression::CaseInsensitiveOption));
    return kConstraint.match(bare).hasMatch() ||
           bare.contains(QRegularExpression(QStringLiteral("\\bPRIMARY\\s+KEY\\b"),
                                            QRegularExpression::CaseInsensitiveOption));
}

// Reads what the copy holds beside its rows; empty when its table Address can be taken,
// else the reason.
QString lookAtCopy(sqlite3 *db, CopyContent *content)
{
    Query objects(db, "SELECT type, name, tbl_name, sql FROM sqlite_master "
                      "WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY rowid");
    QString error;
    bool table = false;
    bool hasRowNo = false;
    bool hasUid = false;
    while (objects.next(&error)) {
        const QString type = objects.text(0);
        const QString name = objects.text(1);
        const bool isAddress = name.compare(QLatin1String(table::kTable), Qt::CaseInsensitive) == 0;
        if (type == QLatin1String("table") && isAddress) {
            table = true;
            if (hasConstraints(objects.text(3)))
                content->leftBehind << QStringLiteral("the constraints of its table Address");
        } else if (type == QLatin1String("index") &&
                   name.compare(QLatin1String(table::kIdKeyIndex), Qt::CaseInsensitive) == 0) {
            // Our own index, made afresh.
        } else if (const SyncTable *sync = syncTableNamed(name);
                   sync && type == QLatin1String("table") && objects.text(3) == QString::fromStdString(sync->create())) {
            content->*(sync->taken) = true;
        } else if (type == QLatin1String("trigger") || type == QLatin1String("view") ||
                   type == QLatin1String("index") || type == QLatin1String("table")) {
            content->leftBehind << QStringLiteral("the %1 %2").arg(type, name);
        }
    }
    if (!error.isEmpty())
        return error;
    if (!table)
        return QStringLiteral("it is no Kinroll register (its Address is not a table)");
    // A token without the entries it was taken with, or entries without their token, would
    // have the next sync skip what it never saw: the status comes whole or not at all.
    if (content->syncBook != content->syncStatus) {
        for (const SyncTable &t : kSyncTables) {
            if (content->*(t.taken))
                content->leftBehind << QStringLiteral("the table %1").arg(QLatin1String(t.name));
            content->*(t.taken) = false;
        }
    }
    {
        Query columns(db, sqlite_sql::kTableColumns);
        while (columns.next(&error)) {
            const QString name = columns.text(1);
            if (name.compare(QLatin1String(table::kRowNo), Qt::CaseInsensitive) == 0)
                hasRowNo = true;
            if (name.compare(QLatin1String(table::kUid), Qt::CaseInsensitive) == 0)
                hasUid = true;
            if (!isOurColumn(name))
                content->leftBehind << QStringLiteral("the column %1 of its table Address").arg(name);
        }
        if (!error.isEmpty())
            return error;
    }
    {
        Query mode(db, "PRAGMA journal_mode");
        if (mode.next(&error) && mode.text(0).compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0)
            content->leftBehind << QStringLiteral("its write-ahead-log mode");
    }
    std::string list;
    for (const FieldSpec &spec : kFieldMap)
        list += (list.empty() ? "" : ", ") + table::quoted(spec.column);
    // Stored order: RowNo where the copy has it, else the order its rows were added in.
    const std::string rowNo = hasRowNo ? "RowNo" : "rowid";
    content->select = "SELECT " + list + (hasUid ? ", UID, " : ", NULL, ") + rowNo + " FROM main.Address ORDER BY " +
                      rowNo;
    return QString();
}

std::optional<qint64> singleInteger(sqlite3 *db, const char *sql, QString *error)
{
    Query query(db, sql);
    if (!query.next(error))
        return error->isEmpty() ? std::optional<qint64>(0) : std::nullopt;
    return sqlite3_column_int64(query.statement(), 0);
}

// The highest row number the register has handed out: the last one, or a larger one
// since deleted. What a damaged register cannot tell counts for nothing.
std::optional<qint64> highMark(sqlite3 *db, bool damaged, QString *error)
{
    qint64 high = 0;
    for (const char *sql : {"SELECT max(RowNo) FROM main.Address",
                            "SELECT max(seq) FROM main.sqlite_sequence WHERE name = 'Address'"}) {
        const std::optional<qint64> value = singleInteger(db, sql, error);
        if (value)
            high = std::max(high, *value);
        else if (!damaged)
            return std::nullopt;
        error->clear();
    }
    return high;
}

// Inside a write transaction on `db`: the sync status's tables made afresh, holding the
// rows of the copy's own where they are exactly ours. Empty on success, else the reason.
QString fillSyncTables(sqlite3 *db, sqlite3 *copy, const CopyContent &content)
{
    QString error;
    for (const SyncTable &t : kSyncTables) {
        if (!exec(db, std::string("DROP TABLE IF EXISTS main.") + t.name, &error) || !exec(db, t.create(), &error))
            return error;
    }
    const auto copyRows = [&](const char *name, const std::string &columns, int count) -> QString {
        QString failure;
        Query rows(copy, "SELECT " + columns + " FROM main." + name);
        std::string values;
        for (int i = 1; i <= count; ++i)
            values += (i > 1 ? ", ?" : "?") + std::to_string(i);
        Query insert(db, std::string("INSERT INTO main.") + name + " (" + columns + ") VALUES (" + values + ")");
        if (!insert.statement()) {
            insert.next(&failure);
            return failure;
        }
        while (rows.next(&failure)) {
            for (int i = 0; i < count; ++i)
                sqlite3_bind_value(insert.statement(), i + 1, sqlite3_column_value(rows.statement(), i));
            if (sqlite3_step(insert.statement()) != SQLITE_DONE)
                return reasonOf(db);
            sqlite3_reset(insert.statement());
        }
        return failure.isEmpty() ? QString() : QStringLiteral("the copy cannot be read (%1)").arg(failure);
    };
    if (content.syncBook) {
        if (const QString failure = copyRows(sync_table::kBookTable, columnList(sync_table::kBookColumns),
                                             int(std::size(sync_table::kBookColumns)));
            !failure.isEmpty())
            return failure;
    }
    if (content.syncStatus) {
        if (const QString failure = copyRows(sync_table::kStatusTable, columnList(sync_table::kStatusColumns),
                                             int(std::size(sync_table::kStatusColumns)));
            !failure.isEmpty())
            return failure;
    }
    return QString();
}

// Inside a write transaction on `db`: its table Address made afresh from our own
// schema, holding the copy's rows (each value's bytes as stored), with row numbers past
// `high`. Empty on success, else the reason.
QString fillTable(sqlite3 *db, sqlite3 *copy, const CopyContent &content, qint64 high)
{
    QString error;
    // Whatever hangs on the old table (triggers, a view in its place) goes with it.
    std::vector<std::pair<QString, QString>> attached;
    {
        const std::string ours = std::string("('") + table::kTable + "', '" + sync_table::kBookTable + "', '" +
                                 sync_table::kStatusTable + "') COLLATE NOCASE";
        Query objects(db, "SELECT type, name FROM main.sqlite_master WHERE type IN ('trigger', 'view') "
                          "AND (tbl_name IN " + ours + " OR name IN " + ours + ")");
        while (objects.next(&error))
            attached.emplace_back(objects.text(0), objects.text(1));
        if (!error.isEmpty())
            return error;
    }
    for (const auto &[type, name] : attached) {
        if (!exec(db,
                  "DROP " + type.toStdString() + " IF EXISTS main." +
                      table::quoted(name.toUtf8().constData()),
                  &error))
            return error;
    }
    if (!exec(db, "DROP TABLE IF EXISTS main.Address", &error) ||
        !exec(db, sqlite_sql::createTable(), &error) || !exec(db, sqlite_sql::createIdKeyIndex(), &error))
        return error;
    if (high > 0 &&
        !exec(db,
              "INSERT INTO main.sqlite_sequence (name, seq) VALUES ('Address', " + std::to_string(high) + ")",
              &error))
        return error;

    Query rows(copy, content.select);
    Query insert(db, sqlite_sql::text(sqlite_sql::Statement::Insert));
    if (!insert.statement()) {
        insert.next(&error);
        return error;
    }
    const int idColumn = fieldIndex(Field::AddressId);
    while (rows.next(&error)) {
        for (int i = 0; i < kFieldCount; ++i)
            sqlite3_bind_value(insert.statement(), i + 1, sqlite3_column_value(rows.statement(), i));
        AddressRecord id;
        if (sqlite3_column_type(rows.statement(), idColumn) != SQLITE_NULL)
            id.setValue(Field::AddressId, rows.text(idColumn));
        bindIdKey(insert.statement(), kFieldCount + 1, id);
        // The UID comes along; a copy's row without one brings the UID it has been known by.
        if (sqlite3_column_type(rows.statement(), kFieldCount) != SQLITE_NULL) {
            sqlite3_bind_value(insert.statement(), kFieldCount + 2, sqlite3_column_value(rows.statement(), kFieldCount));
        } else {
            for (const Field field : {Field::Date, Field::LastName, Field::FirstName}) {
                if (sqlite3_column_type(rows.statement(), fieldIndex(field)) != SQLITE_NULL)
                    id.setValue(field, rows.text(fieldIndex(field)));
            }
            bindUid(insert.statement(), kFieldCount + 2,
                    table::derivedUid(sqlite3_column_int64(rows.statement(), kFieldCount + 1), id));
        }
        if (sqlite3_step(insert.statement()) != SQLITE_DONE)
            return reasonOf(db);
        sqlite3_reset(insert.statement());
    }
    if (!error.isEmpty())
        return QStringLiteral("the copy cannot be read (%1)").arg(error);
    if (const QString status = fillSyncTables(db, copy, content); !status.isEmpty())
        return status;
    if (!exec(db, "PRAGMA user_version = " + std::to_string(sqlite_sql::kSchemaVersion), &error))
        return error;
    return QString();
}

// Inside the register's write transaction: its rows replaced in place.
QString replaceRows(sqlite3 *db, sqlite3 *copy, const CopyContent &content)
{
    QString error;
    const std::optional<qint64> high = highMark(db, false, &error);
    if (!high)
        return error;
    return fillTable(db, copy, content, *high);
}

// For a damaged register, whose table cannot be dropped: the new content is built in
// memory and copied over every page of the register in one write, damage and all.
QString rebuildWhole(sqlite3 *db, sqlite3 *copy, const CopyContent &content)
{
    QString error;
    const qint64 high = highMark(db, true, &error).value_or(0);
    sqlite3 *memory = nullptr;
    if (sqlite3_open_v2(":memory:", &memory, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(memory);
        return QStringLiteral("out of memory");
    }
    const Handle built(memory);
    if (!exec(memory, "BEGIN", &error))
        return error;
    if (const QString problem = fillTable(memory, copy, content, high); !problem.isEmpty())
        return problem;
    if (!exec(memory, "COMMIT", &error))
        return error;
    return copyWhole(db, memory);
}

} // namespace

FileCopyResult backupFile(const QString &registerPath, const QString &target, bool overwrite)
{
    const QFileInfo source(registerPath);
    if (!source.isFile())
        return {false,
                fail(registerPath, QStringLiteral("cannot be backed up"), QStringLiteral("no such file"))};
    // Looked at without following a link: only a regular file is ever replaced, never a
    // link (dangling or not), a device or a FIFO, and nothing is written through one.
    const QByteArray targetLocal = QFile::encodeName(target);
    struct stat targetStat;
    const bool targetExists = ::lstat(targetLocal.constData(), &targetStat) == 0;
    if (!targetExists && errno != ENOENT)
        return {false, fail(target, QStringLiteral("not written"), QString::fromLocal8Bit(strerror(errno)))};
    if (targetExists && S_ISLNK(targetStat.st_mode))
        return {false, fail(target, QStringLiteral("not written"),
                            QStringLiteral("it is a symbolic link (a backup replaces only a regular file)"))};
    if (targetExists && !S_ISREG(targetStat.st_mode))
        return {false,
                fail(target, QStringLiteral("not written"),
                     QStringLiteral("it is not a regular file (a backup replaces only a regular file)"))};
    if (targetExists && !overwrite)
        return {false, fail(target, QStringLiteral("not written"),
                            QStringLiteral("the file exists (--force replaces it)"))};
    struct stat sourceStat;
    if (targetExists && ::stat(QFile::encodeName(registerPath).constData(), &sourceStat) == 0 &&
        sourceStat.st_dev == targetStat.st_dev && sourceStat.st_ino == targetStat.st_ino)
        return {false,
                fail(target, QStringLiteral("not written"), QStringLiteral("it is the register itself"))};

    QString error;
    rollBackLeftJournal(registerPath);
    Handle from = openFile(registerPath, SQLITE_OPEN_READONLY, &error);
    if (!from)
        return {false, fail(registerPath, QStringLiteral("cannot be opened"), error)};

    const QFileInfo targetInfo(target);
    removeStaleBackupFiles(targetInfo.absolutePath(), targetInfo.fileName());
    BackupTemporary temporary(targetInfo.absolutePath(), targetInfo.fileName());
    if (!temporary.created())
        return {false, fail(target, QStringLiteral("cannot be written"), temporary.error())};
    QString damage;
    {
        Handle to = openFile(temporary.path(), SQLITE_OPEN_READWRITE, &error);
        if (!to)
            return {false, fail(target, QStringLiteral("cannot be written"), error)};
        // A read transaction of our own first: taking its lock honours the busy wait,
        // and the copy then reads one snapshot however busy the writers are.
        const QString reading = holdReadLock(from.get());
        if (!reading.isEmpty())
            return {false, fail(registerPath, QStringLiteral("cannot be copied"), reading)};
        const QString reason = copyWhole(to.get(), from.get());
        sqlite3_exec(from.get(), "COMMIT", nullptr, nullptr, nullptr);
        if (!reason.isEmpty())
            return {false, fail(registerPath, QStringLiteral("cannot be copied"), reason)};
        // The copy is page for page: damage in the register is in the copy too.
        QString checkError;
        const QString check = single(to.get(), "PRAGMA quick_check(1)", &checkError);
        if (!checkError.isEmpty())
            damage = checkError;
        else if (check != QLatin1String("ok"))
            damage = check.left(200);
        if (sqlite3_close(to.release()) != SQLITE_OK)
            return {false,
                    fail(target, QStringLiteral("cannot be written"), QStringLiteral("closing failed"))};
    }
    // A damaged copy never takes the place of an older one, which may be sound.
    if (!damage.isEmpty() && targetExists)
        return {false, fail(target, QStringLiteral("not written"),
                            QStringLiteral("the register %1 is damaged (%2) and so would the copy be; "
                                           "the existing file was kept")
                                .arg(QDir::toNativeSeparators(source.absoluteFilePath()), damage))};
    if (std::rename(QFile::encodeName(temporary.path()).constData(), targetLocal.constData()) != 0)
        return {false,
                fail(target, QStringLiteral("cannot be written"), QString::fromLocal8Bit(strerror(errno)))};
    temporary.keep();
    FileCopyResult result{true, QString(), QString()};
    if (!damage.isEmpty())
        result.note = QStringLiteral("The register %1 is damaged (%2), and so is the copy %3.")
                          .arg(QDir::toNativeSeparators(source.absoluteFilePath()), damage,
                               QDir::toNativeSeparators(targetInfo.absoluteFilePath()));
    return result;
}

QString registerFileProblem(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return QStringLiteral("no such file");
    if (!info.isFile())
        return QStringLiteral("it is not a file");
    if (QFileInfo(path).size() == 0)
        return QStringLiteral("it is not an SQLite database");
    if (const QString problem = fileProblem(path); !problem.isEmpty())
        return problem;
    QString error;
    Handle db = openCopy(path, &error);
    if (!db)
        return error;
    const QString integrity = single(db.get(), "PRAGMA integrity_check", &error);
    if (!error.isEmpty() && !isDamageCode(sqlite3_extended_errcode(db.get())))
        return QStringLiteral("it cannot be read (%1)").arg(error);
    if (!error.isEmpty())
        return QStringLiteral("it is damaged (%1)").arg(error);
    if (integrity != QLatin1String("ok"))
        return QStringLiteral("it is damaged (%1)").arg(integrity.left(200));
    if (const QString missing = missingColumn(db.get()); !missing.isEmpty())
        return QStringLiteral("it is no Kinroll register (%1)").arg(missing);
    return QString();
}

FileCopyResult restoreFile(const QString &source, Connection &connection, const QString &registerPath,
                           bool damaged)
{
    if (const QString problem = registerFileProblem(source); !problem.isEmpty())
        return {false, fail(source, QStringLiteral("not restored"), problem)};
    const QFileInfo sourceInfo(source);
    if (QFileInfo(registerPath).canonicalFilePath() == sourceInfo.canonicalFilePath())
        return {false,
                fail(source, QStringLiteral("not restored"), QStringLiteral("it is the register itself"))};
    QString error;
    // Only read: the copy keeps its journal mode, and nothing of it is adopted.
    Handle from = openCopy(source, &error);
    if (!from)
        return {false, fail(source, QStringLiteral("cannot be opened"), error)};
    if (const QString reading = holdReadLock(from.get()); !reading.isEmpty())
        return {false, fail(source, QStringLiteral("cannot be read"), reading)};
    CopyContent content;
    if (const QString problem = lookAtCopy(from.get(), &content); !problem.isEmpty())
        return {false, fail(source, QStringLiteral("not restored"), problem)};

    sqlite3 *db = connection.db();
    bool rebuild = damaged;
    if (!rebuild) {
        WriteTransaction transaction(connection);
        if (!transaction.begin(&error)) {
            if ((sqlite3_extended_errcode(db) & 0xff) == SQLITE_BUSY)
                error =
                    QStringLiteral("another program holds a lock on it (Kinroll may be storing a record); "
                                   "nothing was changed, try again");
            return {false, fail(registerPath, QStringLiteral("not restored"), error)};
        }
        error = replaceRows(db, from.get(), content);
        if (error.isEmpty())
            transaction.commit(&error);
        // Damage met on the way: the transaction is rolled back, and the whole file rebuilt.
        rebuild = !error.isEmpty() && isDamageCode(sqlite3_extended_errcode(db));
        if (!error.isEmpty() && !rebuild)
            return {false, fail(registerPath, QStringLiteral("not restored"), error)};
    }
    if (rebuild) {
        if (const QString problem = rebuildWhole(db, from.get(), content); !problem.isEmpty())
            return {false, fail(registerPath, QStringLiteral("not restored"), problem)};
    }
    sqlite3_exec(from.get(), "COMMIT", nullptr, nullptr, nullptr);

    FileCopyResult result{true, QString(), QString()};
    if (!content.leftBehind.isEmpty())
        result.note = QStringLiteral("Not taken from %1: %2.")
                          .arg(QDir::toNativeSeparators(sourceInfo.absoluteFilePath()),
                               content.leftBehind.join(QLatin1String("; ")));
    return result;
}

void removeOldSearchCopy(const QString &registerPath)
{
    static constexpr char kMagic[] = "Kinroll search cache\n";
    const QByteArray path = QFile::encodeName(registerPath + QLatin1String("-search"));
    // Without blocking on a FIFO planted there.
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st;
    char head[sizeof kMagic - 1];
    const bool old = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                     ::read(fd, head, sizeof head) == ssize_t(sizeof head) &&
                     std::memcmp(head, kMagic, sizeof head) == 0;
    ::close(fd);
    // Unlinking a name removes a link put there meanwhile, never what it points to.
    if (old)
        ::unlink(path.constData());
}

} // namespace kinroll::sqlite
