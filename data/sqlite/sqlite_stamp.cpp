#include "data/sqlite/sqlite_stamp.h"

#include <cstring>

#include <sys/stat.h>

namespace kinroll::sqlite {

namespace {

quint32 bigEndian32(const unsigned char *p)
{
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | quint32(p[3]);
}

} // namespace

QByteArray contentStamp(sqlite3 *db)
{
    // Without the shared lock a writer could commit between the stamp and the rows.
    if (sqlite3_txn_state(db, "main") != SQLITE_TXN_READ)
        return QByteArray();
    sqlite3_file *file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
        !file->pMethods)
        return QByteArray();
    // Through SQLite's own descriptor: opening and closing another one would drop the
    // process's locks on the file.
    unsigned char header[100];
    sqlite3_int64 size = 0;
    if (file->pMethods->xRead(file, header, sizeof header, 0) != SQLITE_OK ||
        file->pMethods->xFileSize(file, &size) != SQLITE_OK)
        return QByteArray();
    if (std::memcmp(header, "SQLite format 3", 16) != 0)
        return QByteArray();
    // Rollback journal for both writing and reading: with a write-ahead log the file's
    // counter does not follow the commits.
    if (header[18] != 1 || header[19] != 1)
        return QByteArray();
    const quint32 counter = bigEndian32(header + 24);
    if (counter != bigEndian32(header + 92))
        return QByteArray();
    const char *name = sqlite3_db_filename(db, "main");
    struct stat st;
    if (!name || !*name || ::stat(name, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != size)
        return QByteArray();
    // The change time, which nobody can set, tells a file rewritten in place with the
    // same counter and its old modification time put back.
    return QByteArrayLiteral("sqlite rollback ") + QByteArray::number(counter) + ' ' +
           QByteArray::number(quint64(st.st_dev)) + ' ' + QByteArray::number(quint64(st.st_ino)) + ' ' +
           QByteArray::number(qint64(st.st_size)) + ' ' + QByteArray::number(qint64(st.st_mtim.tv_sec)) + '.' +
           QByteArray::number(qint64(st.st_mtim.tv_nsec)) + ' ' + QByteArray::number(qint64(st.st_ctim.tv_sec)) +
           '.' + QByteArray::number(qint64(st.st_ctim.tv_nsec));
}

} // namespace kinroll::sqlite
