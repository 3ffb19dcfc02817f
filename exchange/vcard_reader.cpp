#include "exchange/vcard.h"
#include "exchange/vcard_lines.h"

#include <optional>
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
};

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

// The property's text, unescaped but for a URI, which has nothing escaped.
QString textOf(const Property &p, bool v21)
{
    QString text = vcard::decodedText(p);
    if (vcard::propertySpec(p.kind).value == vcard::Value::Uri)
        return text;
    return vcard::unescaped(std::move(text), v21);
}

template <size_t N>
void readParts(AddressRecord &r, const Property &p, const std::array<vcard::Part, N> &parts, bool v21)
{
    const QString text = vcard::decodedText(p);
    for (size_t i = 0; i < N; ++i) {
        if (parts[i])
            r.setValue(*parts[i], vcard::component(text, int(i), v21));
    }
}

void readField(AddressRecord &r, const Property &p, bool v21)
{
    r.setValue(*vcard::propertySpec(p.kind).field, textOf(p, v21));
}

ImportItem itemFrom(const PendingCard &card, int number)
{
    ImportItem item;
    item.number = number;
    item.line = card.line;
    const bool v21 = card.v21;
    Preferred emails, phones, addresses, urls;
    const Property *n = nullptr;
    const Property *fn = nullptr;
    QString notes;
    bool anyNote = false;
    AddressRecord &r = item.record;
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
            notes += textOf(p, v21);
            anyNote = true;
            break;
        case Kind::Gender: {
            const QString sex = vcard::component(vcard::decodedText(p), 0, v21).trimmed().toUpper();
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
            readField(r, p, v21);
            break;
        default:
            break;
        }
    }
    if (n)
        readParts(r, *n, vcard::kNameParts, v21);
    if (fn && r.text(Field::LastName).trimmed().isEmpty() && r.text(Field::FirstName).trimmed().isEmpty()) {
        const QString full = textOf(*fn, v21).trimmed();
        const qsizetype blank = full.lastIndexOf(QLatin1Char(' '));
        r.setValue(Field::FirstName, blank < 0 ? QString() : full.left(blank).trimmed());
        r.setValue(Field::LastName, blank < 0 ? full : full.mid(blank + 1));
    }
    for (const Preferred *one : {&emails, &phones, &urls}) {
        if (one->best)
            readField(r, *one->best, v21);
    }
    item.leftOut = emails.leftOut() + phones.leftOut();
    if (addresses.best)
        readParts(r, *addresses.best, vcard::kAddressParts, v21);
    if (anyNote)
        r.setValue(*vcard::propertySpec(Kind::Note).field, notes);
    // Kinroll's exact copies win over the readable properties.
    for (const Property &p : card.properties) {
        if (p.kind == Kind::KinrollExact)
            r.setValue(p.exactField,
                       QString::fromUtf8(QByteArray::fromBase64(p.value.trimmed().toByteArray())));
    }
    return item;
}

} // namespace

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
    // Roughly what a short card takes, to spare the list most of its regrowth.
    reading.items.reserve(size_t(bytes.size() / 512));
    vcard::ContentLines lines(bytes);
    QByteArrayView line;
    QByteArray joined;
    int lineNumber = 0;
    while (lines.next(&line, &joined, &lineNumber)) {
        Property property;
        if (line.trimmed().isEmpty() || !vcard::parseProperty(line, property) || property.kind == Kind::Other)
            continue;
        const bool isVCard = vcard::equalsNoCase(property.value.trimmed(), "VCARD");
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
                const qsizetype offset = property.value.data() - joined.constData();
                property.joined = joined;
                property.value = QByteArrayView(property.joined.constData() + offset, property.value.size());
            }
            card->properties.push_back(std::move(property));
        }
    }
    if (card)
        close(QStringLiteral("it has no END:VCARD; read up to the end of the file"));
    if (number == 0 && !bytes.trimmed().isEmpty())
        reading.error = QStringLiteral("it holds no vCard (no line BEGIN:VCARD)");
    return reading;
}

} // namespace kinroll
