#include "data/settings.h"

#include "data/places.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <functional>

namespace kinroll {

namespace {

const QString kUserNameKey = QStringLiteral("Database/UserName");
const QString kPasswordKey = QStringLiteral("Database/Password");
const QString kEngineKey = QStringLiteral("Store/Engine");
const QString kHostKey = QStringLiteral("Server/Host");
const QString kPortKey = QStringLiteral("Server/Port");
const QString kDatabaseKey = QStringLiteral("Server/Database");
const QString kSslModeKey = QStringLiteral("Server/SslMode");
const QString kCaFileKey = QStringLiteral("Server/CaFile");

constexpr QFileDevice::Permissions kOthersMayAccess = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                      QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                      QFileDevice::WriteOther | QFileDevice::ExeOther;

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

namespace {

bool writeOwnerOnly(const std::function<void(QSettings &)> &write)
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
    write(settings);
    settings.sync();
    if (settings.status() != QSettings::NoError)
        return false;
    return QFile::setPermissions(settings.fileName(), ownerOnly);
}

} // namespace

bool saveDatabaseCredentials(const DatabaseCredentials &credentials)
{
    return writeOwnerOnly([&](QSettings &settings) {
        settings.setValue(kUserNameKey, credentials.userName);
        settings.setValue(kPasswordKey, credentials.password);
    });
}

StoreSettings loadStoreSettings()
{
    StoreSettings loaded;
    loaded.credentials = loadDatabaseCredentials();
    const QSettings settings(QStringLiteral("Kinroll"), QStringLiteral("Kinroll"));
    loaded.fileName = settings.fileName();
    const QString engine = settings.value(kEngineKey, QStringLiteral("sqlite")).toString().trimmed();
    if (engine.compare(QLatin1String("postgresql"), Qt::CaseInsensitive) == 0) {
        loaded.engine = StoreEngine::Postgres;
    } else if (engine.compare(QLatin1String("sqlite"), Qt::CaseInsensitive) != 0) {
        loaded.error =
            QStringLiteral("The setting %1 in %2 is \"%3\"; it must be \"sqlite\" or \"postgresql\".")
                .arg(kEngineKey, loaded.fileName, engine);
    }
    ServerSettings &server = loaded.server;
    server.host = settings.value(kHostKey, server.host).toString();
    server.port = settings.value(kPortKey, server.port).toString();
    server.database = settings.value(kDatabaseKey, server.database).toString();
    server.sslMode = settings.value(kSslModeKey, server.sslMode).toString();
    server.caFile = settings.value(kCaFileKey, server.caFile).toString();
    if (!loaded.credentials.password.isEmpty() && (QFile::permissions(loaded.fileName) & kOthersMayAccess)) {
        loaded.credentials.password.clear();
        loaded.passwordRefusal =
            QStringLiteral("The password in %1 is not used, because others than its owner may read "
                           "that file. Make it readable by its owner only (chmod 600), or leave "
                           "the password empty and let ~/.pgpass serve.")
                .arg(loaded.fileName);
        if (loaded.engine == StoreEngine::Postgres && loaded.error.isEmpty())
            loaded.error = loaded.passwordRefusal;
    }
    return loaded;
}

bool saveStoreSettings(const StoreSettings &stored)
{
    return writeOwnerOnly([&](QSettings &settings) {
        settings.setValue(kEngineKey, stored.engine == StoreEngine::Postgres ? QStringLiteral("postgresql")
                                                                             : QStringLiteral("sqlite"));
        settings.setValue(kHostKey, stored.server.host);
        settings.setValue(kPortKey, stored.server.port);
        settings.setValue(kDatabaseKey, stored.server.database);
        settings.setValue(kSslModeKey, stored.server.sslMode);
        settings.setValue(kCaFileKey, stored.server.caFile);
        settings.setValue(kUserNameKey, stored.credentials.userName);
        settings.setValue(kPasswordKey, stored.credentials.password);
    });
}

QString serverName(const ServerSettings &server)
{
    const QString host = server.host.isEmpty() ? QStringLiteral("on this machine") : server.host;
    return QStringLiteral("%1 (database %2)").arg(host, server.database);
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
