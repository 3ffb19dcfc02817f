/*
 * Turns the raw bytes of a vCard file into property values, in steps the caller drives one by one.
 * ContentLines::next() joins physical lines into a content line, parseProperty() splits that into
 * kind, parameters and a still encoded value, and the text is then taken on demand. There are two
 * roads to the text: decodedText() with unescaped() or component(), which undo encodings and
 * charsets, and the functions on plain ASCII bytes, which need no decoder. Property::value points
 * into the line's bytes, so these must stay in place until the text has been taken. The escape
 * rules stand in both unescape() and plainInto() and have to change together.
 */
#include "exchange/vcard_lines.h"

#include "exchange/text_input.h"

#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kinroll::vcard {

namespace {

// Where the first CR or LF is in the `n` bytes at `p`; `n` when there is none.
qsizetype lineEndIn(const char *p, qsizetype n)
{
    qsizetype i = 0;
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    // The lowest set bit of the mask is the first line end: for a block starting "ab\r\n" bits 2
    // and 3 are set, so i + 2 is returned. The loop stops with fewer than 16 bytes left, so no
    // load reads past `n`; the loop below takes the rest, or the whole run without SSE2.
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        if (const int ends = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf))))
            return i + __builtin_ctz(unsigned(ends));
    }
#endif
    for (; i < n; ++i) {
        if (p[i] == '\r' || p[i] == '\n')
            return i;
    }
    return n;
}

// A plain text search before the colon, so that the bare 2.1 form "NOTE;QUOTED-PRINTABLE:" is
// found as well as "NOTE;ENCODING=QUOTED-PRINTABLE:". next() asks this while the line is still
// being joined, before parseProperty() can read it.
bool isQuotedPrintable(QByteArrayView line)
{
    const qsizetype colon = line.indexOf(':');
    // No parameters, no encoding: most lines end the search here.
    const qsizetype semicolon = line.indexOf(';');
    if (semicolon < 0 || (colon >= 0 && semicolon > colon))
        return false;
    constexpr char kMark[] = "QUOTED-PRINTABLE";
    constexpr qsizetype kMarkSize = qsizetype(sizeof(kMark)) - 1;
    // Without a colon the bound is -1 and the loop does not run: a line whose head is not complete
    // yet counts as not quoted-printable.
    for (qsizetype i = 0; i + kMarkSize <= colon; ++i) {
        if (qstrnicmp(line.data() + i, kMarkSize, kMark, kMarkSize) == 0)
            return true;
    }
    return false;
}

char upperAscii(char c)
{
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

// `name` equals `upper`, which is in upper case, but for the case of ASCII letters.
bool sameName(QByteArrayView name, QByteArrayView upper)
{
    // Only `name` is folded to upper case below, so a lower-case letter in `upper` would never
    // match.
    if (name.size() != upper.size())
        return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (upperAscii(name[i]) != upper[i])
            return false;
    }
    return true;
}

// The properties of each name length, by their place in kProperties: a line's name is
// compared with a few at most.
constexpr int kLongestName = 18;
// Length 3 needs the most room: END, UID, URL, ADR, TEL and ORG.
constexpr int kMostOfALength = 6;
// Each row lists indexes into kProperties and ends with -1: row 3 is 1, 3, 7, 8, 9, 17, -1. The
// extra slot in a row is for that end mark.
constexpr auto kByLength = [] {
    std::array<std::array<qint8, kMostOfALength + 1>, kLongestName + 1> table{};
    for (auto &row : table) {
        for (qint8 &index : row)
            index = -1;
    }
    for (size_t i = 0; i < kProperties.size(); ++i) {
        auto &row = table[size_t(kProperties[i].name.size())];
        size_t at = 0;
        while (row[at] >= 0)
            ++at;
        row[at] = qint8(i);
    }
    return table;
}();
static_assert(
    [] {
        for (const PropertySpec &spec : kProperties) {
            if (spec.name.size() > kLongestName)
                return false;
        }
        // A seventh name of one length would take the slot of the end mark, and this check then
        // stops the build; kMostOfALength has to grow with the table.
        for (const auto &row : kByLength) {
            if (row[kMostOfALength] >= 0)
                return false;
        }
        return true;
    }(),
    "kByLength must hold every property");

Kind kindOf(QByteArrayView name, Field *exactField)
{
    // This runs for every line of the file.
    if (name.isEmpty())
        return Kind::Other;
    // The bound keeps the index inside kByLength. Longer names can still be one of the exact
    // properties, which are looked up further down.
    if (name.size() <= kLongestName) {
        const char first = upperAscii(name[0]);
        for (const qint8 index : kByLength[size_t(name.size())]) {
            if (index < 0)
                break;
            const PropertySpec &spec = kProperties[size_t(index)];
            // An import gives new ids: the card's own is not read.
            if (spec.name[0] == first &&
                (std::memcmp(spec.name.data(), name.data(), size_t(name.size())) == 0 || sameName(name, spec.name)))
                return spec.kind == Kind::KinrollId ? Kind::Other : spec.kind;
        }
    }
    const QByteArrayView prefix(kExactPrefix);
    // The name must be longer than the prefix, so the bare prefix is not a match. What follows is
    // compared with the columns of kFieldMap without regard to case; an unknown column falls
    // through to Kind::Other and leaves `exactField` as it was.
    if (name.size() > prefix.size() && sameName(name.first(prefix.size()), prefix)) {
        for (const FieldSpec &spec : kFieldMap) {
            if (equalsNoCase(name.sliced(prefix.size()), spec.column)) {
                *exactField = spec.field;
                return Kind::KinrollExact;
            }
        }
    }
    return Kind::Other;
}

QByteArrayView unquoted(QByteArrayView v)
{
    v = v.trimmed();
    if (v.size() >= 2 && v.startsWith('"') && v.endsWith('"'))
        return v.sliced(1, v.size() - 2);
    return v;
}

// Flags are only ever set and `pref` only ever lowered here, so several parameters of one property
// add up: of PREF=5 and TYPE=pref the lower, 1, stays. For CHARSET the last one counts. Other
// parameters have no effect.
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
        // A PREF that is not a number is passed over and leaves `pref` as it was.
        const int pref = value.toByteArray().toInt(&ok);
        if (ok)
            property.pref = std::min(property.pref, pref);
    } else if (equalsNoCase(key, "TYPE")) {
        // The quotes are already off, so TYPE="work,pref" is split like TYPE=work,pref. `start`
        // may equal the size, which gives one empty entry after a trailing comma and ends the
        // loop, since the next start lies beyond it.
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

// Each "=" with two hex digits becomes one byte: "=C3=A9" gives the two bytes C3 A9, still to be
// read in the property's charset. A "=" without them stays in the output, and the first such
// place, up to three bytes of it, goes to `firstBad` for the warning; `firstBad` must come in
// null.
QByteArray decodeQuotedPrintable(QByteArrayView in, QByteArray *firstBad)
{
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] == '=' && i + 2 < in.size() && hexValue(in[i + 1]) >= 0 && hexValue(in[i + 2]) >= 0) {
            out += char(hexValue(in[i + 1]) * 16 + hexValue(in[i + 2]));
            i += 2;
        } else {
            if (in[i] == '=' && firstBad->isNull())
                *firstBad = in.sliced(i, std::min<qsizetype>(3, in.size() - i)).toByteArray();
            out += in[i];
        }
    }
    return out;
}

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
        } else if (n == QLatin1Char('\\') || n == QLatin1Char(',') || n == QLatin1Char(':')) {
            // Apple's cards escape the colon of a URL too.
            out += n;
        } else {
            out += c;
            continue;
        }
        ++i;
    }
    return out;
}

} // namespace

ContentLines::ContentLines(QIODevice *in, qsizetype limit) : m_in(in), m_limit(limit)
{
    // A device may hand over its first bytes in small pieces; the mark can be told only once three
    // bytes are there or the input has ended.
    while (m_buf.size() < 3 && more()) {
    }
    if (QByteArrayView(m_buf).startsWith("\xEF\xBB\xBF"))
        m_pos = 3;
}

bool ContentLines::more()
{
    return readMore(m_in, m_buf, m_pos, m_end, m_error);
}

bool ContentLines::next(std::string &out, int *number)
{
    if (m_tooLong || peek() < 0)
        return false;
    const qsizetype start = qsizetype(out.size());
    // The limit is for the whole content line after joining, counted from where this line starts
    // in `out`, not from the start of `out`.
    const qsizetype room = start + m_limit;
    // When this or a later physical line fails, the part already appended stays in `out`; the
    // caller has to drop it.
    if (!physical(out, room))
        return false;
    *number = m_number;
    for (;;) {
        // A quoted-printable soft line break first: a blank after it is text, not a fold.
        if (qsizetype(out.size()) > start && out.back() == '=' && peek() >= 0 &&
            isQuotedPrintable(QByteArrayView(out).sliced(start))) {
            // The test above checks the size against `start` because `out.back()` could otherwise
            // belong to the line before. It also checks the encoding because base64 may end in "="
            // as padding. At the end of the input nothing can follow, so the "=" stays.
            out.pop_back();
            if (!physical(out, room))
                return false;
        } else if (const int c = peek(); c == ' ' || c == '\t') {
            // Just one blank goes: "NOTE:ab" followed by a line of two blanks and "cd" gives
            // "NOTE:ab cd".
            ++m_pos;
            if (!physical(out, room))
                return false;
        } else {
            return true;
        }
    }
}

// Physical lines end at CR-LF, LF or a lone CR.
bool ContentLines::physical(std::string &out, qsizetype room)
{
    for (;;) {
        if (m_pos == m_buf.size() && !more())
            break;
        // Taken again on each round, as more() works on m_buf and m_pos and may have changed both.
        const char *const base = m_buf.constData();
        const qsizetype n = m_buf.size() - m_pos;
        const qsizetype run = lineEndIn(base + m_pos, n);
        if (qsizetype(out.size()) + run > room) {
            const qsizetype fits = qMax<qsizetype>(room - qsizetype(out.size()), 0);
            // The bytes up to the limit are still taken, but m_number is not raised, so
            // stoppedAt() names this physical line. From then on next() gives false at once.
            out.append(base + m_pos, fits);
            m_pos += fits;
            m_tooLong = true;
            return false;
        }
        out.append(base + m_pos, size_t(run));
        m_pos += run;
        // A run shorter than the buffered bytes stopped at a line end. A run that used them all
        // may go on in the next piece, so the loop asks for more.
        if (run < n)
            break;
    }
    // peek() refills the buffer when needed, so a CR-LF cut between two reads still counts as one
    // line end. A last line without a line end is counted as well.
    if (peek() == '\r') {
        ++m_pos;
        if (peek() == '\n')
            ++m_pos;
    } else if (peek() == '\n') {
        ++m_pos;
    }
    ++m_number;
    return true;
}

bool equalsNoCase(QByteArrayView a, const char *b)
{
    // As qstrnicmp() for the ASCII names it is given, without its cost per call.
    const auto lower = [](uchar c) { return c >= 'A' && c <= 'Z' ? uchar(c - 'A' + 'a') : c; };
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (!b[i] || lower(uchar(a[i])) != lower(uchar(b[i])))
            return false;
    }
    // `a` has run out here; the names are equal only if `b` ends at the same place. "PRE" against
    // "PREF" still finds the F and gives false.
    return !b[a.size()];
}

namespace {

bool isBlank(char c)
{
    // As QByteArrayView::trimmed() counts them.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

} // namespace

bool parseProperty(QByteArrayView line, Property &property)
{
    // One pass over the name and parameters: the name ends at the first semicolon or
    // colon outside a quoted parameter value, the value starts at the first such colon.
    const char *const s = line.data();
    // `property` must come in fresh for each line, since flags and `pref` left from another line
    // would stay in force. For "item1.EMAIL;TYPE=HOME:x" the first loop sets `dot` to 5 and stops
    // at 11, the second finds the colon at 21, and the name between 6 and 11 is EMAIL.
    const qsizetype size = line.size();
    qsizetype i = 0;
    qsizetype dot = -1;
    bool inQuotes = false;
    // The bytes that matter to the name's end: '"', ':', ';' and '.'.
    static constexpr auto kMarks = [] {
        std::array<bool, 256> marks{};
        for (const char c : {'"', ':', ';', '.'})
            marks[uchar(c)] = true;
        return marks;
    }();
    for (; i < size; ++i) {
        const char c = s[i];
        if (!kMarks[uchar(c)])
            continue;
        if (c == '"')
            inQuotes = !inQuotes;
        else if (c == '.')
            dot = i;
        else if (!inQuotes)
            break;
    }
    const qsizetype nameEnd = i;
    qsizetype colon = i < size && s[i] == ':' ? i : -1;
    // Goes on from the name's end with the same quote state, so a colon inside a quoted parameter
    // does not start the value.
    for (; colon < 0 && i < size; ++i) {
        if (s[i] == '"')
            inQuotes = !inQuotes;
        else if (s[i] == ':' && !inQuotes)
            colon = i;
    }
    if (colon < 0)
        return false;
    property.value = line.sliced(colon + 1);
    qsizetype from = 0, to = nameEnd;
    while (from < to && isBlank(s[from]))
        ++from;
    while (to > from && isBlank(s[to - 1]))
        --to;
    // A group ("item1.EMAIL") is dropped.
    if (dot >= from)
        from = dot + 1;
    // The kind comes before the parameters: for a property that is not read, splitting them would
    // be wasted work.
    property.kind = kindOf(line.sliced(from, to - from), &property.exactField);
    if (property.kind == Kind::Other || nameEnd == colon)
        return true;
    const QByteArrayView head = line.first(colon);
    qsizetype start = nameEnd + 1;
    inQuotes = false;
    // Runs one step past the last byte of the head so that the last parameter, which no semicolon
    // ends, is read too. A semicolon in quotes does not split.
    for (qsizetype j = start; j <= head.size(); ++j) {
        if (j < head.size() && head[j] == '"')
            inQuotes = !inQuotes;
        if (j < head.size() && (head[j] != ';' || inQuotes))
            continue;
        readParameter(property, head.sliced(start, j - start));
        start = j + 1;
    }
    return true;
}

QString propertyName(const Property &property)
{
    // The exact properties have no row in kProperties, so they are named before the table is
    // asked. Kind::Other has none either and must not come here; nor may decodedText() be called
    // for it, as its warnings use this name.
    if (property.kind == Kind::KinrollExact)
        return QLatin1String(kExactPrefix) + columnName(property.exactField).toUpper();
    const QByteArrayView name = propertySpec(property.kind).name;
    return QString::fromLatin1(name.data(), name.size());
}

QString decodedText(const Property &property, QStringList *warnings)
{
    const bool utf8 = property.charset.isEmpty() || equalsNoCase(property.charset, "UTF-8");
    const auto warn = [&](const QString &what) {
        *warnings << QStringLiteral("line %1, %2: %3").arg(property.line).arg(propertyName(property), what);
    };
    // The common case, with nothing to undo. If the bytes turn out not to be UTF-8, the code below
    // takes them again and ends at the Windows-1252 reading with its warning.
    if (!property.quotedPrintable && !property.base64 && utf8) {
        if (std::optional<QString> text = utf8Text(property.value))
            return *std::move(text);
    }
    QByteArray bytes;
    if (property.quotedPrintable) {
        QByteArray bad;
        bytes = decodeQuotedPrintable(property.value, &bad);
        if (!bad.isNull())
            warn(QStringLiteral("\"%1\" is not a quoted-printable escape; kept as it stands")
                     .arg(QString::fromLatin1(bad)));
    } else if (property.base64) {
        QByteArray packed = property.value.toByteArray();
        // Unfolding removes one blank per line, so base64 indented deeper still has blanks inside,
        // and the strict decoding below would refuse them.
        packed.replace(' ', QByteArray()).replace('\t', QByteArray());
        QByteArray::FromBase64Result decoded =
            QByteArray::fromBase64Encoding(packed, QByteArray::AbortOnBase64DecodingErrors);
        if (decoded) {
            bytes = std::move(*decoded);
        } else {
            warn(QStringLiteral("the value is not base64; kept as it stands"));
            bytes = property.value.toByteArray();
        }
    } else {
        bytes = property.value.toByteArray();
    }
    if (!utf8) {
        const QString charset = QString::fromLatin1(property.charset);
        // Stateless makes a character cut off at the end of the value an error instead of
        // something kept for a next call.
        QStringDecoder decoder(property.charset.constData(), QStringDecoder::Flag::Stateless);
        if (decoder.isValid()) {
            // decode() converts when its result is turned into a QString, so hasError() has its
            // answer only after this line.
            QString text = decoder.decode(bytes);
            if (!decoder.hasError())
                return text;
            warn(QStringLiteral("the value is not %1 as declared; read as Windows-1252").arg(charset));
            return windows1252Text(bytes);
        }
        // With an unknown charset name valid UTF-8 is the better guess, as other text beyond ASCII
        // seldom happens to be valid UTF-8. Windows-1252 is the last resort.
        if (std::optional<QString> text = utf8Text(bytes)) {
            warn(QStringLiteral("charset %1 is unknown; read as UTF-8").arg(charset));
            return *std::move(text);
        }
        warn(QStringLiteral("charset %1 is unknown; read as Windows-1252").arg(charset));
        return windows1252Text(bytes);
    }
    if (std::optional<QString> text = utf8Text(bytes))
        return *std::move(text);
    warn(property.charset.isEmpty()
             ? QStringLiteral("the value is not UTF-8; read as Windows-1252")
             : QStringLiteral("the value is not UTF-8 as declared; read as Windows-1252"));
    return windows1252Text(bytes);
}

// Most values hold no backslash at all: they are kept as they are, uncopied.
QString unescaped(QString text, bool v21)
{
    return text.contains(QLatin1Char('\\')) ? unescape(text, v21) : text;
}

// Splits first and unescapes the chosen part after, or an escaped semicolon would look like a
// border: in "Doe\;x;Jane" part 0 is "Doe;x" and part 1 "Jane". An index past the last part gives
// a null string.
QString component(const QString &text, int index, bool v21)
{
    qsizetype start = 0;
    int at = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] == QLatin1Char('\\')) {
            // Steps over the escaped character along with its backslash, so that neither can end
            // the part.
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

bool isPlain(const Property &property)
{
    if (property.quotedPrintable || property.base64 ||
        !(property.charset.isEmpty() || equalsNoCase(property.charset, "UTF-8")))
        return false;
    return isAscii(property.value);
}

// The bytes must be ASCII, as isPlain() checks: each becomes one UTF-16 unit by widening, and a
// UTF-8 sequence would come out as several wrong characters.
void plainInto(QByteArrayView bytes, bool v21, QString &out)
{
    // resize() keeps the room, where clear() would give it up.
    if (bytes.isEmpty()) {
        out.resize(0);
        return;
    }
    const void *slash = std::memchr(bytes.data(), '\\', size_t(bytes.size()));
    if (!slash) {
        // Next to a value of the same length (the same field of the card before) the
        // string has its size already.
        if (out.size() != bytes.size())
            out.resize(bytes.size());
        char16_t *to = reinterpret_cast<char16_t *>(out.data());
        const char *from = bytes.data();
        qsizetype n = bytes.size();
#if defined(__SSE2__)
        // Eight bytes widened at once: most values are a few words of ASCII.
        const __m128i zero = _mm_setzero_si128();
        // Eight bytes become sixteen, the size of eight UTF-16 units. With `n` at least 8 both
        // load and store stay inside their buffers, and `out` was resized before.
        for (; n >= 8; n -= 8, from += 8, to += 8)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(to),
                             _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(from)), zero));
#endif
        for (; n > 0; --n)
            *to++ = char16_t(uchar(*from++));
        return;
    }
    out.resize(0);
    out.reserve(bytes.size());
    // As unescape(), on bytes.
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c != '\\' || i + 1 == bytes.size()) {
            out += QLatin1Char(c);
            continue;
        }
        const char n = bytes[i + 1];
        if (n == ';') {
            out += QLatin1Char(n);
        } else if (v21) {
            out += QLatin1Char(c);
            continue;
        } else if (n == 'n' || n == 'N') {
            out += QLatin1Char('\n');
        } else if (n == '\\' || n == ',' || n == ':') {
            out += QLatin1Char(n);
        } else {
            out += QLatin1Char(c);
            continue;
        }
        ++i;
    }
}

bool plainTextInto(const Property &property, bool v21, QString &out)
{
    if (property.quotedPrintable || property.base64 ||
        !(property.charset.isEmpty() || equalsNoCase(property.charset, "UTF-8")))
        return false;
    const QByteArrayView bytes = property.value;
    // Sized before the value is known to be plain, which is why `out` holds nothing of use when
    // false is returned.
    if (out.size() != bytes.size())
        out.resize(bytes.size());
    if (bytes.isEmpty())
        return true;
    // Widened, checked for bytes beyond ASCII and for escapes, in one pass.
    char16_t *to = reinterpret_cast<char16_t *>(out.data());
    const char *from = bytes.data();
    qsizetype n = bytes.size();
    uchar any = 0;
    bool slash = false;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i backslash = _mm_set1_epi8('\\');
    int high = 0, escapes = 0;
    for (; n >= 8; n -= 8, from += 8, to += 8) {
        const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(from));
        // The top bit of each byte is collected over the whole value rather than tested in the
        // loop: one byte of 0x80 or more anywhere sends the value to decodedText().
        high |= _mm_movemask_epi8(v);
        escapes |= _mm_movemask_epi8(_mm_cmpeq_epi8(v, backslash));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to), _mm_unpacklo_epi8(v, zero));
    }
    any = high ? 0x80 : 0;
    slash = escapes != 0;
#endif
    for (; n > 0; --n) {
        const uchar c = uchar(*from++);
        any |= c;
        slash |= c == '\\';
        *to++ = char16_t(c);
    }
    if (any >= 0x80)
        return false;
    // The widened text still holds its backslashes, so plainInto() writes `out` anew from the
    // bytes.
    if (slash)
        plainInto(bytes, v21, out);
    return true;
}

// `count` must be at least 1. The parts are views into `bytes`, so a caller unescapes the ones it
// wants with plainInto() while the bytes are still there. "Doe;Jane;;;" with a count of 2 gives
// "Doe" and "Jane" and stops at the second semicolon.
void plainComponents(QByteArrayView bytes, QByteArrayView *parts, int count)
{
    std::fill(parts, parts + count, QByteArrayView());
    const char *p = bytes.data();
    const char *const end = p + bytes.size();
    const char *start = p;
    int at = 0;
    while (p < end) {
        if (*p == '\\') {
            // An escape at the very end leaves the last part unread, as component() does.
            p += 2;
            continue;
        }
        if (*p == ';') {
            parts[at++] = QByteArrayView(start, p - start);
            if (at == count)
                return;
            start = p + 1;
        }
        ++p;
    }
    if (p == end)
        parts[at] = QByteArrayView(start, end - start);
}

} // namespace kinroll::vcard
