// kinroll-tool import: each card or row a new record, with ids as Create gives them.

#include "data/counter_file.h"
#include "data/number_reading.h"
#include "data/record_checks.h"
#include "data/store/id_rules.h"
#include "exchange/csv.h"
#include "exchange/search_fold.h"
#include "exchange/vcard.h"
#include "tool/command_table.h"
#include "tool/tool_output.h"
#include "tool/tool_register.h"

#include <QDate>
#include <QFile>
#include <QLocale>
#include <QSet>

#include <algorithm>

#include <optional>
#include <vector>

namespace kinroll {

namespace {

QString place(const QString &file, const ImportItem &item, bool vcard)
{
    return vcard ? QStringLiteral("%1: card %2 (line %3)").arg(file).arg(item.number).arg(item.line)
                 : QStringLiteral("%1: line %2").arg(file).arg(item.line);
}

QString today()
{
    return QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat);
}

QString lookAlikeKey(const AddressRecord &r)
{
    return foldForSearch(r.text(Field::LastName).trimmed()) + QChar(0) +
           foldForSearch(r.text(Field::FirstName).trimmed()) + QChar(0) +
           r.text(Field::EMail).trimmed().toCaseFolded();
}

} // namespace

int runImport(const CommandLine &line, Output &io)
{
    const bool vcard = line.has(kVCardFile);
    const QString file = line.value(vcard ? kVCardFile : kCsvFile);
    const QString shown = file == QLatin1String("-") ? QStringLiteral("standard input") : file;
    QByteArray bytes;
    if (file == QLatin1String("-")) {
        bytes = io.in()->readAll();
    } else {
        QFile input(file);
        if (!input.open(QIODevice::ReadOnly)) {
            io.error(QStringLiteral("%1: cannot be read: %2").arg(shown, input.errorString()));
            return kToolFailed;
        }
        bytes = input.readAll();
    }
    ImportReading reading = vcard ? readVCards(bytes) : readCsv(bytes);
    if (!reading.error.isEmpty()) {
        io.error(QStringLiteral("%1: cannot be imported: %2").arg(shown, reading.error));
        return kToolFailed;
    }
    for (const QString &note : reading.notes)
        io.error(QStringLiteral("%1: %2").arg(shown, note));

    // Which items become records.
    std::vector<AddressRecord> records;
    std::vector<const ImportItem *> sources;
    records.reserve(reading.items.size());
    sources.reserve(reading.items.size());
    int skipped = 0, lacking = 0, leftOut = 0;
    const QString date = today();
    for (ImportItem &item : reading.items) {
        for (const QString &warning : item.warnings)
            io.error(QStringLiteral("%1: warning: %2").arg(place(shown, item, vcard), warning));
        AddressRecord &r = item.record;
        if (r.text(Field::LastName).trimmed().isEmpty() && r.text(Field::FirstName).trimmed().isEmpty()) {
            io.error(QStringLiteral("%1: skipped: it has no name").arg(place(shown, item, vcard)));
            ++skipped;
            continue;
        }
        for (const FieldSpec &spec : kFieldMap) {
            if (!r.value(spec.field))
                r.setValue(spec.field, QStringLiteral(""));
        }
        if (!item.record.value(Field::Date) || r.text(Field::Date).isEmpty())
            r.setValue(Field::Date, date);
        r.setValue(Field::AddressId, QStringLiteral(""));
        if (const RecordCheck *failing = firstFailingCheck(r)) {
            if (line.has(kStrict)) {
                io.error(QStringLiteral("%1: skipped: %2")
                             .arg(place(shown, item, vcard), QString::fromLatin1(failing->message)));
                ++skipped;
                continue;
            }
            ++lacking;
        }
        leftOut += item.leftOut;
        records.push_back(std::move(r));
        sources.push_back(&item);
    }

    std::unique_ptr<AddressStore> store = openForWriting(line.place, io);
    if (!store)
        return kToolFailed;
    // Named before anything is written: the card and the field, as copy names the row.
    if (!store->capacity().nul) {
        for (size_t i = 0; i < records.size(); ++i) {
            for (const FieldSpec &spec : kFieldMap) {
                if (records[i].text(spec.field).contains(QChar(0))) {
                    io.error(
                        QStringLiteral("%1 holds a NUL character in %2, which %3 cannot hold. Nothing has "
                                       "been imported.")
                            .arg(place(shown, *sources[i], vcard), QLatin1String(spec.column),
                                 store->name()));
                    return kToolFailed;
                }
            }
        }
    }

    // Names with e-mails stored, to warn of look-alikes; the ids are planned in the write.
    QSet<QString> stored;
    const ReadResult<qsizetype> read = store->scan([&](const StoredRow &row) {
        stored.insert(lookAlikeKey(row.record));
        return true;
    });
    if (read.failed()) {
        io.error(QStringLiteral("The records could not be read from %1: %2.").arg(store->name(), read.error()));
        return kToolFailed;
    }
    int lookAlikes = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        if (!stored.isEmpty() && stored.contains(lookAlikeKey(records[i]))) {
            io.error(
                QStringLiteral("%1: warning: it looks like a record already stored (same names and e-mail)")
                    .arg(place(shown, *sources[i], vcard)));
            ++lookAlikes;
        }
    }

    const CounterReading counter = readCounter(counterPath(line.place));
    if (counter.status == CounterReading::Status::Unreadable) {
        io.error(counter.error);
        return kToolFailed;
    }
    // Create's rule, applied to the ids stored when the write begins.
    IdPlan plan;
    const bool shared = store->sharedServer();
    const auto planned = [&](const std::function<bool(int)> &taken, std::optional<int> largest) {
        plan = planIds(offeredIdText(counter, largest, shared), taken, largest, int(records.size()));
        return plan;
    };

    if (!records.empty()) {
        if (records.size() >= size_t(kProgressFrom))
            io.progress("storing", 0, int(records.size()));
        const WriteResult result = store->insertNew(records, planned);
        if (!plan.error.isEmpty()) {
            io.error(QStringLiteral("%1: %2. Nothing has been imported.").arg(shown, plan.error));
            return kToolFailed;
        }
        if (result.outcome == WriteOutcome::Unknown) {
            io.error(
                QStringLiteral("The import was sent to %1, which did not confirm it: %2. The records may or "
                               "may not be stored; look with kinroll-tool list before importing again.")
                    .arg(store->name(), result.error));
            return kToolFailed;
        }
        if (!result.ok()) {
            const QString reason = result.outcome == WriteOutcome::IdTaken
                                       ? QStringLiteral("an id was taken meanwhile by another program")
                                   : result.outcome == WriteOutcome::Damaged
                                       ? damagedFileMessage(result.error)
                                       : result.error;
            io.error(QStringLiteral("The records could not be stored in %1: %2. Nothing has been imported.")
                         .arg(store->name(), reason));
            return kToolFailed;
        }
        // One advance for the whole batch, past the last id given; after the last id
        // there is no next one, as with Create.
        if (const std::optional<qint16> advanced =
                advancedValue(toNextIdText(QString::number(plan.ids.back())))) {
            const CounterWrite written = writeCounter(*advanced, counterPath(line.place));
            if (!written.ok) {
                io.error(QStringLiteral(
                             "The records have been stored, but the id counter could not be advanced. %1")
                             .arg(written.error));
                return kToolFailed;
            }
        }
    }

    QString summary = QStringLiteral("Imported %1 record(s) from %2").arg(records.size()).arg(shown);
    if (!records.empty())
        summary += QStringLiteral(", ids %1 to %2").arg(plan.ids.front()).arg(plan.ids.back());
    summary += QLatin1Char('.');
    if (skipped)
        summary += QStringLiteral(" Skipped: %1.").arg(skipped);
    if (lacking)
        summary += QStringLiteral(" Lacking a field Create asks for: %1.").arg(lacking);
    if (leftOut)
        summary += QStringLiteral(" Further e-mails or phones left out: %1.").arg(leftOut);
    if (lookAlikes)
        summary += QStringLiteral(" Looking like stored records: %1.").arg(lookAlikes);
    io.say(summary);
    return kToolOk;
}

} // namespace kinroll
