#include "exchange/csv.h"

#include <algorithm>
#include <optional>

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

struct Row
{
    int line = 0;
    std::vector<QString> fields;
};

// Splits `bytes` into rows; a quoted field may hold line ends of any kind.
// nullopt with `*error` set when a quoted field is never closed.
std::optional<std::vector<Row>> splitRows(const QByteArray &bytes, QString *error)
{
    std::vector<Row> rows;
    const char *p = bytes.constData();
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    int line = 1;
    QByteArray quoted;
    size_t width = 1;
    while (i < n) {
        Row row;
        row.line = line;
        row.fields.reserve(width);
        bool rowEnded = false;
        while (!rowEnded) {
            if (i < n && p[i] == '"') {
                const int quoteLine = line;
                quoted.resize(0);
                ++i;
                bool closed = false;
                while (i < n) {
                    // Copy the run up to the next quote or line end in one step.
                    qsizetype run = i;
                    while (run < n && p[run] != '"' && p[run] != '\n' && p[run] != '\r')
                        ++run;
                    quoted.append(p + i, run - i);
                    i = run;
                    if (i == n)
                        break;
                    if (p[i] == '"') {
                        if (i + 1 < n && p[i + 1] == '"') {
                            quoted += '"';
                            i += 2;
                            continue;
                        }
                        ++i;
                        closed = true;
                        break;
                    }
                    if (p[i] == '\n' || !(i + 1 < n && p[i + 1] == '\n'))
                        ++line;
                    quoted += p[i++];
                }
                if (!closed) {
                    *error = QStringLiteral("line %1: a quoted value is never closed").arg(quoteLine);
                    return std::nullopt;
                }
                // Text after the closing quote belongs to the same field.
                const qsizetype start = i;
                while (i < n && p[i] != ',' && p[i] != '\r' && p[i] != '\n')
                    ++i;
                quoted.append(p + start, i - start);
                row.fields.push_back(QString::fromUtf8(quoted));
            } else {
                const qsizetype start = i;
                while (i < n && p[i] != ',' && p[i] != '\r' && p[i] != '\n')
                    ++i;
                row.fields.push_back(QString::fromUtf8(p + start, i - start));
            }
            if (i < n && p[i] == ',') {
                ++i;
                continue;
            }
            if (i < n && p[i] == '\r')
                ++i;
            if (i < n && p[i] == '\n')
                ++i;
            ++line;
            rowEnded = true;
        }
        width = std::max(width, row.fields.size());
        // A blank line is no row.
        if (!(row.fields.size() == 1 && row.fields[0].isEmpty()))
            rows.push_back(std::move(row));
    }
    return rows;
}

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
    out += "\r\n";
}

ImportReading readCsv(const QByteArray &bytes)
{
    ImportReading reading;
    QByteArray body = bytes;
    if (body.startsWith(kUtf8Bom))
        body.remove(0, 3);
    QString error;
    std::optional<std::vector<Row>> rows = splitRows(body, &error);
    if (!rows) {
        reading.error = error;
        return reading;
    }
    if (rows->empty()) {
        reading.error = QStringLiteral("it has no header row");
        return reading;
    }
    const Row &header = rows->front();
    std::vector<std::optional<Field>> columns;
    bool anyKnown = false;
    for (const QString &name : header.fields) {
        std::optional<Field> field;
        for (const FieldSpec &spec : kFieldMap) {
            if (name.trimmed().compare(QLatin1String(spec.column), Qt::CaseInsensitive) == 0)
                field = spec.field;
        }
        if (!field)
            reading.notes
                << QStringLiteral("line %1: unknown column \"%2\", ignored").arg(header.line).arg(name);
        else
            anyKnown = true;
        if (field == Field::AddressId)
            field.reset(); // new ids are given
        columns.push_back(field);
    }
    if (!anyKnown) {
        reading.error = QStringLiteral("its first row names none of Kinroll's columns");
        return reading;
    }
    reading.items.reserve(rows->size() - 1);
    for (size_t r = 1; r < rows->size(); ++r) {
        Row &row = (*rows)[r];
        ImportItem item;
        item.number = int(r);
        item.line = row.line;
        for (size_t c = 0; c < row.fields.size() && c < columns.size(); ++c) {
            if (columns[c])
                item.record.setValue(*columns[c], std::move(row.fields[c]));
        }
        if (row.fields.size() > columns.size())
            item.warnings << QStringLiteral("it has %1 values for %2 columns; the extra ones are ignored")
                                 .arg(row.fields.size())
                                 .arg(columns.size());
        reading.items.push_back(std::move(item));
    }
    return reading;
}

} // namespace kinroll
