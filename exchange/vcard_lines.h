#pragma once

// A vCard file's content lines as the card reader takes them: unfolded, split into
// name, parameters and value, and the value decoded and unescaped on demand.

#include "exchange/vcard_properties.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace kinroll::vcard {

struct Property
{
    Kind kind = Kind::Other;
    Field exactField = Field::AddressId;
    bool quotedPrintable = false;
    bool base64 = false;
    int pref = 101; // lower is preferred; 1..100 as vCard 4.0 counts
    QByteArray charset;
    // Into the file's bytes, or into `joined` when the line was folded.
    QByteArrayView value;
    QByteArray joined;
};

// The file's content lines, unfolded: a line starting with a blank or a tab continues
// the one before it. The join is made on the bytes, so that a character cut in two
// comes back whole; quoted-printable soft line breaks ("=" at the end) join too.
class ContentLines
{
public:
    explicit ContentLines(const QByteArray &bytes) : m_p(bytes.constData()), m_n(bytes.size()) {}

    // False at the end. `joined` holds the bytes of a folded line; `line` views them.
    bool next(QByteArrayView *line, QByteArray *joined, int *number);

private:
    bool physical(QByteArrayView *line);

    const char *m_p;
    qsizetype m_n;
    qsizetype m_pos = 0;
    int m_number = 0;
};

bool equalsNoCase(QByteArrayView a, const char *b);

// Name, parameters and value of one content line; false for a line without a colon.
// The parameters of a property Kinroll does not read are left unread.
bool parseProperty(QByteArrayView line, Property &property);

// The value's text, its encoding and charset undone.
QString decodedText(const Property &property);
// vCard 2.1 knows only the escaped semicolon; 3.0 and 4.0 also \\, \, and \n.
QString unescaped(QString text, bool v21);
// The `index`-th part of N, ADR or GENDER, the parts split at semicolons that are not
// escaped, then unescaped.
QString component(const QString &text, int index, bool v21);

} // namespace kinroll::vcard
