#include "data/sqlite_address_store.h"

#include "data/number_reading.h"
#include "data/sqlite_statements.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace kinroll {

AddressStore::~AddressStore() = default;

namespace {

using sqlite_sql::Statement;

const QByteArray kSqliteHeader(sqlite_sql::kFileHeader, sizeof sqlite_sql::kFileHeader);

std::atomic<int> g_openConnections{0};

std::mutex g_tableLookHookMutex;
std::function<void()> g_tableLookHook;

void runTableLookHook()
{
    std::function<void()> hook;
    {
        const std::lock_guard<std::mutex> lock(g_tableLookHookMutex);
        hook = g_tableLookHook;
    }
    if (hook)
        hook();
}

// Registers this process has found sound: the damage check runs on the first opening
// of each, and again after the engine reported damage.
std::mutex g_soundMutex;
std::set<QString> g_soundFiles;

bool knownSound(const QString &file)
{
    const std::lock_guard<std::mutex> lock(g_soundMutex);
    return g_soundFiles.count(file) != 0;
}

void setKnownSound(const QString &file, bool sound)
{
    const std::lock_guard<std::mutex> lock(g_soundMutex);
    if (sound)
        g_soundFiles.insert(file);
    else
        g_soundFiles.erase(file);
}

bool isDamageCode(int code)
{
    return (code & 0xff) == SQLITE_CORRUPT || (code & 0xff) == SQLITE_NOTADB;
}

bool findsDamage(sqlite3 *db);

QString quoted(const QString &identifier)
{
    return QLatin1Char('"') + QString(identifier).replace(QLatin1Char('"'), QLatin1String("\"\"")) +
           QLatin1Char('"');
}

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
        if (const int systemError = sqlite3_system_errno(db))
            return text + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(systemError));
    }
    return text;
}

// Values go in as UTF-16 and come out as UTF-16, as Qt's own driver moved them, so
// whatever a QString holds comes back unchanged.
void bindText(sqlite3_stmt *statement, int index, const std::optional<QString> &value)
{
    if (!value) {
        sqlite3_bind_null(statement, index);
        return;
    }
    // A null pointer would bind NULL; empty text must stay text.
    static const char16_t empty[1] = {0};
    const void *data = value->isEmpty() ? static_cast<const void *>(empty) : value->utf16();
    sqlite3_bind_text16(statement, index, data, int(value->size() * sizeof(char16_t)), SQLITE_STATIC);
}

void bindIdKey(sqlite3_stmt *statement, int index, const std::optional<QString> &addressId)
{
    if (const std::optional<qint16> key = readId(addressId.value_or(QString())))
        sqlite3_bind_int(statement, index, *key);
    else
        sqlite3_bind_null(statement, index);
}

// The record must outlive the statement's step: texts are bound without a copy.
void bindRecord(sqlite3_stmt *statement, const AddressRecord &record)
{
    int index = 0;
    for (const FieldSpec &spec : kFieldMap)
        bindText(statement, ++index, record.value(spec.field));
    bindIdKey(statement, ++index, record.value(Field::AddressId));
}

QString columnText(sqlite3_stmt *statement, int column)
{
    const auto *data = static_cast<const char16_t *>(sqlite3_column_text16(statement, column));
    const int bytes = sqlite3_column_bytes16(statement, column);
    if (!data || bytes == 0)
        return QStringLiteral("");
    return QString(reinterpret_cast<const QChar *>(data), bytes / int(sizeof(char16_t)));
}

StoredRow rowFrom(sqlite3_stmt *statement)
{
    StoredRow row;
    row.key = sqlite3_column_int64(statement, 0);
    int column = 0;
    for (const FieldSpec &spec : kFieldMap) {
        ++column;
        if (sqlite3_column_type(statement, column) == SQLITE_NULL)
            row.record.setValue(spec.field, std::nullopt);
        else
            row.record.setValue(spec.field, columnText(statement, column));
    }
    return row;
}

// Resets a prepared statement when the action ends, so that no read stays open
// (holding a lock) and no write stays pending between actions.
class InUse
{
public:
    explicit InUse(sqlite3_stmt *statement) : m_statement(statement) {}
    ~InUse()
    {
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
    }
    InUse(const InUse &) = delete;
    InUse &operator=(const InUse &) = delete;

private:
    sqlite3_stmt *m_statement;
};

// One connection and its statements, each prepared on first use and kept until
// the connection closes.
class Connection
{
public:
    explicit Connection(sqlite3 *db) : m_db(db) { ++g_openConnections; }
    ~Connection()
    {
        for (sqlite3_stmt *statement : m_statements)
            sqlite3_finalize(statement);
        sqlite3_close(m_db);
        --g_openConnections;
    }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    sqlite3 *db() const { return m_db; }

    // Null, with the reason in `error`, when the statement cannot be prepared.
    sqlite3_stmt *statement(Statement which, QString *error)
    {
        sqlite3_stmt *&slot = m_statements[size_t(which)];
        if (!slot) {
            const std::string &sql = sqlite_sql::text(which);
            if (sqlite3_prepare_v3(m_db, sql.c_str(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &slot,
                                   nullptr) != SQLITE_OK) {
                *error = reasonOf(m_db);
                sqlite3_finalize(slot);
                slot = nullptr;
            }
        }
        return slot;
    }

    // Runs a statement that gives no rows; empty on success, else the reason.
    QString run(Statement which)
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

private:
    sqlite3 *m_db;
    std::array<sqlite3_stmt *, sqlite_sql::kStatementCount> m_statements{};
};

// One write. Rolled back unless committed.
class WriteTransaction
{
public:
    explicit WriteTransaction(Connection &connection) : m_connection(connection) {}
    ~WriteTransaction()
    {
        if (m_active)
            m_connection.run(Statement::Rollback);
    }
    WriteTransaction(const WriteTransaction &) = delete;
    WriteTransaction &operator=(const WriteTransaction &) = delete;

    bool begin(QString *error)
    {
        *error = m_connection.run(Statement::Begin);
        m_active = error->isEmpty();
        return m_active;
    }
    bool commit(QString *error)
    {
        *error = m_connection.run(Statement::Commit);
        if (error->isEmpty())
            m_active = false;
        return !m_active;
    }

private:
    Connection &m_connection;
    bool m_active = false;
};

WriteResult failed(const QString &reason)
{
    return {WriteOutcome::Failed, reason, 0};
}

class SqliteAddressStore final : public AddressStore
{
public:
    SqliteAddressStore(sqlite3 *db, QString file, bool damaged)
        : m_connection(db), m_file(std::move(file)), m_damaged(damaged)
    {
    }

    ReadResult<StoredRow> first() override { return readOne(Statement::First, std::nullopt); }
    ReadResult<StoredRow> last() override { return readOne(Statement::Last, std::nullopt); }
    ReadResult<StoredRow> next(RowKey after) override { return readOne(Statement::Next, after); }
    ReadResult<StoredRow> previous(RowKey before) override { return readOne(Statement::Previous, before); }
    ReadResult<StoredRow> row(RowKey key) override { return readOne(Statement::Row, key); }
    ReadResult<StoredRow> findById(qint16 id) override
    {
        // IdKey, which every Kinroll writes, narrows the rows down to those of the rounded
        // id; the stored id read without rounding then decides.
        QString error;
        sqlite3_stmt *statement = m_connection.statement(Statement::FindById, &error);
        if (!statement)
            return ReadResult<StoredRow>::failure(error);
        InUse use(statement);
        sqlite3_bind_int(statement, 1, id);
        for (;;) {
            switch (sqlite3_step(statement)) {
            case SQLITE_ROW: {
                StoredRow row = rowFrom(statement);
                const std::optional<QString> stored = row.record.value(Field::AddressId);
                if (stored && readExactId(*stored) == id)
                    return ReadResult<StoredRow>::of(std::move(row));
                break;
            }
            case SQLITE_DONE:
                return ReadResult<StoredRow>::none();
            default:
                return readFailure<StoredRow>(reasonOf(db()));
            }
        }
    }

    ReadResult<int> largestId() override
    {
        QString error;
        sqlite3_stmt *statement = m_connection.statement(Statement::LargestId, &error);
        if (!statement)
            return ReadResult<int>::failure(error);
        InUse use(statement);
        if (sqlite3_step(statement) != SQLITE_ROW)
            return readFailure<int>(reasonOf(db()));
        if (sqlite3_column_type(statement, 0) == SQLITE_NULL)
            return ReadResult<int>::none();
        return ReadResult<int>::of(sqlite3_column_int(statement, 0));
    }

    WriteResult insert(const AddressRecord &record) override
    {
        return guarded([&] { return insertRows({record}); });
    }

    WriteResult update(RowKey key, const AddressRecord &record,
                       const AddressRecord *asRead = nullptr) override
    {
        return guarded([&] { return updateOnce(key, record, asRead); });
    }

    WriteResult updateOnce(RowKey key, const AddressRecord &record, const AddressRecord *asRead)
    {
        WriteTransaction transaction(m_connection);
        QString error;
        if (!transaction.begin(&error))
            return failed(error);
        const ReadResult<StoredRow> stored = readOne(Statement::Row, key);
        if (stored.failed())
            return failed(stored.error());
        if (stored.missing())
            return {WriteOutcome::RowGone, QString(), 0};
        if (asRead && !(stored->record == *asRead))
            return {WriteOutcome::Changed, QString(), 0};
        // Rows from before ids were checked may share an id: keeping the row's own
        // number takes nothing from anyone.
        const std::optional<qint16> newId = readId(record.text(Field::AddressId));
        if (!newId || newId != readId(stored->record.text(Field::AddressId))) {
            if (const auto taken = idTaken(record, key, &error); !taken)
                return failed(error);
            else if (*taken)
                return {WriteOutcome::IdTaken, QString(), 0};
        }
        {
            sqlite3_stmt *statement = m_connection.statement(Statement::Update, &error);
            if (!statement)
                return failed(error);
            InUse use(statement);
            bindRecord(statement, record);
            sqlite3_bind_int64(statement, kFieldCount + 2, key);
            if (sqlite3_step(statement) != SQLITE_DONE)
                return failed(reasonOf(db()));
        }
        if (!transaction.commit(&error))
            return failed(error);
        return {WriteOutcome::Done, QString(), key};
    }

    WriteResult remove(RowKey key) override
    {
        return guarded([&] { return removeOnce(key); });
    }

    WriteResult removeOnce(RowKey key)
    {
        WriteTransaction transaction(m_connection);
        QString error;
        if (!transaction.begin(&error))
            return failed(error);
        int removed = 0;
        {
            sqlite3_stmt *statement = m_connection.statement(Statement::Remove, &error);
            if (!statement)
                return failed(error);
            InUse use(statement);
            sqlite3_bind_int64(statement, 1, key);
            if (sqlite3_step(statement) != SQLITE_DONE)
                return failed(reasonOf(db()));
            removed = sqlite3_changes(db());
        }
        if (removed == 0)
            return {WriteOutcome::RowGone, QString(), 0};
        if (!transaction.commit(&error))
            return failed(error);
        return {WriteOutcome::Done, QString(), key};
    }

    WriteResult insertAll(const std::vector<AddressRecord> &records) override
    {
        return guarded([&] { return insertRows(records); });
    }

    // One write transaction for one row or many: all of them or none.
    WriteResult insertRows(const std::vector<AddressRecord> &records)
    {
        WriteTransaction transaction(m_connection);
        QString error;
        if (!transaction.begin(&error))
            return failed(error);
        // A single row needs only the indexed probe; a batch also checks its own ids.
        const auto taken = records.size() == 1 ? idTaken(records.front(), std::nullopt, &error)
                                               : anyIdTaken(records, &error);
        if (!taken)
            return failed(error);
        if (*taken)
            return {WriteOutcome::IdTaken, QString(), 0};
        RowKey key = 0;
        {
            sqlite3_stmt *statement = m_connection.statement(Statement::Insert, &error);
            if (!statement)
                return failed(error);
            InUse use(statement);
            for (const AddressRecord &record : records) {
                bindRecord(statement, record);
                if (sqlite3_step(statement) != SQLITE_DONE)
                    return failed(reasonOf(db()));
                sqlite3_reset(statement);
                key = sqlite3_last_insert_rowid(db());
            }
        }
        if (!transaction.commit(&error))
            return failed(error);
        return {WriteOutcome::Done, QString(), key};
    }

    ReadResult<qsizetype> scan(const std::function<bool(const StoredRow &)> &visit) override
    {
        QString error;
        sqlite3_stmt *statement = m_connection.statement(Statement::AllRows, &error);
        if (!statement)
            return ReadResult<qsizetype>::failure(error);
        InUse use(statement);
        qsizetype visited = 0;
        for (;;) {
            switch (sqlite3_step(statement)) {
            case SQLITE_ROW:
                ++visited;
                if (!visit(rowFrom(statement)))
                    return ReadResult<qsizetype>::of(visited);
                break;
            case SQLITE_DONE:
                return ReadResult<qsizetype>::of(visited);
            default:
                return readFailure<qsizetype>(reasonOf(db()));
            }
        }
    }

private:
    // A damaged file is only read: a write is refused before it begins, and one the
    // engine failed on damage is refused as such once the check confirms it.
    template <typename Write> WriteResult guarded(Write write)
    {
        if (m_damaged)
            return damagedResult();
        WriteResult result = write();
        if (result.outcome == WriteOutcome::Failed && checkAfterDamage())
            return damagedResult();
        return result;
    }

    WriteResult damagedResult() const
    {
        const char *file = sqlite3_db_filename(db(), "main");
        return {WriteOutcome::Damaged,
                QDir::toNativeSeparators(file && *file ? QFile::decodeName(file) : m_file), 0};
    }

    // Called where a read or write failed, while the engine's code is still its own.
    void noteFailure()
    {
        if (isDamageCode(sqlite3_extended_errcode(db())))
            m_damageReported = true;
    }

    // Whether the file is damaged, after the engine reported damage since the last look.
    bool checkAfterDamage()
    {
        if (m_damageReported && !m_damaged) {
            m_damageReported = false;
            m_damaged = findsDamage(db());
            if (m_damaged)
                setKnownSound(m_file, false);
        }
        return m_damaged;
    }

    template <typename T> ReadResult<T> readFailure(const QString &reason)
    {
        noteFailure();
        checkAfterDamage();
        return ReadResult<T>::failure(reason);
    }

    // A write's failure names the file it could not change.
    WriteResult failed(const QString &reason)
    {
        noteFailure();
        const char *file = sqlite3_db_filename(db(), "main");
        if (!file || !*file)
            return kinroll::failed(reason);
        return kinroll::failed(QStringLiteral("%1, in the database file %2")
                                   .arg(reason, QDir::toNativeSeparators(QFile::decodeName(file))));
    }

    sqlite3 *db() const { return m_connection.db(); }

    ReadResult<StoredRow> readOne(Statement which, std::optional<qint64> value)
    {
        QString error;
        sqlite3_stmt *statement = m_connection.statement(which, &error);
        if (!statement)
            return ReadResult<StoredRow>::failure(error);
        InUse use(statement);
        if (value)
            sqlite3_bind_int64(statement, 1, *value);
        switch (sqlite3_step(statement)) {
        case SQLITE_ROW:
            return ReadResult<StoredRow>::of(rowFrom(statement));
        case SQLITE_DONE:
            return ReadResult<StoredRow>::none();
        default:
            return readFailure<StoredRow>(reasonOf(db()));
        }
    }

    // Whether a statement of one or two integers finds a row; nullopt when it failed.
    std::optional<bool> finds(Statement which, qint64 first, std::optional<qint64> second, QString *error)
    {
        sqlite3_stmt *statement = m_connection.statement(which, error);
        if (!statement)
            return std::nullopt;
        InUse use(statement);
        sqlite3_bind_int64(statement, 1, first);
        if (second)
            sqlite3_bind_int64(statement, 2, *second);
        switch (sqlite3_step(statement)) {
        case SQLITE_ROW:
            return true;
        case SQLITE_DONE:
            return false;
        default:
            *error = reasonOf(db());
            noteFailure();
            return std::nullopt;
        }
    }

    // Inside a write transaction.
    std::optional<bool> idTaken(const AddressRecord &record, std::optional<RowKey> except, QString *error)
    {
        const std::optional<qint16> id = readId(record.text(Field::AddressId));
        if (!id)
            return false;
        return except ? finds(Statement::IdTakenByOther, *id, except, error)
                      : finds(Statement::IdTaken, *id, std::nullopt, error);
    }

    // Inside a write transaction: whether a record's id is stored already or repeats an
    // earlier record's. One read of the stored ids in the batch's range.
    std::optional<bool> anyIdTaken(const std::vector<AddressRecord> &records, QString *error)
    {
        std::vector<bool> seen(1 << 16, false);
        int low = 32767;
        int high = -32768;
        for (const AddressRecord &record : records) {
            const std::optional<qint16> id = readId(record.text(Field::AddressId));
            if (!id)
                continue;
            if (seen[size_t(*id + 32768)])
                return true;
            seen[size_t(*id + 32768)] = true;
            low = std::min(low, int(*id));
            high = std::max(high, int(*id));
        }
        if (low > high)
            return false;
        sqlite3_stmt *statement = m_connection.statement(Statement::IdsBetween, error);
        if (!statement)
            return std::nullopt;
        InUse use(statement);
        sqlite3_bind_int(statement, 1, low);
        sqlite3_bind_int(statement, 2, high);
        for (;;) {
            switch (sqlite3_step(statement)) {
            case SQLITE_ROW:
                if (seen[size_t(sqlite3_column_int(statement, 0) + 32768)])
                    return true;
                break;
            case SQLITE_DONE:
                return false;
            default:
                *error = reasonOf(db());
                noteFailure();
                return std::nullopt;
            }
        }
    }

    Connection m_connection;
    QString m_file; // the path as opened, absolute: the key of the sound files
    bool m_damaged = false;
    bool m_damageReported = false;
};

// ---- opening ----

QString openError(const QString &path, const QString &reason, bool existed = true)
{
    if (!existed)
        return QStringLiteral("The database file %1 cannot be created: %2.")
            .arg(QFileInfo(path).absoluteFilePath(), reason);
    return QStringLiteral("The database file %1 cannot be opened: %2. The file has been left as it was.")
        .arg(QFileInfo(path).absoluteFilePath(), reason);
}

// Looks at an existing file before SQLite does: SQLite takes any file for a database
// until its first read, and would write its own header over an empty one.
QString checkExistingFile(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir())
        return QStringLiteral("it is a folder");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
    if (file.size() == 0)
        return QString(); // SQLite's own empty database
    const QByteArray header = file.read(kSqliteHeader.size());
    if (header != kSqliteHeader)
        return QStringLiteral("it is not an SQLite database (perhaps a file of another database engine)");
    return QString();
}

// A one-off statement of the opening, finalized when it goes.
class Query
{
public:
    Query(sqlite3 *db, const QString &sql) : m_db(db)
    {
        const QByteArray text = sql.toUtf8();
        if (sqlite3_prepare_v2(db, text.constData(), int(text.size()), &m_statement, nullptr) != SQLITE_OK) {
            m_error = reasonOf(db);
            sqlite3_finalize(m_statement);
            m_statement = nullptr;
        }
    }
    ~Query() { sqlite3_finalize(m_statement); }
    Query(const Query &) = delete;
    Query &operator=(const Query &) = delete;

    sqlite3_stmt *statement() const { return m_statement; }
    // Steps to the next row; false at the end or on failure (then `error` is set).
    bool next(QString *error)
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
    QString text(int column) const { return columnText(m_statement, column); }

private:
    sqlite3 *m_db;
    sqlite3_stmt *m_statement = nullptr;
    QString m_error;
};

// Whether the quick check finds damage. A check that cannot run for another reason
// (a lock held past the wait) finds nothing.
bool findsDamage(sqlite3 *db)
{
    Query query(db, QString::fromLatin1(sqlite_sql::kQuickCheck));
    QString error;
    if (query.next(&error))
        return query.text(0) != QLatin1String("ok");
    return isDamageCode(sqlite3_extended_errcode(db));
}

QString sqlText(Statement statement)
{
    return QString::fromStdString(sqlite_sql::text(statement));
}

bool exec(sqlite3 *db, const QString &sql, QString *error)
{
    Query query(db, sql);
    error->clear();
    query.next(error);
    return error->isEmpty();
}

// The opening's own write transaction, rolled back unless committed.
class SchemaTransaction
{
public:
    explicit SchemaTransaction(sqlite3 *db) : m_db(db) {}
    ~SchemaTransaction()
    {
        QString ignored;
        if (m_active)
            exec(m_db, sqlText(Statement::Rollback), &ignored);
    }
    SchemaTransaction(const SchemaTransaction &) = delete;
    SchemaTransaction &operator=(const SchemaTransaction &) = delete;

    bool begin(QString *error) { return m_active = exec(m_db, sqlText(Statement::Begin), error); }
    bool commit(QString *error)
    {
        if (exec(m_db, sqlText(Statement::Commit), error))
            m_active = false;
        return !m_active;
    }

private:
    sqlite3 *m_db;
    bool m_active = false;
};

struct ColumnInfo
{
    QString name;
    QString type;
};

bool readColumns(sqlite3 *db, std::vector<ColumnInfo> *columns, QString *error)
{
    Query query(db, QString::fromLatin1(sqlite_sql::kTableColumns));
    error->clear();
    while (query.next(error))
        columns->push_back({query.text(1), query.text(2)});
    return error->isEmpty();
}

bool hasColumn(const std::vector<ColumnInfo> &columns, const QString &name)
{
    for (const ColumnInfo &c : columns) {
        if (c.name.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Step 1: a table Address written before RowNo and IdKey existed is rebuilt with RowNo
// in front (SQLite cannot add a primary key), keeping every column and the rows'
// order, then IdKey is filled from each AddressId.
bool addBookkeepingColumns(sqlite3 *db, QString *error)
{
    std::vector<ColumnInfo> columns;
    if (!readColumns(db, &columns, error))
        return false;
    const QString rowNo = QString::fromLatin1(sqlite_sql::kRowNo);
    const QString idKey = QString::fromLatin1(sqlite_sql::kIdKey);
    if (!hasColumn(columns, rowNo)) {
        QStringList definitions{QStringLiteral("RowNo INTEGER PRIMARY KEY AUTOINCREMENT")};
        QStringList names;
        // Types come from our own column list, never from the file: a declared type
        // such as [TEXT CHECK(...)] pasted into a definition becomes a constraint.
        for (const ColumnInfo &c : columns) {
            const bool isIdKey = c.name.compare(idKey, Qt::CaseInsensitive) == 0;
            definitions << quoted(c.name) + (isIdKey ? QLatin1String(" INTEGER") : QLatin1String(" TEXT"));
            names << quoted(c.name);
        }
        if (!hasColumn(columns, idKey))
            definitions << QStringLiteral("IdKey INTEGER");
        const QString list = names.join(QLatin1String(", "));
        if (!exec(db,
                  QString::fromLatin1(sqlite_sql::kUpgradeCreateTable)
                      .arg(definitions.join(QLatin1String(", "))),
                  error) ||
            !exec(db, QString::fromLatin1(sqlite_sql::kUpgradeCopyRows).arg(list), error) ||
            !exec(db, QString::fromLatin1(sqlite_sql::kUpgradeDropOld), error) ||
            !exec(db, QString::fromLatin1(sqlite_sql::kUpgradeRename), error))
            return false;
    } else if (!hasColumn(columns, idKey)) {
        if (!exec(db, QString::fromLatin1(sqlite_sql::kUpgradeAddIdKey), error))
            return false;
    }
    std::vector<std::pair<RowKey, std::optional<QString>>> ids;
    {
        Query query(db, QString::fromLatin1(sqlite_sql::kUpgradeReadIds));
        while (query.next(error)) {
            const bool absent = sqlite3_column_type(query.statement(), 1) == SQLITE_NULL;
            ids.emplace_back(sqlite3_column_int64(query.statement(), 0),
                             absent ? std::nullopt : std::optional<QString>(query.text(1)));
        }
        if (!error->isEmpty())
            return false;
    }
    {
        Query query(db, QString::fromLatin1(sqlite_sql::kUpgradeWriteIdKey));
        if (!query.statement()) {
            query.next(error);
            return false;
        }
        for (const auto &[key, id] : ids) {
            bindIdKey(query.statement(), 1, id);
            sqlite3_bind_int64(query.statement(), 2, key);
            query.next(error);
            sqlite3_reset(query.statement());
            if (!error->isEmpty())
                return false;
        }
    }
    return exec(db, QString::fromLatin1(sqlite_sql::kCreateIdKeyIndex), error);
}

bool writeVersion(sqlite3 *db, int version, QString *error)
{
    return exec(db, QString::fromLatin1(sqlite_sql::kWriteVersion).arg(version), error);
}

// The schema's steps in order; a file marked N runs every step after N. The next
// change of the table is one more line here and a higher kSchemaVersion.
struct SchemaStep
{
    int version;
    bool (*run)(sqlite3 *db, QString *error);
};
const SchemaStep kSchemaSteps[] = {
    {1, &addBookkeepingColumns},
};
static_assert(std::size(kSchemaSteps) == size_t(sqlite_sql::kSchemaVersion),
              "one step for each schema version");

bool readVersion(sqlite3 *db, int *version, QString *error)
{
    Query query(db, QString::fromLatin1(sqlite_sql::kReadVersion));
    error->clear();
    *version = query.next(error) ? sqlite3_column_int(query.statement(), 0) : 0;
    return error->isEmpty();
}

// A step and its version mark are one transaction: all of it or none.
bool runStep(sqlite3 *db, const SchemaStep &step, QString *error)
{
    SchemaTransaction transaction(db);
    if (!transaction.begin(error))
        return false;
    // Another Kinroll may have taken the step between the look and the write lock.
    int version = 0;
    if (!readVersion(db, &version, error))
        return false;
    if (version >= step.version)
        return true;
    return step.run(db, error) && writeVersion(db, step.version, error) && transaction.commit(error);
}

// Whether the table Address and its id index are there.
bool readSchemaObjects(sqlite3 *db, bool *tableExists, bool *indexExists, QString *error)
{
    *tableExists = false;
    *indexExists = false;
    Query query(db, QString::fromLatin1(sqlite_sql::kSchemaObjects));
    while (query.next(error)) {
        const QString type = query.text(0);
        if (type == QLatin1String("table"))
            *tableExists = true;
        else if (type == QLatin1String("index") && query.text(1) == QLatin1String(sqlite_sql::kIdKeyIndex))
            *indexExists = true;
    }
    return error->isEmpty();
}

// Makes sure the file holds a usable table Address. Empty when it does, else the reason.
QString prepareSchema(sqlite3 *db, bool readOnly)
{
    QString error;
    bool tableExists = false;
    bool indexExists = false;
    // The first real read: a damaged or foreign file fails here.
    if (!readSchemaObjects(db, &tableExists, &indexExists, &error))
        return error;
    if (!tableExists) {
        runTableLookHook();
        SchemaTransaction transaction(db);
        if (!transaction.begin(&error))
            return error;
        // Another Kinroll may have made the table between the look and the lock.
        if (!readSchemaObjects(db, &tableExists, &indexExists, &error))
            return error;
        if (!tableExists) {
            if (!exec(db, QString::fromStdString(sqlite_sql::createTable()), &error) ||
                !exec(db, QString::fromLatin1(sqlite_sql::kCreateIdKeyIndex), &error) ||
                !writeVersion(db, sqlite_sql::kSchemaVersion, &error))
                return error;
            transaction.commit(&error);
            return error;
        }
    }
    std::vector<ColumnInfo> columns;
    if (!readColumns(db, &columns, &error))
        return error;
    for (const FieldSpec &spec : kFieldMap) {
        if (!hasColumn(columns, QString::fromLatin1(spec.column)))
            return QStringLiteral("its table Address has no column %1").arg(QLatin1String(spec.column));
    }
    int version = 0;
    if (!readVersion(db, &version, &error))
        return error;
    // Files written before the version mark already had step 1 when they have its
    // columns and index. Marking them is only bookkeeping: a file that cannot be
    // written (read-only, locked) opens all the same and is marked another time.
    const bool hasStep1 = hasColumn(columns, QString::fromLatin1(sqlite_sql::kRowNo)) &&
                          hasColumn(columns, QString::fromLatin1(sqlite_sql::kIdKey)) && indexExists;
    if (version < 1 && hasStep1) {
        version = 1;
        QString ignored;
        if (!readOnly)
            writeVersion(db, version, &ignored);
    }
    for (const SchemaStep &step : kSchemaSteps) {
        if (step.version <= version)
            continue;
        if (!runStep(db, step, &error))
            return QStringLiteral("its table Address could not be brought up to date (%1)").arg(error);
    }
    return QString();
}

} // namespace

int openSqliteConnections()
{
    return g_openConnections.load();
}

void setSqliteTableLookHook(std::function<void()> hook)
{
    const std::lock_guard<std::mutex> lock(g_tableLookHookMutex);
    g_tableLookHook = std::move(hook);
}

OpenedStore openSqliteStore(const QString &path, const QString &userName, const QString &password,
                            const SqliteStoreOptions &options)
{
    Q_UNUSED(userName);
    Q_UNUSED(password);
    const QFileInfo info(path);
    const bool existed = info.exists();
    if (existed) {
        if (const QString reason = checkExistingFile(path); !reason.isEmpty())
            return OpenedStore::failure(openError(path, reason));
    } else if (options.readOnly) {
        return OpenedStore::failure(openError(path, QStringLiteral("it does not exist")));
    } else if (!info.absoluteDir().exists()) {
        return OpenedStore::failure(openError(path, QStringLiteral("its folder does not exist"), false));
    }

    // Each connection is used by one thread at a time: SQLite's own mutexes are not needed.
    const int flags = (options.readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
                      SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE;
    sqlite3 *db = nullptr;
    QString reason;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, flags, nullptr) != SQLITE_OK) {
        reason = reasonOf(db);
    } else {
        sqlite3_busy_timeout(db, options.busyTimeoutMs);
        reason = prepareSchema(db, options.readOnly);
    }
    if (!reason.isEmpty()) {
        sqlite3_close(db);
        // What was missing at the look may have been made meanwhile, by another Kinroll
        // or another program: a file with anything in it is one this opening did not
        // create (a creation that failed leaves it empty).
        const QFileInfo now(path);
        return OpenedStore::failure(openError(path, reason, existed || (now.exists() && now.size() > 0)));
    }
    const QString file = info.absoluteFilePath();
    bool damaged = false;
    if (!knownSound(file)) {
        damaged = findsDamage(db);
        setKnownSound(file, !damaged);
    }
    return OpenedStore::of(std::make_unique<SqliteAddressStore>(db, file, damaged));
}

} // namespace kinroll
