#pragma once

// Where Address.mdb and AccNo.cnt live. Every program of Kinroll's asks here.

#include <QString>

namespace kinroll {

// The folder under the user's data location (~/.local/share on Linux) that holds an
// installed copy's records: the application data location of an application named
// Kinroll with no organisation.
inline constexpr char kDataFolderName[] = "Kinroll";

// One name each for reading and writing; where they lie is decidePlaces' choice.
inline constexpr char kDatabaseFileName[] = "Address.mdb";
inline constexpr char kCounterFileName[] = "AccNo.cnt";

struct Places
{
    // Full path of Address.mdb.
    QString database;
    // AccNo.cnt: the bare name, so the working directory at each use, or a full path.
    QString counter;
    // Set when both files live in the user's data folder.
    QString dataFolder;
};

// The file an install lays out under its prefix's share/, as seen from the program's folder.
QString installMarkerPath(const QString &programDir);

// A program whose install marker is in place keeps both files in `userDataFolder`, unless an
// Address.mdb already lies beside it: records kept there before stay in use. Any other copy
// keeps the database beside the program and the counter in the working directory.
Places decidePlaces(const QString &programDir, const QString &userDataFolder);

// The data folder of an installed copy: kDataFolderName under the user's data location.
// The bare name (a relative path, which preparePlaces refuses) when the system names no
// data location: neither HOME nor XDG_DATA_HOME is set.
QString userDataFolder();

// decidePlaces for this process.
Places places();

// Before either file is written: creates the data folder readable by its owner only, and
// makes every file this process creates from then on owner-only (the process's umask).
// Nothing to do for the places beside the program. False, with a sentence fit to show,
// when the folder cannot be made.
bool preparePlaces(const Places &places, QString *error);

} // namespace kinroll
