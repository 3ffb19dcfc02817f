#pragma once

// Finding records by any field, the way a person types a name: without regard to
// case or accents ("sean" finds "Seán", "strasse" finds "Straße").

#include "data/address_record.h"
#include "data/store/address_store.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace kinroll {

// Compatibility decomposition, marks removed, full case folding (ß as "ss").
QString foldForSearch(QStringView text);

// What makes two records look alike to an import and a sync: the names folded as a
// search folds them, and the e-mail without regard to case, each trimmed; UTF-8 in and
// out, so that equal keys have equal bytes. Plain ASCII, most of what is compared, is
// lower-cased as it is copied, without making text.
QByteArray lookAlikeKey(QByteArrayView lastName, QByteArrayView firstName, QByteArrayView eMail);
// The key of the record's text.
QByteArray lookAlikeKey(const AddressRecord &record);

class RecordSearch
{
public:
    explicit RecordSearch(QStringView text);
    // True when any field of `record` holds the folded search text.
    bool matches(const AddressRecord &record) const;
    // The same answer from the stored bytes: only a field with bytes beyond ASCII is
    // decoded and folded.
    bool matches(const StoredBytesRow &row) const;

private:
    bool fieldMatches(QByteArrayView stored) const;

    QString m_folded;
    bool m_ascii = true;
    QByteArray m_asciiFolded; // m_folded as bytes, when m_ascii
};

} // namespace kinroll
