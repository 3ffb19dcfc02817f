// kinroll-tool list: one line a record, optionally only those a search finds.

#include "exchange/csv.h"
#include "exchange/search_fold.h"
#include "tool/command_table.h"
#include "tool/tool_output.h"
#include "tool/tool_register.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace kinroll {

namespace {

// A field as one line of the listing: line ends and tabs become blanks.
QString oneLine(const QString &text)
{
    const auto control = [](QChar c) { return c.unicode() < 0x20; };
    if (std::none_of(text.begin(), text.end(), control))
        return text;
    QString line = text;
    std::replace_if(line.begin(), line.end(), control, QLatin1Char(' '));
    return line;
}

// The listing goes out in pieces this large, each written into the memory the last one
// used: a long listing then costs no fresh pages.
constexpr qsizetype kListPiece = 64 << 10;

// Printable ASCII, most of what a register holds, is listed as it is stored.
bool plainAscii(QByteArrayView bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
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
    out.reserve(kListPiece + 4096);
    if (csv) {
        std::vector<QString> header;
        for (const Field f : kShown)
            header.push_back(columnName(f));
        appendCsvRow(out, header);
    }
    int seen = 0;
    // Only the fields shown are made text of.
    const auto list = [&](const StoredBytesRow &row) {
        const auto text = [&](Field f) { return row.text(f); };
        if (csv) {
            std::vector<QString> fields;
            for (const Field f : kShown)
                fields.push_back(text(f));
            appendCsvRow(out, fields);
        } else {
            // Appends the field as one line; tells whether it shows anything.
            const auto column = [&](Field f, bool trimmed) {
                const QByteArrayView bytes = row.bytes(f);
                if (plainAscii(bytes)) {
                    out.append(trimmed ? bytes.trimmed() : bytes);
                    return !bytes.isEmpty();
                }
                const QString shown = oneLine(trimmed ? text(f).trimmed() : text(f));
                // A terminal would act on what a pipe passes on exactly.
                out += (terminal ? visibleText(shown) : shown).toUtf8();
                return !shown.isEmpty();
            };
            column(Field::AddressId, true);
            out += '\t';
            column(Field::LastName, false);
            const qsizetype names = out.size();
            out += ", ";
            if (!column(Field::FirstName, false))
                out.truncate(names);
            out += '\t';
            column(Field::City, false);
            out += '\t';
            column(Field::Phone, false);
            out += '\t';
            column(Field::EMail, false);
            out += '\n';
        }
        if (out.size() >= kListPiece) {
            io.out(out);
            out.resize(0);
        }
    };
    // A search looks at the stored bytes, and decodes nothing of the records it passes by.
    const ReadResult<qsizetype> read = store->scanBytes([&](const StoredBytesRow &row) {
        io.progress("searched", ++seen);
        if (!search || search->matches(row))
            list(row);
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
