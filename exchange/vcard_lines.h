#pragma once

// A vCard file's content lines as the card reader takes them: unfolded, split into
// name, parameters and value, and the value decoded and unescaped on demand.

#include "exchange/text_input.h"
#include "exchange/vcard_properties.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <string>

namespace kinroll::vcard {

struct Property
{
    Kind kind = Kind::Other;
    Field exactField = Field::AddressId;
    bool quotedPrintable = false;
    bool base64 = false;
    int pref = 101; // lower is preferred; 1..100 as vCard 4.0 counts
    QByteArray charset;
    int line = 0;
    // Into the content line's bytes, which whoever parsed the line keeps.
    QByteArrayView value;
};

// The file's content lines, unfolded: a line starting with a blank or a tab continues
// the one before it. The join is made on the bytes, so that a character cut in two
// comes back whole; quoted-printable soft line breaks ("=" at the end) join too. A
// leading byte-order mark is skipped.
class ContentLines
{
public:
    ContentLines(QIODevice *in, qsizetype limit) : m_in(in), m_limit(limit) { m_in.skip("\xEF\xBB\xBF"); }

    // False at the end, or when the line is longer than the limit (tooLong()) or the
    // input failed (readError()). `line` is emptied first; the room it has is used again.
    bool next(QByteArray *line, int *number);
    bool tooLong() const { return m_tooLong; }
    // The physical line being read when next() gave false.
    int stoppedAt() const { return m_number + 1; }
    QString readError() const { return m_in.readError(); }

private:
    bool physical(QByteArray &line);

    InputBytes m_in;
    qsizetype m_limit;
    int m_number = 0;
    bool m_tooLong = false;
};

bool equalsNoCase(QByteArrayView a, const char *b);

// Name, parameters and value of one content line; false for a line without a colon.
// The parameters of a property Kinroll does not read are left unread.
bool parseProperty(QByteArrayView line, Property &property);

// The value's text, its encoding and charset undone. What could not be undone as the
// card says is told in `warnings`: bad quoted-printable or base64 is kept as it
// stands, text not in its charset is read as Windows-1252.
QString decodedText(const Property &property, QStringList *warnings);
// The property's name as warnings give it: "N", "X-KINROLL-EXACT-LASTNAME".
QString propertyName(const Property &property);
// vCard 2.1 knows only the escaped semicolon; 3.0 and 4.0 also \\, \, and \n (and \:,
// as Apple writes it).
QString unescaped(QString text, bool v21);
// The `index`-th part of N, ADR or GENDER, the parts split at semicolons that are not
// escaped, then unescaped.
QString component(const QString &text, int index, bool v21);

// UTF-8 of `text` as a vCard 3.0 or 4.0 writer puts it: escaped for `value`, CR-LF and
// a lone CR read as line ends, other controls left out. A lone surrogate becomes U+FFFD.
void appendValue(std::string &buf, QStringView text, Value value);
// One content line, folded at 75 octets, each physical line ended by `lineEnd`.
void appendFolded(QByteArray &out, const std::string &line, const char *lineEnd = "\r\n");

} // namespace kinroll::vcard
