#include "exchange/vcard.h"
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

// Room for a card's texts, kept from card to card: a plain value is written into the
// room the same field's value had in the card before, so a card costs no allocation a
// field.
struct Room
{
    std::array<QString, kFieldCount> fields;
    QString uid;
    QString scratch;

    QString &operator[](Field f) { return fields[size_t(f)]; }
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

void setField(AddressRecord &r, Field field, const Property &p, bool v21, QStringList *warnings, Room &room)
{
    QString &text = room[field];
    textInto(p, v21, warnings, text);
    r.setValue(field, std::move(text));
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

template <size_t N>
void readParts(AddressRecord &r, const Property &p, const std::array<vcard::Part, N> &parts, bool v21,
               QStringList *warnings, Room &room)
{
    if (vcard::isPlain(p)) {
        std::array<QByteArrayView, N> bytes;
        vcard::plainComponents(p.value, bytes.data(), int(N));
        for (size_t i = 0; i < N; ++i) {
            if (!parts[i])
                continue;
            QString &text = room[*parts[i]];
            vcard::plainInto(bytes[i], v21, text);
            r.setValue(*parts[i], std::move(text));
        }
        return;
    }
    const QString text = vcard::decodedText(p, warnings);
    for (size_t i = 0; i < N; ++i) {
        if (parts[i])
            r.setValue(*parts[i], vcard::component(text, int(i), v21));
    }
}

void readField(AddressRecord &r, const Property &p, bool v21, QStringList *warnings, Room &room)
{
    setField(r, *vcard::propertySpec(p.kind).field, p, v21, warnings, room);
}

// The card's item, written over the one `item` held before.
void fillItem(ImportItem &item, const PendingCard &card, int number, Room &room)
{
    item.number = number;
    item.line = card.line;
    item.leftOut = 0;
    item.leftBehind.clear();
    item.warnings.clear();
    for (const FieldSpec &spec : kFieldMap) {
        if (std::optional<QString> value = item.record.takeValue(spec.field))
            room[spec.field] = *std::move(value);
    }
    room.uid = item.record.uid();
    item.record.setUid(QString());
    const bool v21 = card.v21;
    Preferred emails, phones, addresses, urls;
    const Property *n = nullptr;
    const Property *fn = nullptr;
    const Property *org = nullptr;
    const Field noteField = *vcard::propertySpec(Kind::Note).field;
    QString &notes = room[noteField];
    bool anyNote = false;
    AddressRecord &r = item.record;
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
            if (r.uid().isEmpty()) {
                textInto(p, v21, warnings, room.uid);
                r.setUid(std::move(room.uid).trimmed());
            }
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
            if (anyNote) {
                notes += QLatin1Char('\n');
                notes += textOf(p, v21, warnings);
            } else {
                textInto(p, v21, warnings, notes);
            }
            anyNote = true;
            break;
        case Kind::Gender: {
            const QString sex = vcard::component(vcard::decodedText(p, warnings), 0, v21).trimmed().toUpper();
            for (const vcard::Gender &g : vcard::kGenders) {
                if (sex == QLatin1String(g.letter))
                    r.setValue(Field::Sex, QString::fromLatin1(g.sex));
            }
            break;
        }
        case Kind::KinrollSex:
        case Kind::KinrollDate:
        case Kind::KinrollAge:
        case Kind::KinrollRelation:
            readField(r, p, v21, warnings, room);
            break;
        default:
            break;
        }
    }
    if (n)
        readParts(r, *n, vcard::kNameParts, v21, warnings, room);
    // A company's card: its name whole, not split as a person's.
    QStringList &left = item.leftBehind;
    if (org && r.text(Field::LastName).trimmed().isEmpty() && r.text(Field::FirstName).trimmed().isEmpty()) {
        const QString company = vcard::component(vcard::decodedText(*org, warnings), 0, v21).trimmed();
        if (!company.isEmpty())
            r.setValue(Field::LastName, company);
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
    if (addresses.best && vcard::isPlain(*addresses.best)) {
        std::array<QByteArrayView, vcard::kAddressParts.size()> parts;
        vcard::plainComponents(addresses.best->value, parts.data(), int(parts.size()));
        const auto blank = [&](int index) {
            vcard::plainInto(parts[size_t(index)], v21, room.scratch);
            return allSpace(room.scratch);
        };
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
    // Names from N, else FN split at its last blank; an FN of blanks alone gives no names
    // in place of N's.
    if (fn && r.text(Field::LastName).trimmed().isEmpty() && r.text(Field::FirstName).trimmed().isEmpty()) {
        const QString full = textOf(*fn, v21, warnings).trimmed();
        if (!full.isEmpty() || !n) {
            const qsizetype blank = full.lastIndexOf(QLatin1Char(' '));
            r.setValue(Field::FirstName, blank < 0 ? QString() : full.left(blank).trimmed());
            r.setValue(Field::LastName, blank < 0 ? full : full.mid(blank + 1));
        }
    }
    for (const Preferred *one : {&emails, &phones, &urls}) {
        if (one->best)
            readField(r, *one->best, v21, warnings, room);
    }
    item.leftOut = emails.leftOut() + phones.leftOut();
    if (addresses.best)
        readParts(r, *addresses.best, vcard::kAddressParts, v21, warnings, room);
    if (anyNote)
        r.setValue(noteField, std::move(notes));
    // Kinroll's exact copies win over the readable properties while these still say
    // what Kinroll wrote beside them; an edit made elsewhere wins over a stale copy.
    // One that does not decode to UTF-8 is no exact copy: the readable value stands.
    for (const Property &p : card.properties) {
        if (p.kind != Kind::KinrollExact)
            continue;
        QByteArray packed = p.value.toByteArray();
        packed.replace(' ', QByteArray()).replace('\t', QByteArray());
        const QByteArray::FromBase64Result decoded =
            QByteArray::fromBase64Encoding(packed, QByteArray::AbortOnBase64DecodingErrors);
        std::optional<QString> text = decoded ? utf8Text(*decoded) : std::nullopt;
        if (text && readBackAsWritten(*text, p.exactField) != r.text(p.exactField)) {
            item.warnings << QStringLiteral("line %1, %2: the card's readable %3 was changed since Kinroll "
                                            "wrote it; the readable value is read")
                                 .arg(p.line)
                                 .arg(vcard::propertyName(p), columnName(p.exactField));
            continue;
        }
        if (text) {
            r.setValue(p.exactField, *std::move(text));
            continue;
        }
        item.warnings << QStringLiteral("line %1, %2: it is not %3; ignored, %4 is read from the card's "
                                        "other properties")
                             .arg(p.line)
                             .arg(vcard::propertyName(p),
                                  decoded ? QStringLiteral("base64 of UTF-8") : QStringLiteral("base64"),
                                  columnName(p.exactField));
    }
}

// Blanks as QString::trimmed takes them off plain ASCII.
QByteArrayView trimmedAscii(QByteArrayView bytes)
{
    const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    qsizetype from = 0, to = bytes.size();
    while (from < to && space(bytes[from]))
        ++from;
    while (to > from && space(bytes[to - 1]))
        --to;
    return bytes.sliced(from, to - from);
}

// A field of the card being read for its bytes: the bytes of the card's own value where
// they are its text already, else the text made as the text reader makes it.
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

// As fillItem, the values into `item.bytes`: the same fields, warnings and left-behind
// names, each value the UTF-8 of the text fillItem gives.
void fillBytes(ImportItem &item, const PendingCard &card, int number, CardSlots &s)
{
    item.number = number;
    item.line = card.line;
    item.leftOut = 0;
    item.leftBehind.clear();
    item.warnings.clear();
    // Whoever took the item may have made text of some values.
    for (const FieldSpec &spec : kFieldMap) {
        if (item.record.value(spec.field))
            item.record.setValue(spec.field, std::nullopt);
    }
    item.record.setUid(QString());
    item.inBytes = true;
    item.bytes.clear();
    for (Slot &slot : s.fields)
        slot.given = false;
    s.uid.given = false;
    const bool v21 = card.v21;
    Preferred emails, phones, addresses, urls;
    const Property *n = nullptr;
    const Property *fn = nullptr;
    const Property *org = nullptr;
    const Field noteField = *vcard::propertySpec(Kind::Note).field;
    Slot &notes = s[noteField];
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
            if (s.uid.empty()) {
                if (bytesAreText(p) && isAscii(p.value))
                    s.uid.setBytes(trimmedAscii(p.value));
                else
                    s.uid.setText(textOf(p, v21, warnings).trimmed());
            }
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
            if (notes.given) {
                QString joined = notes.textOf();
                joined += QLatin1Char('\n');
                joined += textOf(p, v21, warnings);
                notes.setText(std::move(joined));
            } else {
                setSlot(notes, p, v21, warnings);
            }
            break;
        case Kind::Gender: {
            const QString sex = vcard::component(vcard::decodedText(p, warnings), 0, v21).trimmed().toUpper();
            for (const vcard::Gender &g : vcard::kGenders) {
                if (sex == QLatin1String(g.letter))
                    s[Field::Sex].setBytes(QByteArrayView(g.sex));
            }
            break;
        }
        case Kind::KinrollSex:
        case Kind::KinrollDate:
        case Kind::KinrollAge:
        case Kind::KinrollRelation:
            setSlot(s[*vcard::propertySpec(p.kind).field], p, v21, warnings);
            break;
        default:
            break;
        }
    }
    if (n)
        readPartsBytes(s, *n, vcard::kNameParts, v21, warnings);
    QStringList &left = item.leftBehind;
    if (org && s[Field::LastName].blank() && s[Field::FirstName].blank()) {
        const QString company = vcard::component(vcard::decodedText(*org, warnings), 0, v21).trimmed();
        if (!company.isEmpty())
            s[Field::LastName].setText(company);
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
        const auto blank = [&](int index) {
            const QByteArrayView part = addressParts[size_t(index)];
            if (!hasBackslash(part))
                return trimmedAscii(part).isEmpty();
            vcard::plainInto(part, v21, s.scratch);
            return allSpace(s.scratch);
        };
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
    if (fn && s[Field::LastName].blank() && s[Field::FirstName].blank()) {
        if (bytesAreText(*fn) && isAscii(fn->value)) {
            const QByteArrayView full = trimmedAscii(fn->value);
            if (!full.isEmpty() || !n) {
                const qsizetype blank = full.lastIndexOf(' ');
                s[Field::FirstName].setBytes(blank < 0 ? QByteArrayView() : trimmedAscii(full.first(blank)));
                s[Field::LastName].setBytes(blank < 0 ? full : full.sliced(blank + 1));
            }
        } else {
            const QString full = textOf(*fn, v21, warnings).trimmed();
            if (!full.isEmpty() || !n) {
                const qsizetype blank = full.lastIndexOf(QLatin1Char(' '));
                s[Field::FirstName].setText(blank < 0 ? QString() : full.left(blank).trimmed());
                s[Field::LastName].setText(blank < 0 ? full : full.mid(blank + 1));
            }
        }
    }
    for (const Preferred *one : {&emails, &phones, &urls}) {
        if (one->best)
            setSlot(s[*vcard::propertySpec(one->best->kind).field], *one->best, v21, warnings);
    }
    item.leftOut = emails.leftOut() + phones.leftOut();
    if (plainAddress)
        setParts(s, addressParts, vcard::kAddressParts, v21);
    else if (addresses.best)
        readPartsBytes(s, *addresses.best, vcard::kAddressParts, v21, warnings);
    for (const Property &p : card.properties) {
        if (p.kind != Kind::KinrollExact)
            continue;
        QByteArray packed = p.value.toByteArray();
        packed.replace(' ', QByteArray()).replace('\t', QByteArray());
        QByteArray::FromBase64Result decoded =
            QByteArray::fromBase64Encoding(packed, QByteArray::AbortOnBase64DecodingErrors);
        std::optional<QString> text = decoded ? utf8Text(*decoded) : std::nullopt;
        Slot &slot = s[p.exactField];
        if (text && readBackAsWritten(*text, p.exactField) != slot.textOf()) {
            item.warnings << QStringLiteral("line %1, %2: the card's readable %3 was changed since Kinroll "
                                            "wrote it; the readable value is read")
                                 .arg(p.line)
                                 .arg(vcard::propertyName(p), columnName(p.exactField));
            continue;
        }
        if (text) {
            // UTF-8 already: its bytes are its text's.
            slot.owned = std::move(*decoded);
            slot.setBytes(slot.owned);
            continue;
        }
        item.warnings << QStringLiteral("line %1, %2: it is not %3; ignored, %4 is read from the card's "
                                        "other properties")
                             .arg(p.line)
                             .arg(vcard::propertyName(p),
                                  decoded ? QStringLiteral("base64 of UTF-8") : QStringLiteral("base64"),
                                  columnName(p.exactField));
    }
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

class VCardReader final : public ImportReader
{
public:
    VCardReader(QIODevice *in, qsizetype limit, bool inBytes)
        : m_lines(in, limit), m_limit(limit), m_inBytes(inBytes)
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
        if (m_inBytes)
            fillBytes(item, m_card, ++m_number, m_slots);
        else
            fillItem(item, m_card, ++m_number, m_room);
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
    Room m_room;
    bool m_inBytes;
    CardSlots m_slots;
    qsizetype m_bytes = 0;
    int m_number = 0;
    bool m_content = false;
    bool m_ended = false;
};

} // namespace

std::unique_ptr<ImportReader> vcardReader(QIODevice *in, qsizetype limit)
{
    return std::make_unique<VCardReader>(in, limit, false);
}

std::unique_ptr<ImportReader> vcardBytesReader(QIODevice *in, qsizetype limit)
{
    return std::make_unique<VCardReader>(in, limit, true);
}

ImportReading readVCards(const QByteArray &bytes)
{
    return readAllOf(bytes, [](QIODevice *in) { return vcardReader(in); });
}

} // namespace kinroll
