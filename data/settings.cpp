#include "data/settings.h"

#include "data/places.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // The file holds the password: a new one is created owner-only, so it is never
    // readable by others, not even until the permissions below are set.
    if (!QFile::exists(settings.fileName())) {
        QDir().mkpath(QFileInfo(settings.fileName()).absolutePath());
        QFile file(settings.fileName());
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, ownerOnly))
            return false;
    }
    settings.setValue(kUserNameKey, credentials.userName);
    settings.setValue(kPasswordKey, credentials.password);
    settings.sync();
    if (settings.status() != QSettings::NoError)
        return false;
    return QFile::setPermissions(settings.fileName(), ownerOnly);
}

QString databasePath()
{
    const QString &dir = databaseDirectoryOverride();
    if (dir.isEmpty())
        return places().database;
    return QDir(dir).filePath(QString::fromLatin1(kDatabaseFileName));
}

void setDatabaseDirectoryForTesting(const QString &dir)
{
    databaseDirectoryOverride() = dir;
}

} // namespace kinroll
