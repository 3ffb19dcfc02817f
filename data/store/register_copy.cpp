/*
 * Copies a whole register into another, or refuses with a sentence fit to show. The source is
 * first read completely into memory and each row is checked against what the target can hold and
 * against the ids seen before it. Only then is the target looked at, and a single insertAll() does
 * the writing, so a refusal up to that point leaves the target untouched.
 */
#include "data/store/register_copy.h"

#include "data/store/table_description.h"

#include <QHash>

#include <vector>

namespace kinroll {

namespace {

QString rowName(qsizetype index, const AddressRecord &r)
{
    // Counts from 1 for the reader; the id is trimmed because stored ids may be padded with
    // blanks.
    return QStringLiteral("row %1 (id \"%2\")").arg(index + 1).arg(r.text(Field::AddressId).trimmed());
}

} // namespace

CopyResult copyRegister(AddressStore &from, AddressStore &to, bool append)
{
    CopyResult result;
    std::vector<AddressRecord> records;
    QHash<int, qsizetype> byNumber;
    QHash<QString, qsizetype> byText;
    QString refusal;
    const TextCapacity target = to.capacity();
    const ReadResult<qsizetype> read = from.scan([&](const StoredRow &row) {
        // Every accepted row is pushed, so the size so far is this row's index, and an index in
        // either hash points into `records`.
        const qsizetype index = qsizetype(records.size());
        const AddressRecord &r = row.record;
        for (const FieldSpec &spec : kFieldMap) {
            const char *what = !target.nul && r.text(spec.field).contains(QChar(0)) ? "a NUL character"
                               : !target.nonUtf8 && r.undecodedBytes(spec.field) ? "bytes that are not UTF-8"
                                                                                   : nullptr;
            if (what) {
                // All four texts go into one arg() call, so a "%1" inside an id is not taken for a
                // placeholder.
                refusal = QStringLiteral("%1 holds %2 in %3, which %4 cannot hold")
                              .arg(rowName(index, r), QLatin1String(what), QLatin1String(spec.column), to.name());
                return false;
            }
        }
        const QString idText = r.text(Field::AddressId);
        qsizetype earlier = -1;
        // Ids that read as numbers are compared by number, so "7" and a blank-padded "7" clash.
        // The others are compared by their exact text, which insertAll's check by number does not
        // cover.
        if (const std::optional<qint16> id = table::idKey(r)) {
            earlier = byNumber.value(*id, -1);
            byNumber.insert(*id, index);
        } else {
            earlier = byText.value(idText, -1);
            byText.insert(idText, index);
        }
        if (earlier >= 0) {
            refusal = QStringLiteral("%1 and %2 share one id")
                          .arg(rowName(earlier, records[size_t(earlier)]), rowName(index, r));
            return false;
        }
        // A row may be stored without a UID, so the record is taken through recordWithUid and not
        // straight from the row.
        records.push_back(table::recordWithUid(row));
        return true;
    });
    if (read.failed()) {
        result.error = QStringLiteral("The register to copy from could not be read: %1.").arg(read.error());
        return result;
    }
    // Stopping the scan from the visitor is not a read failure, so a refusal has to be looked for
    // separately.
    if (!refusal.isEmpty()) {
        result.error = QStringLiteral("Nothing has been copied: %1.").arg(refusal);
        return result;
    }
    if (!append) {
        const ReadResult<StoredRow> first = to.first();
        if (first.failed()) {
            result.error =
                QStringLiteral("The register to copy to could not be read: %1.").arg(first.error());
            return result;
        }
        if (first.found()) {
            result.error =
                QStringLiteral("Nothing has been copied: the register to copy to already holds records; "
                               "add --append to add these to them.");
            return result;
        }
    }
    // Comes after the check of the target: an empty source succeeds with nothing copied, but not
    // into a filled register without `append`.
    if (records.empty()) {
        result.ok = true;
        return result;
    }
    // One transaction for the whole batch, which is why the messages below can say that nothing
    // has been copied.
    const WriteResult written = to.insertAll(records);
    switch (written.outcome) {
    case WriteOutcome::Done:
        result.ok = true;
        result.copied = qsizetype(records.size());
        return result;
    case WriteOutcome::IdTaken:
        result.error =
            QStringLiteral("Nothing has been copied: an id of the register copied from is taken in "
                           "the register copied to.");
        return result;
    // The connection was lost during the commit, so neither success nor "nothing copied" may be
    // claimed.
    case WriteOutcome::Unknown:
        result.error =
            QStringLiteral("Whether the records were copied cannot be known: %1. Look at the register "
                           "copied to once the server can be reached.")
                .arg(written.error);
        return result;
    case WriteOutcome::Damaged:
        // For Damaged, `error` holds only the file's name; the message built from it ends with its
        // own full stop.
        result.error = QStringLiteral("Nothing has been copied: %1").arg(damagedFileMessage(written.error));
        return result;
    case WriteOutcome::RowGone:
    case WriteOutcome::Changed:
    case WriteOutcome::Failed:
        break;
    }
    result.error = QStringLiteral("Nothing has been copied: %1.").arg(written.error);
    return result;
}

} // namespace kinroll
