#include "exchange/search_fold.h"

#include "exchange/text_input.h"

#include <cstring>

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

enum class AsciiFind { Found, NotFound, NotAscii };

// Whether `needle`, lower case ASCII, is in `haystack` with ASCII letters of either
// case; NotAscii, unlooked-at, when the haystack has a byte beyond ASCII.
AsciiFind findAsciiFolded(QByteArrayView haystack, QByteArrayView needle)
{
    if (!isAscii(haystack))
        return AsciiFind::NotAscii;
    const qsizetype n = needle.size();
    if (n == 0)
        return AsciiFind::Found;
    const char *h = haystack.data();
    const char first = needle[0];
    for (qsizetype i = 0, last = haystack.size() - n; i <= last; ++i) {
        if (asciiLower(h[i]) != first)
            continue;
        qsizetype k = 1;
        while (k < n && asciiLower(h[i + k]) == needle[k])
            ++k;
        if (k == n)
            return AsciiFind::Found;
    }
    return AsciiFind::NotFound;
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
    // Plain ASCII folds to its lower case only: a case-blind find in the bytes is the
    // whole test. Anything beyond ASCII is decoded as the record reads it, and folded.
    if (m_ascii) {
        switch (findAsciiFolded(stored, m_asciiFolded)) {
        case AsciiFind::Found:
            return true;
        case AsciiFind::NotFound:
            return false;
        case AsciiFind::NotAscii:
            break;
        }
    } else if (isAscii(stored)) {
        return false;
    }
    return foldForSearch(QString::fromUtf8(stored)).contains(m_folded);
}

void appendFoldedField(QByteArray &out, QByteArrayView stored)
{
    if (!isAscii(stored)) {
        out += foldForSearch(QString::fromUtf8(stored)).toUtf8();
        return;
    }
    const qsizetype at = out.size();
    out.resize(at + stored.size());
    char *p = out.data() + at;
    for (const char c : stored)
        *p++ = asciiLower(c);
}

QByteArray foldVersion()
{
    return QByteArray("Qt ") + qVersion() + ", Unicode " + QByteArray::number(int(QChar::currentUnicodeVersion()));
}

QByteArray RecordSearch::byteNeedle() const
{
    if (m_folded.isEmpty())
        return QByteArray();
    // Text that UTF-8 cannot carry as it is (a lone surrogate) finds nothing bytewise.
    QByteArray utf8 = m_folded.toUtf8();
    if (QString::fromUtf8(utf8) != m_folded)
        return QByteArray();
    return utf8;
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
