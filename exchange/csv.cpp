#include "exchange/csv.h"

#include "exchange/text_input.h"

#include <QBuffer>
#include <QStringDecoder>

#include <array>
#include <cstring>
#include <memory>

#include <functional>
#include <optional>
#include <utility>

namespace kinroll {

namespace {

bool needsQuotes(const QByteArray &utf8)
{
    for (const char c : utf8) {
        if (c == ',' || c == '"' || c == '\r' || c == '\n')
            return true;
    }
    return false;
}

void appendField(QByteArray &out, const QString &field)
{
    const QByteArray utf8 = field.toUtf8();
    if (!needsQuotes(utf8)) {
        out += utf8;
        return;
    }
    out += '"';
    for (const char c : utf8) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

// The separator a header row uses: of comma, semicolon and tab, the one found most
// outside quotes (a comma on a tie); spreadsheets write the other two.
char separatorOf(QByteArrayView header)
{
    int commas = 0, semicolons = 0, tabs = 0;
    bool quoted = false;
    for (const char c : header) {
        if (c == '"')
            quoted = !quoted;
        else if (!quoted)
            commas += c == ',', semicolons += c == ';', tabs += c == '\t';
    }
    if (semicolons > commas && semicolons >= tabs)
        return ';';
    return tabs > commas ? '\t' : ',';
}

// One CSV row at a time from the input; a quoted field may hold line ends of any kind.
class CsvRows
{
public:
    CsvRows(QIODevice *in, qsizetype limit) : m_in(in), m_limit(limit)
    {
        m_in.skip(kUtf8Bom);
        m_separator = separatorOf(m_in.lineAhead(64 * 1024));
        m_stops = StopBytes(QByteArray(1, m_separator) + "\r\n");
    }
    char separator() const { return m_separator; }
    // Whether the row being handed on is plain ASCII as a whole, known without a look at
    // each value; false when it is not known.
    bool rowAscii() const { return m_rowAscii; }

    enum class Outcome { Row, End, Failed };

    // Hands each field of the next row that is not blank to `field(int column, QByteArrayView
    // bytes)` (its column from 0), and gives the row's count of fields and its first line.
    template <class Field> Outcome next(const Field &field, int *count, int *line, QString *error)
    {
        for (;;) {
            if (m_in.peek() < 0)
                return fail(error) ? Outcome::Failed : Outcome::End;
            *line = m_line;
            *count = 0;
            if (plainRow(field, count))
                return Outcome::Row;
            m_rowAscii = false;
            qsizetype room = m_limit;
            QByteArray &bytes = m_bytes;
            bool blank = true;
            for (;;) {
                // Emptied only when it holds something: resizing an empty array allocates.
                if (!bytes.isEmpty())
                    bytes.resize(0);
                // A field without quotes, read whole already, is handed on where it lies.
                std::optional<QByteArrayView> inPlace;
                if (m_in.peek() == '"') {
                    m_in.get();
                    const int quoteLine = m_line;
                    bool closed = false;
                    while (!closed) {
                        static const StopBytes quotedStops("\"\r\n");
                        if (!m_in.appendUntil(bytes, quotedStops, room))
                            return tooLong(*line, error);
                        const int c = m_in.get();
                        if (c < 0)
                            break;
                        if (c == '"') {
                            if (m_in.peek() != '"') {
                                closed = true;
                                continue;
                            }
                            m_in.get();
                        } else if (c == '\n' || m_in.peek() != '\n') {
                            ++m_line;
                        }
                        if (bytes.size() == room)
                            return tooLong(*line, error);
                        bytes += char(c);
                    }
                    if (!closed) {
                        if (fail(error))
                            return Outcome::Failed;
                        *error = QStringLiteral("line %1: a quoted value is never closed").arg(quoteLine);
                        return Outcome::Failed;
                    }
                } else {
                    inPlace = m_in.takeBuffered(m_stops, room);
                }
                // Text after the closing quote belongs to the same field.
                if (!inPlace && !m_in.appendUntil(bytes, m_stops, room))
                    return tooLong(*line, error);
                const QByteArrayView value = inPlace ? *inPlace : QByteArrayView(bytes);
                // A separator counts too, so that a row of commas alone is bounded.
                room -= value.size() + 1;
                if (room < 0)
                    return tooLong(*line, error);
                blank = blank && *count == 0 && value.isEmpty() && m_in.peek() != m_separator;
                if (!blank)
                    field(*count, value);
                ++*count;
                if (m_in.peek() == m_separator) {
                    m_in.get();
                    continue;
                }
                if (m_in.peek() == '\r')
                    m_in.get();
                if (m_in.peek() == '\n')
                    m_in.get();
                ++m_line;
                break;
            }
            if (!blank)
                return Outcome::Row;
        }
    }

private:
    // Most rows are a line of values without quotes, read whole already: split where they
    // lie, a search of the separator a value. Any other row, a blank one, a CR alone or one
    // too long, is left to the reading a byte at a time, which says what is wrong.
    template <class Field> bool plainRow(const Field &field, int *count)
    {
        const std::optional<QByteArrayView> whole = m_in.bufferedLine();
        if (!whole)
            return false;
        QByteArrayView row = whole->chopped(1);
        if (row.endsWith('\r'))
            row.chop(1);
        const size_t n = size_t(row.size());
        // A separator counts too, as it does read a byte at a time.
        if (n == 0 || row.size() + 1 > m_limit || memchr(row.data(), '"', n) || memchr(row.data(), '\r', n))
            return false;
        m_rowAscii = isAscii(row);
        const char *p = row.data();
        const char *const end = p + n;
        for (;;) {
            const char *sep = static_cast<const char *>(memchr(p, m_separator, size_t(end - p)));
            field(*count, QByteArrayView(p, (sep ? sep : end) - p));
            ++*count;
            if (!sep)
                break;
            p = sep + 1;
        }
        m_in.drop(whole->size());
        ++m_line;
        return true;
    }

    bool fail(QString *error) const
    {
        if (m_in.readError().isEmpty())
            return false;
        *error = QStringLiteral("it could not be read on: %1").arg(m_in.readError());
        return true;
    }
    Outcome tooLong(int line, QString *error) const
    {
        *error = QStringLiteral("the row on line %1 is longer than %2, the most a record is read from")
                     .arg(line)
                     .arg(limitText(m_limit));
        return Outcome::Failed;
    }

    mutable InputBytes m_in;
    qsizetype m_limit;
    char m_separator = ',';
    StopBytes m_stops{""};
    int m_line = 1;
    bool m_rowAscii = false;
    QByteArray m_bytes; // a field read with a copy
};

// UTF-16 input (Windows' "Unicode text", Outlook's export) handed on as UTF-8, a
// piece at a time.
class Utf16AsUtf8 final : public QIODevice
{
public:
    Utf16AsUtf8(QIODevice *in, QStringConverter::Encoding encoding) : m_in(in), m_decoder(encoding)
    {
        open(QIODevice::ReadOnly);
    }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 most) override
    {
        while (m_pending.size() - m_at < most && !m_ended) {
            const QByteArray piece = m_in->read(64 * 1024);
            if (piece.isEmpty()) {
                m_ended = true;
                break;
            }
            if (m_at > 0) {
                m_pending.remove(0, m_at);
                m_at = 0;
            }
            m_pending += QString(m_decoder.decode(piece)).toUtf8();
        }
        const qint64 n = qMin<qint64>(most, m_pending.size() - m_at);
        memcpy(data, m_pending.constData() + m_at, size_t(n));
        m_at += n;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QIODevice *m_in;
    QStringDecoder m_decoder;
    QByteArray m_pending;
    qsizetype m_at = 0;
    bool m_ended = false;
};

// UTF-16 by its byte-order mark, or by the NULs of a first row of ASCII names.
std::optional<QStringConverter::Encoding> utf16Of(QIODevice *in)
{
    // A pipe may give a byte or two a read: enough for the look is asked for until it ends.
    QByteArray head = in->peek(4);
    for (qsizetype had = -1; head.size() < 4 && head.size() > had;) {
        had = head.size();
        head = in->peek(4);
    }
    if (head.startsWith("\xFF\xFE"))
        return QStringConverter::Utf16LE;
    if (head.startsWith("\xFE\xFF"))
        return QStringConverter::Utf16BE;
    if (head.size() >= 4 && head[0] != 0 && head[1] == 0 && head[2] != 0 && head[3] == 0)
        return QStringConverter::Utf16LE;
    if (head.size() >= 4 && head[0] == 0 && head[1] != 0 && head[2] == 0 && head[3] != 0)
        return QStringConverter::Utf16BE;
    return std::nullopt;
}

// What the common exporters (Outlook, Google, Thunderbird, Apple, Yahoo) and the
// record form's own captions call Kinroll's columns, compared as lower-case letters
// and digits alone.
struct HeaderAlias
{
    const char *name;
    std::optional<Field> field; // nullopt: the UID
};
// clang-format off
const HeaderAlias kHeaderAliases[] = {
    {"addressid", Field::AddressId},
    {"lastname", Field::LastName}, {"familyname", Field::LastName}, {"surname", Field::LastName},
    {"last", Field::LastName},
    {"firstname", Field::FirstName}, {"givenname", Field::FirstName}, {"first", Field::FirstName},
    {"email", Field::EMail}, {"emailaddress", Field::EMail}, {"email1value", Field::EMail},
    {"primaryemail", Field::EMail}, {"email1", Field::EMail}, {"emailhome", Field::EMail},
    {"homepage", Field::HomePage}, {"webpage", Field::HomePage}, {"webpage1", Field::HomePage},
    {"website", Field::HomePage}, {"website1value", Field::HomePage}, {"personalwebsite", Field::HomePage},
    {"personalwebpage", Field::HomePage}, {"url", Field::HomePage},
    {"age", Field::Age},
    {"sex", Field::Sex}, {"gender", Field::Sex},
    {"address", Field::Address1}, {"address1", Field::Address1}, {"homestreet", Field::Address1},
    {"homeaddress", Field::Address1}, {"address1street", Field::Address1}, {"street", Field::Address1},
    {"city", Field::City}, {"homecity", Field::City}, {"address1city", Field::City},
    {"state", Field::State}, {"homestate", Field::State}, {"address1region", Field::State},
    {"region", Field::State},
    {"zipcode", Field::ZipCode}, {"zip", Field::ZipCode}, {"homepostalcode", Field::ZipCode},
    {"homezipcode", Field::ZipCode}, {"homezip", Field::ZipCode}, {"address1postalcode", Field::ZipCode},
    {"postalcode", Field::ZipCode},
    {"phone", Field::Phone}, {"phoneno", Field::Phone}, {"homephone", Field::Phone},
    {"phone1value", Field::Phone}, {"mobilephone", Field::Phone}, {"mobilenumber", Field::Phone},
    {"mobile", Field::Phone}, {"home", Field::Phone}, {"businessphone", Field::Phone},
    {"workphone", Field::Phone},
    {"relation", Field::Relation}, {"relationship", Field::Relation},
    {"comments", Field::Comments}, {"notes", Field::Comments}, {"note", Field::Comments},
    {"date", Field::Date},
    {"uid", std::nullopt},
};
// clang-format on

QString headerKey(const QString &name)
{
    QString key;
    for (const QChar c : name) {
        if (c.isLetterOrNumber())
            key += c.toLower();
    }
    return key;
}

// The column a header cell names: Kinroll's own column name (any case) first, then
// the aliases. `known` is false when it names none.
std::optional<Field> headerField(const QString &name, bool *known, bool *alias)
{
    *known = true;
    *alias = false;
    for (const FieldSpec &spec : kFieldMap) {
        if (name.trimmed().compare(QLatin1String(spec.column), Qt::CaseInsensitive) == 0)
            return spec.field;
    }
    const QString key = headerKey(name);
    for (const HeaderAlias &a : kHeaderAliases) {
        if (key == QLatin1String(a.name)) {
            *alias = key != QLatin1String("uid");
            return a.field;
        }
    }
    *known = false;
    return std::nullopt;
}

// A header cell's or a UID's text; bytes that are not UTF-8 are read as Windows-1252.
QString fieldText(QByteArrayView bytes)
{
    if (std::optional<QString> text = utf8Text(bytes))
        return *std::move(text);
    return windows1252Text(bytes);
}

class CsvReader final : public ImportReader
{
public:
    CsvReader(QIODevice *in, qsizetype limit, bool spreadsheet)
        : m_utf16(utf16Device(in)), m_rows(m_utf16 ? m_utf16.get() : in, limit), m_spreadsheet(spreadsheet)
    {
        if (m_utf16)
            m_notes << QStringLiteral("it is UTF-16; read as such");
    }

    bool next(ImportItem &item) override
    {
        if (!m_error.isEmpty() || m_ended)
            return false;
        if (!m_headerRead && !readHeader())
            return false;
        // Emptied in place, so that the bytes' room is kept from row to row.
        item.leftOut = 0;
        item.leftBehind.clear();
        item.warnings.clear();
        item.bytes.clear();
        int count = 0;
        const CsvRows::Outcome got =
            m_rows.next([&](int column, QByteArrayView bytes) { putBytes(item, column, bytes); }, &count,
                        &item.line, &m_error);
        if (got != CsvRows::Outcome::Row) {
            m_ended = true;
            return false;
        }
        item.number = ++m_number;
        if (count > m_headerCount)
            item.warnings << QStringLiteral("it has %1 values for %2 columns; the extra ones are ignored")
                                 .arg(count)
                                 .arg(m_headerCount);
        return true;
    }

private:
    // A value as the UTF-8 bytes of its text, made without the text where they are UTF-8.
    void putBytes(ImportItem &item, int column, QByteArrayView bytes)
    {
        const bool ascii = m_rows.rowAscii() || isAscii(bytes);
        if (column == m_uidColumn) {
            if (ascii) {
                item.bytes.set(ItemBytes::kUid, trimmedAscii(bytes));
            } else {
                m_decoded = fieldText(bytes).trimmed().toUtf8();
                item.bytes.set(ItemBytes::kUid, m_decoded);
            }
            return;
        }
        if (size_t(column) >= m_columns.size() || !m_columns[size_t(column)])
            return;
        const Field f = *m_columns[size_t(column)];
        QByteArrayView value = bytes;
        const bool decoded = ascii || isUtf8(bytes.data(), bytes.size());
        if (!decoded) {
            m_decoded = windows1252Text(bytes).toUtf8();
            value = m_decoded;
        }
        // The apostrophe and the formula's first character are ASCII: a byte each.
        if (m_spreadsheet && value.size() > 1 && value[0] == '\'' && isFormulaStart(value[1]))
            value = value.sliced(1);
        item.bytes.set(fieldIndex(f), value);
        if (!decoded)
            item.warnings << QStringLiteral("column %1: %2")
                                 .arg(columnName(f), QStringLiteral("it is not UTF-8; read as Windows-1252"));
    }

    static bool isFormulaStart(char c)
    {
        return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r';
    }

    bool readHeader()
    {
        m_headerRead = true;
        int line = 0;
        int unknown = 0;
        std::vector<std::pair<Field, int>> seen;
        bool anyKnown = false;
        QStringList taken, left;
        const CsvRows::Outcome got = m_rows.next(
            [&](int column, QByteArrayView bytes) {
                const QString name = fieldText(bytes);
                bool known = false, alias = false;
                const std::optional<Field> field = headerField(name, &known, &alias);
                if (known && !field) {
                    if (m_uidColumn < 0)
                        m_uidColumn = column;
                    return;
                }
                if (field && alias && *field != Field::AddressId)
                    taken << QStringLiteral("\"%1\" as %2").arg(name.trimmed(), columnName(*field));
                if (!field && left.size() < kNamedUnknown)
                    left << QStringLiteral("\"%1\"").arg(name);
                if (!field) {
                    // A header of a million unknown cells is noted in a few lines.
                    if (++unknown <= kNamedUnknown)
                        m_notes
                            << QStringLiteral("line %1: unknown column \"%2\", ignored").arg(line).arg(name);
                    return;
                }
                anyKnown = true;
                if (field == Field::AddressId)
                    return; // new ids are given
                for (const auto &[f, at] : seen) {
                    if (f == *field) {
                        m_notes << QStringLiteral(
                                       "line %1: column %2 is named again in column %3; the values "
                                       "under column %4 are read, these ignored")
                                       .arg(line)
                                       .arg(columnName(f))
                                       .arg(column + 1)
                                       .arg(at + 1);
                        return;
                    }
                }
                seen.emplace_back(*field, column);
                if (m_columns.size() <= size_t(column))
                    m_columns.resize(size_t(column) + 1);
                m_columns[size_t(column)] = field;
            },
            &m_headerCount, &line, &m_error);
        if (unknown > kNamedUnknown)
            m_notes << QStringLiteral("line %1: %2 more unknown columns, ignored")
                           .arg(line)
                           .arg(unknown - kNamedUnknown);
        // Another program's header: which of its columns were taken as which.
        if (!taken.isEmpty())
            m_notes << QStringLiteral("line %1: columns taken: %2; columns left: %3")
                           .arg(line)
                           .arg(taken.join(QLatin1String(", ")),
                                left.isEmpty() ? QStringLiteral("none")
                                               : left.join(QLatin1String(", ")) +
                                                     (unknown > kNamedUnknown ? QStringLiteral(" and more")
                                                                              : QString()));
        if (m_rows.separator() != ',')
            m_notes << QStringLiteral("line %1: the values are separated by %2")
                           .arg(line)
                           .arg(m_rows.separator() == ';' ? QStringLiteral("semicolons") : QStringLiteral("tabs"));
        if (got == CsvRows::Outcome::Failed) {
            m_notes.clear();
            return false;
        }
        if (got == CsvRows::Outcome::End) {
            m_error = QStringLiteral("it has no header row");
            return false;
        }
        if (!anyKnown) {
            m_error = QStringLiteral("its first row names none of Kinroll's columns");
            return false;
        }
        return true;
    }

    static constexpr int kNamedUnknown = 20;

    static std::unique_ptr<QIODevice> utf16Device(QIODevice *in)
    {
        if (const std::optional<QStringConverter::Encoding> encoding = utf16Of(in))
            return std::make_unique<Utf16AsUtf8>(in, *encoding);
        return nullptr;
    }

    std::unique_ptr<QIODevice> m_utf16;
    CsvRows m_rows;
    bool m_spreadsheet = false;
    QByteArray m_decoded; // a value's UTF-8 when it was not UTF-8 as read
    std::vector<std::optional<Field>> m_columns;
    int m_headerCount = 0;
    int m_uidColumn = -1;
    int m_number = 0;
    bool m_headerRead = false;
    bool m_ended = false;
};

} // namespace

void appendCsvRow(QByteArray &out, const std::vector<QString> &fields)
{
    bool first = true;
    for (const QString &field : fields) {
        if (!first)
            out += ',';
        first = false;
        appendField(out, field);
    }
    out += "\r\n";
}

void appendCsvHeader(QByteArray &out)
{
    std::vector<QString> names;
    for (const FieldSpec &spec : kFieldMap)
        names.push_back(QString::fromLatin1(spec.column));
    names.push_back(QLatin1String(kUidColumn));
    appendCsvRow(out, names);
}

bool formulaLike(QStringView text)
{
    if (text.isEmpty())
        return false;
    const QChar c = text.front();
    return c == QLatin1Char('=') || c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('@') ||
           c == QLatin1Char('\t') || c == QLatin1Char('\r');
}

bool hasFormulaLike(const AddressRecord &record)
{
    for (const FieldSpec &spec : kFieldMap) {
        if (formulaLike(record.text(spec.field)))
            return true;
    }
    return false;
}

void appendCsvRecord(QByteArray &out, const AddressRecord &record, bool spreadsheet)
{
    bool first = true;
    for (const FieldSpec &spec : kFieldMap) {
        if (!first)
            out += ',';
        first = false;
        const QString text = record.text(spec.field);
        appendField(out, spreadsheet && formulaLike(text) ? QLatin1Char('\'') + text : text);
    }
    out += ',';
    appendField(out, record.uid());
    out += "\r\n";
}

std::unique_ptr<ImportReader> csvReader(QIODevice *in, bool spreadsheet, qsizetype limit)
{
    return std::make_unique<CsvReader>(in, limit, spreadsheet);
}

ImportReading readCsv(const QByteArray &bytes)
{
    return readAllOf(bytes, [](QIODevice *in) { return csvReader(in, false); });
}

} // namespace kinroll
