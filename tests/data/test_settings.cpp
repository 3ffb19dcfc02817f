/*
 * Checks how settings are saved, loaded and refused, against real files in a temporary folder.
 * QSettings is first pointed at that folder, and the settings file is removed before each test, so
 * tests neither touch the user's own settings nor see each other's. Data goes in through the save
 * functions, is altered directly through QSettings or chmod where a test needs a state they would
 * not produce, and comes back through the load functions.
 */
#include "data/settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace kinroll;

class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void defaults();
    void savedCredentialsComeBack();
    void fileIsReadableByOwnerOnly();
    void databaseBesideProgram();
    void storeSettings_data();
    void storeSettings();
    void readOnlyFromARegularFile_data();
    void readOnlyFromARegularFile();

private:
    // Asks QSettings for the path, so the answer follows the folder set in initTestCase.
    QString settingsFile() const
    {
        return QSettings(QStringLiteral("Kinroll"), QStringLiteral("Kinroll")).fileName();
    }

    QTemporaryDir m_dir;
};

void TestSettings::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Has to come before anything is loaded or saved. The next check stops the run if the
    // redirection had no effect, before a test could delete or overwrite a real settings file.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path());
    QVERIFY(settingsFile().startsWith(m_dir.path()));
}

void TestSettings::init()
{
    // Makes any warning fail the running test, so a load that merely grumbles is noticed. It is
    // set here because it holds for one test function at a time.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    QFile::remove(settingsFile());
}

void TestSettings::defaults()
{
    const DatabaseCredentials credentials = loadDatabaseCredentials();
    QCOMPARE(credentials.userName, QStringLiteral("Admin"));
    QCOMPARE(credentials.password, QString());
    // Loading alone must not create the file.
    QVERIFY(!QFile::exists(settingsFile()));
}

void TestSettings::savedCredentialsComeBack()
{
    DatabaseCredentials credentials;
    credentials.userName = QStringLiteral("clerk");
    // Equals sign, semicolon and quotes all have a meaning in an INI file, so this password
    // survives only if it is escaped on the way in and out.
    credentials.password = QStringLiteral("s3cr=t;\"x\"");
    QVERIFY(saveDatabaseCredentials(credentials));
    const DatabaseCredentials loaded = loadDatabaseCredentials();
    QCOMPARE(loaded.userName, credentials.userName);
    QCOMPARE(loaded.password, credentials.password);
}

void TestSettings::fileIsReadableByOwnerOnly()
{
    // A permissive umask would leave a new file readable by everyone.
    const mode_t previous = umask(0);
    const bool saved = saveDatabaseCredentials({QStringLiteral("Admin"), QStringLiteral("pw")});
    // Restored before the check: a failing QVERIFY returns at once and would leave the whole
    // process with a umask of 0.
    umask(previous);
    QVERIFY(saved);
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                            QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                            QFileDevice::WriteOther | QFileDevice::ExeOther;
    const QFileInfo info(settingsFile());
    QVERIFY(info.exists());
    // No bit for group or others may be set, not just the reading ones.
    QCOMPARE(info.permissions() & others, QFileDevice::Permissions());
    QVERIFY(info.permissions() & QFileDevice::ReadOwner);

    // Saving again keeps it so.
    QVERIFY(saveDatabaseCredentials({QStringLiteral("other"), QStringLiteral("pw2")}));
    QCOMPARE(QFileInfo(settingsFile()).permissions() & others, QFileDevice::Permissions());
}

void TestSettings::databaseBesideProgram()
{
    QCOMPARE(databasePath(),
             QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("Address.mdb")));
    setDatabaseDirectoryForTesting(m_dir.path());
    QCOMPARE(databasePath(), m_dir.filePath(QStringLiteral("Address.mdb")));
    // An empty folder takes the override back, so later tests get the program's folder again.
    setDatabaseDirectoryForTesting(QString());
    QCOMPARE(QFileInfo(databasePath()).dir(), QDir(QCoreApplication::applicationDirPath()));
}

void TestSettings::storeSettings_data()
{
    QTest::addColumn<QString>("engine"); // empty: not set
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("mode"); // the settings file's permissions, octal
    QTest::addColumn<bool>("postgres");
    QTest::addColumn<QString>("refusal"); // part of the error; empty: no error
    QTest::addColumn<QString>("passwordGiven");

    const QString none;
    const QString pw = QStringLiteral("Sesame-42");
    // The rows cross engine, password and file mode. A password in a file others may read is
    // withheld under either engine, but is an error only for the server, which needs it. Without a
    // password, mode 0644 is no obstacle. The capitals in "PostgreSQL" show that case does not
    // matter.
    QTest::newRow("default is the file") << none << none << 0600 << false << none << none;
    // Unused by the file, the password is still withheld: `copy --to postgresql` would send it.
    QTest::newRow("sqlite, password, file others read") << "sqlite" << pw << 0644 << false << none << none;
    QTest::newRow("sqlite, password, owner-only file") << "sqlite" << pw << 0600 << false << none << pw;
    QTest::newRow("server, no password") << "postgresql" << none << 0644 << true << none << none;
    QTest::newRow("server, password, owner-only file") << "PostgreSQL" << pw << 0600 << true << none << pw;
    // 0640 opens the file to the group alone, and that is enough for a refusal.
    QTest::newRow("server, password, file others read")
        << "postgresql" << pw << 0640 << true << "others than its owner may read" << none;
    QTest::newRow("unknown engine") << "oracle" << none << 0600 << false << "\"oracle\"" << none;
}

void TestSettings::storeSettings()
{
    QFETCH(QString, engine);
    QFETCH(QString, password);
    QFETCH(int, mode);
    QFETCH(bool, postgres);
    QFETCH(QString, refusal);
    QFETCH(QString, passwordGiven);
    StoreSettings saved;
    saved.server.host = QStringLiteral("db.example");
    saved.server.caFile = QStringLiteral("/etc/ssl/ca.pem");
    saved.credentials.password = password;
    QVERIFY(saveStoreSettings(saved));
    {
        // The engine is written past the save function, so that names it would not write, such as
        // "oracle", get into the file. The scope ends before chmod because QSettings writes its
        // changes when destroyed, which could set the mode anew.
        QSettings settings(QStringLiteral("Kinroll"), QStringLiteral("Kinroll"));
        if (engine.isEmpty())
            settings.remove(QStringLiteral("Store/Engine"));
        else
            settings.setValue(QStringLiteral("Store/Engine"), engine);
    }
    QCOMPARE(chmod(QFile::encodeName(settingsFile()).constData(), mode_t(mode)), 0);

    const StoreSettings loaded = loadStoreSettings();
    QCOMPARE(loaded.engine == StoreEngine::Postgres, postgres);
    QCOMPARE(loaded.server.host, QStringLiteral("db.example"));
    QCOMPARE(loaded.server.caFile, QStringLiteral("/etc/ssl/ca.pem"));
    // The test sets neither port nor user name; both come from defaults.
    QCOMPARE(loaded.server.port, QStringLiteral("5432"));
    QCOMPARE(loaded.credentials.userName, QStringLiteral("Admin"));
    QCOMPARE(loaded.credentials.password, passwordGiven);
    // A reason is given exactly when a password was held back. With "Sesame-42" in a 0644 file the
    // loaded password is empty and the reason is not; with no password saved both are empty.
    QCOMPARE(loaded.passwordRefusal.isEmpty(), passwordGiven == password);
    if (refusal.isEmpty()) {
        QCOMPARE(loaded.error, QString());
    } else {
        // The error has to name the cause and the file, and must not show the password.
        QVERIFY2(loaded.error.contains(refusal), qPrintable(loaded.error));
        QVERIFY(loaded.error.contains(settingsFile()));
        QVERIFY(password.isEmpty() || !loaded.error.contains(password));
    }
}

void TestSettings::readOnlyFromARegularFile_data()
{
    QTest::addColumn<QString>("file"); // under the settings folder
    QTest::addColumn<bool>("fifo");    // else a folder
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO") << "Kinroll/Kinroll.conf" << true << "a FIFO";
    QTest::newRow("folder") << "Kinroll/Kinroll.conf" << false << "a folder";
    // QSettings reads the organisation's file too.
    QTest::newRow("FIFO as the organisation's file") << "Kinroll.conf" << true << "a FIFO";
}

// Reading a FIFO would wait for a writer for ever: nothing is read, nothing written.
void TestSettings::readOnlyFromARegularFile()
{
    QFETCH(QString, file);
    QFETCH(bool, fifo);
    QFETCH(QString, kind);
    const QString path = m_dir.filePath(file);
    // The folder may not exist yet, since init removes the settings file and no test has to have
    // saved before this one.
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    if (fifo)
        QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else
        QVERIFY(QDir().mkpath(path));
    // Runs on early returns from failed checks too. QFile::remove takes away a FIFO but not a
    // folder, hence rmdir; init could not clear a leftover folder either, and every later test
    // would meet it.
    const auto cleanUp = qScopeGuard([&] {
        if (!QFile::remove(path))
            QDir().rmdir(path);
    });

    const QString refusal = settingsRefusal();
    QVERIFY2(refusal.contains(path + QStringLiteral(" is ") + kind), qPrintable(refusal));
    const StoreSettings loaded = loadStoreSettings();
    // The load reports the same refusal and falls back to the SQLite engine and the default user
    // rather than to half-read values.
    QCOMPARE(loaded.error, refusal);
    QCOMPARE(loaded.engine, StoreEngine::Sqlite);
    QCOMPARE(loaded.credentials.userName, QStringLiteral("Admin"));
    QCOMPARE(loadDatabaseCredentials().userName, QStringLiteral("Admin"));
    QVERIFY(!saveStoreSettings(loaded));
    QVERIFY(!saveDatabaseCredentials({QStringLiteral("other"), QStringLiteral("pw")}));
    // The refused saves must leave the FIFO or folder in place, not replace it with a regular
    // file.
    QCOMPARE(QFileInfo(path).isDir(), !fifo);
    QVERIFY(!QFileInfo(path).isFile());
}

QTEST_GUILESS_MAIN(TestSettings)
#include "test_settings.moc"
