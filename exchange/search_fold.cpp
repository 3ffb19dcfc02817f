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

// Whether `needle`, lower case ASCII, is in `haystack` with ASCII letters of either case.
bool containsAsciiFolded(QByteArrayView haystack, QByteArrayView needle)
{
    const qsizetype n = needle.size();
    if (n == 0)
        return true;
    const char first = needle[0];
    for (qsizetype i = 0; i + n <= haystack.size(); ++i) {
        if (asciiLower(haystack[i]) != first)
            continue;
        qsizetype k = 1;
        while (k < n && asciiLower(haystack[i + k]) == needle[k])
            ++k;
        if (k == n)
            return true;
    }
    return false;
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
    const bool ascii = isAscii(stored);
    if (m_ascii && containsAsciiFolded(stored, m_asciiFolded)) {
        // Decoding keeps every ASCII byte of valid UTF-8 as it is, and folding leaves
        // ASCII text next to ASCII text: a find in the bytes is a find in the folded
        // text. Bytes that are not UTF-8 decode as the record reads them.
        if (ascii || isUtf8(stored.data(), stored.size()))
            return true;
    } else if (ascii) {
        // Plain ASCII folds to its lower case only.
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

} // namespace kinroll
