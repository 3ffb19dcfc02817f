#include "data/sqlite/sqlite_backup.h"

#include "data/sqlite/sqlite_connection.h"
#include "data/sqlite/sqlite_schema.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryFile>

#include <cstdio>
#include <memory>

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

} // namespace

FileCopyResult backupFile(const QString &registerPath, const QString &target, bool overwrite)
{
    const QFileInfo source(registerPath);
    if (!source.isFile())
        return {false,
                fail(registerPath, QStringLiteral("cannot be backed up"), QStringLiteral("no such file"))};
    const QFileInfo targetInfo(target);
    if (targetInfo.exists() && !overwrite)
        return {false, fail(target, QStringLiteral("not written"),
                            QStringLiteral("the file exists (--force replaces it)"))};
    if (targetInfo.exists() && targetInfo.canonicalFilePath() == source.canonicalFilePath())
        return {false,
                fail(target, QStringLiteral("not written"), QStringLiteral("it is the register itself"))};

    QString error;
    Handle from = openFile(registerPath, SQLITE_OPEN_READONLY, &error);
    if (!from)
        return {false, fail(registerPath, QStringLiteral("cannot be opened"), error)};

    // Made owner-only, like the register's own folder should be: it holds every contact.
    QTemporaryFile temporary(targetInfo.absoluteFilePath() + QLatin1String(".XXXXXX"));
    if (!temporary.open())
        return {false, fail(target, QStringLiteral("cannot be written"), temporary.errorString())};
    temporary.close();
    {
        Handle to = openFile(temporary.fileName(), SQLITE_OPEN_READWRITE, &error);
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
        if (sqlite3_close(to.release()) != SQLITE_OK)
            return {false,
                    fail(target, QStringLiteral("cannot be written"), QStringLiteral("closing failed"))};
    }
    if (std::rename(QFile::encodeName(temporary.fileName()).constData(),
                    QFile::encodeName(target).constData()) != 0)
        return {false,
                fail(target, QStringLiteral("cannot be written"), QString::fromLocal8Bit(strerror(errno)))};
    temporary.setAutoRemove(false);
    return {true, QString()};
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
    Handle db = openFile(path, SQLITE_OPEN_READONLY, &error);
    if (!db)
        return error;
    const QString integrity = single(db.get(), "PRAGMA integrity_check", &error);
    if (!error.isEmpty())
        return QStringLiteral("it is damaged (%1)").arg(error);
    if (integrity != QLatin1String("ok"))
        return QStringLiteral("it is damaged (%1)").arg(integrity.left(200));
    if (const QString missing = missingColumn(db.get()); !missing.isEmpty())
        return QStringLiteral("it is no Kinroll register (%1)").arg(missing);
    return QString();
}

FileCopyResult restoreFile(const QString &source, const QString &registerPath)
{
    if (const QString problem = registerFileProblem(source); !problem.isEmpty())
        return {false, fail(source, QStringLiteral("not restored"), problem)};
    const QFileInfo sourceInfo(source);
    if (QFileInfo(registerPath).canonicalFilePath() == sourceInfo.canonicalFilePath())
        return {false,
                fail(source, QStringLiteral("not restored"), QStringLiteral("it is the register itself"))};
    QString error;
    Handle from = openFile(source, SQLITE_OPEN_READONLY, &error);
    if (!from)
        return {false, fail(source, QStringLiteral("cannot be opened"), error)};
    Handle to = openFile(registerPath, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &error);
    if (!to)
        return {false, fail(registerPath, QStringLiteral("cannot be opened"), error)};
    if (const QString reason = copyWhole(to.get(), from.get()); !reason.isEmpty())
        return {false, fail(registerPath, QStringLiteral("not restored"), reason)};
    return {true, QString()};
}

} // namespace kinroll::sqlite
