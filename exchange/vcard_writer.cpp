/*
 * Turns one AddressRecord into a vCard 4.0 and appends it to the caller's buffer. appendVCard
 * fixes the order of the properties and hands each to CardWriter, which builds it as one UTF-8
 * logical line in m_line, escaping field text through appendValue, and sends it out through
 * appendFolded. After the ordinary properties comes a base64 copy of each field whose text the
 * escaping would change, so one value can appear twice in a card.
 */
#include "exchange/vcard.h"
#include "exchange/vcard_lines.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace kinroll {

namespace {

using vcard::Kind;
using vcard::propertySpec;
using vcard::Value;

constexpr int kFoldOctets = 75;

// CR counts as uncarried although appendValue writes it as a line end: it comes back as LF, so the
// original text would be lost.
constexpr bool uncarried(char16_t u)
{
    return (u < 0x20 && u != '\t' && u != '\n') || u == 0x7f;
}

// Characters vCard text has no way to carry: every control but TAB and LF.
bool carriedExactly(QStringView text, bool lineEndsToo)
{
    // lineEndsToo serves values written as a Uri, where appendValue turns a line end into a blank;
    // elsewhere LF survives as an escape.
    for (const QChar c : text) {
        if (uncarried(c.unicode()) || (lineEndsToo && c == QLatin1Char('\n')))
            return false;
    }
    return true;
}

} // namespace

void vcard::appendValue(std::string &buf, QStringView text, Value value)
{
    const char16_t *p = text.utf16();
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = p[i];
        if (u < 0x80) {
            switch (u) {
            case '\r':
                // CR LF is one line end, so the LF is skipped here; a lone CR falls through and is
                // written the same way.
                if (i + 1 < n && p[i + 1] == '\n')
                    ++i;
                [[fallthrough]];
            case '\n':
                buf += value == Value::Uri ? " " : "\\n";
                continue;
            case '\\':
                buf += "\\\\";
                continue;
            case ',':
                buf += "\\,";
                continue;
            case ';':
                // Only in a Parts value does a bare semicolon separate components, so only there
                // must one in the text be escaped.
                buf += value == Value::Parts ? "\\;" : ";";
                continue;
            default:
                if (!uncarried(u))
                    buf.push_back(char(u));
                continue;
            }
        }
        // Two bytes up to U+07FF: U+00E9 becomes C3 A9.
        if (u < 0x800) {
            buf.push_back(char(0xC0 | (u >> 6)));
            buf.push_back(char(0x80 | (u & 0x3F)));
            continue;
        }
        char32_t c = u;
        // A surrogate pair is one character of four bytes: D83D DE00 is U+1F600, written F0 9F 98
        // 80. This branch writes the first two bytes; the last two are written below, shared with
        // the three-byte form.
        if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(p[i + 1])) {
            c = QChar::surrogateToUcs4(u, p[++i]);
            buf.push_back(char(0xF0 | (c >> 18)));
            buf.push_back(char(0x80 | ((c >> 12) & 0x3F)));
        } else {
            // Half a pair has no valid UTF-8 form, so U+FFFD takes its place.
            if (QChar::isSurrogate(u))
                c = 0xFFFD;
            buf.push_back(char(0xE0 | (c >> 12)));
        }
        buf.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        buf.push_back(char(0x80 | (c & 0x3F)));
    }
}

// Folded at 75 octets; a continuation line starts with a blank. Never inside a
// character: the cut backs off over UTF-8 continuation bytes.
void vcard::appendFolded(QByteArray &out, const std::string &line, const char *lineEnd)
{
    const char *p = line.data();
    size_t left = line.size();
    size_t room = kFoldOctets;
    for (;;) {
        size_t take = std::min(left, room);
        // Only a piece that leaves something over needs a cut, which also keeps p[take] inside the
        // line. That byte would open the next piece; if it is a continuation byte, the cut would
        // split a character.
        if (take < left) {
            while (take > 0 && (static_cast<unsigned char>(p[take]) & 0xC0) == 0x80)
                --take;
            // Bytes that are no UTF-8 (a peer's, kept as they stand) may hold no
            // character boundary at all: cut them where the room ends.
            if (take == 0)
                take = std::min(left, room);
        }
        out.append(p, qsizetype(take));
        out.append(lineEnd);
        p += take;
        left -= take;
        if (left == 0)
            return;
        out.append(' ');
        // The leading blank counts towards the 75 octets: a line of 200 is cut into 75, 74 and 51.
        room = kFoldOctets - 1;
    }
}

namespace {

using vcard::appendValue;

// Writes one property at a time; it keeps references to the buffer and the record, so both must
// outlive it.
class CardWriter
{
public:
    CardWriter(QByteArray &out, const AddressRecord &record) : m_out(out), m_record(record) {}

    enum class Empty { LeftOut, Written };

    // The value goes out unescaped, so it must be text that needs no escaping.
    void raw(Kind kind, const char *value)
    {
        start(kind);
        m_line += value;
        flush();
    }
    void text(Kind kind, const QString &value, const char *parameters = "")
    {
        start(kind, parameters);
        appendValue(m_line, value, propertySpec(kind).value);
        flush();
    }
    // The property with the text of the field it carries.
    void field(Kind kind, Empty empty = Empty::LeftOut, const char *parameters = "")
    {
        // The kind must have a field in its spec: it is dereferenced unchecked.
        const QString value = m_record.text(*propertySpec(kind).field);
        if (empty == Empty::Written || !value.isEmpty())
            text(kind, value, parameters);
    }
    template <size_t N>
    void parts(Kind kind, const std::array<vcard::Part, N> &parts)
    {
        start(kind);
        for (size_t i = 0; i < N; ++i) {
            if (i > 0)
                m_line += ';';
            // A part without a field still keeps its separator, since components are known by
            // position: a missing middle one of three gives "a;;c".
            if (parts[i])
                appendValue(m_line, m_record.text(*parts[i]), Value::Parts);
        }
        flush();
    }
    // Adds the field's UTF-8 text in base64, under the prefix and the upper-case column name, but
    // only when the ordinary property would not give the same text back.
    void exact(Field field)
    {
        const QString value = m_record.text(field);
        if (carriedExactly(value, field == Field::HomePage))
            return;
        m_line.assign(vcard::kExactPrefix);
        for (const char *c = fieldSpec(field).column; *c; ++c)
            m_line.push_back(char(std::toupper(static_cast<unsigned char>(*c))));
        m_line += ':';
        const QByteArray encoded = value.toUtf8().toBase64();
        m_line.append(encoded.constData(), size_t(encoded.size()));
        flush();
    }

private:
    // Overwrites m_line, so each start needs its flush before the next one.
    void start(Kind kind, const char *parameters = "")
    {
        const QByteArrayView name = propertySpec(kind).name;
        m_line.assign(name.data(), size_t(name.size()));
        m_line += parameters;
        m_line += ':';
    }
    void flush() { vcard::appendFolded(m_out, m_line); }

    QByteArray &m_out;
    const AddressRecord &m_record;
    std::string m_line;
};

} // namespace

void appendVCard(QByteArray &out, const AddressRecord &record)
{
    const QString last = record.text(Field::LastName);
    const QString first = record.text(Field::FirstName);
    QString full = first;
    // The blank goes in only between two names: "Ann" and "Lee" give "Ann Lee", either alone
    // stands without one.
    if (!first.isEmpty() && !last.isEmpty())
        full += QLatin1Char(' ');
    full += last;
    // Without this test an address with no text would be written as a row of bare semicolons.
    const auto anySet = [&](const auto &parts) {
        return std::any_of(parts.begin(), parts.end(),
                           [&](const vcard::Part &part) { return part && !record.text(*part).isEmpty(); });
    };

    CardWriter card(out, record);
    card.raw(Kind::Begin, "VCARD");
    card.raw(Kind::Version, "4.0");
    if (!record.uid().isEmpty())
        card.text(Kind::Uid, record.uid());
    card.text(Kind::FN, full);
    card.parts(Kind::N, vcard::kNameParts);
    card.field(Kind::Email);
    card.field(Kind::Url);
    if (anySet(vcard::kAddressParts))
        card.parts(Kind::Adr, vcard::kAddressParts);
    card.field(Kind::Tel, CardWriter::Empty::LeftOut, ";VALUE=text");
    const QString sex = record.text(Field::Sex);
    const auto gender = std::find_if(vcard::kGenders.begin(), vcard::kGenders.end(),
                                     [&](const vcard::Gender &g) { return sex == QLatin1String(g.sex); });
    // A sex outside kGenders keeps its own wording in Kinroll's property; an empty one that
    // matches no entry writes nothing.
    if (gender != vcard::kGenders.end())
        card.raw(Kind::Gender, gender->letter);
    else
        card.field(Kind::KinrollSex);
    card.field(Kind::Note);
    card.field(Kind::KinrollId, CardWriter::Empty::Written);
    card.field(Kind::KinrollDate, CardWriter::Empty::Written);
    card.field(Kind::KinrollAge);
    card.field(Kind::KinrollRelation);
    for (const FieldSpec &spec : kFieldMap) {
        if (spec.field != Field::AddressId)
            card.exact(spec.field);
    }
    card.raw(Kind::End, "VCARD");
}

} // namespace kinroll
