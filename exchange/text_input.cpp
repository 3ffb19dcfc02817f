/*
 * Buffers a device's bytes in 64 KiB pieces for readers that scan to a stop byte or a line end,
 * and turns those bytes into text. The scanning methods share one buffer and a position in it, and
 * get more through readMore(), which moves the unread bytes to the front, so a view handed out
 * earlier is void after it. A failed read looks like the end of the input until the error text is
 * checked. The rest decodes bytes and gathers a reader's items into one result.
 */
#include "exchange/text_input.h"

#include "exchange/import_items.h"

#include <QStringDecoder>

namespace kinroll {

namespace {

// Large enough that a pipe's reads are few, small beside the reading limit.
constexpr qsizetype kChunk = 64 * 1024;

} // namespace

bool readMore(QIODevice *in, QByteArray &buf, qsizetype &pos, bool &end, QString &error)
{
    if (end)
        return false;
    // Dropping the consumed front keeps the buffer to the unread bytes plus one piece; it also
    // shifts them, so callers must take pointers and positions afresh.
    if (pos > 0) {
        buf.remove(0, pos);
        pos = 0;
    }
    const qsizetype had = buf.size();
    buf.resize(had + kChunk);
    const qint64 n = in->read(buf.data() + had, kChunk);
    buf.resize(had + qMax<qint64>(n, 0));
    // Zero bytes end the input as a failure does, but only a negative count sets `error`. `end`
    // stays set, so the device is not read again.
    if (n <= 0) {
        if (n < 0)
            error = in->errorString();
        end = true;
        return false;
    }
    return true;
}

bool InputBytes::more()
{
    return readMore(m_in, m_buf, m_pos, m_end, m_error);
}

bool InputBytes::skip(QByteArrayView prefix)
{
    while (m_buf.size() - m_pos < prefix.size()) {
        if (!more())
            break;
    }
    if (!QByteArrayView(m_buf).sliced(m_pos).startsWith(prefix))
        return false;
    m_pos += prefix.size();
    return true;
}

QByteArrayView InputBytes::lineAhead(qsizetype most)
{
    for (;;) {
        const QByteArrayView ahead = QByteArrayView(m_buf).sliced(m_pos);
        if (const qsizetype lf = ahead.indexOf('\n'); lf >= 0)
            return ahead.first(lf + 1);
        // The view is made anew because more() may have moved the bytes under `ahead`.
        if (ahead.size() >= most || !more())
            return QByteArrayView(m_buf).sliced(m_pos).first(qMin(most, m_buf.size() - m_pos));
    }
}

std::optional<QByteArrayView> InputBytes::bufferedLine()
{
    // A second look after one more piece only: a row longer than that is rare, and looking
    // again from its start after every piece would cost the square of its length.
    for (bool again = false;; again = true) {
        const char *p = m_buf.constData() + m_pos;
        if (const void *lf = memchr(p, '\n', size_t(m_buf.size() - m_pos)))
            return QByteArrayView(p, static_cast<const char *>(lf) - p + 1);
        if (again || !more())
            return std::nullopt;
    }
}

std::optional<QByteArrayView> InputBytes::takeBuffered(const StopBytes &stops, qsizetype room)
{
    const char *p = m_buf.constData() + m_pos;
    // One byte past `room` is looked at, so a stop right after a full run still counts: with room
    // 3, "abc;" gives "abc" and leaves the ';' unread.
    const qsizetype n = qMin(m_buf.size() - m_pos, room + 1);
    qsizetype run = 0;
    // Four bytes a step: the test of each is a look-up, their sum one branch.
    for (; run + 4 <= n; run += 4) {
        if (int(stops.has(p[run])) | int(stops.has(p[run + 1])) | int(stops.has(p[run + 2])) |
            int(stops.has(p[run + 3])))
            break;
    }
    for (; run < n; ++run) {
        if (stops.has(p[run])) {
            m_pos += run;
            return QByteArrayView(p, run);
        }
    }
    return std::nullopt;
}

bool InputBytes::appendUntil(QByteArray &out, const StopBytes &isStop, qsizetype room)
{
    for (;;) {
        if (m_pos == m_buf.size() && !more())
            return true;
        const char *p = m_buf.constData() + m_pos;
        const qsizetype n = m_buf.size() - m_pos;
        qsizetype run = 0;
        while (run < n && !isStop.has(p[run]))
            ++run;
        // `room` bounds all of `out`, including what it held before: with room 10, 8 bytes held
        // and a run of 5, 2 are appended and the other 3 stay unread.
        if (out.size() + run > room) {
            const qsizetype fits = qMax<qsizetype>(room - out.size(), 0);
            out.append(p, fits);
            m_pos += fits;
            return false;
        }
        out.append(p, run);
        m_pos += run;
        if (run < n)
            return true;
    }
}

std::optional<QString> utf8Text(QByteArrayView bytes)
{
    // Most of what is read is plain ASCII, which needs no decoder.
    uchar any = 0;
    for (const char c : bytes)
        any |= uchar(c);
    if (any < 0x80)
        return QString::fromLatin1(bytes.data(), bytes.size());
    if (!isUtf8(bytes.data(), bytes.size()))
        return std::nullopt;
    return textFromUtf8(bytes);
}

QString windows1252Text(QByteArrayView bytes)
{
    // Only 0x80 to 0x9F need the table: 0x80 becomes U+20AC, while 0xE9 keeps its number as
    // U+00E9.
    static constexpr char16_t kHigh[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
    };
    QString text(bytes.size(), Qt::Uninitialized);
    QChar *out = text.data();
    for (const char c : bytes) {
        const uchar b = uchar(c);
        *out++ = QChar(b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : char16_t(b));
    }
    return text;
}

AddressRecord ImportItem::record() const
{
    AddressRecord r;
    for (const FieldSpec &spec : kFieldMap) {
        if (bytes.given(fieldIndex(spec.field)))
            r.setValue(spec.field, utf8Text(bytes.at(fieldIndex(spec.field))).value_or(QString()));
    }
    r.setUid(utf8Text(bytes.at(ItemBytes::kUid)).value_or(QString()));
    return r;
}

ImportReading readAll(ImportReader &reader)
{
    ImportReading reading;
    ImportItem item;
    // The moved-from item goes back to next(), and its given bits survive the move, so a reader
    // must clear it before filling it.
    while (reader.next(item))
        reading.items.push_back(std::move(item));
    reading.notes = reader.takeNotes();
    reading.error = reader.error();
    if (!reading.error.isEmpty())
        reading.items.clear();
    return reading;
}

QString limitText(qsizetype bytes)
{
    constexpr qsizetype kMiB = 1024 * 1024;
    return bytes % kMiB == 0 ? QStringLiteral("%1 MiB").arg(bytes / kMiB)
                             : QStringLiteral("%1 bytes").arg(bytes);
}

} // namespace kinroll
