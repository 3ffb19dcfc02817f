/*
 * Writes address records as vCard 4.0 and reads vCards back into import items. Writing goes
 * through CardWriter, which builds one property at a time, escapes it and folds it into the
 * output; a field that the readable properties would change gets an extra base64 copy. Reading
 * goes from ContentLines, which undoes the folding, through parseProperty to a PendingCard that
 * gathers the properties until its end. itemFrom then decodes, unescapes and ranks them, and
 * applies the base64 copies last. Properties hold views into the input bytes, so those must stay
 * unchanged until readVCards returns.
 */
#include "exchange/vcard.h"

#include <QStringDecoder>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

namespace kinroll {

namespace {

// Counts the octets of a line without its CR-LF, but with the blank that opens a continuation.
constexpr int kFoldOctets = 75;
// Has to stay in upper case: kindOf compares it with a name it has already put in upper case.
constexpr char kExactPrefix[] = "X-KINROLL-EXACT-";

// ---- writing ----

constexpr bool uncarried(char16_t u)
{
    // CR counts as well: appendValue writes it as a line end, so without an exact copy CR-LF would
    // come back as LF.
    return (u < 0x20 && u != '\t' && u != '\n') || u == 0x7f;
}

// Characters vCard text has no way to carry: every control but TAB and LF.
bool carriedExactly(QStringView text, bool lineEndsToo)
{
    for (const QChar c : text) {
        // `lineEndsToo` is set for the home page, where Escape::Uri turns a line end into a blank
        // that no reader could turn back.
        if (uncarried(c.unicode()) || (lineEndsToo && c == QLatin1Char('\n')))
            return false;
    }
    return true;
}

// itemFrom has to mirror the choice made here: values written as Text or Component are unescaped
// again, while the URL, written as Uri, is taken as decoded.
enum class Escape {
    Text,      // \\ \, \n
    Component, // also \; between the parts of N and ADR
    Uri,       // nothing escaped; a line end becomes a blank
};

// UTF-8 of `text` as vCard writes it: escaped, CR-LF and a lone CR read as line ends,
// other controls left out. A lone surrogate becomes U+FFFD.
void appendValue(std::string &buf, QStringView text, Escape escape)
{
    const char16_t *p = text.utf16();
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = p[i];
        if (u < 0x80) {
            switch (u) {
            case '\r':
                // Skipping the CR of a CR-LF leaves its LF to stand for both, so the pair gives
                // one line end and not two.
                if (i + 1 < n && p[i + 1] == '\n')
                    ++i;
                [[fallthrough]];
            case '\n':
                buf += escape == Escape::Uri ? " " : "\\n";
                continue;
            case '\\':
                buf += escape == Escape::Uri ? "\\" : "\\\\";
                continue;
            case ',':
                buf += escape == Escape::Uri ? "," : "\\,";
                continue;
            case ';':
                buf += escape == Escape::Component ? "\\;" : ";";
                continue;
            default:
                if (!uncarried(u))
                    buf.push_back(char(u));
                continue;
            }
        }
        if (u < 0x800) {
            // Two bytes hold 11 bits: U+00E9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
            buf.push_back(char(0xC0 | (u >> 6)));
            buf.push_back(char(0x80 | (u & 0x3F)));
            continue;
        }
        char32_t c = u;
        // A full pair takes four bytes and uses up both units: D83D DE00 is U+1F600 and gives F0
        // 9F 98 80. The last two bytes are written below, shared with the three-byte case.
        if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(p[i + 1])) {
            c = QChar::surrogateToUcs4(u, p[++i]);
            buf.push_back(char(0xF0 | (c >> 18)));
            buf.push_back(char(0x80 | ((c >> 12) & 0x3F)));
        } else {
            if (QChar::isSurrogate(u))
                c = 0xFFFD;
            buf.push_back(char(0xE0 | (c >> 12)));
        }
        buf.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        buf.push_back(char(0x80 | (c & 0x3F)));
    }
}

// Builds each property in m_line and hands it to `out` in flush(), so a property is folded as a
// whole, name included. The array is held by reference and must outlive the writer. Names and
// raw() values go in unescaped, so they must hold nothing that needs escaping.
class CardWriter
{
public:
    explicit CardWriter(QByteArray &out) : m_out(out) {}

    void text(const char *name, const QString &value, Escape escape = Escape::Text)
    {
        start(name);
        appendValue(m_line, value, escape);
        flush();
    }
    void compound(const char *name, std::initializer_list<const QString *> parts)
    {
        start(name);
        bool firstPart = true;
        // A null part writes nothing but keeps its semicolon, because readers find the parts by
        // position: last, first and three nulls give "N:last;first;;;".
        for (const QString *part : parts) {
            if (!firstPart)
                m_line += ';';
            firstPart = false;
            if (part)
                appendValue(m_line, *part, Escape::Component);
        }
        flush();
    }
    void raw(const char *name, const char *value)
    {
        start(name);
        m_line += value;
        flush();
    }
    void exact(Field field, const QString &value)
    {
        // The copy is written just for values the readable property would change, so ordinary
        // cards carry none.
        if (carriedExactly(value, field == Field::HomePage))
            return;
        m_line.assign(kExactPrefix);
        // The field's column name ends the property name; kindOf finds the field again from it,
        // without regard to case.
        for (const char *c = fieldSpec(field).column; *c; ++c)
            m_line.push_back(char(std::toupper(static_cast<unsigned char>(*c))));
        m_line += ':';
        // Base64 leaves no control character to lose: "a", CR, "b" becomes "YQ1i".
        const QByteArray encoded = value.toUtf8().toBase64();
        m_line.append(encoded.constData(), size_t(encoded.size()));
        flush();
    }

private:
    void start(const char *name)
    {
        m_line.assign(name);
        m_line += ':';
    }
    // Folded at 75 octets; a continuation line starts with a blank. Never inside a
    // character: the cut backs off over UTF-8 continuation bytes.
    void flush()
    {
        const char *p = m_line.data();
        size_t left = m_line.size();
        size_t room = kFoldOctets;
        for (;;) {
            // A line of 200 ASCII bytes is cut into 75, 74 and 51; the later lines have one byte
            // less because of the blank before them.
            size_t take = std::min(left, room);
            if (take < left) {
                // p[take] would open the next line. If it is a continuation byte, the cut lies
                // inside a character and moves back to that character's first byte.
                while (take > 0 && (static_cast<unsigned char>(p[take]) & 0xC0) == 0x80)
                    --take;
            }
            m_out.append(p, qsizetype(take));
            m_out.append("\r\n", 2);
            p += take;
            left -= take;
            if (left == 0)
                return;
            m_out.append(' ');
            room = kFoldOctets - 1;
        }
    }

    QByteArray &m_out;
    std::string m_line;
};

// ---- reading ----

enum class Kind {
    // Also given for names kindOf does not know; readVCards drops such lines at once.
    Other,
    Begin,
    End,
    Version,
    N,
    FN,
    Email,
    Tel,
    Adr,
    Url,
    Note,
    Gender,
    KinrollSex,
    KinrollDate,
    KinrollAge,
    KinrollRelation,
    KinrollExact,
};

bool equalsNoCase(QByteArrayView a, const char *b)
{
    // The length of `b` is found from its terminating zero, so the whole of both must agree: "PRE"
    // does not equal "PREF".
    return qstrnicmp(a.data(), a.size(), b) == 0;
}

// Sets `*exactField` just when it returns KinrollExact; otherwise the caller's value stays.
Kind kindOf(QByteArrayView name, Field *exactField)
{
    // Upper case once, then exact comparisons: this runs for every line of the file.
    char upper[64];
    // A name that would not fit the buffer is treated as unknown, before anything is copied.
    if (name.size() >= qsizetype(sizeof(upper)))
        return Kind::Other;
    for (qsizetype i = 0; i < name.size(); ++i)
        upper[i] = name[i] >= 'a' && name[i] <= 'z' ? char(name[i] - 'a' + 'A') : name[i];
    const QByteArrayView key(upper, name.size());
    static const std::pair<QByteArrayView, Kind> kNames[] = {
        {"BEGIN", Kind::Begin},
        {"END", Kind::End},
        {"VERSION", Kind::Version},
        {"N", Kind::N},
        {"FN", Kind::FN},
        {"EMAIL", Kind::Email},
        {"TEL", Kind::Tel},
        {"ADR", Kind::Adr},
        {"URL", Kind::Url},
        {"NOTE", Kind::Note},
        {"GENDER", Kind::Gender},
        {"X-KINROLL-SEX", Kind::KinrollSex},
        {"X-KINROLL-DATE", Kind::KinrollDate},
        {"X-KINROLL-AGE", Kind::KinrollAge},
        {"X-KINROLL-RELATION", Kind::KinrollRelation},
    };
    for (const auto &[text, kind] : kNames) {
        if (key == text)
            return kind;
    }
    const QByteArrayView prefix(kExactPrefix);
    // The bare prefix names no field, and neither does a column missing from kFieldMap; both end
    // as Other.
    if (key.size() > prefix.size() && key.startsWith(prefix)) {
        for (const FieldSpec &spec : kFieldMap) {
            if (equalsNoCase(key.sliced(prefix.size()), spec.column)) {
                *exactField = spec.field;
                return Kind::KinrollExact;
            }
        }
    }
    return Kind::Other;
}

// One parsed line, still encoded and escaped: decoding waits for itemFrom, when the card's version
// is known. `value` is a view, so whatever it points into has to live as long as the property.
struct Property
{
    Kind kind = Kind::Other;
    Field exactField = Field::AddressId;
    bool quotedPrintable = false;
    bool base64 = false;
    int pref = 101; // lower is preferred; 1..100 as vCard 4.0 counts
    QByteArray charset;
    // Into the file's bytes, or into `joined` when the line was folded.
    QByteArrayView value;
    QByteArray joined;
};

// The file's content lines, unfolded: a line starting with a blank or a tab continues
// the one before it. The join is made on the bytes, so that a character cut in two
// comes back whole; quoted-printable soft line breaks ("=" at the end) join too.
class ContentLines
{
public:
    // Keeps a bare pointer into `bytes`, which must neither change nor go away while lines are
    // being read.
    explicit ContentLines(const QByteArray &bytes) : m_p(bytes.constData()), m_n(bytes.size()) {}

    // False at the end. `joined` holds the bytes of a folded line; `line` views them.
    bool next(QByteArrayView *line, QByteArray *joined, int *number)
    {
        QByteArrayView first;
        if (!physical(&first))
            return false;
        *number = m_number;
        // clear() makes the array null, and null is the sign, here and in readVCards, that the
        // line was not folded and views the input itself.
        joined->clear();
        *line = first;
        while (m_pos < m_n && (m_p[m_pos] == ' ' || m_p[m_pos] == '\t')) {
            QByteArrayView more;
            physical(&more);
            if (joined->isNull())
                *joined = first.toByteArray();
            // Just the one blank that marks the continuation is dropped: "NOTE:ab" and "  cd" join
            // to "NOTE:ab cd". Appending may move the bytes, so `line` is set again after each
            // piece.
            joined->append(more.data() + 1, more.size() - 1);
            *line = *joined;
        }
        // Tested after the unfolding, since the parameter naming the encoding may itself stand on
        // a continuation line.
        if (isQuotedPrintable(*line)) {
            while (line->endsWith('=') && m_pos < m_n) {
                QByteArrayView more;
                physical(&more);
                if (joined->isNull())
                    *joined = line->toByteArray();
                // The "=" goes and the next line is added whole, leading blanks too: "ab=" and "
                // cd" give "ab cd". An "=" at the very end of the input stays.
                joined->chop(1);
                joined->append(more.data(), more.size());
                *line = *joined;
            }
        }
        return true;
    }

private:
    // Physical lines end at CR-LF, LF or a lone CR.
    bool physical(QByteArrayView *line)
    {
        if (m_pos >= m_n)
            return false;
        const qsizetype start = m_pos;
        while (m_pos < m_n && m_p[m_pos] != '\n' && m_p[m_pos] != '\r')
            ++m_pos;
        *line = QByteArrayView(m_p + start, m_pos - start);
        if (m_pos < m_n && m_p[m_pos] == '\r') {
            ++m_pos;
            if (m_pos < m_n && m_p[m_pos] == '\n')
                ++m_pos;
        } else if (m_pos < m_n) {
            ++m_pos;
        }
        // Physical lines are counted, from 1, blank ones too. next() reports the number of the
        // first line it joins, so a card's line is the one its BEGIN stands on in the file.
        ++m_number;
        return true;
    }

    static bool isQuotedPrintable(QByteArrayView line)
    {
        const qsizetype colon = line.indexOf(':');
        // No parameters, no encoding: most lines end the search here.
        const qsizetype semicolon = line.indexOf(';');
        if (semicolon < 0 || (colon >= 0 && semicolon > colon))
            return false;
        constexpr char kMark[] = "QUOTED-PRINTABLE";
        constexpr qsizetype kMarkSize = qsizetype(sizeof(kMark)) - 1;
        // The mark has to end before the first colon, so the same words inside a value do not
        // count. Without a colon the bound is -1 and the loop does not run.
        for (qsizetype i = 0; i + kMarkSize <= colon; ++i) {
            if (qstrnicmp(line.data() + i, kMarkSize, kMark, kMarkSize) == 0)
                return true;
        }
        return false;
    }

    const char *m_p;
    qsizetype m_n;
    qsizetype m_pos = 0;
    int m_number = 0;
};

QByteArrayView unquoted(QByteArrayView v)
{
    v = v.trimmed();
    // At least two bytes are needed, or a single quote mark would count as both the opening and
    // the closing one.
    if (v.size() >= 2 && v.startsWith('"') && v.endsWith('"'))
        return v.sliced(1, v.size() - 2);
    return v;
}

void readParameter(Property &property, QByteArrayView param)
{
    const qsizetype eq = param.indexOf('=');
    const QByteArrayView key = eq < 0 ? QByteArrayView() : param.first(eq).trimmed();
    const QByteArrayView value = unquoted(eq < 0 ? param : param.sliced(eq + 1));
    const auto encoding = [&](QByteArrayView v) {
        if (equalsNoCase(v, "QUOTED-PRINTABLE"))
            property.quotedPrintable = true;
        else if (equalsNoCase(v, "BASE64") || equalsNoCase(v, "B"))
            property.base64 = true;
    };
    // The key is empty when there is no "=", and then `value` is the whole parameter.
    if (key.isEmpty()) {
        // vCard 2.1 names parameter values alone: QUOTED-PRINTABLE, HOME, PREF.
        encoding(value);
        if (equalsNoCase(value, "PREF"))
            property.pref = std::min(property.pref, 1);
    } else if (equalsNoCase(key, "ENCODING")) {
        encoding(value);
    } else if (equalsNoCase(key, "CHARSET")) {
        property.charset = value.toByteArray();
    } else if (equalsNoCase(key, "PREF")) {
        bool ok = false;
        const int pref = value.toByteArray().toInt(&ok);
        // A PREF that is not a number leaves the rank as it was. The minimum makes the strongest
        // of several marks count, in whatever order they come.
        if (ok)
            property.pref = std::min(property.pref, pref);
    } else if (equalsNoCase(key, "TYPE")) {
        // Running up to and including size() lets the last entry through, which has no comma after
        // it: "HOME,PREF" gives HOME, then PREF, and the rank becomes 1.
        for (qsizetype start = 0; start <= value.size();) {
            qsizetype comma = value.indexOf(',', start);
            if (comma < 0)
                comma = value.size();
            if (equalsNoCase(value.sliced(start, comma - start).trimmed(), "PREF"))
                property.pref = std::min(property.pref, 1);
            start = comma + 1;
        }
    }
}

// Name, parameters and value of one content line; false for a line without a colon.
bool parseProperty(QByteArrayView line, Property &property)
{
    // The value starts at the first colon outside a quoted parameter value.
    qsizetype colon = -1;
    // A quoted parameter may hold a colon or a semicolon: in item1.TEL;TYPE="a:b";PREF=1:555 the
    // value is 555, and the head splits into the name and two parameters.
    bool inQuotes = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i] == '"')
            inQuotes = !inQuotes;
        else if (line[i] == ':' && !inQuotes) {
            colon = i;
            break;
        }
    }
    if (colon < 0)
        return false;
    property.value = line.sliced(colon + 1);
    const QByteArrayView head = line.first(colon);
    qsizetype start = 0;
    bool first = true;
    inQuotes = false;
    // One step past the end closes the last part, which no semicolon follows.
    for (qsizetype i = 0; i <= head.size(); ++i) {
        if (i < head.size() && head[i] == '"')
            inQuotes = !inQuotes;
        if (i < head.size() && (head[i] != ';' || inQuotes))
            continue;
        const QByteArrayView part = head.sliced(start, i - start);
        start = i + 1;
        if (first) {
            QByteArrayView name = part.trimmed();
            // A group ("item1.EMAIL") is dropped.
            if (const qsizetype dot = name.lastIndexOf('.'); dot >= 0)
                name = name.sliced(dot + 1);
            property.kind = kindOf(name, &property.exactField);
            first = false;
            // The parameters of an unknown property are not worth reading; the line still counts
            // as parsed, and the caller drops it by its kind.
            if (property.kind == Kind::Other)
                return true;
        } else {
            readParameter(property, part);
        }
    }
    return true;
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

QByteArray decodeQuotedPrintable(QByteArrayView in)
{
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        // An "=" without two hex digits after it is kept as text, so a malformed value loses
        // nothing. "=C3" gives 12 * 16 + 3 = 195, the byte 0xC3.
        if (in[i] == '=' && i + 2 < in.size() && hexValue(in[i + 1]) >= 0 && hexValue(in[i + 2]) >= 0) {
            out += char(hexValue(in[i + 1]) * 16 + hexValue(in[i + 2]));
            i += 2;
        } else {
            out += in[i];
        }
    }
    return out;
}

// Undoes the transfer encoding first and the charset second, since a charset describes the bytes
// that were encoded. Backslash escapes are still in the result: component() needs them to tell a
// separator from an escaped semicolon.
QString decodedText(const Property &property)
{
    const bool utf8 = property.charset.isEmpty() || equalsNoCase(property.charset, "UTF-8");
    if (!property.quotedPrintable && !property.base64 && utf8)
        return QString::fromUtf8(property.value);
    const QByteArray bytes = property.quotedPrintable ? decodeQuotedPrintable(property.value)
                             : property.base64        ? QByteArray::fromBase64(property.value.toByteArray())
                                                      : property.value.toByteArray();
    if (!utf8) {
        // A charset Qt has no decoder for falls through to UTF-8, where malformed bytes become
        // U+FFFD instead of failing the card.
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
            // The backslash is kept and the next character gets its own turn in the loop. In a 2.1
            // card "C:\new" therefore stays as it is, while under 3.0 or 4.0 the "\n" becomes a
            // line end.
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

// Most values hold no backslash at all: they are kept as they are, uncopied.
QString unescaped(QString text, bool v21)
{
    return text.contains(QLatin1Char('\\')) ? unescape(text, v21) : text;
}

// The `index`-th part of N or ADR, the parts split at semicolons that are not escaped.
QString component(const QString &text, int index, bool v21)
{
    // Takes text that is still escaped and unescapes just the part it returns; done earlier, an
    // escaped semicolon would look like a separator. Of "a\;b;c", part 0 is "a;b" and part 1 is
    // "c". An index beyond the last part gives a null string.
    qsizetype start = 0;
    int at = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] == QLatin1Char('\\')) {
            ++i;
            continue;
        }
        if (i == text.size() || text[i] == QLatin1Char(';')) {
            if (at == index) {
                const QStringView part = QStringView(text).sliced(start, i - start);
                return part.contains(QLatin1Char('\\')) ? unescape(part, v21) : part.toString();
            }
            ++at;
            start = i + 1;
        }
    }
    return QString();
}

// Gathers a card's properties undecoded until it ends, because the VERSION line sets how escapes
// are read and may come after other properties. Without such a line the 3.0 and 4.0 rules apply.
struct PendingCard
{
    int line = 0;
    bool v21 = false;
    std::vector<Property> properties;
};

// Of several e-mails, phones or addresses: the lowest PREF, ties to the first.
struct Preferred
{
    // Points into the card's property list, which must not change while this is in use.
    const Property *best = nullptr;
    int count = 0;

    void offer(const Property &p)
    {
        ++count;
        // The strict comparison keeps the first of equals: of ranks 101, 2 and 2 the second entry
        // wins, and leftOut() is 2.
        if (!best || p.pref < best->pref)
            best = &p;
    }
    int leftOut() const { return count > 1 ? count - 1 : 0; }
};

// Turns a finished card into a record in an order that matters: single values as they come, then
// the names, then the preferred e-mail, phone, address and URL, and the exact copies last, because
// a later setValue replaces an earlier one.
ImportItem itemFrom(const PendingCard &card, int number)
{
    ImportItem item;
    item.number = number;
    item.line = card.line;
    const bool v21 = card.v21;
    const auto textOf = [v21](const Property &p) { return unescaped(decodedText(p), v21); };
    Preferred emails, phones, addresses, urls;
    const Property *n = nullptr;
    const Property *fn = nullptr;
    QString notes;
    bool anyNote = false;
    AddressRecord &r = item.record;
    for (const Property &p : card.properties) {
        switch (p.kind) {
        case Kind::N:
            // The first N counts, as does the first FN below; the X-KINROLL values further down
            // are instead replaced by a later line of the same kind.
            if (!n)
                n = &p;
            break;
        case Kind::FN:
            if (!fn)
                fn = &p;
            break;
        case Kind::Email:
            emails.offer(p);
            break;
        case Kind::Tel:
            phones.offer(p);
            break;
        case Kind::Adr:
            addresses.offer(p);
            break;
        case Kind::Url:
            urls.offer(p);
            break;
        case Kind::Note:
            // Several notes are kept, one after the other.
            if (anyNote)
                notes += QLatin1Char('\n');
            notes += textOf(p);
            anyNote = true;
            break;
        case Kind::Gender: {
            // GENDER may carry free text after a semicolon, so just its first part is compared:
            // "F;text" gives Female. Other letters leave the field as it is.
            const QString sex = component(decodedText(p), 0, v21).trimmed().toUpper();
            if (sex == QLatin1String("F"))
                r.setValue(Field::Sex, QStringLiteral("Female"));
            else if (sex == QLatin1String("M"))
                r.setValue(Field::Sex, QStringLiteral("Male"));
            break;
        }
        case Kind::KinrollSex:
            r.setValue(Field::Sex, textOf(p));
            break;
        case Kind::KinrollDate:
            r.setValue(Field::Date, textOf(p));
            break;
        case Kind::KinrollAge:
            r.setValue(Field::Age, textOf(p));
            break;
        case Kind::KinrollRelation:
            r.setValue(Field::Relation, textOf(p));
            break;
        default:
            break;
        }
    }
    if (n) {
        const QString text = decodedText(*n);
        r.setValue(Field::LastName, component(text, 0, v21));
        r.setValue(Field::FirstName, component(text, 1, v21));
    }
    // FN is a fallback for cards whose N is absent or blank. It is split at the last blank: "One
    // Two Three" gives first name "One Two" and last name "Three", and a single word becomes the
    // last name.
    if (fn && r.text(Field::LastName).trimmed().isEmpty() && r.text(Field::FirstName).trimmed().isEmpty()) {
        const QString full = textOf(*fn).trimmed();
        const qsizetype blank = full.lastIndexOf(QLatin1Char(' '));
        r.setValue(Field::FirstName, blank < 0 ? QString() : full.left(blank).trimmed());
        r.setValue(Field::LastName, blank < 0 ? full : full.mid(blank + 1));
    }
    if (emails.best)
        r.setValue(Field::EMail, textOf(*emails.best));
    if (phones.best)
        r.setValue(Field::Phone, textOf(*phones.best));
    item.leftOut = emails.leftOut() + phones.leftOut();
    if (addresses.best) {
        const QString text = decodedText(*addresses.best);
        // The street is the third part of ADR, so the indexes start at 2; appendVCard writes two
        // empty parts ahead of it to match.
        r.setValue(Field::Address1, component(text, 2, v21));
        r.setValue(Field::City, component(text, 3, v21));
        r.setValue(Field::State, component(text, 4, v21));
        r.setValue(Field::ZipCode, component(text, 5, v21));
    }
    // Not unescaped, since Escape::Uri writes a backslash as itself.
    if (urls.best)
        r.setValue(Field::HomePage, decodedText(*urls.best));
    if (anyNote)
        r.setValue(Field::Comments, notes);
    // Kinroll's exact copies win over the readable properties.
    for (const Property &p : card.properties) {
        // Decoded from the raw value, past any charset and escapes: exact() writes the UTF-8 of
        // the field as plain base64.
        if (p.kind == Kind::KinrollExact)
            r.setValue(p.exactField,
                       QString::fromUtf8(QByteArray::fromBase64(p.value.trimmed().toByteArray())));
    }
    return item;
}

} // namespace

// Adds one card after what `out` already holds, so calls in a row make a file of several cards.
// Most empty fields are left out, but FN, N, X-KINROLL-ID and X-KINROLL-DATE are written even when
// empty.
void appendVCard(QByteArray &out, const AddressRecord &record)
{
    const auto text = [&](Field f) { return record.text(f); };
    const QString last = text(Field::LastName);
    const QString first = text(Field::FirstName);
    QString full = first;
    // The blank goes in just between two names, so a record with one name gets no stray blank in
    // FN.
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
        card.text("URL", text(Field::HomePage), Escape::Uri);
    const QString street = text(Field::Address1), city = text(Field::City), region = text(Field::State),
                  zip = text(Field::ZipCode);
    if (!street.isEmpty() || !city.isEmpty() || !region.isEmpty() || !zip.isEmpty())
        card.compound("ADR", {nullptr, nullptr, &street, &city, &region, &zip, nullptr});
    // start() puts the name down as given, so it can carry a parameter. The value is marked as
    // text because the field may hold more than a telephone URI allows.
    if (!text(Field::Phone).isEmpty())
        card.text("TEL;VALUE=text", text(Field::Phone));
    const QString sex = text(Field::Sex);
    // The comparison is exact, so that reading gives back the same word: "female" would come back
    // as "Female" from GENDER and goes to X-KINROLL-SEX instead.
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

// Reads cards one after the other; lines outside a card are passed over. A card without its END is
// kept with a warning, closed by the next BEGIN or by the end of the input.
ImportReading readVCards(const QByteArray &bytes)
{
    ImportReading reading;
    std::optional<PendingCard> card;
    int number = 0;
    // Needs an open card. Numbers count the cards from 1 in file order, and the reset lets the
    // next BEGIN start afresh.
    const auto close = [&](const QString &warning) {
        ImportItem item = itemFrom(*card, ++number);
        if (!warning.isEmpty())
            item.warnings << warning;
        reading.items.push_back(std::move(item));
        card.reset();
    };
    // Roughly what a short card takes, to spare the list most of its regrowth.
    reading.items.reserve(size_t(bytes.size() / 512));
    ContentLines lines(bytes);
    QByteArrayView line;
    QByteArray joined;
    int lineNumber = 0;
    while (lines.next(&line, &joined, &lineNumber)) {
        Property property;
        if (line.trimmed().isEmpty() || !parseProperty(line, property) || property.kind == Kind::Other)
            continue;
        // A BEGIN or END of anything but VCARD does not open or close a card; inside one it is
        // stored like other properties, and itemFrom ignores it.
        const bool isVCard = equalsNoCase(property.value.trimmed(), "VCARD");
        if (property.kind == Kind::Begin && isVCard) {
            if (card)
                close(QStringLiteral("it has no END:VCARD before the next card; read up to there"));
            card = PendingCard{lineNumber, false, {}};
            card->properties.reserve(24);
        } else if (property.kind == Kind::End && isVCard) {
            if (card)
                close(QString());
        } else if (card) {
            if (property.kind == Kind::Version)
                card->v21 = property.value.trimmed() == QByteArrayView("2.1");
            // The view into a folded line must live as long as the card.
            if (!joined.isNull()) {
                // `joined` is cleared for the next line, so the property takes a share of its
                // bytes and the view is laid over that at the same offset, 5 for "NOTE:abcd".
                // Moving the property into the list keeps those bytes in place, so the view stays
                // valid.
                const qsizetype offset = property.value.data() - joined.constData();
                property.joined = joined;
                property.value = QByteArrayView(property.joined.constData() + offset, property.value.size());
            }
            card->properties.push_back(std::move(property));
        }
    }
    if (card)
        close(QStringLiteral("it has no END:VCARD; read up to the end of the file"));
    // Each opened card is closed and counted by now, so 0 means no BEGIN:VCARD was met. Empty or
    // blank input is no error and gives an empty list.
    if (number == 0 && !bytes.trimmed().isEmpty())
        reading.error = QStringLiteral("it holds no vCard (no line BEGIN:VCARD)");
    return reading;
}

} // namespace kinroll
