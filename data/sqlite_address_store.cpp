#include "data/sqlite_address_store.h"

#include "data/number_reading.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <initializer_list>
#include <utility>
#include <vector>

namespace kinroll {

AddressStore::~AddressStore() = default;

namespace {

// Beside the fifteen columns: RowNo keeps the order rows were added in and, being
// AUTOINCREMENT, is never handed out twice; IdKey is readId(AddressId), NULL when it
// overflows, indexed so that the lookup and the taken-id check stay O(log n).
const QString kRowNo = QStringLiteral("RowNo");
const QString kIdKey = QStringLiteral("IdKey");
const QString kIdKeyIndex = QStringLiteral("Address_IdKey");
const QByteArray kSqliteHeader("SQLite format 3\0", 16);

QString quoted(const QString &identifier)
{
    return QLatin1Char('"') + QString(identifier).replace(QLatin1Char('"'), QLatin1String("\"\"")) +
           QLatin1Char('"');
}

QString fieldColumns()
{
    QStringList columns;
    for (const FieldSpec &spec : kFieldMap)
        columns << quoted(QString::fromLatin1(spec.column));
    return columns.join(QLatin1String(", "));
}

QString placeholders(int count)
{
    QStringList marks;
    for (int i = 0; i < count; ++i)
        marks << QStringLiteral("?");
    return marks.join(QLatin1String(", "));
}

const QString &selectRows()
{
    static const QString sql = QStringLiteral("SELECT RowNo, %1 FROM Address ").arg(fieldColumns());
    return sql;
}

QString createTableSql()
{
    QStringList columns;
    columns << QStringLiteral("RowNo INTEGER PRIMARY KEY AUTOINCREMENT");
    for (const FieldSpec &spec : kFieldMap)
        columns << quoted(QString::fromLatin1(spec.column)) + QLatin1String(" TEXT");
    columns << QStringLiteral("IdKey INTEGER");
    return QStringLiteral("CREATE TABLE Address (%1)").arg(columns.join(QLatin1String(", ")));
}

QString createIndexSql()
{
    return QStringLiteral("CREATE INDEX IF NOT EXISTS Address_IdKey ON Address (IdKey)");
}

QString reasonOf(const QSqlError &error)
{
    const QString text = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    return text.isEmpty() ? QStringLiteral("unknown error") : text;
}

QVariant boundText(const std::optional<QString> &value)
{
    if (!value)
        return QVariant();
    // A null QString would be stored as NULL; empty text must stay text.
    return value->isNull() ? QVariant(QStringLiteral("")) : QVariant(*value);
}

QVariant boundIdKey(const std::optional<QString> &addressId)
{
    const std::optional<qint16> key = readId(addressId.value_or(QString()));
    return key ? QVariant(int(*key)) : QVariant();
}

void bindRecord(QSqlQuery &query, const AddressRecord &record)
{
    for (const FieldSpec &spec : kFieldMap)
        query.addBindValue(boundText(record.value(spec.field)));
    query.addBindValue(boundIdKey(record.value(Field::AddressId)));
}

StoredRow rowFrom(const QSqlQuery &query)
{
    StoredRow row;
    row.key = query.value(0).toLongLong();
    for (const FieldSpec &spec : kFieldMap) {
        const QVariant v = query.value(fieldIndex(spec.field) + 1);
        if (v.isNull()) {
            row.record.setValue(spec.field, std::nullopt);
        } else {
            QString text = v.toString();
            if (text.isNull())
                text = QStringLiteral("");
            row.record.setValue(spec.field, std::move(text));
        }
    }
    return row;
}

QString nextConnectionName()
{
    static std::atomic<quint64> counter{0};
    return QStringLiteral("kinroll-store-%1").arg(++counter);
}

// One write: BEGIN IMMEDIATE takes the write lock at once (waiting out the busy
// timeout), so what is checked inside cannot change before the commit.
class WriteTransaction
{
public:
    explicit WriteTransaction(const QSqlDatabase &db) : m_db(db) {}
    ~WriteTransaction()
    {
        if (m_active)
            QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK"));
    }
    WriteTransaction(const WriteTransaction &) = delete;
    WriteTransaction &operator=(const WriteTransaction &) = delete;

    bool begin(QString *error) { return run(QStringLiteral("BEGIN IMMEDIATE"), error, true); }
    bool commit(QString *error) { return run(QStringLiteral("COMMIT"), error, false); }

private:
    bool run(const QString &sql, QString *error, bool starting)
    {
        QSqlQuery query(m_db);
        if (!query.exec(sql)) {
            *error = reasonOf(query.lastError());
            return false;
        }
        m_active = starting;
        return true;
    }

    QSqlDatabase m_db;
    bool m_active = false;
};

WriteResult failed(const QString &reason)
{
    return {WriteOutcome::Failed, reason, 0};
}

class SqliteAddressStore final : public AddressStore
{
public:
    explicit SqliteAddressStore(QString connectionName) : m_connection(std::move(connectionName)) {}
    ~SqliteAddressStore() override
    {
        {
            QSqlDatabase db = QSqlDatabase::database(m_connection, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_connection);
    }
    SqliteAddressStore(const SqliteAddressStore &) = delete;
    SqliteAddressStore &operator=(const SqliteAddressStore &) = delete;

    std::optional<StoredRow> first() override
    {
        return readOne(QStringLiteral("ORDER BY RowNo LIMIT 1"), {});
    }
    std::optional<StoredRow> last() override
    {
        return readOne(QStringLiteral("ORDER BY RowNo DESC LIMIT 1"), {});
    }
    std::optional<StoredRow> next(RowKey after) override
    {
        return readOne(QStringLiteral("WHERE RowNo > ? ORDER BY RowNo LIMIT 1"), {after});
    }
    std::optional<StoredRow> previous(RowKey before) override
    {
        return readOne(QStringLiteral("WHERE RowNo < ? ORDER BY RowNo DESC LIMIT 1"), {before});
    }
    std::optional<StoredRow> row(RowKey key) override
    {
        return readOne(QStringLiteral("WHERE RowNo = ?"), {key});
    }
    std::optional<StoredRow> findById(qint16 id) override
    {
        return readOne(QStringLiteral("WHERE IdKey = ? ORDER BY RowNo LIMIT 1"), {int(id)});
    }

    std::optional<int> largestId() override
    {
        m_error.clear();
        QSqlQuery query(db());
        query.setForwardOnly(true);
        if (!query.exec(QStringLiteral("SELECT max(IdKey) FROM Address")) || !query.next()) {
            m_error = reasonOf(query.lastError());
            return std::nullopt;
        }
        const QVariant v = query.value(0);
        if (v.isNull())
            return std::nullopt;
        return v.toInt();
    }

    WriteResult insert(const AddressRecord &record) override
    {
        const QSqlDatabase database = db();
        WriteTransaction transaction(database);
        QString error;
        if (!transaction.begin(&error))
            return failed(error);
        if (const auto taken = idTaken(database, record, std::nullopt); !taken)
            return failed(m_writeError);
        else if (*taken)
            return {WriteOutcome::IdTaken, QString(), 0};
        RowKey key = 0;
        {
            QSqlQuery query(database);
            static const QString sql = QStringLiteral("INSERT INTO Address (%1, IdKey) VALUES (%2)")
                                           .arg(fieldColumns(), placeholders(kFieldCount + 1));
            if (!query.prepare(sql))
                return failed(reasonOf(query.lastError()));
            bindRecord(query, record);
            if (!query.exec())
                return failed(reasonOf(query.lastError()));
            key = query.lastInsertId().toLongLong();
        }
        if (!transaction.commit(&error))
            return failed(error);
        return {WriteOutcome::Done, QString(), key};
    }

    WriteResult update(RowKey key, const AddressRecord &record) override
    {
        const QSqlDatabase database = db();
        WriteTransaction transaction(database);
        QString error;
        if (!transaction.begin(&error))
            return failed(error);
        if (const auto exists = rowExists(database, key); !exists)
            return failed(m_writeError);
        else if (!*exists)
            return {WriteOutcome::RowGone, QString(), 0};
        if (const auto taken = idTaken(database, record, key); !taken)
            return failed(m_writeError);
        else if (*taken)
            return {WriteOutcome::IdTaken, QString(), 0};
        {
            QSqlQuery query(database);
            static const QString sql = [] {
                QStringList sets;
                for (const FieldSpec &spec : kFieldMap)
                    sets << quoted(QString::fromLatin1(spec.column)) + QLatin1String(" = ?");
                sets << QStringLiteral("IdKey = ?");
                return QStringLiteral("UPDATE Address SET %1 WHERE RowNo = ?")
                    .arg(sets.join(QLatin1String(", ")));
            }();
            if (!query.prepare(sql))
                return failed(reasonOf(query.lastError()));
            bindRecord(query, record);
            query.addBindValue(key);
            if (!query.exec())
                return failed(reasonOf(query.lastError()));
        }
        if (!transaction.commit(&error))
            return failed(error);
        return {WriteOutcome::Done, QString(), key};
    }

    WriteResult remove(RowKey key) override
    {
        const QSqlDatabase database = db();
        WriteTransaction transaction(database);
        QString error;
        if (!transaction.begin(&error))
            return failed(error);
        int removed = 0;
        {
            QSqlQuery query(database);
            if (!query.prepare(QStringLiteral("DELETE FROM Address WHERE RowNo = ?")))
                return failed(reasonOf(query.lastError()));
            query.addBindValue(key);
            if (!query.exec())
                return failed(reasonOf(query.lastError()));
            removed = query.numRowsAffected();
        }
        if (removed == 0)
            return {WriteOutcome::RowGone, QString(), 0};
        if (!transaction.commit(&error))
            return failed(error);
        return {WriteOutcome::Done, QString(), key};
    }

    QString lastError() const override { return m_error; }

private:
    QSqlDatabase db() const { return QSqlDatabase::database(m_connection, false); }

    std::optional<StoredRow> readOne(const QString &tail, std::initializer_list<QVariant> values)
    {
        m_error.clear();
        QSqlQuery query(db());
        query.setForwardOnly(true);
        if (!query.prepare(selectRows() + tail)) {
            m_error = reasonOf(query.lastError());
            return std::nullopt;
        }
        for (const QVariant &v : values)
            query.addBindValue(v);
        if (!query.exec()) {
            m_error = reasonOf(query.lastError());
            return std::nullopt;
        }
        if (!query.next()) {
            if (query.lastError().isValid())
                m_error = reasonOf(query.lastError());
            return std::nullopt;
        }
        return rowFrom(query);
    }

    // Inside a write transaction. nullopt when the check itself failed (m_writeError).
    std::optional<bool> idTaken(const QSqlDatabase &database, const AddressRecord &record,
                                std::optional<RowKey> except)
    {
        const std::optional<qint16> id = readId(record.text(Field::AddressId));
        if (!id)
            return false;
        QSqlQuery query(database);
        query.setForwardOnly(true);
        query.prepare(except ? QStringLiteral("SELECT 1 FROM Address WHERE IdKey = ? AND RowNo <> ? LIMIT 1")
                             : QStringLiteral("SELECT 1 FROM Address WHERE IdKey = ? LIMIT 1"));
        query.addBindValue(int(*id));
        if (except)
            query.addBindValue(*except);
        if (!query.exec()) {
            m_writeError = reasonOf(query.lastError());
            return std::nullopt;
        }
        return query.next();
    }

    std::optional<bool> rowExists(const QSqlDatabase &database, RowKey key)
    {
        QSqlQuery query(database);
        query.setForwardOnly(true);
        query.prepare(QStringLiteral("SELECT 1 FROM Address WHERE RowNo = ?"));
        query.addBindValue(key);
        if (!query.exec()) {
            m_writeError = reasonOf(query.lastError());
            return std::nullopt;
        }
        return query.next();
    }

    QString m_connection;
    QString m_error;
    QString m_writeError;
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

bool exec(QSqlQuery &query, const QString &sql, QString *error)
{
    if (query.exec(sql))
        return true;
    *error = reasonOf(query.lastError());
    return false;
}

struct ColumnInfo
{
    QString name;
    QString type;
};

bool readColumns(const QSqlDatabase &db, std::vector<ColumnInfo> *columns, QString *error)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!exec(query, QStringLiteral("PRAGMA table_info(Address)"), error))
        return false;
    while (query.next())
        columns->push_back({query.value(1).toString(), query.value(2).toString()});
    return true;
}

bool hasColumn(const std::vector<ColumnInfo> &columns, const QString &name)
{
    for (const ColumnInfo &c : columns) {
        if (c.name.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// A table Address written before RowNo and IdKey existed: rebuilt with RowNo in front
// (SQLite cannot add a primary key), keeping every column and the rows' order, then
// IdKey filled from each AddressId. One transaction: all of it or none.
bool upgradeTable(const QSqlDatabase &db, const std::vector<ColumnInfo> &columns, QString *error)
{
    WriteTransaction transaction(db);
    if (!transaction.begin(error))
        return false;
    const bool rebuild = !hasColumn(columns, kRowNo);
    {
        QSqlQuery query(db);
        if (rebuild) {
            QStringList definitions{QStringLiteral("RowNo INTEGER PRIMARY KEY AUTOINCREMENT")};
            QStringList names;
            for (const ColumnInfo &c : columns) {
                definitions << (quoted(c.name) + QLatin1Char(' ') + c.type).trimmed();
                names << quoted(c.name);
            }
            if (!hasColumn(columns, kIdKey))
                definitions << QStringLiteral("IdKey INTEGER");
            const QString list = names.join(QLatin1String(", "));
            if (!exec(query,
                      QStringLiteral("CREATE TABLE Address_upgrade (%1)")
                          .arg(definitions.join(QLatin1String(", "))),
                      error) ||
                !exec(query,
                      QStringLiteral("INSERT INTO Address_upgrade (%1) SELECT %1 FROM Address ORDER BY rowid")
                          .arg(list),
                      error) ||
                !exec(query, QStringLiteral("DROP TABLE Address"), error) ||
                !exec(query, QStringLiteral("ALTER TABLE Address_upgrade RENAME TO Address"), error))
                return false;
        } else if (!hasColumn(columns, kIdKey)) {
            if (!exec(query, QStringLiteral("ALTER TABLE Address ADD COLUMN IdKey INTEGER"), error))
                return false;
        }
    }
    std::vector<std::pair<RowKey, QVariant>> keys;
    {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        if (!exec(query, QStringLiteral("SELECT RowNo, AddressId FROM Address"), error))
            return false;
        while (query.next())
            keys.emplace_back(query.value(0).toLongLong(), boundIdKey(query.value(1).toString()));
    }
    {
        QSqlQuery query(db);
        if (!query.prepare(QStringLiteral("UPDATE Address SET IdKey = ? WHERE RowNo = ?"))) {
            *error = reasonOf(query.lastError());
            return false;
        }
        for (const auto &[key, idKey] : keys) {
            query.addBindValue(idKey);
            query.addBindValue(key);
            if (!query.exec()) {
                *error = reasonOf(query.lastError());
                return false;
            }
        }
    }
    {
        QSqlQuery query(db);
        if (!exec(query, createIndexSql(), error))
            return false;
    }
    return transaction.commit(error);
}

// Makes sure the file holds a usable table Address. Empty `error` when it does.
QString prepareSchema(const QSqlDatabase &db)
{
    QString error;
    bool tableExists = false;
    bool indexExists = false;
    {
        // The first real read: a damaged or foreign file fails here.
        QSqlQuery query(db);
        query.setForwardOnly(true);
        if (!exec(query, QStringLiteral("SELECT type, name FROM sqlite_master WHERE tbl_name = 'Address'"),
                  &error))
            return error;
        while (query.next()) {
            const QString type = query.value(0).toString();
            if (type == QLatin1String("table"))
                tableExists = true;
            else if (type == QLatin1String("index") && query.value(1).toString() == kIdKeyIndex)
                indexExists = true;
        }
    }
    if (!tableExists) {
        WriteTransaction transaction(db);
        if (!transaction.begin(&error))
            return error;
        {
            QSqlQuery query(db);
            if (!exec(query, createTableSql(), &error) || !exec(query, createIndexSql(), &error))
                return error;
        }
        transaction.commit(&error);
        return error;
    }
    std::vector<ColumnInfo> columns;
    if (!readColumns(db, &columns, &error))
        return error;
    for (const FieldSpec &spec : kFieldMap) {
        if (!hasColumn(columns, QString::fromLatin1(spec.column)))
            return QStringLiteral("its table Address has no column %1").arg(QLatin1String(spec.column));
    }
    if (!hasColumn(columns, kRowNo) || !hasColumn(columns, kIdKey) || !indexExists) {
        if (!upgradeTable(db, columns, &error))
            return QStringLiteral("its table Address could not be brought up to date (%1)").arg(error);
    }
    return QString();
}

} // namespace

OpenedStore openSqliteStore(const QString &path, const QString &userName, const QString &password,
                            const SqliteStoreOptions &options)
{
    Q_UNUSED(userName);
    Q_UNUSED(password);
    OpenedStore opened;
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"))) {
        opened.error = openError(path, QStringLiteral("the SQLite driver of Qt is not installed"));
        return opened;
    }
    const QFileInfo info(path);
    const bool existed = info.exists();
    if (existed) {
        if (const QString reason = checkExistingFile(path); !reason.isEmpty()) {
            opened.error = openError(path, reason);
            return opened;
        }
    } else if (options.readOnly) {
        opened.error = openError(path, QStringLiteral("it does not exist"));
        return opened;
    } else if (!info.absoluteDir().exists()) {
        opened.error = openError(path, QStringLiteral("its folder does not exist"), false);
        return opened;
    }

    const QString name = nextConnectionName();
    QString reason;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        QString connectOptions = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(options.busyTimeoutMs);
        if (options.readOnly)
            connectOptions += QLatin1String(";QSQLITE_OPEN_READONLY");
        db.setConnectOptions(connectOptions);
        if (!db.open())
            reason = reasonOf(db.lastError());
        else
            reason = prepareSchema(db);
        if (!reason.isEmpty())
            db.close();
    }
    if (!reason.isEmpty()) {
        QSqlDatabase::removeDatabase(name);
        opened.error = openError(path, reason, existed);
        return opened;
    }
    opened.store = std::make_unique<SqliteAddressStore>(name);
    return opened;
}

} // namespace kinroll
