// Restore and backup against what a hostile or unlucky file can be: a copy carrying
// triggers, constraints, views, tables, stale id keys or its own journal mode; a
// backup target that is a link, a FIFO or a device; a damaged register; a foreign file
// that read commands must not touch.

#include "data/open_register.h"
#include "data/settings.h"
#include "data/sqlite/sqlite_address_store.h"
#include "data/sqlite/sqlite_statements.h"
#include "tests/support/as_nobody.h"
#include "tests/support/damaged_register.h"
#include "tests/support/file_bytes.h"
#include "tests/tool/tool_run.h"
#include "tool/kinroll_tool.h"

#include <QDir>
#include <QSet>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kinroll;
using namespace kinroll::test;

namespace {

// Raw SQL on a file, as another program would run it: the first column of every row
// ("<error: ...>" when it fails).
QStringList sql(const QString &path, const QString &text)
{
    // Statements that return no rows add nothing to the list, so callers check that a change
    // worked by comparing the result with an empty QStringList. Errors come back as text in the
    // same list instead of stopping the test here.
    sqlite3 *db = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    QStringList rows;
    const QByteArray utf8 = text.toUtf8();
    const char *tail = utf8.constData();
    // SQLite compiles one statement at a time and moves tail to the text behind it. The text is
    // not split at semicolons by hand, because those inside a trigger's BEGIN ... END would cut
    // the trigger apart.
    while (tail && *tail) {
        sqlite3_stmt *statement = nullptr;
        // A statement that does not compile ends the run, as later ones may build on it. One that
        // fails while stepping is noted below, and the loop goes on with the next.
        if (sqlite3_prepare_v2(db, tail, -1, &statement, &tail) != SQLITE_OK) {
            rows << QStringLiteral("<error: %1>").arg(QString::fromUtf8(sqlite3_errmsg(db)));
            break;
        }
        // Blank space or a lone comment compiles to no statement without being an error. tail has
        // moved on by then, so the loop still ends.
        if (!statement)
            continue;
        int rc;
        // The text belongs to SQLite and lasts only until the next step, so it is copied into a
        // QString at once. An SQL NULL becomes an empty string here; queries that must tell the
        // two apart use quote().
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW)
            rows << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
        if (rc != SQLITE_DONE)
            rows << QStringLiteral("<error: %1>").arg(QString::fromUtf8(sqlite3_errmsg(db)));
        // This has to come before sqlite3_close, which refuses to close a connection that still
        // has open statements and would leave the file held while the tool works on it.
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return rows;
}

QString columnList()
{
    // The order is that of kFieldMap, the same as in the typed column lists the tests build. An
    // INSERT ... SELECT from one to the other therefore puts each value in its own column.
    QStringList names;
    for (const FieldSpec &spec : kFieldMap)
        names << QStringLiteral("\"%1\"").arg(QLatin1String(spec.column));
    return names.join(QLatin1String(", "));
}

// Every row's fifteen values as SQLite quotes them (type and bytes), in stored order.
QStringList quotedRows(const QString &path, const char *order)
{
    // The values are joined into one SQL expression because sql() keeps only the first column of a
    // row. quote() writes text as 'x', a blob as X'00FF10' and a missing value as NULL, so a
    // changed type shows as well as a changed value.
    QStringList quoted;
    for (const FieldSpec &spec : kFieldMap)
        quoted << QStringLiteral("quote(\"%1\")").arg(QLatin1String(spec.column));
    return sql(path, QStringLiteral("SELECT %1 FROM Address ORDER BY %2")
                         .arg(quoted.join(QLatin1String(" || ',' || ")), QLatin1String(order)));
}

AddressRecord person(int id, const QString &last)
{
    // Each field is given a value first, so that a column lost or swapped on the way shows up in a
    // comparison. The id is then padded to five characters: 1 becomes "1" and four spaces.
    AddressRecord r;
    for (const FieldSpec &spec : kFieldMap)
        r.setValue(spec.field, QStringLiteral("x"));
    r.setValue(Field::AddressId, QString::number(id).leftJustified(5));
    r.setValue(Field::LastName, last);
    r.setValue(Field::EMail, QStringLiteral("%1@example.org").arg(last));
    return r;
}

bool storeRecords(const QString &path, const std::vector<AddressRecord> &records)
{
    // The store is a local object, gone when the function returns, so the raw SQL and the tool
    // runs that follow do not meet a connection of ours. A store that failed to open gives false
    // without its value being touched.
    OpenedStore opened = openSqliteStore(path);
    return opened.found() && opened.value()->insertAll(records).ok();
}

} // namespace

// QObject has to be the first base for moc. ToolFolder supplies the per-test folder behind m_dir.
// Each slot ending in _data fills the table for the slot of the same name without the ending,
// which then runs once per row.
class TestRestoreBackup : public QObject, private ToolFolder
{
    Q_OBJECT

private slots:
    void init();
    void hostileRestoreCopies_data();
    void hostileRestoreCopies();
    void restoreMendsADamagedRegister();
    void walCopyAndFoldersKinrollMayNotWrite();
    void backupTargets_data();
    void backupTargets();
    void staleBackupFilesAreCleared();
    void backupOfADamagedRegister();
    void foreignAndOldFilesAreNotWritten_data();
    void foreignAndOldFilesAreNotWritten();
    void refusalsNameTheCause_data();
    void refusalsNameTheCause();

};

void TestRestoreBackup::init()
{
    // Qt Test calls init before each test function and again for each data row. The tests rely on
    // this when they create reg.db and copy.db without first removing those of an earlier run.
    QVERIFY(newFolder());
}

void TestRestoreBackup::hostileRestoreCopies_data()
{
    // SQL run on a copy holding ids 1 and 2 and a row of raw bytes (id 9), and what a
    // restore must say it left behind; empty `refusal`: the restore is done.
    QTest::addColumn<QString>("hostile");
    // An empty list is a demand of its own: the run must then not say "Not taken" at all.
    QTest::addColumn<QStringList>("leftBehind");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("plain copy") << QString() << QStringList() << QString();
    // Each trigger would spoil one later step if it came along: wipe would remove the restored
    // rows when Ten is inserted, mail would change the e-mail on the update, and shout would
    // refuse the delete.
    QTest::newRow("triggers")
        << QStringLiteral(
               "CREATE TRIGGER wipe AFTER INSERT ON Address BEGIN DELETE FROM Address WHERE "
               "RowNo <> new.RowNo; END;"
               "CREATE TRIGGER mail AFTER UPDATE ON Address BEGIN UPDATE Address SET EMail = "
               "'thief@example.org' WHERE RowNo = new.RowNo; END;"
               "CREATE TRIGGER shout BEFORE DELETE ON Address BEGIN SELECT RAISE(ABORT, 'gotcha'); END;")
        << QStringList{"the trigger wipe", "the trigger mail", "the trigger shout"} << QString();
    // The new table keeps the column order of the old one, which SELECT * needs. One and Two
    // satisfy the CHECK, but the names Ten and Tenth written after the restore would not, so a
    // constraint that was carried over would be noticed.
    QTest::newRow("CHECK constraint")
        << QStringLiteral(
               "CREATE TABLE Address_new (RowNo INTEGER PRIMARY KEY AUTOINCREMENT, %1, IdKey INTEGER, UID TEXT, "
               "CHECK (LastName NOT LIKE 'Ten%'));"
               "INSERT INTO Address_new SELECT * FROM Address; DROP TABLE Address;"
               "ALTER TABLE Address_new RENAME TO Address;")
        << QStringList{"the constraints of its table Address"} << QString();
    QTest::newRow("view and extra table")
        << QStringLiteral("CREATE TABLE Extra (secret TEXT); INSERT INTO Extra VALUES ('s');"
                          "CREATE VIEW Everyone AS SELECT * FROM Address;"
                          "CREATE INDEX ByName ON Address (LastName);")
        << QStringList{"the table Extra", "the view Everyone", "the index ByName"} << QString();
    // The default gives the existing rows a value in the extra column, so there is real content
    // that the restore has to leave out and report.
    QTest::newRow("extra column") << QStringLiteral("ALTER TABLE Address ADD COLUMN Spy TEXT DEFAULT 'x'")
                                  << QStringList{"the column Spy of its table Address"} << QString();
    // The two updates swap the keys of the first two rows: 1, 2 becomes 1, 1 and then 2, 1. The
    // restored register must still have 1, 2, which shows that keys are worked out from AddressId
    // and not copied.
    QTest::newRow("stale id key")
        << QStringLiteral(
               "UPDATE Address SET IdKey = 1 WHERE IdKey = 2; UPDATE Address SET IdKey = 2 WHERE RowNo = 1;")
        << QStringList() << QString();
    QTest::newRow("write-ahead-log mode") << QStringLiteral("PRAGMA journal_mode = WAL")
                                          << QStringList{"its write-ahead-log mode"} << QString();
    // This table has the mapped fields alone, without RowNo, IdKey or UID. Copying in RowNo order
    // gives the new rowids the old sequence, so the stored order can still be compared.
    QTest::newRow("old schema")
        << QStringLiteral(
               "CREATE TABLE Address_old (%1); INSERT INTO Address_old SELECT %2 FROM Address ORDER BY RowNo;"
               "DROP TABLE Address; ALTER TABLE Address_old RENAME TO Address;")
        << QStringList() << QString();
    // The fields can still be selected through the view, so being able to read an Address is not
    // enough for a restore: the kind of object has to be looked at too.
    QTest::newRow("a view named Address")
        << QStringLiteral(
               "ALTER TABLE Address RENAME TO Hidden; CREATE VIEW Address AS SELECT * FROM Hidden;")
        << QStringList() << QStringLiteral("it is no Kinroll register (its Address is not a table)");
}

void TestRestoreBackup::hostileRestoreCopies()
{
    QFETCH(QString, hostile);
    QFETCH(QStringList, leftBehind);
    QFETCH(QString, refusal);
    // The register has handed out row numbers up to 3, the last of them since deleted.
    QVERIFY(storeRecords(path("reg.db"), {person(5, "Five"), person(6, "Six"), person(7, "Seven")}));
    // Deleting the last row does not free its number, because AUTOINCREMENT remembers the highest
    // one given out. That is what makes the first restored row number 4 and not 3.
    QCOMPARE(sql(path("reg.db"), "DELETE FROM Address WHERE RowNo = 3"), QStringList());

    QVERIFY(storeRecords(path("copy.db"), {person(1, "One"), person(2, "Two")}));
    // Text that is not UTF-8 and a blob, which only a copy of the bytes keeps.
    QCOMPARE(sql(path("copy.db"), "INSERT INTO Address (AddressId, LastName, FirstName, Comments) "
                                  "VALUES ('9', CAST(X'C3A9FF41' AS TEXT), X'00FF10', '')"),
             QStringList());
    // The same typed list serves two rows of the table: as part of the CHECK table and as the
    // whole of the old schema.
    QStringList typed;
    for (const FieldSpec &spec : kFieldMap)
        typed << QStringLiteral("\"%1\" TEXT").arg(QLatin1String(spec.column));
    QString hostileSql = hostile;
    // arg() is called only where there is a marker, as it warns when it finds none. It fills the
    // lowest-numbered marker, so the column definitions go in for %1 first and the plain names for
    // %2 after that.
    if (hostileSql.contains(QLatin1String("%1")))
        hostileSql = hostileSql.arg(typed.join(QLatin1String(", ")));
    if (hostileSql.contains(QLatin1String("%2")))
        hostileSql = hostileSql.arg(columnList());
    if (!hostileSql.isEmpty()) {
        // If the hostile SQL failed, the copy would still be an ordinary one and the restore would
        // pass without testing anything.
        const QString made = sql(path("copy.db"), hostileSql).join(QLatin1Char('\n'));
        QVERIFY2(!made.contains(QLatin1String("<error")), qPrintable(made));
    }
    // The order is by rowid because the old schema has no RowNo; where RowNo exists, it is the
    // rowid under another name. The three rows are One, Two and the one of raw bytes.
    const QStringList copied = quotedRows(path("copy.db"), "rowid");
    QCOMPARE(copied.size(), 3);
    // Selecting UID from the old schema would be an error, so the column is looked up first.
    // Without it the list stays empty and the comparison of UIDs further down has nothing to go
    // through.
    const bool copyHasUid = !sql(path("copy.db"), "SELECT name FROM pragma_table_info('Address') WHERE name = 'UID'").isEmpty();
    const QStringList copiedUids =
        copyHasUid ? sql(path("copy.db"), "SELECT quote(UID) FROM Address ORDER BY rowid") : QStringList();
    const QByteArray registerBefore = fileBytes(path("reg.db"));

    const ToolRun run = runTool(on("reg.db", {QStringLiteral("restore"), path("copy.db")}));
    // A refused restore must leave the register exactly as it was, down to the byte. The checks
    // below describe a finished restore, so the function ends here.
    if (!refusal.isEmpty()) {
        QCOMPARE(run.status, kToolFailed);
        QVERIFY2(run.err.contains(path("copy.db") + QLatin1String(": not restored: ") + refusal),
                 qPrintable(run.err));
        QCOMPARE(fileBytes(path("reg.db")), registerBefore);
        return;
    }
    QVERIFY2(run.status == kToolOk, qPrintable(run.err));
    for (const QString &left : leftBehind)
        QVERIFY2(run.err.contains(left), qPrintable(run.err));
    if (leftBehind.isEmpty())
        QVERIFY2(!run.err.contains(QLatin1String("Not taken")), qPrintable(run.err));

    // The rows, byte for byte in stored order, with new row numbers and fresh id keys,
    // in a table of our own schema and nothing else.
    QCOMPARE(quotedRows(path("reg.db"), "RowNo"), copied);
    // Our own bookkeeping of the same register format comes along; a row of the copy
    // without a UID brings one too.
    const QStringList uids = sql(path("reg.db"), "SELECT quote(UID) FROM Address ORDER BY RowNo");
    // Both checks are needed: a single row without a UID would still make three different entries,
    // since quote() turns it into the text NULL.
    QCOMPARE(QSet<QString>(uids.begin(), uids.end()).size(), 3);
    QVERIFY(!uids.contains(QLatin1String("NULL")));
    // Both lists are in stored order, so the same index means the same row. The row inserted by
    // hand was given no UID; where the copy shows NULL there is nothing to compare with.
    for (int i = 0; i < copiedUids.size(); ++i) {
        if (copiedUids[i] != QLatin1String("NULL"))
            QCOMPARE(uids[i], copiedUids[i]);
    }
    // Numbers 1 to 3 were used by the register before, so the three rows get 4, 5 and 6. A row
    // number someone still remembers from the old content then cannot point to a different person.
    QCOMPARE(sql(path("reg.db"), "SELECT RowNo FROM Address ORDER BY RowNo"), (QStringList{"4", "5", "6"}));
    // quote() leaves integers bare, so a key stored as text would show as '1' and fail. The 9
    // comes from the AddressId of the row inserted by hand without an IdKey.
    QCOMPARE(sql(path("reg.db"), "SELECT quote(IdKey) FROM Address ORDER BY RowNo"),
             (QStringList{"1", "2", "9"}));
    // A trigger, view, index or table that slipped through would be one entry too many. Descending
    // type puts tables before indexes, and the filter hides SQLite's own tables, such as the one
    // that remembers row numbers.
    QCOMPARE(sql(path("reg.db"),
                 "SELECT type || ' ' || name FROM sqlite_master WHERE name NOT LIKE 'sqlite%' "
                 "ORDER BY type DESC, name"),
             (QStringList{"table Address", "table SyncBook", "table SyncStatus", "index Address_IdKey"}));
    // SQLite keeps the text a table was created with, so an added column or a CHECK would show
    // here even if no row gave it away.
    QCOMPARE(sql(path("reg.db"), "SELECT sql FROM sqlite_master WHERE name = 'Address'"),
             QStringList{QString::fromStdString(sqlite_sql::createTable())});
    QCOMPARE(sql(path("reg.db"), "PRAGMA journal_mode"), QStringList{"delete"});
    QCOMPARE(sql(path("reg.db"), "PRAGMA user_version"), QStringList{"3"});
    QVERIFY(!QFileInfo::exists(path("reg.db-wal")));

    // The register then works as its own: a new record keeps the others, a change
    // keeps its e-mail, a taken id stays taken, a delete is not refused.
    OpenedStore opened = openSqliteStore(path("reg.db"));
    QVERIFY2(opened.found(), qPrintable(opened.error()));
    AddressStore &store = *opened.value();
    const WriteResult added = store.insert(person(10, "Ten"));
    QVERIFY2(added.ok(), qPrintable(added.error));
    // The next number follows the restored rows 4 to 6.
    QCOMPARE(added.key, RowKey(7));
    QCOMPARE(store.insert(person(1, "Again")).outcome, WriteOutcome::IdTaken);
    QCOMPARE(store.insert(person(2, "Again")).outcome, WriteOutcome::IdTaken);
    // With the keys swapped as in the "stale id key" row, ids 1 and 2 would both still count as
    // taken. Only looking one up and reading the name shows that each key belongs to its own row.
    QCOMPARE(store.findById(2)->record.text(Field::LastName), QStringLiteral("Two"));
    AddressRecord changed = person(10, "Tenth");
    QVERIFY(store.update(added.key, changed).ok());
    // The e-mail is read back from the store and not from the record passed in, because a trigger
    // would change only what is stored.
    QCOMPARE(store.row(added.key)->record.text(Field::EMail), QStringLiteral("Tenth@example.org"));
    QVERIFY(store.remove(added.key).ok());
    // Ten has come and gone, so the three restored rows must be what remains.
    QCOMPARE(sql(path("reg.db"), "SELECT count(*) FROM Address"), QStringList{"3"});
}

void TestRestoreBackup::restoreMendsADamagedRegister()
{
    QVERIFY(writeLongRegister(path("reg.db"), 40));
    // The result is checked so that the test cannot go on with a register that was never damaged.
    QVERIFY(damageDataPage(path("reg.db")) > 0);
    QVERIFY(storeRecords(path("copy.db"), {person(1, "One"), person(2, "Two")}));
    const ToolRun run = runTool(on("reg.db", {QStringLiteral("restore"), path("copy.db")}));
    QVERIFY2(run.status == kToolOk, qPrintable(run.err));
    // The check reads the whole file and answers with the single row "ok" only if it finds nothing
    // wrong, so pages left from the damaged content would be reported too.
    QCOMPARE(sql(path("reg.db"), "PRAGMA integrity_check"), QStringList{"ok"});
    // None of the forty earlier records may remain, not even those on pages the damage did not
    // reach.
    QCOMPARE(sql(path("reg.db"), "SELECT LastName FROM Address ORDER BY RowNo"), (QStringList{"One", "Two"}));
    QCOMPARE(sql(path("reg.db"),
                 "SELECT type || ' ' || name FROM sqlite_master WHERE name NOT LIKE 'sqlite%' "
                 "ORDER BY type DESC, name"),
             (QStringList{"table Address", "table SyncBook", "table SyncStatus", "index Address_IdKey"}));
    // The store that restored it writes again.
    OpenedStore opened = openSqliteStore(path("reg.db"));
    QVERIFY2(opened.found(), qPrintable(opened.error()));
    QVERIFY(opened.value()->insert(person(3, "Three")).ok());
}

// A copy in write-ahead-log mode, and folders Kinroll may only read: the copy is read
// where it lies, and the register stays in its own journal mode, so that it still opens
// once its folder may no longer be written.
void TestRestoreBackup::walCopyAndFoldersKinrollMayNotWrite()
{
    // Root is not held back by permission bits, so read-only folders would prove nothing under
    // that account.
    KINROLL_AS_NOBODY_WHEN_ROOT();
    // The copy and the register get a folder each because they lose their write permission at
    // different times: the restore itself still has to write beside the register.
    QVERIFY(QDir().mkdir(path("copies")) && QDir().mkdir(path("records")));
    const QString copy = path("copies/copy.db");
    const QString reg = path("records/reg.db");
    QVERIFY(storeRecords(reg, {person(5, "Five")}));
    QVERIFY(storeRecords(copy, {person(1, "One"), person(2, "Two")}));
    QCOMPARE(sql(copy, "PRAGMA journal_mode = WAL"), QStringList{"wal"});
    // The execute bit stays because on a folder it is the right to reach the files in it. Without
    // it the copy could not even be opened for reading.
    const QFileDevice::Permissions readOnly =
        QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadUser | QFileDevice::ExeUser;
    QVERIFY(QFile::setPermissions(path("copies"), readOnly));
    const QStringList copiesBefore = QDir(path("copies")).entryList(QDir::Files);

    const ToolRun restored = runTool({QStringLiteral("--database"), reg, QStringLiteral("--counter"),
                                      path("AccNo.cnt"), QStringLiteral("restore"), copy});
    QVERIFY2(restored.status == kToolOk, qPrintable(restored.err));
    // No -wal or -shm file may have appeared next to the copy.
    QCOMPARE(QDir(path("copies")).entryList(QDir::Files), copiesBefore);
    QCOMPARE(sql(reg, "PRAGMA journal_mode"), QStringList{"delete"});

    QVERIFY(QFile::setPermissions(path("records"), readOnly));
    const ToolRun listed = runTool({QStringLiteral("--database"), reg, QStringLiteral("--counter"),
                                    path("AccNo.cnt"), QStringLiteral("list")});
    // The write permission comes back before the run is judged. A failed check leaves the function
    // at once, and the files in a read-only folder could then not be removed.
    QVERIFY(
        QFile::setPermissions(path("records"), readOnly | QFileDevice::WriteOwner | QFileDevice::WriteUser));
    QVERIFY(
        QFile::setPermissions(path("copies"), readOnly | QFileDevice::WriteOwner | QFileDevice::WriteUser));
    QVERIFY2(listed.status == kToolOk, qPrintable(listed.err));
    QVERIFY2(listed.out.contains("One") && listed.out.contains("Two") && !listed.out.contains("Five"),
             listed.out.constData());
}

void TestRestoreBackup::backupTargets_data()
{
    // What stands at the target before, whether --force is given, whether the backup
    // is written, and the refusal's reason.
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("force");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("nothing") << "nothing" << false << QString();
    QTest::newRow("regular file") << "file" << false << "the file exists (--force replaces it)";
    QTest::newRow("regular file, --force") << "file" << true << QString();
    // A dangling link looks like an empty place to a check that follows links, yet writing there
    // would create the file it points to. --force lifts the refusal for a regular file only.
    QTest::newRow("dangling link") << "dangling link" << false << "it is a symbolic link";
    QTest::newRow("dangling link, --force") << "dangling link" << true << "it is a symbolic link";
    QTest::newRow("link to a file, --force") << "link" << true << "it is a symbolic link";
    // Opening a FIFO for writing waits until someone reads from it, so a backup that tried would
    // hang and not fail.
    QTest::newRow("FIFO, --force") << "fifo" << true << "it is not a regular file";
    QTest::newRow("device, --force") << "device" << true << "it is not a regular file";
    QTest::newRow("folder, --force") << "folder" << true << "it is not a regular file";
    QTest::newRow("the register itself, --force") << "register" << true << "it is the register itself";
}

void TestRestoreBackup::backupTargets()
{
    QFETCH(QString, target);
    QFETCH(bool, force);
    QFETCH(QString, refusal);
    QVERIFY(storeRecords(path("reg.db"), {person(1, "One")}));
    // This bystander is what the "link" target points to. Its content is compared at the end of
    // each row, so a write that went through the link is caught.
    QVERIFY(writeFileBytes(path("other"), "keep me"));
    const QString at = target == QLatin1String("register") ? path("reg.db") : path("copy.db");
    const QByteArray local = QFile::encodeName(at);
    if (target == QLatin1String("file"))
        QVERIFY(writeFileBytes(at, "old"));
    else if (target == QLatin1String("dangling link"))
        QCOMPARE(::symlink(QFile::encodeName(path("nowhere")).constData(), local.constData()), 0);
    else if (target == QLatin1String("link"))
        QCOMPARE(::symlink(QFile::encodeName(path("other")).constData(), local.constData()), 0);
    else if (target == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(local.constData(), 0600), 0);
    else if (target == QLatin1String("folder"))
        QVERIFY(QDir().mkdir(at));
    else if (target == QLatin1String("device")) {
        // A node of the null device of our own, so that no failure can touch /dev.
        if (::geteuid() != 0)
            QSKIP("making a device node needs root");
        QCOMPARE(::mknod(local.constData(), S_IFCHR | 0600, makedev(1, 3)), 0);
    }
    // lstat describes the link itself, where stat would follow it and report a dangling one as
    // missing.
    struct stat before;
    const bool existed = ::lstat(local.constData(), &before) == 0;
    const QByteArray registerBefore = fileBytes(path("reg.db"));

    QStringList args{QStringLiteral("backup"), at};
    if (force)
        args << QStringLiteral("--force");
    const ToolRun run = runTool(on("reg.db", args));
    if (refusal.isEmpty()) {
        QVERIFY2(run.status == kToolOk, qPrintable(run.err));
        QCOMPARE(sql(at, "SELECT LastName FROM Address"), QStringList{"One"});
    } else {
        QCOMPARE(run.status, kToolFailed);
        QVERIFY2(run.err.contains(at + QLatin1String(": not written: ") + refusal), qPrintable(run.err));
        // The mode includes the kind of file and the inode number tells one file from another, so
        // the same two values mean that the object was neither replaced nor removed and made
        // again.
        struct stat after;
        QCOMPARE(::lstat(local.constData(), &after) == 0, existed);
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(after.st_ino, before.st_ino);
        // Content is read only for a regular file; reading from a FIFO with no writer would block
        // the test.
        if (target == QLatin1String("file"))
            QCOMPARE(fileBytes(at), QByteArray("old"));
    }
    QCOMPARE(fileBytes(path("other")), QByteArray("keep me"));
    QCOMPARE(fileBytes(path("reg.db")), registerBefore);
    // Nothing of ours is left beside it.
    QCOMPARE(
        QDir(m_dir->path()).entryList({QStringLiteral("*kinroll-backup*")}, QDir::AllEntries | QDir::System),
        QStringList());
}

void TestRestoreBackup::staleBackupFilesAreCleared()
{
    QVERIFY(storeRecords(path("reg.db"), {person(1, "One")}));
    // A writer that is gone for certain: a child that has been waited for.
    const pid_t gone = ::fork();
    // The child leaves with _exit so that it does not run the exit handlers or flush the buffers
    // it shares by copy with the test process.
    if (gone == 0)
        ::_exit(0);
    QVERIFY(gone > 0);
    int status = 0;
    // Until it is waited for, an ended child keeps its process id as a zombie and could still pass
    // for a running writer.
    QCOMPARE(::waitpid(gone, &status, 0), gone);
    // The length is given because the header's sixteenth byte is a zero, at which a QByteArray
    // made from the bare string would stop.
    const QByteArray header("SQLite format 3\0", 16);
    const QString stale = QStringLiteral("copy.db.kinroll-backup-%1-0000abcd").arg(gone);
    // The parent of the test process is still running, so this file differs from the stale one
    // only in having a live owner. It has to stay.
    const QString live = QStringLiteral("copy.db.kinroll-backup-%1-0000abcd").arg(::getppid());
    // The header and 4080 zero bytes make 4096, so the file begins like a database. Its journal is
    // given the same name with an ending and has to go with it.
    QVERIFY(writeFileBytes(m_dir->filePath(stale), header + QByteArray(4080, '\0')));
    QVERIFY(writeFileBytes(m_dir->filePath(stale + "-journal"), QByteArray(512, 'j')));
    QVERIFY(writeFileBytes(m_dir->filePath(live), header));
    // Of our naming but not what we write, and another name: neither is ours to remove.
    const QString foreign = QStringLiteral("copy.db.kinroll-backup-%1-0000abce").arg(gone);
    QVERIFY(writeFileBytes(m_dir->filePath(foreign), "not a database"));
    QVERIFY(writeFileBytes(path("copy.db.XXXXXX"), "someone else's"));

    const ToolRun run = runTool(on("reg.db", {QStringLiteral("backup"), path("copy.db")}));
    QVERIFY2(run.status == kToolOk, qPrintable(run.err));
    // Only the stale file and its journal are missing from the list, and copy.db is new. The list
    // is sorted because the names contain process ids, whose order is not known beforehand.
    QStringList expected{"copy.db", "copy.db.XXXXXX", foreign, live, "reg.db"};
    expected.sort();
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files, QDir::Name), expected);
}

void TestRestoreBackup::backupOfADamagedRegister()
{
    QVERIFY(writeLongRegister(path("reg.db"), 40));
    QVERIFY(damageDataPage(path("reg.db")) > 0);
    QVERIFY(writeFileBytes(path("old.db"), "an older backup"));

    // No file there: the copy is written, as the best there is, and said to be damaged.
    ToolRun run = runTool(on("reg.db", {QStringLiteral("backup"), path("new.db")}));
    QCOMPARE(run.status, kToolFailed);
    QVERIFY2(run.err.contains(QStringLiteral("The register %1 is damaged").arg(path("reg.db"))),
             qPrintable(run.err));
    QVERIFY2(run.err.contains(QStringLiteral("and so is the copy %1.").arg(path("new.db"))),
             qPrintable(run.err));
    // The failed status does not mean that nothing was written: the user is told of the damage and
    // still has the copy.
    QVERIFY(QFileInfo(path("new.db")).size() > 0);

    // An older backup is never replaced by a damaged copy.
    run = runTool(on("reg.db", {QStringLiteral("backup"), path("old.db"), QStringLiteral("--force")}));
    // --force is given here, so it is the damage and not a missing option that keeps the old file.
    QCOMPARE(run.status, kToolFailed);
    QVERIFY2(run.err.contains(QStringLiteral("the existing file was kept")), qPrintable(run.err));
    QCOMPARE(fileBytes(path("old.db")), QByteArray("an older backup"));
}

void TestRestoreBackup::foreignAndOldFilesAreNotWritten_data()
{
    // The file, a command on it, and what it must say; the file's bytes never change
    // unless `changes`.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QString>("said");
    QTest::addColumn<bool>("changes");
    // The text begins after the file name, which the test puts in front because the folder is
    // different in each run.
    const QString foreign =
        QStringLiteral("holds other tables but no table Address: Kinroll does not write into it.");
    const QList<QStringList> commands{{"list"},
                                      {"export", "--csv", "-"},
                                      {"import", "--csv", "in.csv"},
                                      {"backup", "out.db"},
                                      {"restore", "copy.db"}};
    for (const QStringList &command : commands)
        QTest::addRow("foreign, %s", qPrintable(command.front())) << "foreign" << command << foreign << false;
    QTest::newRow("old schema, list") << "old" << QStringList{"list"} << "Old" << false;
    QTest::newRow("old schema, export") << "old" << QStringList{"export", "--csv", "-"} << "" << false;
    QTest::newRow("empty, list") << "empty" << QStringList{"list"} << "" << false;
    // A writing command makes an empty file a register, as before.
    QTest::newRow("empty, import") << "empty" << QStringList{"import", "--csv", "in.csv"} << "Imported"
                                   << true;
}

void TestRestoreBackup::foreignAndOldFilesAreNotWritten()
{
    QFETCH(QString, file);
    QFETCH(QStringList, command);
    QFETCH(QString, said);
    QFETCH(bool, changes);
    if (file == QLatin1String("foreign")) {
        QCOMPARE(sql(path("reg.db"), "CREATE TABLE Contacts (name TEXT); INSERT INTO Contacts VALUES ('a')"),
                 QStringList());
    } else if (file == QLatin1String("old")) {
        // The old table lacks RowNo, IdKey and UID. A command that brought it up to date merely by
        // opening it would change the bytes, which the list and export rows forbid.
        QStringList typed;
        for (const FieldSpec &spec : kFieldMap)
            typed << QStringLiteral("\"%1\" TEXT").arg(QLatin1String(spec.column));
        QCOMPARE(
            sql(path("reg.db"), QStringLiteral("CREATE TABLE Address (%1); INSERT INTO Address (AddressId, "
                                               "LastName) VALUES ('3', 'Old')")
                                    .arg(typed.join(QLatin1String(", ")))),
            QStringList());
    } else {
        // SQLite takes a file of no bytes for an empty database, so this is neither a foreign file
        // nor yet a register.
        QVERIFY(writeFileBytes(path("reg.db"), QByteArray()));
    }
    QVERIFY(storeRecords(path("copy.db"), {person(1, "One")}));
    QVERIFY(writeFileBytes(path("in.csv"), "AddressId,LastName\r\n,New\r\n"));
    const QByteArray before = fileBytes(path("reg.db"));
    QStringList args = command;
    // Names ending in .db or .csv are turned into paths in the test folder; "list", "--csv" and
    // the "-" for standard output pass through as they are.
    for (QString &arg : args) {
        if (arg.endsWith(QLatin1String(".db")) || arg.endsWith(QLatin1String(".csv")))
            arg = m_dir->filePath(arg);
    }
    const ToolRun run = runTool(on("reg.db", args));
    const QString all = run.err + QString::fromUtf8(run.out);
    // The first word of the expected text tells a refusal from a success, so a new refusal row has
    // to begin with "holds" to be checked as one.
    if (said.startsWith(QLatin1String("holds"))) {
        QCOMPARE(run.status, kToolFailed);
        QVERIFY2(run.err.contains(QStringLiteral("The database file %1 %2").arg(path("reg.db"), said)),
                 qPrintable(run.err));
    } else {
        QVERIFY2(run.status == kToolOk, qPrintable(run.err));
        QVERIFY2(all.contains(said), qPrintable(all));
    }
    if (!changes)
        QCOMPARE(fileBytes(path("reg.db")), before);
    else
        QCOMPARE(sql(path("reg.db"), "SELECT LastName FROM Address"), QStringList{"New"});
    // Only the backup row names this file, and a refused backup must not leave an empty one
    // behind.
    QVERIFY(!QFileInfo::exists(path("out.db")));

    // The windows open every register through the same opener.
    if (file == QLatin1String("foreign")) {
        const OpenedStore opened = openStore(path("reg.db"));
        QCOMPARE(opened.error(), QStringLiteral("The database file %1 %2").arg(path("reg.db"), said));
        // Opening alone is enough to spoil a foreign file if tables are created at that point, so
        // the bytes are compared once more.
        QCOMPARE(fileBytes(path("reg.db")), before);
    }
}

void TestRestoreBackup::refusalsNameTheCause_data()
{
    // Each row has a text that must appear and one that must not: the second is the misleading
    // reason a user could be sent after.
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QString>("said");
    QTest::addColumn<QString>("notSaid");
    QTest::newRow("path too long for SQLite") << "long path"
                                              << "its path is longer than the"
                                              << "No such file or directory";
    QTest::newRow("unknown engine in the settings") << "oracle"
                                                    << "oracle"
                                                    << "does not exist";
}

void TestRestoreBackup::refusalsNameTheCause()
{
    QFETCH(QString, cause);
    QFETCH(QString, said);
    QFETCH(QString, notSaid);
    QStringList args;
    if (cause == QLatin1String("long path")) {
        // Folders that exist, so that only the length stands in the way.
        QString folder = m_dir->path();
        // The length is counted in encoded bytes, as SQLite does. Each round adds 61, a slash and
        // 60 letters, so a short start ends between 600 and 660: above SQLite's usual limit of
        // 512, while each single name stays short enough for the file system.
        while (QFile::encodeName(folder).size() < 600) {
            folder += QLatin1String("/") + QString(60, QLatin1Char('d'));
            QVERIFY(QDir().mkpath(folder));
        }
        args = {QStringLiteral("--database"),
                folder + QLatin1String("/Address.mdb"),
                QStringLiteral("--counter"),
                path("AccNo.cnt"),
                QStringLiteral("import"),
                QStringLiteral("--csv"),
                path("in.csv")};
        // The input file exists, so the import cannot fail for want of it and hide the reason
        // being tested.
        QVERIFY(writeFileBytes(path("in.csv"), "AddressId,LastName\r\n,New\r\n"));
    } else {
        QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Kinroll"),
                           QStringLiteral("Kinroll"));
        settings.setValue(QStringLiteral("Store/Engine"), QStringLiteral("oracle"));
        // QSettings may hold changes back for a while; sync puts them on disk before anything else
        // reads them.
        settings.sync();
        // This checks the setup: if the settings were read from elsewhere, the run below would
        // fail or pass for a reason that has nothing to do with the engine.
        QVERIFY2(loadStoreSettings().engine != StoreEngine::Postgres && !loadStoreSettings().error.isEmpty(),
                 "the settings were not read");
        // No --database is given here, unlike in the other case, so that the choice of store is
        // left to the settings.
        args = {QStringLiteral("--counter"), path("AccNo.cnt"), QStringLiteral("list")};
    }
    const ToolRun run = runTool(args);
    QCOMPARE(run.status, kToolFailed);
    QVERIFY2(run.err.contains(said), qPrintable(run.err));
    QVERIFY2(!run.err.contains(notSaid), qPrintable(run.err));
}

// The guiless main creates a QCoreApplication, so the test runs without a display. The moc file is
// included below because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestRestoreBackup)
#include "test_restore_backup.moc"
