// kinroll-tool list: one line a record, optionally only those a search finds.

#include "exchange/csv.h"
#include "exchange/search_fold.h"
#include "tool/command_table.h"
#include "tool/search_cache.h"
#include "tool/tool_output.h"
#include "tool/tool_register.h"

#include <functional>
#include <optional>
#include <vector>

namespace kinroll {

namespace {

ReadResult<qsizetype> searchAll(SteadyRead &reading, const RecordSearch &search, SearchCacheWriter *writer,
                                const std::function<void(const AddressRecord &)> &list, Output &io)
{
    int seen = 0;
    return reading.scanBytes([&](const StoredBytesRow &row) {
        io.progress("searched", ++seen);
        if (writer)
            writer->add(row);
        if (search.matches(row))
            list(row.decoded().record);
        return true;
    });
}

// The rows the cache names, read by key; none when the cache's bytes are not as written,
// or a row it names is gone or is not found by the search after all: then the cache is
// not what it claims.
std::optional<std::vector<AddressRecord>> cachedRows(SteadyRead &reading, const RecordSearch &search,
                                                     const SearchCache &cache, const QByteArray &needle)
{
    const std::optional<std::vector<RowKey>> keys = cache.find(needle);
    if (!keys)
        return std::nullopt;
    std::vector<AddressRecord> found;
    for (const RowKey key : *keys) {
        ReadResult<StoredRow> row = reading.row(key);
        if (!row.found() || !search.matches(row->record))
            return std::nullopt;
        found.push_back(std::move(row->record));
    }
    return found;
}

// A field as one line of the listing: line ends and tabs become blanks.
QString oneLine(QString text)
{
    for (QChar &c : text) {
        if (c.unicode() < 0x20)
            c = QLatin1Char(' ');
    }
    return text;
}

// The rows `search` finds, handed to `list` in stored order. With a file's cache of the
// very state read, only the rows the cache names are read, each checked again; else
// every row is searched, and the cache made afresh from that same pass.
ReadResult<qsizetype> searchRows(AddressStore &store, const RecordSearch &search, const QString &file,
                                 const std::function<void(const AddressRecord &)> &list, Output &io)
{
    const QString cachePath = file.isEmpty() ? QString() : searchCachePath(file);
    const QByteArray needle = search.byteNeedle();
    std::optional<SearchCacheWriter> writer;
    QByteArray stamp;
    const ReadResult<qsizetype> read = store.readSteadily([&](SteadyRead &reading) {
        stamp = reading.stamp();
        if (stamp.isEmpty() || cachePath.isEmpty())
            return searchAll(reading, search, nullptr, list, io);
        if (const std::optional<SearchCache> cache = SearchCache::load(cachePath, stamp)) {
            if (needle.isEmpty())
                return searchAll(reading, search, nullptr, list, io);
            if (const std::optional<std::vector<AddressRecord>> found = cachedRows(reading, search, *cache, needle)) {
                for (const AddressRecord &record : *found)
                    list(record);
                return ReadResult<qsizetype>::of(qsizetype(found->size()));
            }
        }
        if (searchCacheWanted(file))
            writer.emplace();
        return searchAll(reading, search, writer ? &*writer : nullptr, list, io);
    });
    // Written once the read has let go of the register, so no writer waits for it.
    if (writer && !read.failed())
        writer->save(cachePath, stamp);
    return read;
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
        search ? searchRows(*store, *search, location.onServer() ? QString() : location.file, list, io)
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
