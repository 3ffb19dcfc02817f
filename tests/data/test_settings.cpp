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

private:
    QString settingsFile() const
    {
        return QSettings(QStringLiteral("Kinroll"), QStringLiteral("Kinroll")).fileName();
    }

    QTemporaryDir m_dir;
};

void TestSettings::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path());
    QVERIFY(settingsFile().startsWith(m_dir.path()));
}

void TestSettings::init()
{
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    QFile::remove(settingsFile());
}

void TestSettings::defaults()
{
    const DatabaseCredentials credentials = loadDatabaseCredentials();
    QCOMPARE(credentials.userName, QStringLiteral("Admin"));
    QCOMPARE(credentials.password, QString());
    QVERIFY(!QFile::exists(settingsFile()));
}

void TestSettings::savedCredentialsComeBack()
{
    DatabaseCredentials credentials;
    credentials.userName = QStringLiteral("clerk");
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
    umask(previous);
    QVERIFY(saved);
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                            QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                            QFileDevice::WriteOther | QFileDevice::ExeOther;
    const QFileInfo info(settingsFile());
    QVERIFY(info.exists());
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
    setDatabaseDirectoryForTesting(QString());
    QCOMPARE(QFileInfo(databasePath()).dir(), QDir(QCoreApplication::applicationDirPath()));
}

QTEST_GUILESS_MAIN(TestSettings)
#include "test_settings.moc"
