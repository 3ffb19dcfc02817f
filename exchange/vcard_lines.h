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
    ContentLines(QIODevice *in, qsizetype limit);

    // Appends the next line to `out`, so that a reader keeping lines one after another
    // copies each once. False at the end, or when the line is longer than the limit
    // (tooLong()) or the input failed (readError()).
    bool next(std::string &out, int *number);
    bool tooLong() const { return m_tooLong; }
    // The physical line being read when next() gave false.
    int stoppedAt() const { return m_number + 1; }
    const QString &readError() const { return m_error; }

private:
    bool physical(std::string &out, qsizetype room);
    bool more();
    int peek() { return m_pos < m_buf.size() || more() ? uchar(m_buf[m_pos]) : -1; }

    // Its own buffer rather than InputBytes: a line's end is found sixteen bytes at a
    // time and the line copied in one piece, not byte by byte.
    QIODevice *m_in;
    QByteArray m_buf;
    qsizetype m_pos = 0;
    bool m_end = false;
    QString m_error;
    qsizetype m_limit;
    int m_number = 0;
    bool m_tooLong = false;
};

// `b` is ASCII.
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

// Whether the value's bytes are its text as they stand: no encoding, UTF-8 or no
// charset, plain ASCII. Then the text is had without a decoder (plainInto).
bool isPlain(const Property &property);
// A plain value's bytes, unescaped as unescaped() does, into `out`, which keeps its room.
void plainInto(QByteArrayView bytes, bool v21, QString &out);
// isPlain() and plainInto() at once, for a value read whole; false when it is not plain,
// `out` then left to be written again.
bool plainTextInto(const Property &property, bool v21, QString &out);
// The first `count` parts of a plain value, as component() gives them, still escaped;
// empty past the last.
void plainComponents(QByteArrayView bytes, QByteArrayView *parts, int count);

// UTF-8 of `text` as a vCard 3.0 or 4.0 writer puts it: escaped for `value`, CR-LF and
// a lone CR read as line ends, other controls left out. A lone surrogate becomes U+FFFD.
void appendValue(std::string &buf, QStringView text, Value value);
// One content line, folded at 75 octets, each physical line ended by `lineEnd`.
void appendFolded(QByteArray &out, const std::string &line, const char *lineEnd = "\r\n");

} // namespace kinroll::vcard
