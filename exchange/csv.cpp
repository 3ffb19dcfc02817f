#include "exchange/csv.h"

#include "exchange/text_input.h"

#include <QBuffer>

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

// One CSV row at a time from the input; a quoted field may hold line ends of any kind.
class CsvRows
{
public:
    CsvRows(QIODevice *in, qsizetype limit) : m_in(in), m_limit(limit) { m_in.skip(kUtf8Bom); }

    enum class Outcome { Row, End, Failed };

    // Hands each field of the next row that is not blank to `field` (its column from 0),
    // and gives the row's count of fields and its first line.
    Outcome next(const std::function<void(int column, QByteArray &bytes)> &field, int *count, int *line,
                 QString *error)
    {
        for (;;) {
            if (m_in.peek() < 0)
                return fail(error) ? Outcome::Failed : Outcome::End;
            *line = m_line;
            *count = 0;
            qsizetype room = m_limit;
            QByteArray bytes;
            bool blank = true;
            for (;;) {
                bytes.resize(0);
                if (m_in.peek() == '"') {
                    m_in.get();
                    const int quoteLine = m_line;
                    bool closed = false;
                    while (!closed) {
                        if (!m_in.appendUntil(bytes, "\"\r\n", room))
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
                }
                // Text after the closing quote belongs to the same field.
                if (!m_in.appendUntil(bytes, ",\r\n", room))
                    return tooLong(*line, error);
                // A separator counts too, so that a row of commas alone is bounded.
                room -= bytes.size() + 1;
                if (room < 0)
                    return tooLong(*line, error);
                blank = blank && *count == 0 && bytes.isEmpty() && m_in.peek() != ',';
                if (!blank)
                    field(*count, bytes);
                ++*count;
                if (m_in.peek() == ',') {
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
    int m_line = 1;
};

// A field's text; bytes that are not UTF-8 are read as Windows-1252, and `warning`
// says so.
QString fieldText(const QByteArray &bytes, QString *warning)
{
    if (std::optional<QString> text = utf8Text(bytes))
        return *std::move(text);
    *warning = QStringLiteral("it is not UTF-8; read as Windows-1252");
    return windows1252Text(bytes);
}

class CsvReader final : public ImportReader
{
public:
    CsvReader(QIODevice *in, qsizetype limit) : m_rows(in, limit) {}

    bool next(ImportItem &item) override
    {
        if (!m_error.isEmpty() || m_ended)
            return false;
        if (!m_headerRead && !readHeader())
            return false;
        item = ImportItem();
        int count = 0;
        const CsvRows::Outcome got = m_rows.next(
            [&](int column, QByteArray &bytes) {
                if (column == m_uidColumn) {
                    QString ignored;
                    item.record.setUid(fieldText(bytes, &ignored).trimmed());
                    return;
                }
                if (size_t(column) >= m_columns.size() || !m_columns[size_t(column)])
                    return;
                const Field f = *m_columns[size_t(column)];
                QString warning;
                item.record.setValue(f, fieldText(bytes, &warning));
                if (!warning.isEmpty())
                    item.warnings << QStringLiteral("column %1: %2").arg(columnName(f), warning);
            },
            &count, &item.line, &m_error);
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
    bool readHeader()
    {
        m_headerRead = true;
        int line = 0;
        int unknown = 0;
        std::vector<std::pair<Field, int>> seen;
        bool anyKnown = false;
        const CsvRows::Outcome got = m_rows.next(
            [&](int column, QByteArray &bytes) {
                QString ignored;
                const QString name = fieldText(bytes, &ignored);
                std::optional<Field> field;
                for (const FieldSpec &spec : kFieldMap) {
                    if (name.trimmed().compare(QLatin1String(spec.column), Qt::CaseInsensitive) == 0)
                        field = spec.field;
                }
                if (!field && m_uidColumn < 0 &&
                    name.trimmed().compare(QLatin1String(kUidColumn), Qt::CaseInsensitive) == 0) {
                    m_uidColumn = column;
                    return;
                }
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

    CsvRows m_rows;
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

void appendCsvRecord(QByteArray &out, const AddressRecord &record)
{
    bool first = true;
    for (const FieldSpec &spec : kFieldMap) {
        if (!first)
            out += ',';
        first = false;
        appendField(out, record.text(spec.field));
    }
    out += ',';
    appendField(out, record.uid());
    out += "\r\n";
}

std::unique_ptr<ImportReader> csvReader(QIODevice *in, qsizetype limit)
{
    return std::make_unique<CsvReader>(in, limit);
}

ImportReading readCsv(const QByteArray &bytes)
{
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    return readAll(*csvReader(&buffer));
}

} // namespace kinroll
