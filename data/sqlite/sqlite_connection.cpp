#include "data/sqlite/sqlite_connection.h"

#include "data/store/table_description.h"

#include <QFile>

#include <atomic>
#include <cstring>

#include <sys/stat.h>

namespace kinroll::sqlite {

namespace {

std::atomic<int> g_openConnections{0};

// A statement's result row as the table description reads rows.
struct ResultColumns
{
    sqlite3_stmt *statement;
    RowKey key() const { return sqlite3_column_int64(statement, 0); }
    bool isNull(int column) const { return sqlite3_column_type(statement, column) == SQLITE_NULL; }
    void read(int column, AddressRecord &record, Field field) const { readField(statement, column, record, field); }
    QString text(int column) const { return columnText(statement, column); }
};

} // namespace

QString reasonOf(sqlite3 *db)
{
    const QString text = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString();
    if (text.isEmpty())
        return QStringLiteral("unknown error");
    // The engine's words alone hide what the system said: "disk I/O error" for a
    // file-size limit, "readonly database" for a folder that cannot be written.
    const int code = sqlite3_extended_errcode(db);
    if (code == SQLITE_READONLY_DIRECTORY)
        return text + QStringLiteral(": its folder cannot be written");
    if ((code & 0xff) == SQLITE_IOERR || (code & 0xff) == SQLITE_FULL || (code & 0xff) == SQLITE_CANTOPEN) {
        int systemError = sqlite3_system_errno(db);
        // A write that failed at the commit is followed by the journal's playback, which
        // may leave no system error behind: the file itself still knows it.
        if (systemError == 0)
            sqlite3_file_control(db, "main", SQLITE_FCNTL_LAST_ERRNO, &systemError);
        if (systemError)
            return text + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(systemError));
    }
    return text;
}

bool isDamageCode(int code)
{
    return (code & 0xff) == SQLITE_CORRUPT || (code & 0xff) == SQLITE_NOTADB;
}

void bindIdKey(sqlite3_stmt *statement, int index, const AddressRecord &record)
{
    if (const std::optional<qint16> key = table::idKey(record))
        sqlite3_bind_int(statement, index, *key);
    else
        sqlite3_bind_null(statement, index);
}

namespace {

// The text as UTF-8 in `out`, whose room is kept from one row to the next: a batch
// of plain ASCII rows allocates nothing a value.
void setUtf8(QByteArray &out, const QString &text)
{
    out.resize(0);
    appendUtf8(out, text);
}

} // namespace

void bindUid(sqlite3_stmt *statement, int index, const QString &uid)
{
    const QByteArray utf8 = uid.toUtf8();
    sqlite3_bind_text(statement, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

void BoundRecord::bind(sqlite3_stmt *statement, const AddressRecord &record)
{
    int index = 0;
    for (const FieldSpec &spec : kFieldMap) {
        ++index;
        const std::optional<QString> &value = record.value(spec.field);
        if (!value) {
            sqlite3_bind_null(statement, index);
            continue;
        }
        const QByteArray *bytes = record.undecodedBytes(spec.field);
        if (!bytes) {
            QByteArray &utf8 = m_utf8[size_t(index - 1)];
            setUtf8(utf8, *value);
            bytes = &utf8;
        }
        // constData() of an empty array is "", never null: empty text stays text.
        sqlite3_bind_text(statement, index, bytes->constData(), int(bytes->size()), SQLITE_STATIC);
    }
    bindIdKey(statement, ++index, record);
}

void bindNewRecord(sqlite3_stmt *statement, const NewRecords &records, size_t i, int first)
{
    int index = first;
    for (const FieldSpec &spec : kFieldMap) {
        ++index;
        if (const std::optional<QByteArrayView> bytes = records.bytes(i, spec.field))
            // data() of an empty view may be null, which binds NULL: empty text stays text.
            sqlite3_bind_text(statement, index, bytes->isEmpty() ? "" : bytes->data(), int(bytes->size()),
                              SQLITE_STATIC);
        else
            sqlite3_bind_null(statement, index);
    }
    if (const std::optional<qint16> key = records.idKey(i))
        sqlite3_bind_int(statement, ++index, *key);
    else
        sqlite3_bind_null(statement, ++index);
    if (const QByteArrayView uid = records.uid(i); !uid.isEmpty())
        sqlite3_bind_text(statement, ++index, uid.data(), int(uid.size()), SQLITE_STATIC);
    else
        bindUid(statement, ++index, table::newUid());
}

QString columnText(sqlite3_stmt *statement, int column)
{
    const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
    return data ? textFromUtf8(QByteArrayView(data, sqlite3_column_bytes(statement, column))) : QStringLiteral("");
}

void readField(sqlite3_stmt *statement, int column, AddressRecord &record, Field field)
{
    const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
    const int size = sqlite3_column_bytes(statement, column);
    if (!data || size == 0)
        record.setValue(field, QStringLiteral(""));
    else if (isUtf8(data, size))
        record.setValue(field, textFromUtf8(QByteArrayView(data, size)));
    else
        record.setUndecoded(field, QByteArray(data, size));
}

StoredRow rowFrom(sqlite3_stmt *statement)
{
    return table::readRow(ResultColumns{statement});
}

ColumnBytes::ColumnBytes(sqlite3_stmt *statement) : m_statement(statement)
{
    for (int i = 0; i < kFieldCount; ++i) {
        // One call into the statement a column, then the value's own: the connection is
        // used by one thread at a time, as an unprotected value asks.
        sqlite3_value *value = sqlite3_column_value(statement, i + 1);
        const auto *data = reinterpret_cast<const char *>(sqlite3_value_text(value));
        // A NULL is never converted, so its type still says so after the text was asked
        // for; any other value without text reads as empty, as readField reads it.
        if (data)
            m_bytes[size_t(i)] = QByteArrayView(data, sqlite3_value_bytes(value));
        else
            m_null[size_t(i)] = sqlite3_value_type(value) == SQLITE_NULL;
    }
}

Query::Query(sqlite3 *db, const std::string &sql) : m_db(db)
{
    if (sqlite3_prepare_v2(db, sql.c_str(), int(sql.size()), &m_statement, nullptr) != SQLITE_OK) {
        m_error = reasonOf(db);
        sqlite3_finalize(m_statement);
        m_statement = nullptr;
    }
}

bool Query::next(QString *error)
{
    if (!m_statement) {
        *error = m_error;
        return false;
    }
    const int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW)
        return true;
    if (rc != SQLITE_DONE)
        *error = reasonOf(m_db);
    return false;
}

void rollBackLeftJournal(const QString &path)
{
    const QByteArray journal = QFile::encodeName(path + QLatin1String("-journal"));
    struct stat st;
    // An empty one too: a handle that may write removes it.
    if (::stat(journal.constData(), &st) != 0)
        return;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) ==
        SQLITE_OK) {
        sqlite3_busy_timeout(db, kLockWaitMs);
        sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    }
    sqlite3_close(db);
}

bool exec(sqlite3 *db, const std::string &sql, QString *error)
{
    Query query(db, sql);
    error->clear();
    query.next(error);
    return error->isEmpty();
}

Connection::Connection(sqlite3 *db) : m_db(db)
{
    ++g_openConnections;
}

Connection::~Connection()
{
    for (sqlite3_stmt *statement : m_statements)
        sqlite3_finalize(statement);
    sqlite3_close(m_db);
    --g_openConnections;
}

sqlite3_stmt *Connection::statement(sqlite_sql::Statement which, QString *error)
{
    sqlite3_stmt *&slot = m_statements[size_t(which)];
    if (!slot) {
        const std::string &sql = sqlite_sql::text(which);
        if (sqlite3_prepare_v3(m_db, sql.c_str(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &slot, nullptr) !=
            SQLITE_OK) {
            *error = reasonOf(m_db);
            sqlite3_finalize(slot);
            slot = nullptr;
        }
    }
    return slot;
}

QString Connection::run(sqlite_sql::Statement which)
{
    QString error;
    sqlite3_stmt *statement = this->statement(which, &error);
    if (!statement)
        return error;
    InUse use(statement);
    if (sqlite3_step(statement) != SQLITE_DONE)
        return reasonOf(m_db);
    return QString();
}

int openConnections()
{
    return g_openConnections.load();
}

bool WriteTransaction::begin(QString *error)
{
    *error = m_connection.run(sqlite_sql::Statement::Begin);
    m_active = error->isEmpty();
    return m_active;
}

bool WriteTransaction::commit(QString *error)
{
    *error = m_connection.run(sqlite_sql::Statement::Commit);
    if (error->isEmpty())
        m_active = false;
    return !m_active;
}

void WriteTransaction::rollback()
{
    if (m_active)
        m_connection.run(sqlite_sql::Statement::Rollback);
    m_active = false;
}

} // namespace kinroll::sqlite
