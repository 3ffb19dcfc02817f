#pragma once

// The one-line file that holds the id the next new record gets.

#include "data/places.h"

#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <optional>

namespace kinroll {

// Ids are shown and stored as exactly this many characters.
inline constexpr int kNextIdWidth = 5;

// `firstLine` cut to five characters or filled out on the right with blanks.
QString toNextIdText(const QString &firstLine);

struct CounterReading
{
    enum class Status { Ok, Missing, Empty, Unreadable };
    Status status = Status::Missing;
    // The five-character next-id text; set only when Ok.
    QString nextIdText;
    // When Unreadable: a sentence naming the file and the reason, fit to show.
    QString error;
};

// Reads the first line (up to CR, LF or the end) as Latin-1; only its first
// kNextIdWidth characters are read, whatever the file's size. A link is followed only
// when it is the user's own or was made by the owner of its folder (the kernel's
// protected-links rule), else it is Unreadable naming the link; a missing file or a
// dangling link is Missing. A file whose first line is empty is
// Empty. Anything that is not a regular file (a folder, a device, a FIFO, a socket)
// or cannot be opened is Unreadable; it is never waited on.
CounterReading readCounter(const QString &path = places().counter);

// The last id there is to give: ids are 16-bit numbers.
inline constexpr int kLastId = 32767;

// The value to write after a record got `nextIdText`: readId + 1 in 16 bits.
// nullopt when the text does not read as a 16-bit number (32767.5 or more, below
// -32768.5) or when adding one passes 32767.
std::optional<qint16> advancedValue(QStringView nextIdText);

struct CounterWrite
{
    bool ok = false;
    // When not ok: a sentence naming the file and the reason, fit to show.
    QString error;
};

// Replaces the file atomically with the decimal digits of `value` (a minus sign only
// when negative) and "\r\n", through a temporary file beside it that is written,
// synced and renamed into place before this returns. Only a regular file, or no file
// at all, is replaced; through a link that readCounter follows, the regular file behind
// it is, when it belongs to the link's owner. A dangling link, any other link, or
// anything that is not a regular file is refused and left as it was, as is the old
// file on any failure. Temporary files left by writers that have since died are
// removed first.
CounterWrite writeCounter(qint16 value, const QString &path = places().counter);

// A warning naming the folder that holds the counter `path` when it exists and others
// than its owner may write to it; empty otherwise.
QString counterFolderWarning(const QString &path = places().counter);

// The name of a temporary file `pid` writes beside `counterName` ("AccNo.cnt.tmp-<pid>-<8 hex
// digits>"), and the writer's pid read back from such a name (nullopt for any other name).
QString counterTempName(const QString &counterName, qint64 pid, quint32 tag);
std::optional<qint64> counterTempWriter(const QString &counterName, const QString &fileName);

// After a batch of new records, the last of which got `lastId`: the counter written past
// it, as Create advances it past its own record's id.
struct CounterAdvance
{
    enum class Status {
        Advanced, // `value` was written
        NoNextId, // `lastId` was the last id: the counter is left as it was
        Failed,   // `error` says why, a sentence naming the file
    };
    Status status = Status::Failed;
    qint16 value = 0;
    QString error;
};
CounterAdvance advanceCounterPast(int lastId, const QString &path = places().counter);

} // namespace kinroll
