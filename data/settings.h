#pragma once

// Kinroll's two settings and the database file's place.

#include <QString>

namespace kinroll {

struct DatabaseCredentials
{
    QString userName = QStringLiteral("Admin");
    QString password;
};

// From Kinroll's QSettings (organisation and application "Kinroll"); defaults for
// what is not set.
DatabaseCredentials loadDatabaseCredentials();
// Writes both and makes the settings file readable by its owner only. False when the
// file could not be written or its permissions not set.
bool saveDatabaseCredentials(const DatabaseCredentials &credentials);

inline constexpr char kDatabaseFileName[] = "Address.mdb";

// Where places() puts Address.mdb, or in the testing directory, when set.
QString databasePath();
// Tests point the database elsewhere; an empty `dir` restores places().
void setDatabaseDirectoryForTesting(const QString &dir);

} // namespace kinroll
