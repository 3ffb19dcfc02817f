#include "data/settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>

namespace kinroll {

namespace {

const QString kUserNameKey = QStringLiteral("Database/UserName");
const QString kPasswordKey = QStringLiteral("Database/Password");

QString &databaseDirectoryOverride()
{
    static QString dir;
    return dir;
}

} // namespace

DatabaseCredentials loadDatabaseCredentials()
{
    const QSettings settings(QStringLiteral("Kinroll"), QStringLiteral("Kinroll"));
    DatabaseCredentials credentials;
    credentials.userName = settings.value(kUserNameKey, credentials.userName).toString();
    credentials.password = settings.value(kPasswordKey, credentials.password).toString();
    return credentials;
}

bool saveDatabaseCredentials(const DatabaseCredentials &credentials)
{
    QSettings settings(QStringLiteral("Kinroll"), QStringLiteral("Kinroll"));
    settings.setValue(kUserNameKey, credentials.userName);
    settings.setValue(kPasswordKey, credentials.password);
    settings.sync();
    if (settings.status() != QSettings::NoError)
        return false;
    // The file holds the password.
    return QFile::setPermissions(settings.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

QString databasePath()
{
    const QString &dir = databaseDirectoryOverride();
    return QDir(dir.isEmpty() ? QCoreApplication::applicationDirPath() : dir)
        .filePath(QString::fromLatin1(kDatabaseFileName));
}

void setDatabaseDirectoryForTesting(const QString &dir) { databaseDirectoryOverride() = dir; }

} // namespace kinroll
