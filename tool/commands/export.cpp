// kinroll-tool export: every record, in stored order, as vCards or CSV.

#include "data/store/table_description.h"
#include "exchange/csv.h"
#include "exchange/vcard.h"
#include "tool/command_table.h"
#include "tool/tool_output.h"
#include "tool/tool_register.h"

namespace kinroll {

// Writes the records one by one as the scan hands them over, through the sink's buffer, and counts
// them as it goes. Problems go to io.error; the closing count is told only after the sink has
// finished without error.
int runExport(const CommandLine &line, Output &io)
{
    std::unique_ptr<AddressStore> store = openForReading(registerLocation(line.place), io);
    if (!store)
        return kToolFailed;
    const bool vcard = line.has(kVCardFile);
    const QString file = line.value(vcard ? kVCardFile : kCsvFile);
    const QString shown = file == QLatin1String("-") ? QStringLiteral("standard output") : file;
    // Opened before the scan, so a target that cannot be written is reported without reading a
    // record.
    Sink sink(file, io);
    if (!sink.ok()) {
        io.error(QStringLiteral("%1: cannot be written: %2").arg(shown, sink.error()));
        return kToolFailed;
    }
    if (!vcard) {
        // The mark must be the very first bytes, ahead of the header, which is written even for an
        // empty register.
        if (!line.has(kNoBom))
            sink.buffer() += kUtf8Bom;
        appendCsvHeader(sink.buffer());
    }
    int count = 0;
    const bool spreadsheet = line.has(kSpreadsheet);
    QString formulaRecord; // the first record a spreadsheet would run a formula of
    // Lives outside the callback because `record` may refer to it; a row whose UID is stored is
    // used without a copy.
    AddressRecord withUid;
    const ReadResult<qsizetype> read = store->scan([&](const StoredRow &row) {
        const AddressRecord &record = row.uidStored ? row.record : (withUid = table::recordWithUid(row));
        if (vcard) {
            appendVCard(sink.buffer(), record);
        } else {
            // `count` is raised only further down, hence the 1 added: the first row is record 1.
            if (!spreadsheet && formulaRecord.isNull() && hasFormulaLike(record))
                formulaRecord = QStringLiteral("%1 (id %2)").arg(count + 1).arg(record.text(Field::AddressId).trimmed());
            appendCsvRecord(sink.buffer(), record, spreadsheet);
        }
        sink.maybeFlush();
        io.progress("exported", ++count);
        return true;
    });
    if (read.failed()) {
        io.error(QStringLiteral("The records could not be read from %1: %2.").arg(store->name(), read.error()));
        return kToolFailed;
    }
    // Reached only when every record was read.
    if (!sink.finish()) {
        io.error(QStringLiteral("%1: cannot be written: %2").arg(shown, sink.error()));
        return kToolFailed;
    }
    if (!formulaRecord.isNull())
        io.error(QStringLiteral("%1: warning: record %2 and perhaps others have a field beginning with =, +, -, @, "
                                "a tab or a CR, which a spreadsheet may run as a formula; --spreadsheet writes "
                                "such fields after an apostrophe")
                     .arg(shown, formulaRecord));
    io.say(QStringLiteral("Exported %1 record(s) to %2.").arg(count).arg(shown));
    return kToolOk;
}

} // namespace kinroll
