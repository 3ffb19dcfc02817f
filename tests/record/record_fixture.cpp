/*
 * Gives a test its own address register on SQLite or PostgreSQL, with ways to seed it, make its
 * writes fail and read it back. The constructor picks the engine once: m_db stays null for SQLite,
 * and the later engine branches test just that. Seeding and reading share one store, opened on
 * first use, while exec() makes a new connection for each call. The working directory and the
 * database folder are set for the whole process, so two fixtures must not be alive at once.
 */
#include "tests/record/record_fixture.h"

#include "data/module1.h"
#include "data/postgres/postgres_address_store.h"
#include "data/settings.h"
#include "data/sqlite/sqlite_address_store.h"
#include "tests/support/file_bytes.h"
#include "tests/support/register_rows.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTest>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>

namespace kinroll::test {

RegisterFixture::RegisterFixture()
{
    Module1::Release();
    // Read before the change below; afterwards it would name the temporary folder, and the
    // destructor could not lead back.
    m_previousDir = QDir::currentPath();
    QDir::setCurrent(m_dir.path());
    setDatabaseDirectoryForTesting(m_dir.path());
    // The settings of the test's own, so that the user's never count.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path());
    // Unset, or set to anything but "postgresql", the variable selects SQLite.
    if (qEnvironmentVariable("KINROLL_TEST_ENGINE") != QLatin1String("postgresql"))
        return;
    m_db = std::make_unique<TestDatabase>();
    if (!m_db->ready()) {
        std::fprintf(stderr, "SKIP: %s\n", qPrintable(m_db->why()));
        std::exit(kSkippedExitCode);
    }
    StoreSettings settings;
    settings.engine = StoreEngine::Postgres;
    settings.server = m_db->server();
    settings.credentials = m_db->credentials();
    if (!saveStoreSettings(settings))
        qFatal("fixture: the settings could not be written");
}

RegisterFixture::~RegisterFixture()
{
    // Closed by hand because members are destroyed in reverse order, which would end m_db while
    // the store was still connected to its database.
    m_store.reset();
    Module1::Release();
    setDatabaseDirectoryForTesting(QString());
    QDir::setCurrent(m_previousDir);
}

QString RegisterFixture::databasePath() const
{
    return m_dir.filePath(QStringLiteral("Address.mdb"));
}
QString RegisterFixture::counterPath() const
{
    return m_dir.filePath(QStringLiteral("AccNo.cnt"));
}

void RegisterFixture::writeCounter(const QByteArray &bytes) const
{
    QVERIFY2(writeFileBytes(counterPath(), bytes), qPrintable(counterPath()));
}

QByteArray RegisterFixture::counterBytes() const
{
    return fileBytes(counterPath());
}

bool RegisterFixture::counterExists() const
{
    return QFile::exists(counterPath());
}

AddressStore &RegisterFixture::store()
{
    // The same store is handed out until the fixture ends, so references to it stay valid between
    // calls.
    if (!m_store) {
        OpenedStore opened = m_db ? openPostgresStore(m_db->server(), m_db->credentials())
                                  : openSqliteStore(databasePath());
        if (!opened.found())
            qFatal("fixture store: %s", qPrintable(opened.error()));
        m_store = std::move(opened).value();
    }
    return *m_store;
}

QString RegisterFixture::exec(const QString &sql) const
{
    if (m_db)
        return PgSession(m_db->server(), m_db->server().database).exec(sql);
    sqlite3 *db = nullptr;
    QString error;
    // SQLite can hand back a connection even when opening fails. The message is therefore read
    // from it first, and it is closed on both paths.
    if (sqlite3_open(QFile::encodeName(databasePath()).constData(), &db) != SQLITE_OK ||
        sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
        error = QString::fromUtf8(sqlite3_errmsg(db));
    sqlite3_close(db);
    return error;
}

// `reason` is pasted between single quotes, so it must contain none, nor a percent sign on the
// server, where RAISE treats it as a placeholder. The names are fixed, so a second call before
// allowWrites() fails. The trigger fires per row: a write that touches no row is not refused.
bool RegisterFixture::refuseWrites(const char *event, const QString &reason)
{
    QString error;
    if (m_db) {
        error = exec(QStringLiteral("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS "
                                    "$$BEGIN RAISE EXCEPTION '%1'; END$$")
                         .arg(reason));
        if (error.isEmpty())
            error = exec(QStringLiteral("CREATE TRIGGER refuse BEFORE %1 ON \"Address\" FOR EACH ROW "
                                        "EXECUTE FUNCTION refuse()")
                             .arg(QLatin1String(event)));
    } else {
        error = exec(QStringLiteral("CREATE TRIGGER refuse BEFORE %1 ON Address BEGIN SELECT RAISE(ABORT, '%2'); END")
                         .arg(QLatin1String(event), reason));
    }
    if (!error.isEmpty())
        qWarning("refuseWrites: %s", qPrintable(error));
    return error.isEmpty();
}

bool RegisterFixture::allowWrites()
{
    QString error = m_db ? exec(QStringLiteral("DROP TRIGGER IF EXISTS refuse ON \"Address\""))
                         : exec(QStringLiteral("DROP TRIGGER IF EXISTS refuse"));
    // The function goes second, since PostgreSQL will not drop it while the trigger still uses it.
    if (m_db && error.isEmpty())
        error = exec(QStringLiteral("DROP FUNCTION IF EXISTS refuse()"));
    if (!error.isEmpty())
        qWarning("allowWrites: %s", qPrintable(error));
    return error.isEmpty();
}

// On the server the setting belongs to the database and stays on. A store() first opened after
// this call is read-only as well, so add rows before it.
OpenedStore RegisterFixture::openReadOnly()
{
    if (!m_db) {
        SqliteStoreOptions options;
        options.readOnly = true;
        return openSqliteStore(databasePath(), options);
    }
    // Taken by connections made from now on.
    if (const QString error = exec(QStringLiteral("ALTER DATABASE \"%1\" SET default_transaction_read_only = on")
                                       .arg(m_db->server().database));
        !error.isEmpty())
        return OpenedStore::failure(error);
    return openPostgresStore(m_db->server(), m_db->credentials());
}

void RegisterFixture::addRows(const QList<AddressRecord> &records)
{
    for (const AddressRecord &r : records) {
        const WriteResult result = store().insert(r);
        // On failure this returns from addRows() only; the calling test is marked as failed but
        // runs on.
        QVERIFY2(result.ok(), qPrintable(result.error));
    }
}

QList<AddressRecord> RegisterFixture::rows()
{
    return recordsOf(rowsOf(store()));
}

} // namespace kinroll::test
