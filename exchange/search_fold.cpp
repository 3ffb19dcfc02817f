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

RecordSearch::RecordSearch(QStringView text) : m_folded(foldForSearch(text)), m_ascii(isAscii(m_folded)) {}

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

} // namespace kinroll
