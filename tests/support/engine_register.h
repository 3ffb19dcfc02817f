#pragma once

// An empty register of a test's own on either engine: an SQLite file in a temporary
// folder, or a database of its own on the test PostgreSQL.

#include "data/store/address_store.h"
#include "data/postgres/postgres_address_store.h"
#include "data/sqlite/sqlite_address_store.h"
#include "tests/support/pg_test_server.h"

#include <QMetaType>
#include <QTemporaryDir>

#include <memory>

namespace kinroll::test {

enum class Engine { Sqlite, Postgres };

inline const char *engineName(Engine engine)
{
    return engine == Engine::Sqlite ? "sqlite" : "postgresql";
}

class EngineRegister
{
public:
    explicit EngineRegister(Engine engine) : m_engine(engine)
    {
        if (engine == Engine::Postgres)
            m_database = std::make_unique<TestDatabase>();
    }

    Engine engine() const { return m_engine; }
    bool ready() const { return m_engine == Engine::Sqlite ? m_dir.isValid() : m_database->ready(); }
    QString why() const
    {
        return m_engine == Engine::Sqlite ? QStringLiteral("no temporary folder") : m_database->why();
    }
    QString sqlitePath() const { return m_dir.filePath(QStringLiteral("Address.mdb")); }
    const ServerSettings &server() const { return m_database->server(); }

    // A store of its own on this register, as another Kinroll would open it.
    OpenedStore open() const
    {
        if (m_engine == Engine::Sqlite)
            return openSqliteStore(sqlitePath());
        return openPostgresStore(m_database->server(), m_database->credentials());
    }

private:
    Engine m_engine;
    QTemporaryDir m_dir;
    std::unique_ptr<TestDatabase> m_database;
};

} // namespace kinroll::test

Q_DECLARE_METATYPE(kinroll::test::Engine)
