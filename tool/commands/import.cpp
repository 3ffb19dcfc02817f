// kinroll-tool import: each card or row a new record, with ids as Create gives them.

#include "data/counter_file.h"
#include "exchange/import_batch.h"
#include "tool/command_table.h"
#include "tool/tool_output.h"
#include "tool/tool_register.h"

#include <QFile>

#include <memory>

namespace kinroll {

int runImport(const CommandLine &line, Output &io)
{
    ImportRules rules;
    rules.vcard = line.has(kVCardFile);
    rules.spreadsheet = line.has(kSpreadsheet);
    rules.strict = line.has(kStrict);
    rules.skipExisting = line.has(kSkipExisting);
    rules.verbose = line.has(kVerbose);
    const QString file = line.value(rules.vcard ? kVCardFile : kCsvFile);
    rules.shown = file == QLatin1String("-") ? QStringLiteral("standard input") : file;
    QFile input;
    QIODevice *in = io.in();
    if (file != QLatin1String("-")) {
        input.setFileName(file);
        // The readers read in pieces of their own: Qt's buffer besides would copy the file again.
        if (!input.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            io.error(QStringLiteral("%1: cannot be read: %2").arg(rules.shown, input.errorString()));
            return kToolFailed;
        }
        in = &input;
    }

    // The input is read whole before the register is opened, so that a stalled pipe never
    // holds it and a file that is no import leaves it as it was.
    ImportBatch batch(rules, [&](const QString &said) { io.error(said); });
    if (!batch.read(in)) {
        io.error(batch.error());
        return kToolFailed;
    }
    const std::unique_ptr<AddressStore> store = openForWriting(line.place, io);
    if (!store)
        return kToolFailed;
    if (!batch.match(*store)) {
        io.error(batch.error());
        return kToolFailed;
    }
    const CounterReading counter = readCounter(counterPath(line.place));
    if (counter.status == CounterReading::Status::Unreadable) {
        io.error(counter.error);
        return kToolFailed;
    }
    const size_t count = batch.size();
    if (count >= size_t(kProgressFrom))
        io.progress("storing", 0, int(count));
    if (!batch.write(*store, createRulePlanner(counter, store->sharedServer(), int(count)))) {
        io.error(batch.error());
        return kToolFailed;
    }
    if (count > 0) {
        const CounterAdvance advanced = advanceCounterPast(batch.ids().back(), counterPath(line.place));
        if (advanced.status == CounterAdvance::Status::Failed) {
            io.error(
                QStringLiteral("The records have been stored, but the id counter could not be advanced. %1")
                    .arg(advanced.error));
            return kToolFailed;
        }
    }

    const ImportCounts &counts = batch.counts();
    QString summary = QStringLiteral("Imported %1 record(s) from %2").arg(count).arg(rules.shown);
    if (count > 0)
        summary += QStringLiteral(", ids %1 to %2").arg(batch.ids().front()).arg(batch.ids().back());
    summary += QLatin1Char('.');
    if (counts.skipped)
        summary += QStringLiteral(" Skipped: %1.").arg(counts.skipped);
    if (counts.lacking)
        summary += QStringLiteral(" Lacking a field Create asks for: %1.").arg(counts.lacking);
    if (counts.leftOut)
        summary += QStringLiteral(" Further e-mails or phones left out: %1.").arg(counts.leftOut);
    if (counts.lookAlikes)
        summary += QStringLiteral(" Looking like stored records: %1.").arg(counts.lookAlikes);
    if (counts.existing)
        summary += QStringLiteral(" Skipped as stored already: %1.").arg(counts.existing);
    if (!counts.leftBehind.isEmpty()) {
        QStringList each;
        for (auto it = counts.leftBehind.cbegin(); it != counts.leftBehind.cend(); ++it)
            each << QStringLiteral("%1 %2").arg(it.key()).arg(it.value());
        summary += QStringLiteral(" Left behind (cards holding it; --verbose lists them): %1.")
                       .arg(each.join(QLatin1String(", ")));
    }
    io.say(summary);
    return kToolOk;
}

} // namespace kinroll
