#pragma once

// Which CardDAV address book kinroll-tool sync keeps in step, and the login it takes
// there: from the command line, the [CardDAV] settings and ~/.netrc.

#include "carddav/card_book.h"
#include "data/settings.h"
#include "tool/command_line.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace kinroll {

struct SyncBook
{
    // None when the sync must not run; the last of `said` then says why.
    std::optional<carddav::BookSettings> book;
    // The book as the sync status knows it: its address without the login, its path
    // ending in a slash.
    QString key;
    // What the user is told on standard error, in order, whether the sync runs or not.
    QStringList said;
};

// --url, --user and --ca-file win over the settings. The settings' password goes only
// to the settings' host; without one, ~/.netrc's (or `netrcPath`'s) for the host, when
// its login is the one asked for or none is. A password in the address is refused.
SyncBook readSyncBook(const CommandLine &line, const CardDavSettings &settings,
                      const QString &netrcPath = QString());

} // namespace kinroll
