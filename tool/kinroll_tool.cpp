#include "tool/kinroll_tool.h"

#include "data/counter_file.h"
#include "data/number_reading.h"
#include "data/places.h"
#include "data/record_checks.h"
#include "data/settings.h"
#include "data/store/id_rules.h"
#include "data/store/register_copy.h"
#include "data/store/store_opener.h"
#include "exchange/csv.h"
#include "exchange/search_fold.h"
#include "exchange/vcard.h"

#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>
#include <QSet>

#include <optional>
#include <vector>

namespace kinroll {

namespace {

constexpr int kProgressFrom = 2000;
constexpr int kProgressStep = 1000;
constexpr qsizetype kWriteChunk = 1 << 20;

const char kUsage[] = R"(Usage: kinroll-tool [--database PATH] [--counter PATH] COMMAND
Kinroll's register from the command line.

Commands:
  export --vcard FILE | --csv FILE [--no-bom]
                        write every record, in stored order (FILE "-": standard output)
  import --vcard FILE | --csv FILE [--strict]
                        add each card or row as a new record (FILE "-": standard input);
                        --strict skips what Create's checks refuse
  list [--search TEXT] [--csv]
                        one line a record: id, names, city, phone, e-mail; --search keeps
                        records with TEXT in any field, regardless of case and accents
  backup FILE [--force] a consistent copy of the register, also while Kinroll runs;
                        an existing FILE is replaced only with --force
  restore FILE          replace the register's content with FILE, a Kinroll register
  copy --from STORE --to STORE [--append]
                        copy every record, ids and texts exactly, in one transaction;
                        STORE is sqlite:PATH or postgresql (the server of the settings);
                        a target that holds records already only with --append

Options:
  --database PATH       the register (default: Address.mdb where Kinroll keeps it, or
                        the PostgreSQL server when the settings name it)
  --counter PATH        the id counter file (default: AccNo.cnt where Kinroll keeps it)
  --help, --version

Exit status: 0 the command ran, 1 it could not do its work, 2 a usage error.
)";

struct UsageError
{
    QString message;
};

struct Options
{
    QString command;
    QString database;
    QString counter;
    QString vcard;
    QString csv;
    QString search;
    bool hasSearch = false;
    bool listCsv = false;
    bool noBom = false;
    bool strict = false;
    bool force = false;
    QString from;
    QString to;
    bool append = false;
    bool help = false;
    bool version = false;
    QStringList positional;
    // Read once a run, after parsing.
    StoreSettings settings;
};

class Output
{
public:
    explicit Output(const ToolStreams &s) : m_s(s) {}

    void error(const QString &line) { say(QStringLiteral("kinroll-tool: ") + line); }
    void say(const QString &line)
    {
        clearProgress();
        m_s.err->write(line.toUtf8() + '\n');
    }
    void out(const QByteArray &bytes) { m_s.out->write(bytes); }
    void progress(const char *what, int done, int total = -1)
    {
        if (!m_s.errIsTerminal || done % kProgressStep != 0 || std::max(done, total) < kProgressFrom)
            return;
        QString text = QStringLiteral("\r%1 %2").arg(QLatin1String(what)).arg(done);
        if (total >= 0)
            text += QStringLiteral(" of %1").arg(total);
        m_s.err->write(text.toUtf8());
        m_progressShown = true;
    }
    void clearProgress()
    {
        if (m_progressShown)
            m_s.err->write("\r\033[K");
        m_progressShown = false;
    }
    QIODevice *in() const { return m_s.in; }
    QIODevice *outDevice() const { return m_s.out; }

private:
    ToolStreams m_s;
    bool m_progressShown = false;
};

QString takeValue(const QStringList &args, int &i)
{
    if (i + 1 >= args.size())
        throw UsageError{QStringLiteral("%1 needs a value").arg(args[i])};
    return args[++i];
}

Options parse(const QStringList &args)
{
    Options o;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        if (a == QLatin1String("--help") || a == QLatin1String("-h"))
            o.help = true;
        else if (a == QLatin1String("--version"))
            o.version = true;
        else if (a == QLatin1String("--database"))
            o.database = takeValue(args, i);
        else if (a == QLatin1String("--counter"))
            o.counter = takeValue(args, i);
        else if (a == QLatin1String("--vcard"))
            o.vcard = takeValue(args, i);
        else if (a == QLatin1String("--csv") && (o.command == QLatin1String("list")))
            o.listCsv = true;
        else if (a == QLatin1String("--csv"))
            o.csv = takeValue(args, i);
        else if (a == QLatin1String("--search")) {
            o.search = takeValue(args, i);
            o.hasSearch = true;
        } else if (a == QLatin1String("--no-bom"))
            o.noBom = true;
        else if (a == QLatin1String("--strict"))
            o.strict = true;
        else if (a == QLatin1String("--force"))
            o.force = true;
        else if (a == QLatin1String("--from"))
            o.from = takeValue(args, i);
        else if (a == QLatin1String("--to"))
            o.to = takeValue(args, i);
        else if (a == QLatin1String("--append"))
            o.append = true;
        else if (a.startsWith(QLatin1String("--")))
            throw UsageError{QStringLiteral("unknown option %1").arg(a)};
        else if (o.command.isEmpty())
            o.command = a;
        else
            o.positional << a;
    }
    if (o.help || o.version)
        return o;
    // Options a command does not take are a usage error, not silently ignored.
    const auto only = [&](const char *allowed) {
        const bool vcard = !o.vcard.isEmpty(), csv = !o.csv.isEmpty();
        const QString cmd = o.command;
        const auto refuse = [&](bool used, const char *option) {
            if (used && !QByteArray(allowed).contains(option))
                throw UsageError{QStringLiteral("%1 does not take %2").arg(cmd, QLatin1String(option))};
        };
        refuse(vcard, "--vcard");
        refuse(csv, "--csv");
        refuse(o.listCsv, "--csv");
        refuse(o.hasSearch, "--search");
        refuse(o.noBom, "--no-bom");
        refuse(o.strict, "--strict");
        refuse(o.force, "--force");
        refuse(!o.from.isEmpty(), "--from");
        refuse(!o.to.isEmpty(), "--to");
        refuse(o.append, "--append");
    };
    if (o.command.isEmpty())
        throw UsageError{QStringLiteral("no command given")};
    if (o.command == QLatin1String("export") || o.command == QLatin1String("import")) {
        only(o.command == QLatin1String("export") ? "--vcard --csv --no-bom" : "--vcard --csv --strict");
        if (o.vcard.isEmpty() == o.csv.isEmpty())
            throw UsageError{QStringLiteral("%1 needs one of --vcard FILE or --csv FILE").arg(o.command)};
        if (!o.positional.isEmpty())
            throw UsageError{QStringLiteral("unexpected argument %1").arg(o.positional.front())};
    } else if (o.command == QLatin1String("list")) {
        only("--search --csv");
        if (!o.positional.isEmpty())
            throw UsageError{QStringLiteral("unexpected argument %1").arg(o.positional.front())};
    } else if (o.command == QLatin1String("backup") || o.command == QLatin1String("restore")) {
        only(o.command == QLatin1String("backup") ? "--force" : "");
        if (o.positional.size() != 1)
            throw UsageError{QStringLiteral("%1 needs exactly one FILE").arg(o.command)};
    } else if (o.command == QLatin1String("copy")) {
        only("--from --to --append");
        if (o.from.isEmpty() || o.to.isEmpty())
            throw UsageError{QStringLiteral("copy needs --from STORE and --to STORE")};
        if (!o.positional.isEmpty())
            throw UsageError{QStringLiteral("unexpected argument %1").arg(o.positional.front())};
    } else {
        throw UsageError{QStringLiteral("unknown command %1").arg(o.command)};
    }
    return o;
}

// A --database file is opened as given, whatever store the settings name.
RegisterLocation registerOf(const Options &o)
{
    return o.database.isEmpty() ? configuredRegister(o.settings) : RegisterLocation::ofFile(o.database);
}

QString counterPath(const Options &o)
{
    return o.counter.isEmpty() ? places().counter : o.counter;
}

// Before the first write to a default place: the data folder of an installed copy
// may not exist yet.
bool prepareDefaultPlaces(const Options &o, Output &io)
{
    if (!o.database.isEmpty() && !o.counter.isEmpty())
        return true;
    QString error;
    if (preparePlaces(places(), &error))
        return true;
    io.error(error);
    return false;
}

QString capitalised(QString text)
{
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

QString shownName(const QString &file)
{
    return file == QLatin1String("-") ? QStringLiteral("standard input") : file;
}

// ---- export and list ----

// Opens a register, which a read never creates where there is none.
std::unique_ptr<AddressStore> openLocation(const RegisterLocation &location, bool mustExist, Output &io)
{
    if (mustExist && !location.onServer() && !QFileInfo::exists(location.file)) {
        io.error(QStringLiteral("The database file %1 does not exist.")
                     .arg(QFileInfo(location.file).absoluteFilePath()));
        return nullptr;
    }
    OpenedStore opened = openRegister(location);
    if (!opened.found()) {
        io.error(opened.error());
        return nullptr;
    }
    return std::move(opened).value();
}

// Writes through QSaveFile, so a failed export leaves an existing file as it was.
class Sink
{
public:
    Sink(const QString &file, Output &io)
    {
        if (file == QLatin1String("-")) {
            m_device = io.outDevice();
        } else {
            m_file.emplace(file);
            m_device = &*m_file;
            if (!m_file->open(QIODevice::WriteOnly)) {
                m_error = m_file->errorString();
                m_device = nullptr;
            }
        }
    }
    bool ok() const { return m_device && m_error.isEmpty(); }
    QString error() const { return m_error; }
    QByteArray &buffer() { return m_buffer; }
    void maybeFlush()
    {
        if (m_buffer.size() >= kWriteChunk)
            flush();
    }
    bool finish()
    {
        flush();
        if (m_file && m_error.isEmpty() && !m_file->commit())
            m_error = m_file->errorString();
        return m_error.isEmpty();
    }

private:
    void flush()
    {
        if (m_device && m_error.isEmpty() && m_device->write(m_buffer) != m_buffer.size())
            m_error = m_device->errorString();
        m_buffer.clear();
    }

    std::optional<QSaveFile> m_file;
    QIODevice *m_device = nullptr;
    QString m_error;
    QByteArray m_buffer;
};

int runExport(const Options &o, Output &io)
{
    std::unique_ptr<AddressStore> store = openLocation(registerOf(o), true, io);
    if (!store)
        return kToolFailed;
    const bool vcard = !o.vcard.isEmpty();
    const QString file = vcard ? o.vcard : o.csv;
    const QString shown = file == QLatin1String("-") ? QStringLiteral("standard output") : file;
    Sink sink(file, io);
    if (!sink.ok()) {
        io.error(QStringLiteral("%1: cannot be written: %2").arg(shown, sink.error()));
        return kToolFailed;
    }
    if (!vcard) {
        if (!o.noBom)
            sink.buffer() += kUtf8Bom;
        appendCsvHeader(sink.buffer());
    }
    int count = 0;
    const ReadResult<qsizetype> read = store->scan([&](const StoredRow &row) {
        if (vcard)
            appendVCard(sink.buffer(), row.record);
        else
            appendCsvRecord(sink.buffer(), row.record);
        sink.maybeFlush();
        io.progress("exported", ++count);
        return true;
    });
    if (read.failed()) {
        io.error(QStringLiteral("The records could not be read from %1: %2.").arg(store->name(), read.error()));
        return kToolFailed;
    }
    if (!sink.finish()) {
        io.error(QStringLiteral("%1: cannot be written: %2").arg(shown, sink.error()));
        return kToolFailed;
    }
    io.say(QStringLiteral("Exported %1 record(s) to %2.").arg(count).arg(shown));
    return kToolOk;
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

int runList(const Options &o, Output &io)
{
    std::unique_ptr<AddressStore> store = openLocation(registerOf(o), true, io);
    if (!store)
        return kToolFailed;
    const std::optional<RecordSearch> search =
        o.hasSearch ? std::optional<RecordSearch>(RecordSearch(o.search)) : std::nullopt;
    constexpr Field kShown[] = {Field::AddressId, Field::LastName, Field::FirstName,
                                Field::City,      Field::Phone,    Field::EMail};
    QByteArray out;
    if (o.listCsv) {
        std::vector<QString> header;
        for (const Field f : kShown)
            header.push_back(columnName(f));
        appendCsvRow(out, header);
    }
    int seen = 0;
    const ReadResult<qsizetype> read = store->scan([&](const StoredRow &row) {
        io.progress("searched", ++seen);
        const AddressRecord &r = row.record;
        if (search && !search->matches(r))
            return true;
        if (o.listCsv) {
            std::vector<QString> fields;
            for (const Field f : kShown)
                fields.push_back(r.text(f));
            appendCsvRow(out, fields);
        } else {
            QString names = r.text(Field::LastName);
            if (!r.text(Field::FirstName).isEmpty())
                names += QLatin1String(", ") + r.text(Field::FirstName);
            const QStringList columns{oneLine(r.text(Field::AddressId).trimmed()), oneLine(names),
                                      oneLine(r.text(Field::City)), oneLine(r.text(Field::Phone)),
                                      oneLine(r.text(Field::EMail))};
            out += columns.join(QLatin1Char('\t')).toUtf8() + '\n';
        }
        if (out.size() >= kWriteChunk) {
            io.out(out);
            out.clear();
        }
        return true;
    });
    io.out(out);
    if (read.failed()) {
        io.error(QStringLiteral("The records could not be read from %1: %2.").arg(store->name(), read.error()));
        return kToolFailed;
    }
    return kToolOk;
}

// ---- import ----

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

int runImport(const Options &o, Output &io)
{
    const bool vcard = !o.vcard.isEmpty();
    const QString file = vcard ? o.vcard : o.csv;
    const QString shown = shownName(file);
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
            if (o.strict) {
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

    if (!prepareDefaultPlaces(o, io))
        return kToolFailed;
    std::unique_ptr<AddressStore> opened = openLocation(registerOf(o), false, io);
    if (!opened)
        return kToolFailed;
    AddressStore &store = *opened;

    // What is stored: ids that are taken, and names with e-mails to warn of look-alikes.
    QSet<int> taken;
    QSet<QString> stored;
    const ReadResult<qsizetype> read = store.scan([&](const StoredRow &row) {
        if (const std::optional<qint16> id = readId(row.record.text(Field::AddressId)))
            taken.insert(*id);
        stored.insert(lookAlikeKey(row.record));
        return true;
    });
    if (read.failed()) {
        io.error(QStringLiteral("The records could not be read from %1: %2.").arg(store.name(), read.error()));
        return kToolFailed;
    }
    std::optional<int> largest;
    for (const int id : taken)
        largest = std::max(largest.value_or(id), id);

    const CounterReading counter = readCounter(counterPath(o));
    if (counter.status == CounterReading::Status::Unreadable) {
        io.error(counter.error);
        return kToolFailed;
    }
    const IdPlan plan = planIds(offeredIdText(counter, largest, store.sharedServer()),
                                [&](int id) { return taken.contains(id); }, largest, int(records.size()));
    if (!plan.error.isEmpty()) {
        io.error(QStringLiteral("%1: %2. Nothing has been imported.").arg(shown, plan.error));
        return kToolFailed;
    }
    int lookAlikes = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        records[i].setValue(Field::AddressId, toNextIdText(QString::number(plan.ids[i])));
        if (!stored.isEmpty() && stored.contains(lookAlikeKey(records[i]))) {
            io.error(
                QStringLiteral("%1: warning: it looks like a record already stored (same names and e-mail)")
                    .arg(place(shown, *sources[i], vcard)));
            ++lookAlikes;
        }
    }

    if (!records.empty()) {
        if (records.size() >= size_t(kProgressFrom))
            io.progress("storing", 0, int(records.size()));
        const WriteResult result = store.insertAll(records);
        if (result.outcome == WriteOutcome::Unknown) {
            io.error(
                QStringLiteral("%1 did not confirm the import: %2. The records may or may not "
                               "be stored; look with kinroll-tool list before importing again.")
                    .arg(capitalised(store.name()), result.error));
            return kToolFailed;
        }
        if (!result.ok()) {
            const QString reason = result.outcome == WriteOutcome::IdTaken
                                       ? QStringLiteral("an id was taken meanwhile by another program")
                                   : result.outcome == WriteOutcome::Damaged
                                       ? damagedFileMessage(result.error)
                                       : result.error;
            io.error(QStringLiteral("The records could not be stored in %1: %2. Nothing has been imported.")
                         .arg(store.name(), reason));
            return kToolFailed;
        }
        // One advance for the whole batch, past the last id given; after the last id
        // there is no next one, as with Create.
        if (const std::optional<qint16> advanced =
                advancedValue(toNextIdText(QString::number(plan.ids.back())))) {
            const CounterWrite written = writeCounter(*advanced, counterPath(o));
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

// ---- backup and restore ----

int runBackup(const Options &o, Output &io)
{
    std::unique_ptr<AddressStore> store = openLocation(registerOf(o), true, io);
    if (!store)
        return kToolFailed;
    const QString target = o.positional.front();
    const FileCopyResult result = store->backupTo(target, o.force);
    if (!result.ok) {
        io.error(result.error);
        return kToolFailed;
    }
    io.say(QStringLiteral("Backed up %1 to %2.").arg(registerOf(o).file, target));
    return kToolOk;
}

int runRestore(const Options &o, Output &io)
{
    const QString source = o.positional.front();
    if (!prepareDefaultPlaces(o, io))
        return kToolFailed;
    std::unique_ptr<AddressStore> store = openLocation(registerOf(o), false, io);
    if (!store)
        return kToolFailed;
    const FileCopyResult result = store->restoreFrom(source);
    if (!result.ok) {
        io.error(result.error);
        return kToolFailed;
    }
    io.say(QStringLiteral("Restored %1 from %2.").arg(registerOf(o).file, source));
    return kToolOk;
}

// ---- copy ----

int runCopy(const Options &o, Output &io)
{
    if (o.from == o.to) {
        io.error(QStringLiteral("--from and --to name the same store"));
        return kToolUsage;
    }
    RegisterLocation from;
    RegisterLocation to;
    QString error;
    if (!namedRegister(o.from, o.settings, &from, &error) || !namedRegister(o.to, o.settings, &to, &error)) {
        io.error(error);
        return kToolFailed;
    }
    // The register copied from must be there; the one copied to may be made.
    std::unique_ptr<AddressStore> source = openLocation(from, true, io);
    if (!source)
        return kToolFailed;
    std::unique_ptr<AddressStore> target = openLocation(to, to.file.isEmpty() && !to.onServer(), io);
    if (!target)
        return kToolFailed;
    const CopyResult copied = copyRegister(*source, *target, o.append);
    if (!copied.ok) {
        io.error(copied.error);
        return kToolFailed;
    }
    io.say(QStringLiteral("Copied %1 record(s) from %2 to %3.").arg(copied.copied).arg(o.from, o.to));
    return kToolOk;
}

} // namespace

int runKinrollTool(const QStringList &arguments, const ToolStreams &streams)
{
    Output io(streams);
    Options o;
    try {
        o = parse(arguments);
    } catch (const UsageError &e) {
        io.error(e.message);
        io.say(QStringLiteral("Try kinroll-tool --help."));
        return kToolUsage;
    }
    if (o.help) {
        io.out(kUsage);
        return kToolOk;
    }
    if (o.version) {
        io.out(QStringLiteral("kinroll-tool %1\n").arg(QLatin1String(KINROLL_VERSION)).toUtf8());
        return kToolOk;
    }
    o.settings = loadStoreSettings();
    if (o.command == QLatin1String("export"))
        return runExport(o, io);
    if (o.command == QLatin1String("import"))
        return runImport(o, io);
    if (o.command == QLatin1String("list"))
        return runList(o, io);
    if (o.command == QLatin1String("backup"))
        return runBackup(o, io);
    if (o.command == QLatin1String("copy"))
        return runCopy(o, io);
    return runRestore(o, io);
}

} // namespace kinroll
