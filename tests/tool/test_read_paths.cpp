// Every path that reads the register gives back what is stored: a text exactly, a
// U+FEFF anywhere in it included, and a row stored without a UID (an older Kinroll
// added it) under the one UID it has always been known by.

#include "data/counter_file.h"
#include "data/module1.h"
#include "data/settings.h"
#include "data/store/id_rules.h"
#include "exchange/csv.h"
#include "exchange/vcard.h"
#include "sync/sync_run.h"
#include "tests/support/engine_register.h"
#include "tests/support/file_bytes.h"
#include "tests/support/memory_book.h"
#include "tests/support/message_recorder.h"
#include "tests/support/record_form.h"
#include "tests/support/sample_records.h"
#include "tests/tool/tool_run.h"

#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

#include <memory>
#include <utility>
#include <vector>

using namespace kinroll;
using namespace kinroll::test;

namespace {

// The ways a case can reach the stored rows. Each test's table picks some of these and its switch
// runs them; the rest end there in QFAIL. The values index kPathNames, so a new one needs its name
// at the same position.
enum class Path {
    StoreReads,
    Modify,
    ExportCsv,
    ExportVCard,
    List,
    Search,
    Copy,
    Sync,
    Import,
    Restore,
    Write
};

// The paths' names, in their order.
const char *const kPathNames[] = {"the store's reads",
                                  "Modify of the city",
                                  "export --csv",
                                  "export --vcard",
                                  "list",
                                  "list --search",
                                  "copy",
                                  "sync",
                                  "import",
                                  "restore",
                                  "a write"};
const char *pathName(Path path)
{
    // Not bounds-checked: a value without an entry in kPathNames would read past the array.
    return kPathNames[int(path)];
}

// The UID the row of Baker (the second row, id "7    ", dated 1/2/2026, first name Ann)
// has been known by since before rows stored one.
const QString kBakersUid = QStringLiteral("urn:uuid:600aceb8-12a2-5274-a492-5ae2cbe6f6fd");

// Runs one statement over a connection of its own, apart from the store under test. The result
// tells the outcomes apart: the first column of the first row, "NULL" for SQL NULL, empty when the
// statement gives no row (as an UPDATE does), or "<error: ...>" with SQLite's message.
QString sqliteValue(const QString &path, const QString &sql)
{
    sqlite3 *db = nullptr;
    QString value = QStringLiteral("<no row>");
    // Opened without SQLITE_OPEN_CREATE, so a wrong path is an error and not a new, empty
    // database.
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) !=
        SQLITE_OK)
        value = QStringLiteral("<error: %1>").arg(QString::fromUtf8(sqlite3_errmsg(db)));
    sqlite3_stmt *statement = nullptr;
    if (db && sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &statement, nullptr) == SQLITE_OK) {
        // One step is enough: an UPDATE runs to its end in it and gives SQLITE_DONE, a SELECT
        // stops at its first row. The text is then read as Latin-1, one character per byte, so a
        // value with other than ASCII has to be asked for as hex.
        const int rc = sqlite3_step(statement);
        if (rc == SQLITE_ROW)
            value =
                sqlite3_column_type(statement, 0) == SQLITE_NULL
                    ? QStringLiteral("NULL")
                    : QString::fromLatin1(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
        else if (rc == SQLITE_DONE)
            value = QString();
    }
    // Catches a failed prepare or step. SQLITE_ROW and SQLITE_DONE are normal results of a step.
    // The message belongs to the connection's latest call, so it is taken before the statement is
    // finalized.
    if (db && sqlite3_errcode(db) != SQLITE_OK && sqlite3_errcode(db) != SQLITE_ROW &&
        sqlite3_errcode(db) != SQLITE_DONE)
        value = QStringLiteral("<error: %1>").arg(QString::fromUtf8(sqlite3_errmsg(db)));
    // The order matters: sqlite3_close refuses while a statement is still open. Both calls accept
    // null, so this also serves when the open or the prepare failed.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return value;
}

// Runs `sql` on the register as another program would: the first column of its first
// row, empty when it gives none.
QString onRegister(const EngineRegister &reg, const QString &sql)
{
    if (reg.engine() == Engine::Sqlite)
        return sqliteValue(reg.sqlitePath(), sql);
    const PgSession session(reg.server(), reg.server().database);
    const QStringList column = session.column(sql);
    return column.isEmpty() ? QString() : column.first();
}

// Baker's first name as stored, byte for byte.
QByteArray bakersFirstName(const EngineRegister &reg)
{
    // Asked for as hex so that no text conversion on the way can drop or change a byte: "An",
    // U+FEFF, "n" comes back as 416EEFBBBF6E. The two engines differ in the case of the digits,
    // and fromHex takes either.
    const QString hex = onRegister(
        reg, reg.engine() == Engine::Sqlite
                 ? QStringLiteral("SELECT hex(\"FirstName\") FROM \"Address\" WHERE \"LastName\" = 'Baker'")
                 : QStringLiteral("SELECT encode(convert_to(\"FirstName\", 'UTF8'), 'hex') FROM \"Address\" "
                                  "WHERE \"LastName\" = 'Baker'"));
    return QByteArray::fromHex(hex.toLatin1());
}

// `column` goes into the SQL as a quoted name. PostgreSQL compares such names case by case, so it
// must be spelled as the table has it ("city", but "UID"); SQLite may take a quoted name it does
// not know for a string and return the name itself.
QString bakersColumn(const EngineRegister &reg, const char *column)
{
    return onRegister(reg, QStringLiteral("SELECT \"%1\" FROM \"Address\" WHERE \"LastName\" = 'Baker'")
                               .arg(QLatin1String(column)));
}

// Adams, Baker and Clark, in this order, Baker's first name as `firstName`.
std::vector<AddressRecord> threeNames(const QString &firstName)
{
    // Baker is in the middle on purpose: the row after the first and the row before the last are
    // both his. Callers also rely on his being at index 1.
    std::vector<AddressRecord> rows{sampleRecord(QStringLiteral("6    "), QStringLiteral("Adams")),
                                    sampleRecord(QStringLiteral("7    "), QStringLiteral("Baker")),
                                    sampleRecord(QStringLiteral("8    "), QStringLiteral("Clark"))};
    rows[1].setValue(Field::FirstName, firstName);
    return rows;
}

// The three rows stored, then Baker's first name set to `bytes` as another program
// would write them; without `uids`, every row's UID is NULL.
QString fill(const EngineRegister &reg, const QByteArray &bytes, bool uids = true)
{
    {
        // The block destroys `opened` before the SQL below runs, so the bytes are written from
        // outside with this function's own store gone.
        OpenedStore opened = reg.open();
        if (!opened.found())
            return opened.error();
        // Inserted with a plain "Ann"; the bytes under test are put in later by SQL. They never
        // pass through the store's own writing, so what a case sees of them is the work of the
        // path it tests.
        for (const AddressRecord &r : threeNames(QStringLiteral("Ann"))) {
            if (!opened.value()->insert(r).ok())
                return QStringLiteral("an insert failed");
        }
    }
    const QString hex = QString::fromLatin1(bytes.toHex());
    // The cast takes the blob's bytes as text unchecked, so SQLite can be given bytes that are not
    // UTF-8. convert_from refuses those, which is why such cases run on SQLite alone. U+FEFF
    // before "Ann" is sent as efbbbf416e6e.
    const QString text = reg.engine() == Engine::Sqlite
                             ? QStringLiteral("CAST(X'%1' AS TEXT)").arg(hex)
                             : QStringLiteral("convert_from('\\x%1', 'UTF8')").arg(hex);
    QString error = onRegister(
        reg,
        QStringLiteral("UPDATE \"Address\" SET \"FirstName\" = %1 WHERE \"LastName\" = 'Baker'").arg(text));
    if (error.isEmpty() && !uids)
        error = onRegister(reg, QStringLiteral("UPDATE \"Address\" SET \"UID\" = NULL"));
    // An UPDATE that matched no row also returns empty, so only reading the bytes back shows that
    // they are there. The text returned makes the caller's comparison with an empty string fail
    // and print the reason.
    if (error.isEmpty() && bakersFirstName(reg) != bytes)
        error = QStringLiteral("the bytes were not stored as given");
    return error;
}

// kinroll-tool's arguments for a command on `reg`; one on the server goes by the settings.
QStringList on(const EngineRegister &reg, const QStringList &args)
{
    return reg.engine() == Engine::Sqlite ? QStringList{QStringLiteral("--database"), reg.sqlitePath()} + args
                                          : args;
}

// The text's UTF-16 units as four hex digits each, for failure messages: U+FEFF is invisible when
// printed, but U+FEFF before "Ann" shows as "feff 0041 006e 006e".
QString units(const QString &text)
{
    QStringList out;
    for (const QChar c : text)
        out << QStringLiteral("%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    return out.join(QLatin1Char(' '));
}

sync::RunOptions syncOptions()
{
    sync::RunOptions o;
    o.book = QStringLiteral("https://memory.test/book/");
    // Called with the number of ids wanted and a place for the plan; the planner it returns fills
    // that place and also returns the plan. The planner keeps the pointer `made`, so the IdPlan
    // must outlive it. An empty CounterReading stands in for a counter file, so none is read here.
    o.idPlanner = [](int count, IdPlan *made) -> IdPlanner {
        return [count, made](const std::function<bool(int)> &taken, std::optional<int> largest) {
            *made = planIds(offeredIdText(CounterReading(), largest, false), taken, largest, count);
            return *made;
        };
    };
    return o;
}

// kinroll-tool export of `reg` to standard output, as vCards or CSV.
ToolRun exported(const EngineRegister &reg, bool vcard)
{
    return runTool(
        on(reg, {QStringLiteral("export"), vcard ? QStringLiteral("--vcard") : QStringLiteral("--csv"),
                 QStringLiteral("-")}));
}

// A sync of `reg` with `book`: empty when it ran through, else why not.
QString synced(const EngineRegister &reg, MemoryBook &book)
{
    OpenedStore opened = reg.open();
    if (!opened.found())
        return opened.error();
    const sync::RunReport report = sync::runSync(*opened.value(), book, syncOptions());
    // Either text alone makes the result non-empty, so a sync that stopped early fails the
    // caller's comparison just as one with an error does.
    return report.error + report.stop;
}

} // namespace

// Lets Path be a column type for addColumn and QFETCH. The macro specializes a template of Qt's in
// the global namespace, so it has to stand after the unnamed namespace is closed.
Q_DECLARE_METATYPE(Path)

class TestReadPaths : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() before and cleanup() after each row of a table, so no case sees the
    // settings or files of the one before.
    void init();
    void cleanup();

    // Qt Test pairs a test with its table by name alone: the table function is the test's name
    // with _data added, and both must be slots.
    void storedTextReadsBack_data();
    void storedTextReadsBack();
    void rowWithoutUidKeepsItsUid_data();
    void rowWithoutUidKeepsItsUid();

private:
    // The settings name the server of `reg` (for the windows and the tool).
    void useServerOf(const EngineRegister &reg)
    {
        // To be called after init() has pointed the settings at the case's folder, and before a
        // window or the tool is started, as these find the server through what is saved here.
        StoreSettings settings;
        settings.engine = StoreEngine::Postgres;
        settings.server = reg.server();
        settings.credentials = {testServerUser(), QString()};
        QVERIFY(saveStoreSettings(settings));
    }

    // The folder of the running case: its settings, its files and, until cleanup(), the current
    // directory.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_previousDir;
};

void TestReadPaths::init()
{
    // Settings of each case's own: the user's might name a server.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Holds for QSettings objects made from here on, so it comes before anything in the case that
    // reads or saves settings.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir->path());
    m_previousDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir->path()));
}

void TestReadPaths::cleanup()
{
    // Needed here as well as in the Modify case: a failed check returns from the test at once and
    // skips the call there. It comes before the folder is removed below.
    Module1::Release();
    setDatabaseDirectoryForTesting(QString());
    // Leaves the folder before it is deleted; some platforms do not remove a directory that is a
    // process's current one.
    QDir::setCurrent(m_previousDir);
    m_dir.reset();
}

void TestReadPaths::storedTextReadsBack_data()
{
    QTest::addColumn<Path>("path");
    QTest::addColumn<Engine>("engine");
    QTest::addColumn<QByteArray>("stored"); // Baker's first name
    QTest::addColumn<QString>("text");      // as it reads

    // Joined to the names at run time because a hex escape takes in every hex digit after it:
    // written as one literal, the A of "Ann" would become part of the last escape.
    const QByteArray bom("\xEF\xBB\xBF");
    const struct
    {
        const char *name;
        QByteArray stored;
        QString text;
    } values[] = {
        {"leading U+FEFF", bom + "Ann", QStringLiteral("\uFEFFAnn")},
        {"U+FEFF inside", "An" + bom + "n", QStringLiteral("An\uFEFFn")},
        {"two leading U+FEFF", bom + bom + "Ann", QStringLiteral("\uFEFF\uFEFFAnn")},
        {"only U+FEFF", bom, QStringLiteral("\uFEFF")},
    };
    // Each value runs on seven paths with both engines and on Copy once, 15 rows; four values make
    // 60, and the two rows below bring the table to 62.
    for (const auto &value : values) {
        for (const Path path : {Path::StoreReads, Path::Modify, Path::ExportCsv, Path::ExportVCard,
                                Path::List, Path::Search, Path::Sync, Path::Copy}) {
            for (const Engine engine : {Engine::Sqlite, Engine::Postgres}) {
                // A copy goes from the SQLite file to the server and back.
                if (path == Path::Copy && engine == Engine::Postgres)
                    continue;
                QTest::addRow("%s, %s, %s", value.name, pathName(path), engineName(engine))
                    << path << engine << value.stored << value.text;
            }
        }
    }
    // Bytes that are not UTF-8 go back as they are; their text keeps the U+FEFF too.
    for (const Path path : {Path::StoreReads, Path::Modify})
        QTest::addRow("leading U+FEFF before bytes not UTF-8, %s", pathName(path))
            << path << Engine::Sqlite << bom + char(0xFF) + "Ann" << QStringLiteral("\uFEFF\uFFFDAnn");
}

void TestReadPaths::storedTextReadsBack()
{
    QFETCH(Path, path);
    QFETCH(Engine, engine);
    QFETCH(QByteArray, stored);
    QFETCH(QString, text);
    EngineRegister reg(engine);
    if (!reg.ready())
        QSKIP(qPrintable(reg.why()));
    QCOMPARE(fill(reg, stored), QString());
    if (engine == Engine::Postgres)
        useServerOf(reg);
    // Decides what a record must carry besides its text. Valid UTF-8 must leave no undecoded
    // bytes; otherwise the text has U+FFFD for the bad byte and the record must still hold the
    // stored bytes exactly, here EF BB BF FF 41 6E 6E.
    const bool utf8 = isUtf8(stored.constData(), stored.size());
    const auto same = [&](const AddressRecord &r) {
        return r.text(Field::FirstName) == text &&
               (utf8 ? !r.undecodedBytes(Field::FirstName)
                     : r.undecodedBytes(Field::FirstName) && *r.undecodedBytes(Field::FirstName) == stored);
    };

    switch (path) {
    case Path::StoreReads: {
        OpenedStore opened = reg.open();
        QVERIFY2(opened.found(), qPrintable(opened.error()));
        AddressStore &store = *opened.value();
        std::vector<std::pair<QString, ReadResult<StoredRow>>> reads;
        const ReadResult<StoredRow> first = store.first(), last = store.last();
        QVERIFY(first.found() && last.found());
        // From Adams forward and, below, from Clark back: both must arrive at Baker, so each way
        // of moving is tested on the same row.
        const ReadResult<StoredRow> next = store.next(first->key);
        QVERIFY(next.found());
        reads.emplace_back(QStringLiteral("next"), next);
        reads.emplace_back(QStringLiteral("previous"), store.previous(last->key));
        reads.emplace_back(QStringLiteral("findById"), store.findById(7));
        reads.emplace_back(QStringLiteral("row"), store.row(next->key));
        std::vector<AddressRecord> scanned, decoded;
        // The comma expression stores the record and then yields true, which the scan takes as the
        // wish to go on.
        QVERIFY(
            store.scan([&](const StoredRow &row) { return scanned.push_back(row.record), true; }).found());
        QVERIFY(store
                    .scanBytes([&](const StoredBytesRow &row) {
                        // The raw bytes are compared before any decoding. A mismatch adds a
                        // second, blank record, so the check below that `decoded` has exactly one
                        // entry fails.
                        if (row.bytes(Field::LastName) == "Baker") {
                            decoded.push_back(row.decoded().record);
                            if (row.bytes(Field::FirstName) != stored)
                                decoded.push_back(AddressRecord());
                        }
                        return true;
                    })
                    .found());
        QCOMPARE(scanned.size(), size_t(3));
        // The key 0 is only a filler: the loop below looks at nothing but the record.
        reads.emplace_back(QStringLiteral("scan"), ReadResult<StoredRow>::of({0, scanned[1]}));
        QCOMPARE(decoded.size(), size_t(1));
        reads.emplace_back(QStringLiteral("scanBytes"), ReadResult<StoredRow>::of({0, decoded[0]}));
        for (const auto &[how, read] : reads) {
            QVERIFY2(read.found(), qPrintable(how));
            QVERIFY2(same(read->record), qPrintable(QStringLiteral("%1: %2").arg(
                                             how, units(read->record.text(Field::FirstName)))));
        }
        break;
    }
    case Path::Modify: {
        // The form opens the register by itself: a SQLite file through this directory, the server
        // through the settings saved above.
        if (engine == Engine::Sqlite)
            setDatabaseDirectoryForTesting(QFileInfo(reg.sqlitePath()).path());
        MessageRecorder messages;
        {
            // The block destroys the form before Module1::Release() and before the register is
            // read from outside.
            auto form = openForm(FormMode::Modify);
            QVERIFY(form);
            lookUp(*form, QStringLiteral("7"));
            setFieldText(*form, Field::City, QStringLiteral("Newtown"));
            form->cmdCreate->click();
        }
        Module1::Release();
        QCOMPARE(messages.texts(), QStringList());
        // Shows that the save took place; without it, a form that stored nothing would pass the
        // next check too, as the name's bytes would be untouched.
        QCOMPARE(bakersColumn(reg, "city"), QStringLiteral("Newtown"));
        QCOMPARE(bakersFirstName(reg), stored);
        break;
    }
    case Path::ExportCsv:
    case Path::ExportVCard: {
        const bool vcard = path == Path::ExportVCard;
        const ToolRun run = exported(reg, vcard);
        QVERIFY2(run.status == kToolOk, qPrintable(run.err));
        // What the writers make of the three records, Baker's first name as stored.
        std::vector<AddressRecord> expected = threeNames(text);
        // The expected output is built with the exchange writers themselves, so a difference
        // points to what was read and not to the format. CSV starts with a byte order mark and a
        // header, vCard output with neither.
        QByteArray wanted = vcard ? QByteArray() : QByteArray(kUtf8Bom);
        if (!vcard)
            appendCsvHeader(wanted);
        for (AddressRecord &r : expected) {
            // These records are built anew, so their UIDs have to be fetched from the stored rows.
            r.setUid(
                onRegister(reg, QStringLiteral("SELECT \"UID\" FROM \"Address\" WHERE \"LastName\" = '%1'")
                                    .arg(r.text(Field::LastName))));
            if (vcard)
                appendVCard(wanted, r);
            else
                appendCsvRecord(wanted, r);
        }
        QCOMPARE(run.out, wanted);
        break;
    }
    case Path::List:
    case Path::Search: {
        QStringList args{QStringLiteral("list")};
        if (path == Path::Search)
            args << QStringLiteral("--search") << QStringLiteral("baker");
        const ToolRun run = runTool(on(reg, args));
        QVERIFY2(run.status == kToolOk, qPrintable(run.err));
        // The stored bytes must stand whole between "Baker, " and the next tab; a dropped U+FEFF
        // would break the match.
        QVERIFY2(run.out.contains("\tBaker, " + stored + '\t'), run.out.constData());
        // Adams must be in the full list and missing from the search, which proves that the search
        // filters at all.
        QCOMPARE(run.out.contains("Adams"), path == Path::List);
        break;
    }
    case Path::Copy: {
        EngineRegister server(Engine::Postgres), back(Engine::Sqlite);
        if (!server.ready())
            QSKIP(qPrintable(server.why()));
        // "postgresql" in the arguments below carries no address, so the settings must name this
        // server before the tool runs.
        useServerOf(server);
        const QString from = QStringLiteral("sqlite:") + reg.sqlitePath();
        const QString to = QStringLiteral("sqlite:") + back.sqlitePath();
        // Two legs, file to server and server to a second file. The second reads what the first
        // wrote, so they cannot be swapped.
        for (const auto &[a, b] :
             {std::pair(from, QStringLiteral("postgresql")), std::pair(QStringLiteral("postgresql"), to)}) {
            const ToolRun run =
                runTool({QStringLiteral("copy"), QStringLiteral("--from"), a, QStringLiteral("--to"), b});
            QVERIFY2(run.status == kToolOk, qPrintable(run.err));
        }
        QCOMPARE(bakersFirstName(server), stored);
        QCOMPARE(bakersFirstName(back), stored);
        break;
    }
    case Path::Sync: {
        // Cards written from the records, then records made from the cards elsewhere.
        EngineRegister other(engine);
        QVERIFY2(other.ready(), qPrintable(other.why()));
        MemoryBook book;
        // `reg` goes first to fill the empty book. The other register starts empty and can get
        // Baker only from his card, so the bytes compared below have been through both the writing
        // and the reading of a card.
        QCOMPARE(synced(reg, book), QString());
        QCOMPARE(synced(other, book), QString());
        QCOMPARE(bakersFirstName(other), stored);
        break;
    }
    case Path::Import:
    case Path::Restore:
    case Path::Write:
        QFAIL("not a read path of this table");
    }
}

void TestReadPaths::rowWithoutUidKeepsItsUid_data()
{
    QTest::addColumn<Path>("path");
    QTest::addColumn<Engine>("engine");
    QTest::addColumn<QByteArray>("stored"); // Baker's first name

    // The UID was derived from the names as they read when a read dropped a leading
    // U+FEFF: a name that has one keeps that UID.
    for (const QByteArray &stored : {QByteArray("Ann"), QByteArray("\xEF\xBB\xBF") + "Ann"}) {
        for (const Path path : {Path::ExportVCard, Path::ExportCsv, Path::Sync, Path::Copy, Path::Import,
                                Path::Restore, Path::Write}) {
            // Three paths run on both engines and four on SQLite alone, ten rows for each name and
            // twenty in all.
            for (const Engine engine : {Engine::Sqlite, Engine::Postgres}) {
                // Copies, imports and restores are the SQLite file's here.
                if (engine == Engine::Postgres && (path == Path::Copy || path == Path::Import ||
                                                   path == Path::Restore || path == Path::ExportCsv))
                    continue;
                QTest::addRow("%s, %s, %s", stored.startsWith('A') ? "Ann" : "U+FEFF Ann", pathName(path),
                              engineName(engine))
                    << path << engine << stored;
            }
        }
    }
}

void TestReadPaths::rowWithoutUidKeepsItsUid()
{
    QFETCH(Path, path);
    QFETCH(Engine, engine);
    QFETCH(QByteArray, stored);
    EngineRegister reg(engine);
    if (!reg.ready())
        QSKIP(qPrintable(reg.why()));
    // `false` sets the UID of all three rows to NULL, so the UID each path gives for Baker has to
    // be worked out and cannot be read from the row.
    QCOMPARE(fill(reg, stored, false), QString());
    if (engine == Engine::Postgres)
        useServerOf(reg);
    const QString counter = m_dir->filePath(QStringLiteral("AccNo.cnt"));

    switch (path) {
    case Path::ExportCsv:
    case Path::ExportVCard: {
        const bool vcard = path == Path::ExportVCard;
        const ToolRun run = exported(reg, vcard);
        QVERIFY2(run.status == kToolOk, qPrintable(run.err));
        // The line end is part of the match: the UID must be the whole value of the vCard line and
        // the last, unquoted field of the CSV row.
        QVERIFY2(run.out.contains((vcard ? "UID:" : ",") + kBakersUid.toLatin1() + "\r\n"),
                 run.out.constData());
        break;
    }
    case Path::Sync: {
        MemoryBook book;
        QCOMPARE(synced(reg, book), QString());
        // Asked before the next line because operator[] on a missing key would add an empty card.
        QVERIFY(book.cards.count(book.hrefFor(kBakersUid)));
        QVERIFY(book.cards[book.hrefFor(kBakersUid)].data.contains("UID:" + kBakersUid.toLatin1() + "\r\n"));
        break;
    }
    case Path::Copy: {
        EngineRegister copy(Engine::Sqlite);
        const ToolRun run = runTool({QStringLiteral("copy"), QStringLiteral("--from"),
                                     QStringLiteral("sqlite:") + reg.sqlitePath(), QStringLiteral("--to"),
                                     QStringLiteral("sqlite:") + copy.sqlitePath()});
        QVERIFY2(run.status == kToolOk, qPrintable(run.err));
        // Read by SQL from the column itself: had the copy left the UID out, this would be "NULL",
        // even though a read through the store could still derive it.
        QCOMPARE(bakersColumn(copy, "UID"), kBakersUid);
        break;
    }
    case Path::Import: {
        // A card of Baker's as another program keeps it, under the UID it was exported with.
        AddressRecord baker = threeNames(QStringLiteral("Ann"))[1];
        // The card says plain "Ann" even where the stored name begins with U+FEFF, so it is the
        // UID that has to show that both are the same person.
        baker.setUid(kBakersUid);
        QByteArray csv;
        appendCsvHeader(csv);
        appendCsvRecord(csv, baker);
        QVERIFY(writeFileBytes(m_dir->filePath(QStringLiteral("in.csv")), csv));
        const ToolRun run =
            runTool(on(reg, {QStringLiteral("--counter"), counter, QStringLiteral("import"),
                             QStringLiteral("--csv"), m_dir->filePath(QStringLiteral("in.csv"))}));
        QVERIFY2(run.status == kToolOk, qPrintable(run.err));
        // A card that is stored already is reported on standard error, yet the run still ends with
        // kToolOk.
        QVERIFY2(run.err.contains(QStringLiteral("its UID is stored already")), qPrintable(run.err));
        break;
    }
    case Path::Restore: {
        const QString copy = m_dir->filePath(QStringLiteral("copy.db"));
        EngineRegister restored(Engine::Sqlite);
        // Backup first, then restore of that copy into a second, empty register, so the UID has to
        // survive both steps.
        for (const QStringList &args : {on(reg, {QStringLiteral("backup"), copy}),
                                        QStringList{QStringLiteral("--database"), restored.sqlitePath(),
                                                    QStringLiteral("restore"), copy}}) {
            const ToolRun run = runTool(args);
            QVERIFY2(run.status == kToolOk, qPrintable(run.err));
        }
        QCOMPARE(bakersColumn(restored, "UID"), kBakersUid);
        break;
    }
    case Path::Write: {
        OpenedStore opened = reg.open();
        QVERIFY2(opened.found(), qPrintable(opened.error()));
        const ReadResult<StoredRow> row = opened.value()->findById(7);
        QVERIFY(row.found());
        AddressRecord changed = row->record;
        changed.setValue(Field::City, QStringLiteral("Newtown"));
        // The update gets the record as it was read along with the changed one. Only the city
        // differs between them, yet the write must also fill the UID column that was NULL.
        QVERIFY(opened.value()->update(row->key, changed, &row->record).ok());
        // Read over another connection while the store is still open, so the update has to be
        // committed by now.
        QCOMPARE(bakersColumn(reg, "UID"), kBakersUid);
        break;
    }
    case Path::StoreReads:
    case Path::Modify:
    case Path::List:
    case Path::Search:
        QFAIL("not a path of this table");
    }
}

// The main with a QApplication, which the form opened by the Modify case needs.
QTEST_MAIN(TestReadPaths)
#include "test_read_paths.moc"
