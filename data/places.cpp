/*
 * Works out the paths of the database and the counter, and readies the folder that holds them.
 * decidePlaces goes by its two arguments and what lies on disk; places() feeds it the running
 * program's folder and the user's data folder. An empty dataFolder in the result stands for the
 * places beside the program, and preparePlaces then returns at once. Otherwise preparePlaces has
 * to run before the first write.
 */
#include "data/places.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <sys/stat.h>

#ifndef KINROLL_INSTALL_MARKER
#error "KINROLL_INSTALL_MARKER: the install marker's path relative to the program's folder"
#endif

namespace kinroll {

namespace {

// exists() follows a link, so it is false for a dangling one. isSymLink() makes such a link count
// as present, and the database then stays beside the program.
bool present(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

QString installMarkerPath(const QString &programDir)
{
    return QDir::cleanPath(QDir(programDir).filePath(QStringLiteral(KINROLL_INSTALL_MARKER)));
}

Places decidePlaces(const QString &programDir, const QString &userDataFolder)
{
    const QString besideProgram = QDir(programDir).filePath(QString::fromLatin1(kDatabaseFileName));
    if (!QFileInfo(installMarkerPath(programDir)).isFile() || present(besideProgram))
        return {besideProgram, QString::fromLatin1(kCounterFileName), QString()};
    const QDir data(userDataFolder);
    return {data.filePath(QString::fromLatin1(kDatabaseFileName)),
            data.filePath(QString::fromLatin1(kCounterFileName)), data.path()};
}

QString userDataFolder()
{
    // With neither set, Qt falls back on the root folder ("/.local/share"): no place of
    // the user's. The bare name then stands for "none", which preparePlaces refuses.
    const bool dataHomeSet = QDir::isAbsolutePath(qEnvironmentVariable("XDG_DATA_HOME"));
    // An unset variable reads as an empty string, which is not absolute; a relative value counts
    // as unset too.
    const bool homeSet = QDir::isAbsolutePath(qEnvironmentVariable("HOME"));
    if (!dataHomeSet && !homeSet)
        return QString::fromLatin1(kDataFolderName);
    // Not AppDataLocation itself: kinroll-tool must find the same folder whatever names it runs under.
    const QString generic = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(generic).filePath(QString::fromLatin1(kDataFolderName));
}

Places places()
{
    return decidePlaces(QCoreApplication::applicationDirPath(), userDataFolder());
}

bool preparePlaces(const Places &places, QString *error)
{
    if (places.dataFolder.isEmpty())
        return true;
    // umask can be read only by setting it, so the first call fetches the old mask and the second
    // adds to it: 022 becomes 077. Done before the folder is looked at, it also applies when the
    // folder already exists, and to parents that mkpath creates.
    const mode_t previous = ::umask(S_IRWXG | S_IRWXO);
    ::umask(previous | S_IRWXG | S_IRWXO);
    const QFileInfo folder(places.dataFolder);
    if (folder.isAbsolute() && folder.isDir())
        return true;
    const QFileDevice::Permissions ownerOnly =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    // A relative folder means the system named no data location (no home folder).
    if (!folder.isAbsolute()) {
        if (error)
            *error =
                QStringLiteral("The folder %1 for Kinroll's records cannot be created: the system names no "
                               "data location (neither HOME nor XDG_DATA_HOME is set).")
                    .arg(QDir::toNativeSeparators(places.dataFolder));
        return false;
    }
    // Whatever exists at this point is not a folder, and then nothing is created. Otherwise mkpath
    // makes the missing parents, and mkdir the last folder with the owner's permissions.
    if (folder.exists() || !QDir().mkpath(folder.absolutePath()) ||
        !QDir().mkdir(folder.absoluteFilePath(), ownerOnly)) {
        if (error)
            *error = QStringLiteral("The folder %1 for Kinroll's records cannot be created.")
                         .arg(QDir::toNativeSeparators(places.dataFolder));
        return false;
    }
    return true;
}

} // namespace kinroll
