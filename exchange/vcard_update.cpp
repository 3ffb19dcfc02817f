#include "exchange/vcard_update.h"

#include "exchange/text_input.h"

#include "exchange/vcard.h"
#include "exchange/vcard_lines.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace kinroll {

namespace {

using vcard::Kind;

struct Line
{
    QByteArray raw;      // the physical lines, line ends included, as they stand
    QByteArray unfolded; // one content line
    vcard::Property property;
    bool parsed = false;
    bool kinrollOwn = false; // an X-KINROLL- property, read or not
};

QByteArrayView nameOf(QByteArrayView unfolded)
{
    qsizetype end = 0;
    while (end < unfolded.size() && unfolded[end] != ';' && unfolded[end] != ':')
        ++end;
    QByteArrayView name = unfolded.first(end).trimmed();
    if (const qsizetype dot = name.lastIndexOf('.'); dot >= 0)
        name = name.sliced(dot + 1);
    return name;
}

bool containsNoCase(QByteArrayView text, const char *what)
{
    const qsizetype n = qstrlen(what);
    for (qsizetype i = 0; i + n <= text.size(); ++i) {
        if (qstrnicmp(text.data() + i, n, what, n) == 0)
            return true;
    }
    return false;
}

// Where the value starts: the first colon outside a quoted parameter value.
qsizetype colonOf(QByteArrayView line)
{
    bool inQuotes = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i] == '"')
            inQuotes = !inQuotes;
        else if (line[i] == ':' && !inQuotes)
            return i;
    }
    return -1;
}

std::vector<Line> splitLines(const QByteArray &card, QByteArray *lineEnd)
{
    std::vector<Line> lines;
    qsizetype at = 0;
    const qsizetype n = card.size();
    bool endSeen = false;
    while (at < n) {
        qsizetype end = at;
        while (end < n && card[end] != '\r' && card[end] != '\n')
            ++end;
        qsizetype next = end;
        if (next < n && card[next] == '\r')
            ++next;
        if (next < n && card[next] == '\n' && (next == end || card[next - 1] == '\r'))
            ++next;
        if (!endSeen && next > end) {
            *lineEnd = card.mid(end, next - end);
            endSeen = true;
        }
        const QByteArray content = card.mid(at, end - at);
        const QByteArray raw = card.mid(at, next - at);
        const bool continues =
            !lines.empty() && !content.isEmpty() && (content[0] == ' ' || content[0] == '\t');
        const bool softBreak =
            !lines.empty() && lines.back().unfolded.endsWith('=') &&
            containsNoCase(QByteArrayView(lines.back().unfolded)
                               .first(std::max<qsizetype>(0, colonOf(lines.back().unfolded))),
                           "QUOTED-PRINTABLE");
        if (softBreak) {
            lines.back().unfolded.chop(1);
            lines.back().unfolded += content;
            lines.back().raw += raw;
        } else if (continues) {
            lines.back().unfolded += content.mid(1);
            lines.back().raw += raw;
        } else {
            Line line;
            line.raw = raw;
            line.unfolded = content;
            lines.push_back(std::move(line));
        }
        at = next;
    }
    for (Line &line : lines) {
        line.parsed = vcard::parseProperty(line.unfolded, line.property);
        line.kinrollOwn = line.parsed && nameOf(line.unfolded).size() > 10 &&
                          vcard::equalsNoCase(nameOf(line.unfolded).first(10), "X-KINROLL-");
        if (line.parsed) {
            // The view points into `unfolded`, which stays where it is from here on.
            const qsizetype colon = colonOf(line.unfolded);
            line.property.value = QByteArrayView(line.unfolded).sliced(colon + 1);
        }
    }
    return lines;
}

// The parts of a raw N or ADR value, split at the semicolons that are not escaped.
std::vector<QByteArray> rawParts(QByteArrayView value)
{
    std::vector<QByteArray> parts(1);
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            parts.back() += value[i];
            parts.back() += value[++i];
        } else if (value[i] == ';') {
            parts.emplace_back();
        } else {
            parts.back() += value[i];
        }
    }
    return parts;
}

// A head that says how the value is encoded cannot carry a plain UTF-8 value.
bool plainHead(QByteArrayView head)
{
    return !containsNoCase(head, "ENCODING") && !containsNoCase(head, "CHARSET") &&
           !containsNoCase(head, "QUOTED-PRINTABLE") && !containsNoCase(head, "BASE64");
}

bool picksFirst(Kind kind)
{
    return kind == Kind::FN || kind == Kind::N;
}

bool picked(Kind kind)
{
    switch (kind) {
    case Kind::FN:
    case Kind::N:
    case Kind::Email:
    case Kind::Tel:
    case Kind::Url:
    case Kind::Adr:
        return true;
    default:
        return false;
    }
}

// Replaced as a whole: every old one goes, the record's are written before END.
bool replacedWhole(const Line &line)
{
    if (!line.parsed)
        return false;
    switch (line.property.kind) {
    case Kind::Gender:
    case Kind::KinrollSex:
    case Kind::Note:
    case Kind::KinrollDate:
    case Kind::KinrollAge:
    case Kind::KinrollRelation:
    case Kind::KinrollExact:
        return true;
    default:
        return line.kinrollOwn;
    }
}

// A part kept beside Kinroll's UTF-8 parts: bytes that are not UTF-8 would make the
// whole value read as Windows-1252, Kinroll's names with it, so they go as the text
// they were read as.
QByteArray keptPart(const QByteArray &part)
{
    return utf8Text(part) ? part : windows1252Text(part).toUtf8();
}

template <size_t N>
QByteArray mergedParts(QByteArrayView oldValue, QByteArrayView freshValue,
                       const std::array<vcard::Part, N> &fields)
{
    const std::vector<QByteArray> old = rawParts(oldValue);
    const std::vector<QByteArray> fresh = rawParts(freshValue);
    const size_t count = std::max(old.size(), N);
    QByteArray out;
    for (size_t i = 0; i < count; ++i) {
        if (i > 0)
            out += ';';
        if (i < N && fields[i])
            out += i < fresh.size() ? fresh[i] : QByteArray();
        else if (i < old.size())
            out += keptPart(old[i]);
    }
    return out;
}

bool allEmptyParts(QByteArrayView value)
{
    for (const QByteArray &part : rawParts(value)) {
        if (!part.trimmed().isEmpty())
            return false;
    }
    return true;
}

} // namespace

namespace {

QByteArray updatedCard(const QByteArray &card, const AddressRecord &record);

} // namespace

QByteArray updatedVCard(const QByteArray &card, const AddressRecord &record)
{
    // One byte order mark stays in front, out of the way of the first line, as the
    // reader passes over one.
    const QByteArray bom("\xEF\xBB\xBF");
    if (card.startsWith(bom))
        return bom + updatedCard(card.mid(bom.size()), record);
    return updatedCard(card, record);
}

namespace {

QByteArray updatedCard(const QByteArray &card, const AddressRecord &record)
{
    QByteArray lineEnd("\r\n");
    std::vector<Line> lines = splitLines(card, &lineEnd);

    bool v4 = false;
    bool hasUid = false;
    // The line the reader takes of each kind it takes one of, and how many there are.
    std::array<int, 32> chosen;
    std::array<int, 32> count{};
    chosen.fill(-1);
    // Only the card's own lines count, as the reader sees them: those of its first
    // BEGIN:VCARD up to its END.
    bool before = true;
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line &line = lines[i];
        if (!line.parsed)
            continue;
        const Kind kind = line.property.kind;
        const size_t k = size_t(kind);
        const bool vcardValue = vcard::equalsNoCase(line.property.value.trimmed(), "VCARD");
        if (before) {
            before = !(kind == Kind::Begin && vcardValue);
            continue;
        }
        if (kind == Kind::End && vcardValue)
            break;
        if (kind == Kind::Version)
            v4 = line.property.value.trimmed() == QByteArrayView("4.0");
        if (kind == Kind::Uid)
            hasUid = true;
        if (!picked(kind))
            continue;
        ++count[k];
        if (chosen[k] < 0 ||
            (!picksFirst(kind) && line.property.pref < lines[size_t(chosen[k])].property.pref))
            chosen[k] = int(i);
    }

    // The record's own card, whose lines are taken from: one writer, one set of rules.
    QByteArray freshCard;
    appendVCard(freshCard, record);
    QByteArray ignored;
    const std::vector<Line> fresh = splitLines(freshCard, &ignored);
    std::array<const Line *, 32> freshOf{};
    for (const Line &line : fresh) {
        if (line.parsed && picked(line.property.kind))
            freshOf[size_t(line.property.kind)] = &line;
    }

    QByteArray out;
    out.reserve(card.size() + 256);
    const auto write = [&](QByteArrayView head, QByteArrayView value) {
        // A card cut off without its END can end in a line without a line end.
        if (!out.isEmpty() && !out.endsWith('\n') && !out.endsWith('\r'))
            out += lineEnd;
        // A name folded onto a blank line keeps the blank in front: written so, the line
        // would continue the one before it.
        while (!head.isEmpty() && (head.front() == ' ' || head.front() == '\t'))
            head = head.sliced(1);
        std::string text(head.data(), size_t(head.size()));
        text += ':';
        text.append(value.data(), size_t(value.size()));
        vcard::appendFolded(out, text, lineEnd.constData());
    };
    const auto writeFresh = [&](const Line &line) {
        if (!v4 && line.property.kind == Kind::Gender) {
            // GENDER is vCard 4.0's; an older card carries the sex as Kinroll's own.
            write("X-KINROLL-SEX", record.text(Field::Sex).toUtf8());
            return;
        }
        write(QByteArrayView(line.unfolded).first(colonOf(line.unfolded)), line.property.value);
    };
    const auto writeMissing = [&] {
        for (const Line &line : fresh) {
            if (!line.parsed)
                continue;
            const Kind kind = line.property.kind;
            if (kind == Kind::Uid ? !hasUid : (picked(kind) ? chosen[size_t(kind)] < 0 : replacedWhole(line)))
                writeFresh(line);
        }
    };

    bool inCard = false;
    bool done = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line &line = lines[i];
        const Kind kind = line.parsed ? line.property.kind : Kind::Other;
        const bool vcardValue = line.parsed && vcard::equalsNoCase(line.property.value.trimmed(), "VCARD");
        if (kind == Kind::Begin && vcardValue && !done) {
            inCard = true;
        } else if (kind == Kind::End && vcardValue && inCard) {
            writeMissing();
            inCard = false;
            done = true;
        } else if (inCard && replacedWhole(line)) {
            continue;
        } else if (inCard && picked(kind) && chosen[size_t(kind)] == int(i)) {
            const QByteArrayView head = QByteArrayView(line.unfolded).first(colonOf(line.unfolded));
            // As the reader took it: no encoding or charset of its own, however named.
            const bool plain = plainHead(head) && !line.property.base64 && !line.property.quotedPrintable &&
                               line.property.charset.isEmpty();
            const Line *freshLine = freshOf[size_t(kind)];
            const QByteArrayView freshValue = freshLine ? freshLine->property.value : QByteArrayView();
            QByteArray freshHead;
            if (!plain && freshLine) {
                freshHead = QByteArrayView(freshLine->unfolded).first(colonOf(freshLine->unfolded)).toByteArray();
                // Its preference goes along, so that the reader still takes this one.
                if (line.property.pref != vcard::Property().pref)
                    freshHead += ";PREF=" + QByteArray::number(line.property.pref);
            }
            const QByteArrayView useHead = plain || !freshLine ? head : QByteArrayView(freshHead);
            const QByteArrayView oldValue = plain ? line.property.value : QByteArrayView();
            if (kind == Kind::N) {
                write(useHead, mergedParts(oldValue, freshValue, vcard::kNameParts));
            } else if (kind == Kind::Adr) {
                const QByteArray merged = mergedParts(oldValue, freshValue, vcard::kAddressParts);
                if (!allEmptyParts(merged) || count[size_t(kind)] > 1)
                    write(useHead, merged);
            } else if (!freshLine && kind != Kind::FN) {
                // Left empty rather than out where another would be taken in its place.
                if (count[size_t(kind)] > 1)
                    write(head, QByteArrayView());
            } else if (kind == Kind::Tel && plain &&
                       vcard::equalsNoCase(line.property.value.trimmed().first(
                                               std::min<qsizetype>(4, line.property.value.trimmed().size())),
                                           "tel:")) {
                write(useHead, QByteArray("tel:") + freshValue.toByteArray());
            } else {
                write(useHead, freshValue);
            }
            continue;
        }
        out += line.raw;
    }
    if (inCard)
        writeMissing();
    return out;
}

} // namespace

} // namespace kinroll
