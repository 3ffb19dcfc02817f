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
    return foldForSearch(textFromUtf8(stored)).contains(m_folded);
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

QStringView trimmedText(const AddressRecord &r, Field f)
{
    const std::optional<QString> &value = r.value(f);
    return value ? QStringView(*value).trimmed() : QStringView();
}

// Appends `text` folded: plain ASCII, most of what is imported, is lower-cased in
// place; anything else by `fold`.
template <class Fold> void appendFolded(QString &key, QStringView text, Fold fold)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x80) {
            key += fold(text);
            return;
        }
    }
    const qsizetype at = key.size();
    key.resize(at + text.size());
    QChar *out = key.data() + at;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        *out++ = QChar(u >= 'A' && u <= 'Z' ? char16_t(u + ('a' - 'A')) : u);
    }
}

} // namespace

// Names folded as a search folds them, and the e-mail case-folded.
QString lookAlikeKey(const AddressRecord &r)
{
    const QStringView last = trimmedText(r, Field::LastName), first = trimmedText(r, Field::FirstName),
                      mail = trimmedText(r, Field::EMail);
    QString key;
    key.reserve(last.size() + first.size() + mail.size() + 2);
    appendFolded(key, last, foldForSearch);
    key += QChar(0);
    appendFolded(key, first, foldForSearch);
    key += QChar(0);
    appendFolded(key, mail, [](QStringView t) { return t.toString().toCaseFolded(); });
    return key;
}

} // namespace kinroll
