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

RecordSearch::RecordSearch(QStringView text) : m_folded(foldForSearch(text)) {}

bool RecordSearch::matches(const AddressRecord &record) const
{
    for (const FieldSpec &spec : kFieldMap) {
        const QString &value = record.text(spec.field);
        // Cheap first: a plain case-insensitive find needs no folding.
        if (value.contains(m_folded, Qt::CaseInsensitive) || foldForSearch(value).contains(m_folded))
            return true;
    }
    return false;
}

} // namespace kinroll
