#include "exchange/search_fold.h"

namespace kinroll {

namespace {

bool isAscii(QStringView text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

bool isAscii(QByteArrayView bytes)
{
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80)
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
    const qsizetype n = needle.size();
    const char first = n ? needle[0] : 0;
    bool found = n == 0;
    for (qsizetype i = 0; i < haystack.size(); ++i) {
        const char c = haystack[i];
        if (static_cast<unsigned char>(c) >= 0x80)
            return AsciiFind::NotAscii;
        if (found || asciiLower(c) != first || i + n > haystack.size())
            continue;
        qsizetype k = 1;
        while (k < n && asciiLower(haystack[i + k]) == needle[k])
            ++k;
        found = k == n;
    }
    return found ? AsciiFind::Found : AsciiFind::NotFound;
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

bool RecordSearch::matches(const StoredBytesRow &row) const
{
    for (const FieldSpec &spec : kFieldMap) {
        if (!row.isNull(spec.field) && fieldMatches(row.bytes(spec.field)))
            return true;
    }
    return false;
}

QString lookAlikeKey(const AddressRecord &r)
{
    return foldForSearch(r.text(Field::LastName).trimmed()) + QChar(0) +
           foldForSearch(r.text(Field::FirstName).trimmed()) + QChar(0) +
           r.text(Field::EMail).trimmed().toCaseFolded();
}

} // namespace kinroll
