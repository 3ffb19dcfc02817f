/*
 * Loads and saves the engine, server and account settings through QSettings, loads the CardDAV
 * ones, and works out the database path. The loaders and writeOwnerOnly ask settingsRefusal()
 * before they construct a QSettings on Kinroll's own files, since that is when the files get read.
 * Both savers hand their setValue calls to writeOwnerOnly, which creates, syncs and restricts the
 * file. loadStoreSettings and loadCardDavSettings pass the password through withheldPassword
 * before they return it. The database path needs no QSettings here: it comes from places() or from
 * a static override.
 */
#include "data/settings.h"

#include "data/places.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <functional>

#include <sys/stat.h>

namespace kinroll {

namespace {

// The part before the slash is the group, so this is UserName under [Database] in the file.
// Changing a key orphans the values already stored under it.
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

// A password in a settings file others may read is not used: it is cleared, and the
// refusal says so and what serves instead. Empty when the password may be used.
QString withheldPassword(QString &password, const QString &fileName, const QString &what, const QString &instead)
{
    // One bit of the mask is enough: mode 0640 has ReadGroup and withholds the password, 0600 has
    // none of the six and keeps it. An empty password returns early, so there is no refusal about
    // nothing.
    if (password.isEmpty() || !(QFile::permissions(fileName) & kOthersMayAccess))
        return QString();
    password.clear();
    // The three-argument arg() fills all places in one pass, so a "%1" or "%3" inside the file
    // name stays as it is.
    return QStringLiteral("The %1 in %2 is not used, because others than its owner may read that file. Make it "
                          "readable by its owner only (chmod 600), or leave the password empty and let %3 serve.")
        .arg(what, fileName, instead);
}

QString &databaseDirectoryOverride()
{
    // A function-local static, returned by reference: databasePath() reads the same string that
    // setDatabaseDirectoryForTesting() assigns.
    static QString dir;
    return dir;
}

const QString kOrganisation = QStringLiteral("Kinroll");
const QString kApplication = QStringLiteral("Kinroll");

// The folder QSettings keeps `scope`'s files in. Opening Kinroll's own settings would
// read them, and reading a FIFO waits for ever; a name no file has gives the folder.
QString settingsFolder(QSettings::Scope scope)
{
    const QSettings probe(QSettings::NativeFormat, scope, QStringLiteral("Kinroll-folder-probe"),
                          QStringLiteral("probe"));
    // Goes up two levels, from file to organisation folder to settings folder:
    // ~/.config/Kinroll-folder-probe/probe.conf gives ~/.config.
    return QFileInfo(QFileInfo(probe.fileName()).absolutePath()).absolutePath();
}

// What the file at `path` is, when it is there and no regular file.
QString irregularKind(const QString &path)
{
    struct stat info;
    // stat() does not open the file, so a FIFO cannot block it, and it follows links, so a link to
    // a regular file passes. A path it cannot look up, such as one that does not exist, gives no
    // objection.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || S_ISREG(info.st_mode))
        return QString();
    if (S_ISFIFO(info.st_mode))
        return QStringLiteral("a FIFO");
    if (S_ISDIR(info.st_mode))
        return QStringLiteral("a folder");
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
        return QStringLiteral("a device");
    if (S_ISSOCK(info.st_mode))
        return QStringLiteral("a socket");
    return QStringLiteral("no regular file");
}

// Every file QSettings reads Kinroll's settings from, in its order.
QStringList settingsFiles()
{
    QStringList files;
    for (const QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope}) {
        const QDir folder(settingsFolder(scope));
        // For a scope whose folder is ~/.config this adds ~/.config/Kinroll/Kinroll.conf, then the
        // organisation-wide ~/.config/Kinroll.conf that QSettings falls back to. The application's
        // file must stay first in the user scope, because loadStoreSettings takes first() as the
        // file to name.
        files << folder.filePath(kOrganisation + QLatin1Char('/') + kApplication + QStringLiteral(".conf"))
              << folder.filePath(kOrganisation + QStringLiteral(".conf"));
    }
    return files;
}

} // namespace

QString settingsRefusal()
{
    // Stops at the first irregular file; a second one shows up only after the first is put right.
    // Empty means QSettings may be opened.
    for (const QString &file : settingsFiles()) {
        const QString kind = irregularKind(file);
        if (!kind.isEmpty()) {
            return QStringLiteral(
                       "The settings file %1 is %2, not a regular file: Kinroll reads its settings "
                       "only from a regular file. Remove it, or put a regular file in its place.")
                .arg(QDir::toNativeSeparators(file), kind);
        }
    }
    return QString();
}

DatabaseCredentials loadDatabaseCredentials()
{
    DatabaseCredentials credentials;
    // Hands back the defaults and no reason; a caller who needs the reason asks settingsRefusal()
    // or uses loadStoreSettings().
    if (!settingsRefusal().isEmpty())
        return credentials;
    const QSettings settings(kOrganisation, kApplication);
    // The struct's own initial value serves as the fallback, so a key that is absent leaves it
    // unchanged.
    credentials.userName = settings.value(kUserNameKey, credentials.userName).toString();
    credentials.password = settings.value(kPasswordKey, credentials.password).toString();
    return credentials;
}

namespace {

bool writeOwnerOnly(const std::function<void(QSettings &)> &write)
{
    if (!settingsRefusal().isEmpty())
        return false;
    QSettings settings(kOrganisation, kApplication);
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // The file holds the password: a new one is created owner-only, so it is never
    // readable by others, not even until the permissions below are set.
    if (!QFile::exists(settings.fileName())) {
        // open() creates the file but not its folders, so they have to exist first.
        QDir().mkpath(QFileInfo(settings.fileName()).absolutePath());
        QFile file(settings.fileName());
        // NewOnly fails if the file has appeared since the exists() test, so the owner-only mode
        // is given to a file created here or the save fails.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, ownerOnly))
            return false;
    }
    write(settings);
    // Forces the write now. Left to the destructor, it would come after status() had been read and
    // the permissions set, and a failure would go unreported.
    settings.sync();
    if (settings.status() != QSettings::NoError)
        return false;
    // False here means that the mode could not be set, though the values are already written.
    return QFile::setPermissions(settings.fileName(), ownerOnly);
}

} // namespace

bool saveDatabaseCredentials(const DatabaseCredentials &credentials)
{
    // Touches these two keys only; the engine and server settings in the file stay as they are.
    return writeOwnerOnly([&](QSettings &settings) {
        settings.setValue(kUserNameKey, credentials.userName);
        settings.setValue(kPasswordKey, credentials.password);
    });
}

StoreSettings loadStoreSettings()
{
    StoreSettings loaded;
    loaded.error = settingsRefusal();
    if (!loaded.error.isEmpty()) {
        // Asking a QSettings for its file name would read the irregular file, so the name comes
        // from the list instead.
        loaded.fileName = settingsFiles().first();
        return loaded;
    }
    loaded.credentials = loadDatabaseCredentials();
    const QSettings settings(kOrganisation, kApplication);
    loaded.fileName = settings.fileName();
    // An absent key means sqlite, but a key present with an empty value is an error. " PostgreSQL
    // " is accepted after trimming and without regard to case; "postgres" is not.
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
    loaded.passwordRefusal = withheldPassword(loaded.credentials.password, loaded.fileName,
                                              QStringLiteral("password"), QStringLiteral("~/.pgpass"));
    // A withheld password blocks loading only for PostgreSQL; with sqlite it stays a notice in
    // passwordRefusal. An earlier error about the engine is kept.
    if (!loaded.passwordRefusal.isEmpty() && loaded.engine == StoreEngine::Postgres && loaded.error.isEmpty())
        loaded.error = loaded.passwordRefusal;
    return loaded;
}

bool saveStoreSettings(const StoreSettings &stored)
{
    // Stores the server keys whichever engine is chosen, so switching to sqlite does not lose
    // them. Values go in as given: an empty password replaces the stored one.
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

CardDavSettings loadCardDavSettings()
{
    CardDavSettings loaded;
    loaded.error = settingsRefusal();
    if (!loaded.error.isEmpty())
        return loaded;
    const QSettings settings(kOrganisation, kApplication);
    loaded.fileName = settings.fileName();
    loaded.url = settings.value(QStringLiteral("CardDAV/Url")).toString().trimmed();
    loaded.userName = settings.value(QStringLiteral("CardDAV/UserName")).toString();
    loaded.password = settings.value(QStringLiteral("CardDAV/Password")).toString();
    loaded.caFile = settings.value(QStringLiteral("CardDAV/CaFile")).toString();
    // Unlike in loadStoreSettings, a withheld password leaves error empty, so callers have to look
    // at passwordRefusal as well.
    loaded.passwordRefusal = withheldPassword(loaded.password, loaded.fileName, QStringLiteral("CardDAV password"),
                                              QStringLiteral("~/.netrc"));
    return loaded;
}

QString serverName(const ServerSettings &server)
{
    // An empty host and a database called "family" read "on this machine (database family)".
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
    // Takes effect at the next databasePath() call; an empty string brings back the path from
    // places().
    databaseDirectoryOverride() = dir;
}

} // namespace kinroll
