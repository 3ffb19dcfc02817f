#include "exchange/vcard.h"
#include "exchange/text_input.h"
#include "exchange/vcard_lines.h"

#include <QBuffer>

#include <cstring>

#include <algorithm>
#include <array>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kinroll {

namespace {

using vcard::Kind;
using vcard::Property;

struct PendingCard
{
    int line = 0;
    bool v21 = false;
    std::vector<Property> properties;
    // Where each property's value lies in the reader's bytes of the card, and its size:
    // the views are made when the card is closed, as the bytes no longer move.
    std::vector<std::pair<qsizetype, qsizetype>> valuesAt;
    // Properties Kinroll does not read, by name.
    QStringList other;
};

// Other properties that say nothing of the contact, never listed as left behind.
bool bookkeeping(QByteArrayView name)
{
    // Kinroll's own id first: every card it wrote has one.
    for (const char *n : {"X-KINROLL-ID", "PRODID", "REV", "X-ABLABEL", "X-ABUID", "CLIENTPIDMAP", "KIND",
                          "X-ABSHOWAS", "SORT-STRING"}) {
        if (vcard::equalsNoCase(name, n))
            return true;
    }
    return false;
}

// The name of a content line's property, without its group, in upper case.
QString propertyNameOf(QByteArrayView line)
{
    qsizetype end = 0;
    while (end < line.size() && line[end] != ';' && line[end] != ':')
        ++end;
    QByteArrayView name = line.first(end).trimmed();
    if (const qsizetype dot = name.lastIndexOf('.'); dot >= 0)
        name = name.sliced(dot + 1);
    return bookkeeping(name) ? QString() : QString::fromLatin1(name).toUpper();
}

// Of several e-mails, phones or addresses: the lowest PREF, ties to the first.
struct Preferred
{
    const Property *best = nullptr;
    int count = 0;

    void offer(const Property &p)
    {
        ++count;
        if (!best || p.pref < best->pref)
            best = &p;
    }
    int leftOut() const { return count > 1 ? count - 1 : 0; }
};

// The property's text, unescaped: peers escape \, \; and \\ in a URL too.
void textInto(const Property &p, bool v21, QStringList *warnings, QString &text)
{
    if (!vcard::plainTextInto(p, v21, text))
        text = vcard::unescaped(vcard::decodedText(p, warnings), v21);
    // vCard 4.0 writers (khard) give a phone as a tel: URI.
    if (p.kind == Kind::Tel && text.startsWith(QLatin1String("tel:"), Qt::CaseInsensitive))
        text.remove(0, 4);
}

QString textOf(const Property &p, bool v21, QStringList *warnings)
{
    QString text;
    textInto(p, v21, warnings, text);
    return text;
}

bool allSpace(const QString &text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

// What a field's text reads as once written to a card and read back: the readable
// property beside an exact copy says this while nobody has edited it.
QString readBackAsWritten(const QString &text, Field field)
{
    QString out;
    out.reserve(text.size());
    const QChar lineEnd = field == Field::HomePage ? QLatin1Char(' ') : QLatin1Char('\n');
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (u == '\r' || u == '\n') {
            if (u == '\r' && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
                ++i;
            out += lineEnd;
        } else if (u == '\t' || (u >= 0x20 && u != 0x7f)) {
            out += text[i];
        }
    }
    return out;
}

qsizetype lastBlank(const QString &text)
{
    return text.lastIndexOf(QLatin1Char(' '));
}

QString trimmedOf(const QString &text)
{
    return text.trimmed();
}

qsizetype lastBlank(QByteArrayView bytes)
{
    return bytes.lastIndexOf(' ');
}

QByteArrayView trimmedOf(QByteArrayView bytes)
{
    return trimmedAscii(bytes);
}

// Names from FN split at its last blank; an FN of blanks alone gives no names in place
// of N's.
template <typename Text, typename Put>
void splitName(const Text &full, bool hasN, Put put)
{
    if (full.isEmpty() && hasN)
        return;
    const qsizetype blank = lastBlank(full);
    put(Field::FirstName, blank < 0 ? Text() : trimmedOf(full.first(blank)));
    put(Field::LastName, blank < 0 ? full : full.sliced(blank + 1));
}

// A field of the card being read: the bytes of the card's own value where they are its
// text already, else the text made of it.
struct Slot
{
    bool given = false;
    bool isText = false;
    QByteArrayView bytes;
    QString text;
    // Bytes the slot keeps itself: an exact copy's.
    QByteArray owned;

    void setBytes(QByteArrayView b)
    {
        given = true;
        isText = false;
        bytes = b;
    }
    void setText(QString t)
    {
        given = true;
        isText = true;
        text = std::move(t);
    }
    bool empty() const { return !given || (isText ? text.isEmpty() : bytes.isEmpty()); }
    bool blank() const
    {
        if (!given)
            return true;
        if (isText)
            return text.trimmed().isEmpty();
        return isAscii(bytes) ? trimmedAscii(bytes).isEmpty() : textOf().trimmed().isEmpty();
    }
    QString textOf() const
    {
        if (!given)
            return QString();
        return isText ? text : utf8Text(bytes).value_or(QString());
    }
};

bool hasBackslash(QByteArrayView bytes)
{
    return !bytes.isEmpty() && std::memchr(bytes.data(), '\\', size_t(bytes.size()));
}

// Whether the value's bytes are UTF-8 text, undecoded: no encoding, UTF-8 or no charset.
bool utf8Value(const Property &p)
{
    return !p.quotedPrintable && !p.base64 && (p.charset.isEmpty() || vcard::equalsNoCase(p.charset, "UTF-8")) &&
           (isAscii(p.value) || isUtf8(p.value.data(), p.value.size()));
}

// Whether the value's bytes are its text as they stand: UTF-8 without an escape.
bool bytesAreText(const Property &p)
{
    return !hasBackslash(p.value) && utf8Value(p);
}

void setSlot(Slot &slot, const Property &p, bool v21, QStringList *warnings)
{
    if (!bytesAreText(p)) {
        slot.setText(textOf(p, v21, warnings));
        return;
    }
    QByteArrayView bytes = p.value;
    // "tel:" is ASCII: no character beyond it folds to one of its letters.
    if (p.kind == Kind::Tel && bytes.size() >= 4 && vcard::equalsNoCase(bytes.first(4), "TEL:"))
        bytes = bytes.sliced(4);
    slot.setBytes(bytes);
}

struct CardSlots
{
    std::array<Slot, kFieldCount> fields;
    Slot uid;
    QString scratch;
    QByteArray utf8;

    Slot &operator[](Field f) { return fields[size_t(fieldIndex(f))]; }
};

// The parts of a value split by plainComponents, into the slots of `parts`.
template <size_t N>
void setParts(CardSlots &s, const std::array<QByteArrayView, N> &bytes, const std::array<vcard::Part, N> &parts,
              bool v21)
{
    for (size_t i = 0; i < N; ++i) {
        if (!parts[i])
            continue;
        if (hasBackslash(bytes[i]))
            s[*parts[i]].setText(vcard::unescaped(utf8Text(bytes[i]).value_or(QString()), v21));
        else
            s[*parts[i]].setBytes(bytes[i]);
    }
}

template <size_t N>
void readPartsBytes(CardSlots &s, const Property &p, const std::array<vcard::Part, N> &parts, bool v21,
                    QStringList *warnings)
{
    if (utf8Value(p)) {
        // Semicolons and backslashes are ASCII, never part of a longer UTF-8 character:
        // the parts split on the bytes as on the text.
        std::array<QByteArrayView, N> bytes;
        vcard::plainComponents(p.value, bytes.data(), int(N));
        setParts(s, bytes, parts, v21);
        return;
    }
    const QString text = vcard::decodedText(p, warnings);
    for (size_t i = 0; i < N; ++i) {
        if (parts[i])
            s[*parts[i]].setText(vcard::component(text, int(i), v21));
    }
}

// fillCard's values into `item.bytes`, each the UTF-8 of the card's text: the card's own
// bytes where they are that already.
struct CardSink
{
    CardSlots &s;
    QStringList *warnings;
    bool v21;

    CardSink(ImportItem &item, CardSlots &s_, bool v21_) : s(s_), warnings(&item.warnings), v21(v21_)
    {
        item.bytes.clear();
        for (Slot &slot : s.fields)
            slot.given = false;
        s.uid.given = false;
    }
    bool noUid() const { return s.uid.empty(); }
    void setUid(const Property &p)
    {
        if (bytesAreText(p) && isAscii(p.value))
            s.uid.setBytes(trimmedAscii(p.value));
        else
            s.uid.setText(textOf(p, v21, warnings).trimmed());
    }
    void read(Field field, const Property &p) { setSlot(s[field], p, v21, warnings); }
    void addNote(Field field, const Property &p)
    {
        Slot &notes = s[field];
        if (notes.given) {
            QString joined = notes.textOf();
            joined += QLatin1Char('\n');
            joined += textOf(p, v21, warnings);
            notes.setText(std::move(joined));
        } else {
            setSlot(notes, p, v21, warnings);
        }
    }
    void notesDone(Field) {}
    void putLatin1(Field field, const char *text) { s[field].setBytes(QByteArrayView(text)); }
    void put(Field field, QString text) { s[field].setText(std::move(text)); }
    void put(Field field, QByteArrayView bytes) { s[field].setBytes(bytes); }
    bool blank(Field field) { return s[field].blank(); }
    QString valueText(Field field) { return s[field].textOf(); }
    template <size_t N>
    void readSplit(const Property &p, const std::array<vcard::Part, N> &parts)
    {
        readPartsBytes(s, p, parts, v21, warnings);
    }
    template <size_t N>
    void putSplit(const std::array<QByteArrayView, N> &bytes, const std::array<vcard::Part, N> &parts)
    {
        setParts(s, bytes, parts, v21);
    }
    bool partBlank(QByteArrayView part)
    {
        if (!hasBackslash(part))
            return trimmedAscii(part).isEmpty();
        vcard::plainInto(part, v21, s.scratch);
        return allSpace(s.scratch);
    }
    void names(const Property &fn, bool hasN)
    {
        const auto putName = [this](Field field, auto text) { put(field, std::move(text)); };
        if (bytesAreText(fn) && isAscii(fn.value))
            splitName(trimmedAscii(fn.value), hasN, putName);
        else
            splitName(textOf(fn, v21, warnings).trimmed(), hasN, putName);
    }
    void putExact(Field field, QByteArray &&bytes, QString &&)
    {
        // UTF-8 already: its bytes are its text's.
        Slot &slot = s[field];
        slot.owned = std::move(bytes);
        slot.setBytes(slot.owned);
    }
    void finish(ImportItem &item)
    {
        const auto put = [&](int index, const Slot &slot) {
            if (!slot.given)
                return;
            if (!slot.isText) {
                item.bytes.set(index, slot.bytes);
                return;
            }
            s.utf8 = slot.text.toUtf8();
            item.bytes.set(index, s.utf8);
        };
        for (int i = 0; i < kFieldCount; ++i)
            put(i, s.fields[size_t(i)]);
        put(ItemBytes::kUid, s.uid);
    }
};

// The card's item, written over the one `item` held before.
void fillCard(ImportItem &item, const PendingCard &card, int number, CardSlots &cardSlots)
{
    item.number = number;
    item.line = card.line;
    item.leftOut = 0;
    item.leftBehind.clear();
    item.warnings.clear();
    const bool v21 = card.v21;
    CardSink sink(item, cardSlots, v21);
    Preferred emails, phones, addresses, urls;
    const Property *n = nullptr;
    const Property *fn = nullptr;
    const Property *org = nullptr;
    const Field noteField = *vcard::propertySpec(Kind::Note).field;
    QStringList *const warnings = &item.warnings;
    for (const Property &p : card.properties) {
        switch (p.kind) {
        case Kind::N:
            if (!n)
                n = &p;
            break;
        case Kind::FN:
            if (!fn)
                fn = &p;
            break;
        case Kind::Org:
            if (!org)
                org = &p;
            break;
        case Kind::Uid:
            if (sink.noUid())
                sink.setUid(p);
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
            sink.addNote(noteField, p);
            break;
        case Kind::Gender: {
            const QString sex = vcard::component(vcard::decodedText(p, warnings), 0, v21).trimmed().toUpper();
            for (const vcard::Gender &g : vcard::kGenders) {
                if (sex == QLatin1String(g.letter))
                    sink.putLatin1(Field::Sex, g.sex);
            }
            break;
        }
        case Kind::KinrollSex:
        case Kind::KinrollDate:
        case Kind::KinrollAge:
        case Kind::KinrollRelation:
            sink.read(*vcard::propertySpec(p.kind).field, p);
            break;
        default:
            break;
        }
    }
    if (n)
        sink.readSplit(*n, vcard::kNameParts);
    // A company's card: its name whole, not split as a person's.
    QStringList &left = item.leftBehind;
    if (org && sink.blank(Field::LastName) && sink.blank(Field::FirstName)) {
        const QString company = vcard::component(vcard::decodedText(*org, warnings), 0, v21).trimmed();
        if (!company.isEmpty())
            sink.put(Field::LastName, company);
    } else if (org) {
        left << QStringLiteral("ORG");
    }
    for (const QString &name : card.other) {
        if (!name.isEmpty() && !left.contains(name))
            left << name;
    }
    if (addresses.leftOut())
        left << QStringLiteral("ADR");
    if (urls.leftOut())
        left << QStringLiteral("URL");
    // A plain address is split once, for what it leaves behind and for its fields.
    std::array<QByteArrayView, vcard::kAddressParts.size()> addressParts;
    const bool plainAddress = addresses.best && vcard::isPlain(*addresses.best);
    if (plainAddress) {
        vcard::plainComponents(addresses.best->value, addressParts.data(), int(addressParts.size()));
        const auto blank = [&](int index) { return sink.partBlank(addressParts[size_t(index)]); };
        if (!blank(0) || !blank(1))
            left << QStringLiteral("ADR extended address");
        if (!blank(6))
            left << QStringLiteral("ADR country");
    } else if (addresses.best) {
        const QString text = vcard::decodedText(*addresses.best, warnings);
        if (!vcard::component(text, 0, v21).trimmed().isEmpty() || !vcard::component(text, 1, v21).trimmed().isEmpty())
            left << QStringLiteral("ADR extended address");
        if (!vcard::component(text, 6, v21).trimmed().isEmpty())
            left << QStringLiteral("ADR country");
    }
    if (fn && sink.blank(Field::LastName) && sink.blank(Field::FirstName))
        sink.names(*fn, n != nullptr);
    for (const Preferred *one : {&emails, &phones, &urls}) {
        if (one->best)
            sink.read(*vcard::propertySpec(one->best->kind).field, *one->best);
    }
    item.leftOut = emails.leftOut() + phones.leftOut();
    if (plainAddress)
        sink.putSplit(addressParts, vcard::kAddressParts);
    else if (addresses.best)
        sink.readSplit(*addresses.best, vcard::kAddressParts);
    sink.notesDone(noteField);
    // Kinroll's exact copies win over the readable properties while these still say
    // what Kinroll wrote beside them; an edit made elsewhere wins over a stale copy.
    // One that does not decode to UTF-8 is no exact copy: the readable value stands.
    for (const Property &p : card.properties) {
        if (p.kind != Kind::KinrollExact)
            continue;
        QByteArray packed = p.value.toByteArray();
        packed.replace(' ', QByteArray()).replace('\t', QByteArray());
        QByteArray::FromBase64Result decoded =
            QByteArray::fromBase64Encoding(packed, QByteArray::AbortOnBase64DecodingErrors);
        std::optional<QString> text = decoded ? utf8Text(*decoded) : std::nullopt;
        if (text && readBackAsWritten(*text, p.exactField) != sink.valueText(p.exactField)) {
            item.warnings << QStringLiteral("line %1, %2: the card's readable %3 was changed since Kinroll "
                                            "wrote it; the readable value is read")
                                 .arg(p.line)
                                 .arg(vcard::propertyName(p), columnName(p.exactField));
            continue;
        }
        if (text) {
            sink.putExact(p.exactField, std::move(*decoded), *std::move(text));
            continue;
        }
        item.warnings << QStringLiteral("line %1, %2: it is not %3; ignored, %4 is read from the card's "
                                        "other properties")
                             .arg(p.line)
                             .arg(vcard::propertyName(p),
                                  decoded ? QStringLiteral("base64 of UTF-8") : QStringLiteral("base64"),
                                  columnName(p.exactField));
    }
    sink.finish(item);
}

class VCardReader final : public ImportReader
{
public:
    VCardReader(QIODevice *in, qsizetype limit) : m_lines(in, limit), m_limit(limit)
    {
        m_card.properties.reserve(24);
        m_card.valuesAt.reserve(24);
    }

    bool next(ImportItem &item) override
    {
        if (m_ended)
            return false;
        int lineNumber = 0;
        // Each line is read to the end of the card's bytes and stays there when the card
        // keeps it: a line is copied once and costs no allocation of its own.
        for (;;) {
            m_cardBytes.resize(size_t(m_kept));
            if (!m_lines.next(m_cardBytes, &lineNumber))
                break;
            const QByteArrayView line = QByteArrayView(m_cardBytes).sliced(m_kept);
            // Bytes of a card, or of what lies between cards, are bounded as a line is.
            m_bytes += line.size() + 1;
            if (m_bytes > m_limit)
                return fail(m_open
                                ? QStringLiteral("card %1 (line %2) is longer than %3, the most a record is "
                                                 "read from")
                                      .arg(m_number + 1)
                                      .arg(m_card.line)
                                      .arg(limitText(m_limit))
                                : QStringLiteral("line %1: %2 without a card")
                                      .arg(lineNumber)
                                      .arg(limitText(m_limit)));
            const bool blank =
                std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
            if (!m_content && !blank)
                m_content = true;
            Property property;
            if (blank || !vcard::parseProperty(line, property))
                continue;
            if (property.kind == Kind::Other) {
                if (m_open && m_card.other.size() < 64) {
                    const QString name = propertyNameOf(line);
                    if (!name.isEmpty() && !m_card.other.contains(name))
                        m_card.other << name;
                }
                continue;
            }
            property.line = lineNumber;
            const auto isVCard = [&] { return vcard::equalsNoCase(property.value.trimmed(), "VCARD"); };
            if (property.kind == Kind::Begin && isVCard()) {
                const bool closing = m_open;
                if (closing)
                    close(item, QStringLiteral("it has no END:VCARD before the next card; read up to there"));
                m_open = true;
                m_card.line = lineNumber;
                m_card.v21 = false;
                m_card.properties.clear();
                m_card.valuesAt.clear();
                m_card.other.clear();
                m_kept = 0;
                m_bytes = line.size() + 1;
                if (closing)
                    return true;
            } else if (property.kind == Kind::End && isVCard()) {
                if (m_open) {
                    close(item, QString());
                    m_bytes = 0;
                    return true;
                }
            } else if (m_open) {
                if (property.kind == Kind::Version)
                    m_card.v21 = property.value.trimmed() == QByteArrayView("2.1");
                // The bytes may move as the card grows: the view is made again at its close.
                m_card.valuesAt.emplace_back(property.value.data() - m_cardBytes.data(), property.value.size());
                m_kept = qsizetype(m_cardBytes.size());
                property.value = QByteArrayView();
                m_card.properties.push_back(std::move(property));
            }
        }
        m_ended = true;
        if (m_lines.tooLong())
            return fail((m_open ? QStringLiteral("card %1 (line %2): ").arg(m_number + 1).arg(m_card.line)
                                : QString()) +
                        QStringLiteral("line %1 is longer than %2, the most a record is read from")
                            .arg(m_lines.stoppedAt())
                            .arg(limitText(m_limit)));
        if (!m_lines.readError().isEmpty())
            return fail(QStringLiteral("it could not be read on: %1").arg(m_lines.readError()));
        if (m_open) {
            close(item, QStringLiteral("it has no END:VCARD; read up to the end of the file"));
            return true;
        }
        if (m_number == 0 && m_content)
            m_error = QStringLiteral("it holds no vCard (no line BEGIN:VCARD)");
        return false;
    }

private:
    void close(ImportItem &item, const QString &warning)
    {
        for (size_t i = 0; i < m_card.properties.size(); ++i) {
            const auto [at, size] = m_card.valuesAt[i];
            m_card.properties[i].value = QByteArrayView(m_cardBytes.data() + at, size);
        }
        fillCard(item, m_card, ++m_number, m_slots);
        if (!warning.isEmpty())
            item.warnings.prepend(warning);
        m_open = false;
        m_kept = 0;
    }
    bool fail(const QString &error)
    {
        m_error = error;
        m_ended = true;
        m_open = false;
        return false;
    }

    vcard::ContentLines m_lines;
    // The lines of the card being read that it keeps, one after another, and after them
    // the line being read.
    std::string m_cardBytes;
    qsizetype m_kept = 0;
    qsizetype m_limit;
    PendingCard m_card;
    bool m_open = false;
    CardSlots m_slots;
    qsizetype m_bytes = 0;
    int m_number = 0;
    bool m_content = false;
    bool m_ended = false;
};

} // namespace

std::unique_ptr<ImportReader> vcardReader(QIODevice *in, qsizetype limit)
{
    return std::make_unique<VCardReader>(in, limit);
}

ImportReading readVCards(const QByteArray &bytes)
{
    return readAllOf(bytes, [](QIODevice *in) { return vcardReader(in); });
}

} // namespace kinroll
