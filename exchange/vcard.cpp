#include "exchange/vcard.h"

#include <QStringDecoder>

#include <algorithm>
#include <optional>

namespace kinroll {

namespace {

constexpr int kFoldOctets = 75;
constexpr char kExactPrefix[] = "X-KINROLL-EXACT-";

// ---- writing ----

// Characters vCard text has no way to carry: every control but TAB and LF.
bool carriedExactly(QStringView text)
{
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if ((u < 0x20 && u != '\t' && u != '\n') || u == 0x7f)
            return false;
    }
    return true;
}

// Text as a peer should read it: CR-LF and a lone CR become line ends, other
// controls are left out.
QString readable(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const ushort u = text[i].unicode();
        if (u == '\r') {
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
                ++i;
            out += QLatin1Char('\n');
        } else if ((u < 0x20 && u != '\t' && u != '\n') || u == 0x7f) {
            continue;
        } else {
            out += text[i];
        }
    }
    return out;
}

// `component`: also escape the semicolon that separates the parts of N and ADR.
void appendEscaped(QByteArray &line, const QString &text, bool component)
{
    const QString value = carriedExactly(text) ? text : readable(text);
    const QByteArray utf8 = value.toUtf8();
    line.reserve(line.size() + utf8.size() + 8);
    for (const char c : utf8) {
        switch (c) {
        case '\\':
            line += "\\\\";
            break;
        case ',':
            line += "\\,";
            break;
        case ';':
            line += component ? "\\;" : ";";
            break;
        case '\n':
            line += "\\n";
            break;
        default:
            line += c;
        }
    }
}

void appendFolded(QByteArray &out, const QByteArray &line)
{
    const char *p = line.constData();
    qsizetype left = line.size();
    const int room = kFoldOctets;
    bool first = true;
    while (left > 0) {
        if (!first)
            out += ' ';
        qsizetype take = std::min<qsizetype>(left, first ? room : room - 1);
        // Never cut a UTF-8 character: back off over continuation bytes.
        if (take < left) {
            while (take > 0 && (static_cast<unsigned char>(p[take]) & 0xC0) == 0x80)
                --take;
        }
        out.append(p, take);
        out += "\r\n";
        p += take;
        left -= take;
        first = false;
    }
}

class CardWriter
{
public:
    explicit CardWriter(QByteArray &out) : m_out(out) {}

    void text(const char *name, const QString &value)
    {
        m_line = name;
        m_line += ':';
        appendEscaped(m_line, value, false);
        flush();
    }
    void compound(const char *name, std::initializer_list<const QString *> parts)
    {
        m_line = name;
        m_line += ':';
        bool firstPart = true;
        for (const QString *part : parts) {
            if (!firstPart)
                m_line += ';';
            firstPart = false;
            if (part)
                appendEscaped(m_line, *part, true);
        }
        flush();
    }
    void raw(const char *name, const QByteArray &value)
    {
        m_line = name;
        m_line += ':';
        m_line += value;
        flush();
    }
    void uri(const char *name, const QString &value)
    {
        raw(name,
            (carriedExactly(value) ? value : readable(value).replace(QLatin1Char('\n'), QLatin1Char(' ')))
                .toUtf8());
    }
    void exact(Field field, const QString &value)
    {
        if (carriedExactly(value))
            return;
        m_line = kExactPrefix;
        m_line += QByteArray(fieldSpec(field).column).toUpper();
        m_line += ':';
        m_line += value.toUtf8().toBase64();
        flush();
    }

private:
    void flush() { appendFolded(m_out, m_line); }

    QByteArray &m_out;
    QByteArray m_line;
};

// ---- reading ----

struct Property
{
    QByteArray name; // upper case, group removed
    QByteArray encoding;
    QByteArray charset;
    QByteArray valueType;
    int pref = 101; // lower is preferred; 1..100 as vCard 4.0 counts
    QByteArray value;
};

struct LogicalLine
{
    int line = 0;
    QByteArray text;
};

// Physical lines end at CR-LF, LF or a lone CR.
std::vector<LogicalLine> physicalLines(const QByteArray &bytes)
{
    std::vector<LogicalLine> lines;
    const char *p = bytes.constData();
    const qsizetype n = bytes.size();
    qsizetype start = 0;
    int number = 1;
    for (qsizetype i = 0; i < n; ++i) {
        if (p[i] == '\n' || p[i] == '\r') {
            lines.push_back({number++, QByteArray(p + start, i - start)});
            if (p[i] == '\r' && i + 1 < n && p[i + 1] == '\n')
                ++i;
            start = i + 1;
        }
    }
    if (start < n)
        lines.push_back({number, QByteArray(p + start, n - start)});
    return lines;
}

bool isQuotedPrintable(const QByteArray &line)
{
    const qsizetype colon = line.indexOf(':');
    if (colon < 0)
        return false;
    return line.left(colon).toUpper().contains("QUOTED-PRINTABLE");
}

// Folded lines joined again, byte by byte, so that a character cut in two comes
// back whole; quoted-printable soft line breaks ("=" at the end) joined too.
std::vector<LogicalLine> unfold(const std::vector<LogicalLine> &physical)
{
    std::vector<LogicalLine> logical;
    for (size_t i = 0; i < physical.size(); ++i) {
        const QByteArray &text = physical[i].text;
        if (!logical.empty() && !text.isEmpty() && (text[0] == ' ' || text[0] == '\t')) {
            logical.back().text.append(text.constData() + 1, text.size() - 1);
            continue;
        }
        logical.push_back(physical[i]);
        LogicalLine &current = logical.back();
        if (isQuotedPrintable(current.text)) {
            while (current.text.endsWith('=') && i + 1 < physical.size()) {
                current.text.chop(1);
                current.text += physical[++i].text;
            }
        }
    }
    return logical;
}

QByteArray unquoted(QByteArray v)
{
    if (v.size() >= 2 && v.startsWith('"') && v.endsWith('"'))
        return v.mid(1, v.size() - 2);
    return v;
}

std::optional<Property> parseProperty(const QByteArray &text)
{
    // The value starts at the first colon outside a quoted parameter value.
    qsizetype colon = -1;
    bool inQuotes = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '"')
            inQuotes = !inQuotes;
        else if (text[i] == ':' && !inQuotes) {
            colon = i;
            break;
        }
    }
    if (colon < 0)
        return std::nullopt;
    Property property;
    property.value = text.mid(colon + 1);
    const QByteArray head = text.left(colon);
    QList<QByteArray> params;
    {
        qsizetype start = 0;
        inQuotes = false;
        for (qsizetype i = 0; i <= head.size(); ++i) {
            if (i < head.size() && head[i] == '"')
                inQuotes = !inQuotes;
            if (i == head.size() || (head[i] == ';' && !inQuotes)) {
                params << head.mid(start, i - start);
                start = i + 1;
            }
        }
    }
    QByteArray name = params.takeFirst().trimmed().toUpper();
    if (const qsizetype dot = name.lastIndexOf('.'); dot >= 0)
        name = name.mid(dot + 1);
    property.name = name;
    for (const QByteArray &param : params) {
        const qsizetype eq = param.indexOf('=');
        const QByteArray key = (eq < 0 ? QByteArray() : param.left(eq)).trimmed().toUpper();
        const QByteArray value = unquoted(eq < 0 ? param.trimmed() : param.mid(eq + 1).trimmed());
        const QByteArray upper = value.toUpper();
        if (key == "ENCODING" || (key.isEmpty() && (upper == "QUOTED-PRINTABLE" || upper == "BASE64"))) {
            property.encoding = upper;
        } else if (key == "CHARSET") {
            property.charset = value;
        } else if (key == "VALUE") {
            property.valueType = upper;
        } else if (key == "PREF") {
            bool ok = false;
            const int pref = value.toInt(&ok);
            if (ok)
                property.pref = std::min(property.pref, pref);
        } else if (key == "TYPE" || key.isEmpty()) {
            for (const QByteArray &type : upper.split(',')) {
                if (type.trimmed() == "PREF")
                    property.pref = std::min(property.pref, 1);
            }
        }
    }
    return property;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

QByteArray decodeQuotedPrintable(const QByteArray &in)
{
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] == '=' && i + 2 < in.size() && hexValue(in[i + 1]) >= 0 && hexValue(in[i + 2]) >= 0) {
            out += char(hexValue(in[i + 1]) * 16 + hexValue(in[i + 2]));
            i += 2;
        } else {
            out += in[i];
        }
    }
    return out;
}

QString decodedText(const Property &property)
{
    QByteArray bytes = property.value;
    if (property.encoding == "QUOTED-PRINTABLE")
        bytes = decodeQuotedPrintable(bytes);
    else if (property.encoding == "BASE64" || property.encoding == "B")
        bytes = QByteArray::fromBase64(bytes);
    if (!property.charset.isEmpty() && property.charset.toUpper() != "UTF-8") {
        QStringDecoder decoder(property.charset.constData());
        if (decoder.isValid())
            return decoder.decode(bytes);
    }
    return QString::fromUtf8(bytes);
}

// vCard 2.1 knows only the escaped semicolon; 3.0 and 4.0 also \\, \, and \n.
QString unescape(QStringView text, bool v21)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != QLatin1Char('\\') || i + 1 == text.size()) {
            out += c;
            continue;
        }
        const QChar n = text[i + 1];
        if (n == QLatin1Char(';')) {
            out += n;
        } else if (v21) {
            out += c;
            continue;
        } else if (n == QLatin1Char('n') || n == QLatin1Char('N')) {
            out += QLatin1Char('\n');
        } else if (n == QLatin1Char('\\') || n == QLatin1Char(',')) {
            out += n;
        } else {
            out += c;
            continue;
        }
        ++i;
    }
    return out;
}

// The parts of N or ADR, split at semicolons that are not escaped.
QStringList components(const QString &text, bool v21)
{
    QStringList parts;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] == QLatin1Char('\\')) {
            ++i;
            continue;
        }
        if (i == text.size() || text[i] == QLatin1Char(';')) {
            parts << unescape(QStringView(text).mid(start, i - start), v21);
            start = i + 1;
        }
    }
    return parts;
}

QString part(const QStringList &parts, int index)
{
    return index < parts.size() ? parts[index] : QString();
}

struct PendingCard
{
    int line = 0;
    std::vector<Property> properties;
};

ImportItem itemFrom(const PendingCard &card, int number)
{
    ImportItem item;
    item.number = number;
    item.line = card.line;
    bool v21 = false;
    for (const Property &p : card.properties) {
        if (p.name == "VERSION")
            v21 = p.value.trimmed() == "2.1";
    }
    const auto textOf = [v21](const Property &p) { return unescape(decodedText(p), v21); };
    // The preferred one of several: lowest PREF, ties to the first.
    const auto pick = [](const std::vector<const Property *> &all) -> const Property * {
        const Property *best = nullptr;
        for (const Property *p : all) {
            if (!best || p->pref < best->pref)
                best = p;
        }
        return best;
    };
    std::vector<const Property *> emails, phones, addresses, urls, notes;
    const Property *n = nullptr;
    const Property *fn = nullptr;
    AddressRecord &r = item.record;
    for (const Property &p : card.properties) {
        const QByteArray &name = p.name;
        if (name == "N" && !n)
            n = &p;
        else if (name == "FN" && !fn)
            fn = &p;
        else if (name == "EMAIL")
            emails.push_back(&p);
        else if (name == "TEL")
            phones.push_back(&p);
        else if (name == "ADR")
            addresses.push_back(&p);
        else if (name == "URL")
            urls.push_back(&p);
        else if (name == "NOTE")
            notes.push_back(&p);
        else if (name == "GENDER") {
            const QString sex = part(components(decodedText(p), v21), 0).trimmed().toUpper();
            if (sex == QLatin1String("F"))
                r.setValue(Field::Sex, QStringLiteral("Female"));
            else if (sex == QLatin1String("M"))
                r.setValue(Field::Sex, QStringLiteral("Male"));
        } else if (name == "X-KINROLL-SEX")
            r.setValue(Field::Sex, textOf(p));
        else if (name == "X-KINROLL-DATE")
            r.setValue(Field::Date, textOf(p));
        else if (name == "X-KINROLL-AGE")
            r.setValue(Field::Age, textOf(p));
        else if (name == "X-KINROLL-RELATION")
            r.setValue(Field::Relation, textOf(p));
    }
    if (n) {
        const QStringList parts = components(decodedText(*n), v21);
        r.setValue(Field::LastName, part(parts, 0));
        r.setValue(Field::FirstName, part(parts, 1));
    }
    if (fn && r.text(Field::LastName).trimmed().isEmpty() && r.text(Field::FirstName).trimmed().isEmpty()) {
        const QString full = textOf(*fn).trimmed();
        const qsizetype blank = full.lastIndexOf(QLatin1Char(' '));
        r.setValue(Field::FirstName, blank < 0 ? QString() : full.left(blank).trimmed());
        r.setValue(Field::LastName, blank < 0 ? full : full.mid(blank + 1));
    }
    if (const Property *p = pick(emails))
        r.setValue(Field::EMail, textOf(*p));
    if (const Property *p = pick(phones))
        r.setValue(Field::Phone, textOf(*p));
    item.leftOut = int(std::max<size_t>(emails.size(), 1) - 1 + std::max<size_t>(phones.size(), 1) - 1);
    if (const Property *p = pick(addresses)) {
        const QStringList parts = components(decodedText(*p), v21);
        r.setValue(Field::Address1, part(parts, 2));
        r.setValue(Field::City, part(parts, 3));
        r.setValue(Field::State, part(parts, 4));
        r.setValue(Field::ZipCode, part(parts, 5));
    }
    if (const Property *p = pick(urls))
        r.setValue(Field::HomePage, decodedText(*p));
    if (!notes.empty()) {
        QStringList texts;
        for (const Property *p : notes)
            texts << textOf(*p);
        r.setValue(Field::Comments, texts.join(QLatin1Char('\n')));
    }
    // Kinroll's exact copies win over the readable properties.
    for (const Property &p : card.properties) {
        if (!p.name.startsWith(kExactPrefix))
            continue;
        const QByteArray column = p.name.mid(int(sizeof(kExactPrefix)) - 1);
        for (const FieldSpec &spec : kFieldMap) {
            if (QByteArray(spec.column).toUpper() == column)
                r.setValue(spec.field, QString::fromUtf8(QByteArray::fromBase64(p.value.trimmed())));
        }
    }
    return item;
}

} // namespace

void appendVCard(QByteArray &out, const AddressRecord &record)
{
    const auto text = [&](Field f) { return record.text(f); };
    const QString last = text(Field::LastName);
    const QString first = text(Field::FirstName);
    QString full = first;
    if (!first.isEmpty() && !last.isEmpty())
        full += QLatin1Char(' ');
    full += last;

    CardWriter card(out);
    card.raw("BEGIN", "VCARD");
    card.raw("VERSION", "4.0");
    card.text("FN", full);
    card.compound("N", {&last, &first, nullptr, nullptr, nullptr});
    if (!text(Field::EMail).isEmpty())
        card.text("EMAIL", text(Field::EMail));
    if (!text(Field::HomePage).isEmpty())
        card.uri("URL", text(Field::HomePage));
    const QString street = text(Field::Address1), city = text(Field::City), region = text(Field::State),
                  zip = text(Field::ZipCode);
    if (!street.isEmpty() || !city.isEmpty() || !region.isEmpty() || !zip.isEmpty())
        card.compound("ADR", {nullptr, nullptr, &street, &city, &region, &zip, nullptr});
    if (!text(Field::Phone).isEmpty())
        card.text("TEL;VALUE=text", text(Field::Phone));
    const QString sex = text(Field::Sex);
    if (sex == QLatin1String("Female"))
        card.raw("GENDER", "F");
    else if (sex == QLatin1String("Male"))
        card.raw("GENDER", "M");
    else if (!sex.isEmpty())
        card.text("X-KINROLL-SEX", sex);
    if (!text(Field::Comments).isEmpty())
        card.text("NOTE", text(Field::Comments));
    card.text("X-KINROLL-ID", text(Field::AddressId));
    card.text("X-KINROLL-DATE", text(Field::Date));
    if (!text(Field::Age).isEmpty())
        card.text("X-KINROLL-AGE", text(Field::Age));
    if (!text(Field::Relation).isEmpty())
        card.text("X-KINROLL-RELATION", text(Field::Relation));
    for (const FieldSpec &spec : kFieldMap) {
        if (spec.field != Field::AddressId)
            card.exact(spec.field, text(spec.field));
    }
    card.raw("END", "VCARD");
}

ImportReading readVCards(const QByteArray &bytes)
{
    ImportReading reading;
    std::optional<PendingCard> card;
    int number = 0;
    const auto close = [&](const QString &warning) {
        ImportItem item = itemFrom(*card, ++number);
        if (!warning.isEmpty())
            item.warnings << warning;
        reading.items.push_back(std::move(item));
        card.reset();
    };
    for (const LogicalLine &line : unfold(physicalLines(bytes))) {
        if (line.text.trimmed().isEmpty())
            continue;
        std::optional<Property> property = parseProperty(line.text);
        if (!property)
            continue;
        const QByteArray value = property->value.trimmed().toUpper();
        if (property->name == "BEGIN" && value == "VCARD") {
            if (card)
                close(QStringLiteral("it has no END:VCARD before the next card; read up to there"));
            card = PendingCard{line.line, {}};
        } else if (property->name == "END" && value == "VCARD") {
            if (card)
                close(QString());
        } else if (card) {
            card->properties.push_back(std::move(*property));
        }
    }
    if (card)
        close(QStringLiteral("it has no END:VCARD; read up to the end of the file"));
    if (number == 0 && !bytes.trimmed().isEmpty())
        reading.error = QStringLiteral("it holds no vCard (no line BEGIN:VCARD)");
    return reading;
}

} // namespace kinroll
