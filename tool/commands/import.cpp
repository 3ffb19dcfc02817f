// kinroll-tool import: each card or row a new record, with ids as Create gives them.

#include "data/counter_file.h"
#include "data/number_reading.h"
#include "data/record_checks.h"
#include "data/store/id_rules.h"
#include "data/store/table_description.h"
#include "exchange/csv.h"
#include "exchange/search_fold.h"
#include "exchange/text_input.h"
#include "exchange/vcard.h"
#include "tool/command_table.h"
#include "tool/tool_output.h"
#include "tool/tool_register.h"

#include <QFile>
#include <QHash>
#include <QMap>
#include <QSet>

#include <array>

#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kinroll {

namespace {

// Where an item stood, made into text only for a message.
struct Spot
{
    int number = 0;
    int line = 0;
};

QString place(const QString &file, int number, int line, bool vcard)
{
    return vcard ? QStringLiteral("%1: card %2 (line %3)").arg(file).arg(number).arg(line)
                 : QStringLiteral("%1: line %2").arg(file).arg(line);
}

QString place(const QString &file, const ImportItem &item, bool vcard)
{
    return place(file, item.number, item.line, vcard);
}

QString place(const QString &file, Spot spot, bool vcard)
{
    return place(file, spot.number, spot.line, vcard);
}

// The text of a reader's UTF-8, a leading U+FEFF kept (QString::fromUtf8 drops it).
QString textOf(QByteArrayView utf8)
{
    return utf8Text(utf8).value_or(QString());
}

// Whether the text of `utf8` is blanks alone, plain ASCII read without making the text.
bool blankText(QByteArrayView utf8)
{
    return isAscii(utf8) ? trimmedAscii(utf8).isEmpty() : textOf(utf8).trimmed().isEmpty();
}

// The UTF-8 of lookAlikeKey, held in `arena`, when the names and the e-mail are plain
// ASCII, which folds to lower case alone; nullopt otherwise.
std::optional<QByteArrayView> asciiLookAlikeKey(const ItemBytes &bytes, ByteArena &arena)
{
    const std::array<QByteArrayView, 3> parts = {trimmedAscii(bytes.at(fieldIndex(Field::LastName))),
                                                 trimmedAscii(bytes.at(fieldIndex(Field::FirstName))),
                                                 trimmedAscii(bytes.at(fieldIndex(Field::EMail)))};
    qsizetype size = 2;
    for (const QByteArrayView part : parts) {
        // A byte beyond ASCII may also be a blank that trimming would have taken.
        if (!isAscii(part))
            return std::nullopt;
        size += part.size();
    }
    char *const start = arena.take(size);
    char *to = start;
    for (const QByteArrayView part : parts) {
        if (to != start)
            *to++ = '\0';
        for (const char c : part)
            *to++ = c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c;
    }
    return QByteArrayView(start, size);
}

// What the register holds that an import compares with: names with e-mails (to warn of
// look-alikes), UIDs, and the ids taken.
struct StoredKeys
{
    QSet<QByteArray> names;
    QSet<QByteArray> uids;
    QSet<int> ids;
};

// False, with the message in `error`, when the rows could not be read.
bool readStoredKeys(AddressStore &store, StoredKeys *keys, QString *error)
{
    const ReadResult<qsizetype> scanned = store.scan([&](const StoredRow &row) {
        keys->names.insert(lookAlikeKey(row.record).toUtf8());
        keys->uids.insert(table::uidOf(row).toUtf8());
        if (const std::optional<qint16> id = readId(row.record.text(Field::AddressId)); id && *id > 0)
            keys->ids.insert(*id);
        return true;
    });
    if (scanned.failed())
        *error =
            QStringLiteral("The records could not be read from %1: %2.").arg(store.name(), scanned.error());
    return !scanned.failed();
}

bool holds(const QSet<QByteArray> &set, QByteArrayView bytes)
{
    return !set.isEmpty() && set.contains(QByteArray::fromRawData(bytes.data(), bytes.size()));
}

} // namespace

int runImport(const CommandLine &line, Output &io)
{
    const bool vcard = line.has(kVCardFile);
    const QString file = line.value(vcard ? kVCardFile : kCsvFile);
    const QString shown = file == QLatin1String("-") ? QStringLiteral("standard input") : file;
    QFile input;
    QIODevice *in = io.in();
    if (file != QLatin1String("-")) {
        input.setFileName(file);
        if (!input.open(QIODevice::ReadOnly)) {
            io.error(QStringLiteral("%1: cannot be read: %2").arg(shown, input.errorString()));
            return kToolFailed;
        }
        in = &input;
    }

    // Which items become records. The input is read whole before the register is opened,
    // so a stalled pipe never holds it and a file that is no import leaves it as it was;
    // no more records are kept than a register has ids.
    NewRecords records;
    std::vector<Spot> spots;
    // Each record's lookAlikeKey, as UTF-8: equal keys have equal bytes.
    ByteArena keyBytes;
    std::vector<QByteArrayView> keys;
    std::vector<bool> lackingOne; // each record's: it lacks a field Create asks for
    int skipped = 0, lacking = 0, leftOut = 0, lookAlikes = 0, existing = 0;
    // What came earlier in the file, to warn of a card given twice: which record it is.
    QHash<QByteArrayView, size_t> uidsInFile, namesInFile;
    // What the cards held that no field keeps, counted by property.
    QMap<QString, int> leftBehind;
    // A record takes two bytes at the least (a name and a line end): a file's size bounds
    // their number, so the lists are never moved as they grow.
    if (!in->isSequential()) {
        const size_t most = size_t(qMin<qint64>(kLastId, in->size() / 2 + 1));
        records.reserve(most);
        spots.reserve(most);
        keys.reserve(most);
        lackingOne.reserve(most);
        // Grown as they fill, they would be built again at each doubling.
        uidsInFile.reserve(qsizetype(most));
        namesInFile.reserve(qsizetype(most));
    }
    // A file is read on while its records are written, when the register is one that
    // opening leaves as it was: a write that is not committed leaves it so too. The
    // register's keys and the counter are then read before the file, each failure left
    // for the reading after the file to meet and tell.
    std::unique_ptr<AddressStore> store;
    StoredKeys storedKeys;
    CounterReading counter;
    std::unique_ptr<NewRecordsWrite> writing;
    IdPlan plan;
    if (in == &input && !in->isSequential()) {
        OpenedStore opened = openRegisterUnchanged(registerLocation(line.place));
        if (opened.found() && opened.value()->capacity().nul) {
            store = std::move(opened).value();
            counter = readCounter(counterPath(line.place));
            QString unread;
            if (counter.status == CounterReading::Status::Unreadable ||
                !readStoredKeys(*store, &storedKeys, &unread)) {
                store.reset();
                storedKeys = {};
            }
        }
        if (store) {
            writing = store->beginNewRecords(
                records, createRulePlanner(counter, store->sharedServer(), int(records.room()), &plan, true));
        }
    }
    const bool early = store != nullptr;
    // Each record's: it is stored (not skipped as stored already).
    std::vector<bool> keep;
    keep.reserve(records.room());
    // Warnings of UIDs stored already, told once the file is read.
    QStringList uidWarnings;
    const bool skipExisting = line.has(kSkipExisting);
    // UIDs stay unique in a register: a card whose UID is stored already gets a new one,
    // or with --skip-existing, is not imported, as a look-alike of a stored record.
    const auto decide = [&](size_t i) {
        const QByteArrayView uid = records.uid(i);
        const bool uidStored = !uid.isEmpty() && holds(storedKeys.uids, uid);
        if (skipExisting && (uidStored || holds(storedKeys.names, keys[i]))) {
            ++existing;
            lacking -= lackingOne[i] ? 1 : 0;
            keep.push_back(false);
            return;
        }
        if (uidStored) {
            uidWarnings << QStringLiteral("%1: warning: its UID is stored already; it is given a new one")
                               .arg(place(shown, spots[i], vcard));
            records.clearUid(i);
        }
        keep.push_back(true);
        if (writing)
            writing->add(i);
    };

    const QString date = todaysDate();
    const QByteArray dateUtf8 = date.toUtf8();
    const std::unique_ptr<ImportReader> reader =
        vcard ? vcardBytesReader(in) : csvBytesReader(in, line.has(kSpreadsheet));
    ImportItem item;
    const auto tellNotes = [&] {
        // Each list walked as const: walking an empty one otherwise allocates.
        const QStringList notes = reader->takeNotes();
        for (const QString &note : notes)
            io.error(QStringLiteral("%1: %2").arg(shown, note));
    };
    while (reader->next(item)) {
        tellNotes();
        for (const QString &warning : std::as_const(item.warnings))
            io.error(QStringLiteral("%1: warning: %2").arg(place(shown, item, vcard), warning));
        // Both readers hand the values on as bytes (ImportItem::inBytes).
        const bool noName = blankText(item.bytes.at(fieldIndex(Field::LastName))) &&
                            blankText(item.bytes.at(fieldIndex(Field::FirstName)));
        if (noName) {
            io.error(QStringLiteral("%1: skipped: it has no name").arg(place(shown, item, vcard)));
            ++skipped;
            continue;
        }
        // Only a date the item does not give at all is today's: an empty one stays empty,
        // as it was exported. Every other field not given is empty, the id too.
        std::array<QByteArrayView, kFieldCount + 1> utf8;
        for (int i = 0; i <= kFieldCount; ++i)
            utf8[size_t(i)] = item.bytes.at(i);
        if (!item.bytes.given(fieldIndex(Field::Date)))
            utf8[size_t(fieldIndex(Field::Date))] = dateUtf8;
        utf8[size_t(fieldIndex(Field::AddressId))] = {};
        const RecordCheck *failing = firstFailingCheck(utf8.data());
        if (failing) {
            if (line.has(kStrict)) {
                io.error(QStringLiteral("%1: skipped: %2")
                             .arg(place(shown, item, vcard), QString::fromLatin1(failing->message)));
                ++skipped;
                continue;
            }
            ++lacking;
        }
        if (records.size() == size_t(kLastId)) {
            io.error(
                QStringLiteral("%1: cannot be imported: it holds more records than the %2 ids a register "
                               "has; read up to %3. Nothing has been imported.")
                    .arg(shown)
                    .arg(kLastId)
                    .arg(vcard ? QStringLiteral("card %1 (line %2)").arg(item.number).arg(item.line)
                               : QStringLiteral("line %1").arg(item.line)));
            return kToolFailed;
        }
        leftOut += item.leftOut;
        const Spot here{item.number, item.line};
        for (const QString &name : std::as_const(item.leftBehind))
            ++leftBehind[name];
        if (!item.leftBehind.isEmpty() && line.has(kVerbose))
            io.error(QStringLiteral("%1: left behind: %2")
                         .arg(place(shown, here, vcard), item.leftBehind.join(QLatin1String(", "))));
        // The writer holds on to the records handed on: none may move. A file that grew
        // since its size was read is written once it is read, as a pipe is.
        if (writing && records.size() == records.room())
            writing.reset();
        const size_t index = records.size();
        records.append(utf8);
        if (const QByteArrayView uid = records.uid(index); !uid.isEmpty()) {
            const auto earlier = uidsInFile.constFind(uid);
            if (earlier != uidsInFile.constEnd()) {
                io.error(QStringLiteral("%1: warning: it has the UID of %2; it is given a new one")
                             .arg(place(shown, here, vcard), place(shown, spots[*earlier], vcard)));
                records.clearUid(index);
            } else {
                uidsInFile.insert(uid, index);
            }
        }
        std::optional<QByteArrayView> key = asciiLookAlikeKey(item.bytes, keyBytes);
        if (!key) {
            AddressRecord &names = item.record;
            for (const Field f : {Field::LastName, Field::FirstName, Field::EMail})
                names.setValue(f, textOf(item.bytes.at(fieldIndex(f))));
            key = keyBytes.holdUtf8(lookAlikeKey(names));
        }
        if (const auto earlier = namesInFile.constFind(*key); earlier != namesInFile.constEnd())
            io.error(QStringLiteral("%1: warning: it looks like %2 (same names and e-mail)")
                         .arg(place(shown, here, vcard), place(shown, spots[*earlier], vcard)));
        else
            namesInFile.insert(*key, index);
        spots.push_back(here);
        keys.push_back(*key);
        lackingOne.push_back(failing != nullptr);
        if (early)
            decide(index);
    }
    uidsInFile = {};
    namesInFile = {};
    tellNotes();
    if (!reader->error().isEmpty()) {
        io.error(QStringLiteral("%1: cannot be imported: %2. Nothing has been imported.")
                     .arg(shown, reader->error()));
        return kToolFailed;
    }

    if (!early) {
        store = openForWriting(line.place, io);
        if (!store)
            return kToolFailed;
        // Named before anything is written: the card and the field, as copy names the row.
        if (!store->capacity().nul) {
            for (size_t i = 0; i < records.size(); ++i) {
                for (const FieldSpec &spec : kFieldMap) {
                    const std::optional<QByteArrayView> bytes = records.bytes(i, spec.field);
                    if (bytes && memchr(bytes->data(), 0, size_t(bytes->size()))) {
                        io.error(QStringLiteral(
                                     "%1 holds a NUL character in %2, which %3 cannot hold. Nothing has "
                                     "been imported.")
                                     .arg(place(shown, spots[i], vcard), QLatin1String(spec.column),
                                          store->name()));
                        return kToolFailed;
                    }
                }
            }
        }
        // Names with e-mails stored, to warn of look-alikes, and how many ids are free; the
        // ids themselves are planned in the write.
        if (QString unread; !readStoredKeys(*store, &storedKeys, &unread)) {
            io.error(unread);
            return kToolFailed;
        }
        for (size_t i = 0; i < records.size(); ++i)
            decide(i);
    }
    for (const QString &warning : std::as_const(uidWarnings))
        io.error(warning);
    {
        // Those kept move up in place: a second list of every record would double what
        // an import holds. The records a writer holds stay where they are.
        size_t kept = 0;
        for (size_t i = 0; i < keep.size(); ++i) {
            if (!keep[i])
                continue;
            if (kept != i) {
                spots[kept] = spots[i];
                keys[kept] = keys[i];
            }
            ++kept;
        }
        if (!writing)
            records.keepIf([&](size_t i) { return bool(keep[i]); });
        spots.erase(spots.begin() + std::ptrdiff_t(kept), spots.end());
        keys.erase(keys.begin() + std::ptrdiff_t(kept), keys.end());
    }
    const size_t count = spots.size();
    if (const qsizetype idsLeft = qsizetype(kLastId) - storedKeys.ids.size(); qsizetype(count) > idsLeft) {
        io.error(QStringLiteral("%1: %2. Nothing has been imported.")
                     .arg(shown, tooFewIds(int(count), size_t(idsLeft))));
        return kToolFailed;
    }
    for (size_t i = 0; i < count; ++i) {
        if (holds(storedKeys.names, keys[i])) {
            io.error(
                QStringLiteral("%1: warning: it looks like a record already stored (same names and e-mail)")
                    .arg(place(shown, spots[i], vcard)));
            ++lookAlikes;
        }
    }
    spots = {};
    keys = {};

    if (!early) {
        counter = readCounter(counterPath(line.place));
        if (counter.status == CounterReading::Status::Unreadable) {
            io.error(counter.error);
            return kToolFailed;
        }
    }

    if (count > 0) {
        if (count >= size_t(kProgressFrom))
            io.progress("storing", 0, int(count));
        WriteResult result;
        if (writing && count > writing->ids()) {
            // Refused as a plan for the whole batch would refuse it.
            plan.error = tooFewIds(int(count), writing->ids());
        } else if (writing) {
            result = writing->finish(true);
            plan.ids.resize(count);
        } else {
            // Create's rule, applied to the ids stored when the write begins.
            result = store->insertNewRecords(
                records, createRulePlanner(counter, store->sharedServer(), int(count), &plan));
        }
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

    QString summary = QStringLiteral("Imported %1 record(s) from %2").arg(count).arg(shown);
    if (count > 0)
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
    if (existing)
        summary += QStringLiteral(" Skipped as stored already: %1.").arg(existing);
    if (!leftBehind.isEmpty()) {
        QStringList counts;
        for (auto it = leftBehind.cbegin(); it != leftBehind.cend(); ++it)
            counts << QStringLiteral("%1 %2").arg(it.key()).arg(it.value());
        summary += QStringLiteral(" Left behind (cards holding it; --verbose lists them): %1.")
                       .arg(counts.join(QLatin1String(", ")));
    }
    io.say(summary);
    return kToolOk;
}

} // namespace kinroll
