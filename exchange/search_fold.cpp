#include "exchange/search_fold.h"

#include "exchange/text_input.h"

namespace kinroll {

namespace {

using kinroll::isAscii; // the bytes' own, beside the text's below

bool isAscii(QStringView text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c;
}

char asciiUpper(char c)
{
    return c >= 'a' && c <= 'z' ? char(c - ('a' - 'A')) : c;
}

enum class AsciiFind { Found, NotFound, NotFoundBeyondAscii };

// Whether `needle`, lower case ASCII and not empty, is in `haystack` with ASCII letters
// of either case, and when not, whether the haystack has bytes beyond ASCII. Those
// bytes never take part in a find, nor break one.
AsciiFind findAsciiFolded(QByteArrayView haystack, QByteArrayView needle)
{
    const qsizetype n = needle.size();
    const qsizetype size = haystack.size();
    const char *h = haystack.data();
    const char first = needle[0];
    const char firstUpper = asciiUpper(first);
    uchar seen = 0;
    qsizetype i = 0;
    for (; i <= size - n; ++i) {
        seen |= uchar(h[i]);
        if (h[i] != first && h[i] != firstUpper)
            continue;
        qsizetype k = 1;
        while (k < n && asciiLower(h[i + k]) == needle[k])
            ++k;
        if (k == n)
            return AsciiFind::Found;
    }
    for (; i < size; ++i)
        seen |= uchar(h[i]);
    return seen & 0x80 ? AsciiFind::NotFoundBeyondAscii : AsciiFind::NotFound;
}

} // namespace

QString foldForSearch(QStringView text)
{
    // Most register text is plain ASCII, where folding is lower case only.
    if (isAscii(text))
        return text.toString().toLower();
    const QString decomposed = text.toString().normalized(QString::NormalizationForm_KD);
    QString out;
    out.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        switch (c.category()) {
        case QChar::Mark_NonSpacing:
        case QChar::Mark_SpacingCombining:
        case QChar::Mark_Enclosing:
            continue;
        default:
            out += c;
        }
    }
    out = out.toCaseFolded();
    // Qt folds one character to one; ß alone folds to two.
    out.replace(QChar(0x00DF), QLatin1String("ss"));
    return out;
}

RecordSearch::RecordSearch(QStringView text) : m_folded(foldForSearch(text)), m_ascii(isAscii(m_folded))
{
    if (m_ascii)
        m_asciiFolded = m_folded.toLatin1();
}

bool RecordSearch::matches(const AddressRecord &record) const
{
    for (const FieldSpec &spec : kFieldMap) {
        const std::optional<QString> &value = record.value(spec.field);
        if (!value)
            continue;
        // Plain ASCII folds to its lower case only: a case-insensitive find is the
        // whole test, and it can never hold a folded search that is not ASCII.
        if (isAscii(*value)) {
            if (m_ascii && value->contains(m_folded, Qt::CaseInsensitive))
                return true;
            continue;
        }
        if (foldForSearch(*value).contains(m_folded))
            return true;
    }
    return false;
}

bool RecordSearch::fieldMatches(QByteArrayView stored) const
{
    // ASCII folds to its lower case, and stays itself beside anything else a fold makes
    // of other bytes: a case-blind find in the bytes is a find in the folded text. Only a
    // field with bytes beyond ASCII can fold into an ASCII search where the bytes hold
    // none ("é" into "e", "ﬁ" into "fi"): it is decoded as the record reads it, and folded.
    if (m_ascii) {
        if (m_asciiFolded.isEmpty())
            return true;
        switch (findAsciiFolded(stored, m_asciiFolded)) {
        case AsciiFind::Found:
            return true;
        case AsciiFind::NotFound:
            return false;
        case AsciiFind::NotFoundBeyondAscii:
            break;
        }
    } else if (isAscii(stored)) {
        return false;
    }
    return foldForSearch(textFromUtf8(stored)).contains(m_folded);
}

bool RecordSearch::matches(const StoredBytesRow &row) const
{
    for (const FieldSpec &spec : kFieldMap) {
        if (!row.isNull(spec.field) && fieldMatches(row.bytes(spec.field)))
            return true;
    }
    return false;
}

namespace {

// Appends the key's part of `utf8`, trimmed and folded by `fold` beyond plain ASCII.
template <class Fold> void appendKeyPart(QByteArray &key, QByteArrayView utf8, Fold fold)
{
    // A byte beyond ASCII may also be a blank that trimming would take.
    if (!isAscii(utf8)) {
        key += fold(utf8Text(utf8).value_or(QString()).trimmed()).toUtf8();
        return;
    }
    const QByteArrayView part = trimmedAscii(utf8);
    const qsizetype at = key.size();
    key.resize(at + part.size());
    char *out = key.data() + at;
    for (const char c : part)
        *out++ = asciiLower(c);
}

} // namespace

QByteArray lookAlikeKey(QByteArrayView lastName, QByteArrayView firstName, QByteArrayView eMail)
{
    QByteArray key;
    key.reserve(lastName.size() + firstName.size() + eMail.size() + 2);
    appendKeyPart(key, lastName, [](const QString &t) { return foldForSearch(t); });
    key += '\0';
    appendKeyPart(key, firstName, [](const QString &t) { return foldForSearch(t); });
    key += '\0';
    appendKeyPart(key, eMail, [](const QString &t) { return t.toCaseFolded(); });
    return key;
}

QByteArray lookAlikeKey(const AddressRecord &r)
{
    return lookAlikeKey(r.text(Field::LastName).toUtf8(), r.text(Field::FirstName).toUtf8(),
                        r.text(Field::EMail).toUtf8());
}

} // namespace kinroll
