#pragma once

// A register of its own for each test: a temporary folder that is the working
// directory (for the counter file) and the database's folder, seeded through a
// connection of the test's own, standing in for a second Kinroll.

#include "data/address_record.h"
#include "data/store/address_store.h"
#include "tests/support/pg_test_server.h"
#include "tests/support/record_form.h"
#include "tests/support/sample_records.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace kinroll::test {

// The engine comes from KINROLL_TEST_ENGINE: "sqlite" (the default) or "postgresql",
// for which the register is a database of its own on the test PostgreSQL and the
// settings point Kinroll at it. Without a server the program ends as skipped.
class RegisterFixture
{
public:
    RegisterFixture();
    ~RegisterFixture();
    RegisterFixture(const RegisterFixture &) = delete;
    RegisterFixture &operator=(const RegisterFixture &) = delete;

    QString dir() const { return m_dir.path(); }
    QString databasePath() const;
    QString counterPath() const;

    // The counter file's bytes; an empty `bytes` still writes an empty file.
    void writeCounter(const QByteArray &bytes) const;
    QByteArray counterBytes() const; // kNoFile when there is no file
    bool counterExists() const;

    // A second connection to the same register.
    AddressStore &store();
    bool onServer() const { return m_db != nullptr; }
    // On the server: the register's database, for a session of the test's own.
    const TestDatabase &serverDatabase() const { return *m_db; }
    // The engine aborts every write of kind `event` ("INSERT", "UPDATE", "DELETE") with
    // `reason`, as a full disk would, until allowWrites(). False when it could not be set.
    bool refuseWrites(const char *event, const QString &reason);
    bool allowWrites();
    // A store of its own on the register that may only read: the file opened read-only,
    // or a server connection whose transactions are read-only.
    OpenedStore openReadOnly();
    // Stores each record in order, failing the test on any refusal.
    void addRows(const QList<AddressRecord> &records);
    // Every stored row in stored order.
    QList<AddressRecord> rows();

private:
    // Runs `sql` on the register as another program would; empty on success, else the reason.
    QString exec(const QString &sql) const;

    QTemporaryDir m_dir;
    QString m_previousDir;
    std::unique_ptr<AddressStore> m_store;
    std::unique_ptr<TestDatabase> m_db;
};

// CTest counts a program that ends with this code as skipped.
inline constexpr int kSkippedExitCode = 77;

} // namespace kinroll::test
