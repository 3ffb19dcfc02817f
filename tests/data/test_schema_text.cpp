// A new register's schema, word for word. Older copies of Kinroll and other programs read
// these files, so a change to the text is a change of file format: made here on purpose.

#include "data/sqlite/sqlite_address_store.h"

#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <functional>
#include <map>
#include <memory>

using namespace kinroll;

namespace {

// One row of sqlite_master apart from its name, which is the key in Schema::objects. The member
// order matters: readSchema fills it by position.
struct SchemaObject
{
    QString type;
    QString tableName;
    QString sql; // "NULL" when sqlite_master holds none (an index SQLite made itself)
};

// The schema as the file holds it: sqlite_master by name, and the user_version.
struct Schema
{
    // Iterates in name order, which nothingElse relies on when it compares the names with a sorted
    // list.
    std::map<QString, SchemaObject> objects;
    int userVersion = -1;
};

QString columnText(sqlite3_stmt *statement, int column)
{
    // Asked before the text is fetched. A NULL turned into an empty QString would compare equal to
    // an empty text, so it gets a word of its own.
    if (sqlite3_column_type(statement, column) == SQLITE_NULL)
        return QStringLiteral("NULL");
    return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, column)));
}

// Reads the file on a connection of its own, outside Kinroll's store.
QString readSchema(const QString &path, Schema &schema)
{
    sqlite3 *raw = nullptr;
    const int opened = sqlite3_open_v2(path.toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr);
    // sqlite3_open_v2 can hand back a handle even when it fails, so the handle is owned before the
    // result is looked at.
    std::unique_ptr<sqlite3, int (*)(sqlite3 *)> db(raw, sqlite3_close);
    if (opened != SQLITE_OK)
        return QStringLiteral("open: %1").arg(QString::fromUtf8(sqlite3_errstr(opened)));
    // Runs one statement and calls row for each result row. It returns an empty string on success
    // and SQLite's message otherwise.
    const auto query = [&](const char *sql, const std::function<void(sqlite3_stmt *)> &row) -> QString {
        sqlite3_stmt *rawStatement = nullptr;
        if (sqlite3_prepare_v2(db.get(), sql, -1, &rawStatement, nullptr) != SQLITE_OK)
            return QString::fromUtf8(sqlite3_errmsg(db.get()));
        // Declared later than db and so finalized first: sqlite3_close refuses a connection that
        // still has statements.
        std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)> statement(rawStatement, sqlite3_finalize);
        int step;
        while ((step = sqlite3_step(statement.get())) == SQLITE_ROW)
            row(statement.get());
        // A loop that ends in anything but SQLITE_DONE stopped early. The message is copied before
        // the statement is finalized.
        return step == SQLITE_DONE ? QString() : QString::fromUtf8(sqlite3_errmsg(db.get()));
    };
    QString error =
        query("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name", [&](sqlite3_stmt *s) {
            // Column 1, the name, is the key; columns 0, 2 and 3 become type, tableName and sql.
            schema.objects[columnText(s, 1)] = {columnText(s, 0), columnText(s, 2), columnText(s, 3)};
        });
    // The version is read only after the first query succeeded, so the error returned is the first
    // one met.
    if (error.isEmpty())
        error = query("PRAGMA user_version",
                      [&](sqlite3_stmt *s) { schema.userVersion = sqlite3_column_int(s, 0); });
    return error;
}

// What the current build writes, copied from a fresh register.
struct ExpectedObject
{
    const char *name;
    const char *type;
    const char *tableName;
    const char *sql;
};
// Each entry gives name, type, table and SQL, the SQL compared character for character. The two
// autoindex entries come from the primary keys of SyncBook and SyncStatus, and sqlite_sequence
// from AUTOINCREMENT; SQLite makes all three itself.
const ExpectedObject kExpected[] = {
    {"Address", "table", "Address",
     "CREATE TABLE Address (RowNo INTEGER PRIMARY KEY AUTOINCREMENT, \"AddressId\" TEXT, \"Date\" TEXT, "
     "\"LastName\" TEXT, \"FirstName\" TEXT, \"EMail\" TEXT, \"HomePage\" TEXT, \"Age\" TEXT, \"Sex\" TEXT, "
     "\"Address1\" TEXT, \"city\" TEXT, \"State\" TEXT, \"ZipCode\" TEXT, \"Phone\" TEXT, \"Relation\" TEXT, "
     "\"Comments\" TEXT, IdKey INTEGER, UID TEXT)"},
    {"Address_IdKey", "index", "Address", "CREATE INDEX Address_IdKey ON Address (IdKey)"},
    {"SyncBook", "table", "SyncBook", "CREATE TABLE SyncBook (Book TEXT PRIMARY KEY NOT NULL, Token BLOB)"},
    {"SyncStatus", "table", "SyncStatus",
     "CREATE TABLE SyncStatus (Book TEXT NOT NULL, UID TEXT NOT NULL, Href TEXT NOT NULL, ETag BLOB, "
     "RecordHash BLOB, CardHash BLOB, PRIMARY KEY (Book, UID))"},
    {"sqlite_autoindex_SyncBook_1", "index", "SyncBook", "NULL"},
    {"sqlite_autoindex_SyncStatus_1", "index", "SyncStatus", "NULL"},
    {"sqlite_sequence", "table", "sqlite_sequence", "CREATE TABLE sqlite_sequence(name,seq)"},
};
// The marksSchemaVersion rows in test_sqlite_store.cpp expect the same number, so the two change
// together.
const int kExpectedUserVersion = 3;

} // namespace

class SchemaText : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void objects_data();
    void objects();
    void nothingElse();
    void userVersion();

private:
    QTemporaryDir m_dir;
    Schema m_schema;
};

// Makes one fresh register and reads its schema once for all the tests, which then only look at
// m_schema. When this fails, Qt Test skips them.
void SchemaText::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QString path = m_dir.filePath(QStringLiteral("Address.mdb"));
    {
        // The inner scope closes the store before the file is read over a second connection.
        OpenedStore store = openSqliteStore(path);
        QVERIFY2(store.found(), qPrintable(store.error()));
    }
    QCOMPARE(readSchema(path, m_schema), QString());
}

void SchemaText::objects_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("tableName");
    QTest::addColumn<QString>("sql");
    // One test row for each object, so a failure names the object that changed.
    for (const ExpectedObject &o : kExpected) {
        QTest::newRow(o.name) << QString::fromUtf8(o.name) << QString::fromUtf8(o.type)
                              << QString::fromUtf8(o.tableName) << QString::fromUtf8(o.sql);
    }
}

void SchemaText::objects()
{
    QFETCH(QString, name);
    QFETCH(QString, type);
    QFETCH(QString, tableName);
    QFETCH(QString, sql);

    // A missing object is reported by name here; the comparisons below could not tell it from one
    // with empty texts.
    const auto found = m_schema.objects.find(name);
    QVERIFY2(found != m_schema.objects.end(), qPrintable(QStringLiteral("no %1 in sqlite_master").arg(name)));
    QCOMPARE(found->second.type, type);
    QCOMPARE(found->second.tableName, tableName);
    QCOMPARE(found->second.sql, sql);
}

// A table, index or trigger more is as much a new format as a changed one.
void SchemaText::nothingElse()
{
    QStringList expected;
    for (const ExpectedObject &o : kExpected)
        expected << QString::fromUtf8(o.name);
    QStringList actual;
    for (const auto &entry : m_schema.objects)
        actual << entry.first;
    // The actual names come sorted out of the map, while kExpected need not be in order.
    expected.sort();
    QCOMPARE(actual, expected);
}

void SchemaText::userVersion()
{
    QCOMPARE(m_schema.userVersion, kExpectedUserVersion);
}

QTEST_GUILESS_MAIN(SchemaText)
#include "test_schema_text.moc"
