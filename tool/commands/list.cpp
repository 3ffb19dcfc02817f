// kinroll-tool list: one line a record, optionally only those a search finds.

#include "exchange/csv.h"
#include "exchange/search_fold.h"
#include "tool/command_table.h"
#include "tool/tool_output.h"
#include "tool/tool_register.h"

#include <functional>
#include <optional>
#include <vector>

namespace kinroll {

namespace {

// A field as one line of the listing: line ends and tabs become blanks.
QString oneLine(QString text)
{
    for (QChar &c : text) {
        if (c.unicode() < 0x20)
            c = QLatin1Char(' ');
    }
    return text;
}

} // namespace

int runList(const CommandLine &line, Output &io)
{
    const RegisterLocation location = registerLocation(line.place);
    std::unique_ptr<AddressStore> store = openForReading(location, io);
    if (!store)
        return kToolFailed;
    const std::optional<RecordSearch> search =
        line.has(kSearch) ? std::optional<RecordSearch>(RecordSearch(line.value(kSearch))) : std::nullopt;
    const bool csv = line.has(kCsvListing);
    const bool terminal = io.outIsTerminal();
    constexpr Field kShown[] = {Field::AddressId, Field::LastName, Field::FirstName,
                                Field::City,      Field::Phone,    Field::EMail};
    QByteArray out;
    if (csv) {
        std::vector<QString> header;
        for (const Field f : kShown)
            header.push_back(columnName(f));
        appendCsvRow(out, header);
    }
    int seen = 0;
    const auto list = [&](const AddressRecord &r) {
        if (csv) {
            std::vector<QString> fields;
            for (const Field f : kShown)
                fields.push_back(r.text(f));
            appendCsvRow(out, fields);
        } else {
            QString names = r.text(Field::LastName);
            if (!r.text(Field::FirstName).isEmpty())
                names += QLatin1String(", ") + r.text(Field::FirstName);
            QStringList columns{oneLine(r.text(Field::AddressId).trimmed()), oneLine(names),
                                oneLine(r.text(Field::City)), oneLine(r.text(Field::Phone)),
                                oneLine(r.text(Field::EMail))};
            // A terminal would act on what a pipe passes on exactly.
            if (terminal) {
                for (QString &column : columns)
                    column = visibleText(column);
            }
            out += columns.join(QLatin1Char('\t')).toUtf8() + '\n';
        }
        if (out.size() >= kWriteChunk) {
            io.out(out);
            out.clear();
        }
    };
    // A search looks at the stored bytes and makes text only of the records it finds.
    const ReadResult<qsizetype> read =
        search ? store->scanBytes([&](const StoredBytesRow &row) {
                     io.progress("searched", ++seen);
                     if (search->matches(row))
                         list(row.decoded().record);
                     return true;
                 })
               : store->scan([&](const StoredRow &row) {
                     io.progress("searched", ++seen);
                     list(row.record);
                     return true;
                 });
    io.out(out);
    if (read.failed()) {
        io.error(
            QStringLiteral("The records could not be read from %1: %2.").arg(store->name(), read.error()));
        return kToolFailed;
    }
    return kToolOk;
}

} // namespace kinroll
