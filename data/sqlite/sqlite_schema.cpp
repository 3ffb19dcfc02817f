#include "data/sqlite/sqlite_schema.h"

#include "data/store/sync_table.h"
#include "data/store/table_description.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <iterator>
#include <mutex>
#include <utility>
#include <vector>

namespace kinroll::sqlite {

namespace {

using sqlite_sql::Statement;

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

std::string utf8(const QString &text)
{
    return text.toStdString();
}

struct ColumnInfo
{
    QString name;
    QString type;
};

bool readColumns(sqlite3 *db, std::vector<ColumnInfo> *columns, QString *error)
{
    Query query(db, sqlite_sql::kTableColumns);
    error->clear();
    while (query.next(error))
        columns->push_back({query.text(1), query.text(2)});
    return error->isEmpty();
}

bool hasColumn(const std::vector<ColumnInfo> &columns, const char *name)
{
    for (const ColumnInfo &c : columns) {
        if (c.name.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Empty when every field's column is there, else the reason.
QString lackingField(const std::vector<ColumnInfo> &columns)
{
    if (columns.empty())
        return QStringLiteral("it has no table Address");
    for (const FieldSpec &spec : kFieldMap) {
        if (!hasColumn(columns, spec.column))
            return QStringLiteral("its table Address has no column %1").arg(QLatin1String(spec.column));
    }
    return QString();
}

// Runs `sql` once a row: ?1 as `bind` sets it from the row's value, ?2 the row's key.
// False with the reason at the first failure.
template <class Rows, class Bind>
bool updateEachRow(sqlite3 *db, const char *sql, const Rows &rows, Bind bind, QString *error)
{
    Query query(db, sql);
    if (!query.statement()) {
        query.next(error);
        return false;
    }
    for (const auto &[key, value] : rows) {
        bind(query.statement(), value);
        sqlite3_bind_int64(query.statement(), 2, key);
        query.next(error);
        sqlite3_reset(query.statement());
        if (!error->isEmpty())
            return false;
    }
    return true;
}

// Step 1: a table Address written before RowNo and IdKey existed is rebuilt with RowNo
// in front (SQLite cannot add a primary key), keeping every column and the rows'
// order, then IdKey is filled from each AddressId.
bool addBookkeepingColumns(sqlite3 *db, QString *error)
{
    std::vector<ColumnInfo> columns;
    if (!readColumns(db, &columns, error))
        return false;
    if (!hasColumn(columns, table::kRowNo)) {
        QStringList definitions{QStringLiteral("RowNo INTEGER PRIMARY KEY AUTOINCREMENT")};
        QStringList names;
        // Types come from our own column list, never from the file: a declared type
        // such as [TEXT CHECK(...)] pasted into a definition becomes a constraint.
        for (const ColumnInfo &c : columns) {
            const QString name = QString::fromStdString(table::quoted(c.name.toUtf8().constData()));
            const bool isIdKey = c.name.compare(QLatin1String(table::kIdKey), Qt::CaseInsensitive) == 0;
            definitions << name + (isIdKey ? QLatin1String(" INTEGER") : QLatin1String(" TEXT"));
            names << name;
        }
        if (!hasColumn(columns, table::kIdKey))
            definitions << QStringLiteral("IdKey INTEGER");
        const QString list = names.join(QLatin1String(", "));
        if (!exec(db,
                  utf8(QString::fromLatin1(sqlite_sql::kUpgradeCreateTable)
                           .arg(definitions.join(QLatin1String(", ")))),
                  error) ||
            !exec(db, utf8(QString::fromLatin1(sqlite_sql::kUpgradeCopyRows).arg(list)), error) ||
            !exec(db, sqlite_sql::kUpgradeDropOld, error) || !exec(db, sqlite_sql::kUpgradeRename, error))
            return false;
    } else if (!hasColumn(columns, table::kIdKey)) {
        if (!exec(db, sqlite_sql::kUpgradeAddIdKey, error))
            return false;
    }
    std::vector<std::pair<RowKey, AddressRecord>> ids;
    {
        Query query(db, sqlite_sql::kUpgradeReadIds);
        while (query.next(error)) {
            AddressRecord record;
            if (sqlite3_column_type(query.statement(), 1) != SQLITE_NULL)
                record.setValue(Field::AddressId, query.text(1));
            ids.emplace_back(sqlite3_column_int64(query.statement(), 0), std::move(record));
        }
        if (!error->isEmpty())
            return false;
    }
    const auto bindKey = [](sqlite3_stmt *statement, const AddressRecord &record) { bindIdKey(statement, 1, record); };
    return updateEachRow(db, sqlite_sql::kUpgradeWriteIdKey, ids, bindKey, error) &&
           exec(db, sqlite_sql::createIdKeyIndex(), error);
}

// Step 2: the UID column, each row given the UID it has been known by so far, so that
// exports before and after the step agree.
bool addUid(sqlite3 *db, QString *error)
{
    std::vector<ColumnInfo> columns;
    if (!readColumns(db, &columns, error))
        return false;
    if (!hasColumn(columns, table::kUid) && !exec(db, sqlite_sql::kUpgradeAddUid, error))
        return false;
    std::vector<std::pair<RowKey, QString>> uids;
    {
        Query query(db, sqlite_sql::kUpgradeReadNames);
        const Field fields[] = {Field::AddressId, Field::Date, Field::LastName, Field::FirstName};
        while (query.next(error)) {
            AddressRecord record;
            for (int i = 0; i < 4; ++i) {
                if (sqlite3_column_type(query.statement(), i + 1) != SQLITE_NULL)
                    readField(query.statement(), i + 1, record, fields[i]);
            }
            const RowKey key = sqlite3_column_int64(query.statement(), 0);
            uids.emplace_back(key, table::derivedUid(key, record));
        }
        if (!error->isEmpty())
            return false;
    }
    const auto bind = [](sqlite3_stmt *statement, const QString &uid) { bindUid(statement, 1, uid); };
    return updateEachRow(db, sqlite_sql::kUpgradeWriteUid, uids, bind, error);
}

// Step 3: the sync status's tables, empty. A file whose mark was lost has them already.
bool addSyncTables(sqlite3 *db, QString *error)
{
    return exec(db, sync_table::createBookTable(sqlite_sql::syncDialect(), true), error) &&
           exec(db, sync_table::createStatusTable(sqlite_sql::syncDialect(), true), error);
}

bool writeVersion(sqlite3 *db, int version, QString *error)
{
    return exec(db, utf8(QString::fromLatin1(sqlite_sql::kWriteVersion).arg(version)), error);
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
    {2, &addUid},
    {3, &addSyncTables},
};
static_assert(std::size(kSchemaSteps) == size_t(sqlite_sql::kSchemaVersion), "one step for each schema version");

bool readVersion(sqlite3 *db, int *version, QString *error)
{
    Query query(db, sqlite_sql::kReadVersion);
    error->clear();
    *version = query.next(error) ? sqlite3_column_int(query.statement(), 0) : 0;
    return error->isEmpty();
}

// A step and its version mark are one transaction: all of it or none.
bool runStep(Connection &connection, const SchemaStep &step, QString *error)
{
    WriteTransaction transaction(connection);
    if (!transaction.begin(error))
        return false;
    // Another Kinroll may have taken the step between the look and the write lock.
    int version = 0;
    if (!readVersion(connection.db(), &version, error))
        return false;
    if (version >= step.version)
        return true;
    return step.run(connection.db(), error) && writeVersion(connection.db(), step.version, error) &&
           transaction.commit(error);
}

// Whether the table Address and its id index are there.
bool readSchemaObjects(sqlite3 *db, bool *tableExists, bool *indexExists, QString *error)
{
    *tableExists = false;
    *indexExists = false;
    Query query(db, sqlite_sql::kSchemaObjects);
    while (query.next(error)) {
        const QString type = query.text(0);
        if (type == QLatin1String("table"))
            *tableExists = true;
        else if (type == QLatin1String("index") && query.text(1) == QLatin1String(table::kIdKeyIndex))
            *indexExists = true;
    }
    return error->isEmpty();
}

// Whether the file holds anything of another program's beside (or instead of) ours.
bool holdsOtherObjects(sqlite3 *db, QString *error)
{
    Query query(db, "SELECT count(*) FROM main.sqlite_master WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
                    "AND tbl_name <> 'Address' COLLATE NOCASE");
    return query.next(error) && sqlite3_column_int(query.statement(), 0) > 0;
}

void idKeyFunction(sqlite3_context *context, int, sqlite3_value **values)
{
    AddressRecord record;
    if (sqlite3_value_type(values[0]) != SQLITE_NULL) {
        const auto *data = static_cast<const char16_t *>(sqlite3_value_text16(values[0]));
        const int bytes = sqlite3_value_bytes16(values[0]);
        record.setValue(Field::AddressId, data ? QString::fromUtf16(data, bytes / 2) : QString());
    }
    if (const std::optional<qint16> key = table::idKey(record))
        sqlite3_result_int(context, *key);
    else
        sqlite3_result_null(context);
}

// For a reading that writes nothing: a table of this connection's own in the temporary
// schema, which unqualified names find before the file's. Over an old table it derives
// RowNo and IdKey as the upgrade would store them, and a missing UID reads as NULL
// (derived as the store reads it); with no table it is empty.
bool makeStandIn(sqlite3 *db, const std::vector<ColumnInfo> &columns, QString *error)
{
    if (columns.empty()) {
        std::string create = sqlite_sql::createTable();
        create.replace(0, std::string("CREATE TABLE").size(), "CREATE TEMP TABLE");
        return exec(db, create, error);
    }
    if (sqlite3_create_function(db, "kinroll_id_key", 1, SQLITE_UTF16 | SQLITE_DETERMINISTIC, nullptr,
                                &idKeyFunction, nullptr, nullptr) != SQLITE_OK) {
        *error = QString::fromUtf8(sqlite3_errmsg(db));
        return false;
    }
    std::string list;
    for (const FieldSpec &spec : kFieldMap)
        list += ", " + table::quoted(spec.column);
    const std::string rowNo = hasColumn(columns, table::kRowNo) ? "RowNo" : "rowid";
    const std::string uid = hasColumn(columns, table::kUid) ? "UID" : "NULL AS UID";
    return exec(db,
                "CREATE TEMP VIEW Address AS SELECT " + rowNo + " AS RowNo" + list +
                    ", kinroll_id_key(AddressId) AS IdKey, " + uid + " FROM main.Address",
                error);
}

// For a reading of a file from before the sync status: an empty table of this
// connection's own for each that the file lacks. With `refuseWrites` a write to one is
// refused in the engine's own words, as the file would refuse it.
bool makeSyncStandIn(sqlite3 *db, bool refuseWrites, QString *error)
{
    for (const auto &[name, create] : {std::pair{sync_table::kBookTable, &sqlite_sql::createSyncBookTable},
                                       std::pair{sync_table::kStatusTable, &sqlite_sql::createSyncStatusTable}}) {
        Query there(db, "SELECT 1 FROM main.sqlite_master WHERE type = 'table' AND name = '" + std::string(name) +
                            "' COLLATE NOCASE");
        if (there.next(error))
            continue;
        if (!error->isEmpty())
            return false;
        std::string sql = create();
        sql.replace(0, std::string("CREATE TABLE").size(), "CREATE TEMP TABLE");
        if (!exec(db, sql, error))
            return false;
        for (const char *action : {"INSERT", "UPDATE", "DELETE"}) {
            if (refuseWrites &&
                !exec(db,
                      std::string("CREATE TEMP TRIGGER ") + name + "_" + action + " BEFORE " + action + " ON " +
                          name + " BEGIN SELECT RAISE(ABORT, 'attempt to write a readonly database'); END",
                      error))
                return false;
        }
    }
    return true;
}

} // namespace

QString fileProblem(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir())
        return QStringLiteral("it is a folder");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
    if (file.size() == 0)
        return QString(); // SQLite's own empty database
    const QByteArray header(sqlite_sql::kFileHeader, sizeof sqlite_sql::kFileHeader);
    if (file.read(header.size()) != header)
        return QStringLiteral("it is not an SQLite database (perhaps a file of another database engine)");
    return QString();
}

QString missingColumn(sqlite3 *db)
{
    std::vector<ColumnInfo> columns;
    QString error;
    if (!readColumns(db, &columns, &error))
        return error;
    return lackingField(columns);
}

namespace {

// Why a file without a table Address is not made a register (it holds other things), or
// why that could not be told; empty when it may be.
QString foreignFileProblem(sqlite3 *db)
{
    QString error;
    if (holdsOtherObjects(db, &error))
        return QString::fromLatin1(kForeignFileReason);
    return error;
}

} // namespace

QString prepareSchema(Connection &connection, bool readOnly)
{
    sqlite3 *db = connection.db();
    QString error;
    bool tableExists = false;
    bool indexExists = false;
    // The first real read: a damaged or foreign file fails here.
    if (!readSchemaObjects(db, &tableExists, &indexExists, &error))
        return error;
    if (!tableExists) {
        if (const QString foreign = foreignFileProblem(db); !foreign.isEmpty()) {
            // Not foreign when another Kinroll made the register, its sync tables with
            // it, between the two looks.
            if (!readSchemaObjects(db, &tableExists, &indexExists, &error))
                return error;
            if (!tableExists)
                return foreign;
        }
    }
    if (!tableExists) {
        if (readOnly)
            return makeStandIn(db, {}, &error) && makeSyncStandIn(db, false, &error) ? QString() : error;
        runTableLookHook();
        WriteTransaction transaction(connection);
        if (!transaction.begin(&error))
            return error;
        // Another Kinroll may have made the table between the look and the lock.
        if (!readSchemaObjects(db, &tableExists, &indexExists, &error))
            return error;
        if (!tableExists) {
            if (const QString foreign = foreignFileProblem(db); !foreign.isEmpty())
                return foreign;
            if (!exec(db, sqlite_sql::createTable(), &error) ||
                !exec(db, sqlite_sql::createIdKeyIndex(), &error) || !addSyncTables(db, &error) ||
                !writeVersion(db, sqlite_sql::kSchemaVersion, &error))
                return error;
            transaction.commit(&error);
            return error;
        }
    }
    std::vector<ColumnInfo> columns;
    if (!readColumns(db, &columns, &error))
        return error;
    if (const QString lacking = lackingField(columns); !lacking.isEmpty())
        return lacking;
    int version = 0;
    if (!readVersion(db, &version, &error))
        return error;
    // Files written before the version mark already had step 1 when they have its
    // columns and index. Marking them is only bookkeeping: a file that cannot be
    // written (read-only, locked) opens all the same and is marked another time.
    const bool hasStep1 = hasColumn(columns, table::kRowNo) && hasColumn(columns, table::kIdKey) && indexExists;
    if (readOnly) {
        const bool current = hasColumn(columns, table::kRowNo) && hasColumn(columns, table::kIdKey) &&
                             hasColumn(columns, table::kUid);
        if (!current && !makeStandIn(db, columns, &error))
            return error;
        return makeSyncStandIn(db, false, &error) ? QString() : error;
    }
    if (version < 1 && hasStep1) {
        version = 1;
        QString ignored;
        writeVersion(db, version, &ignored);
    }
    // A file Kinroll may only read is read as the steps would leave it.
    // A write through the stand-in is refused in the engine's own words, as the file would refuse it.
    if (version < sqlite_sql::kSchemaVersion && sqlite3_db_readonly(db, "main") == 1) {
        if (!makeStandIn(db, columns, &error))
            return error;
        for (const char *action : {"INSERT", "UPDATE", "DELETE"}) {
            if (!exec(db,
                      std::string("CREATE TEMP TRIGGER Address_") + action + " INSTEAD OF " + action +
                          " ON Address BEGIN SELECT RAISE(ABORT, 'attempt to write a readonly database'); END",
                      &error))
                return error;
        }
        return makeSyncStandIn(db, true, &error) ? QString() : error;
    }
    for (const SchemaStep &step : kSchemaSteps) {
        if (step.version <= version)
            continue;
        if (!runStep(connection, step, &error))
            return QStringLiteral("its table Address could not be brought up to date (%1)").arg(error);
    }
    return QString();
}

bool findsDamage(sqlite3 *db)
{
    Query query(db, sqlite_sql::kQuickCheck);
    QString error;
    if (query.next(&error))
        return query.text(0) != QLatin1String("ok");
    return isDamageCode(sqlite3_extended_errcode(db));
}

void setTableLookHook(std::function<void()> hook)
{
    const std::lock_guard<std::mutex> lock(g_tableLookHookMutex);
    g_tableLookHook = std::move(hook);
}

} // namespace kinroll::sqlite
