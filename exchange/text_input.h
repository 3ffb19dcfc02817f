#pragma once

// What the readers of other programs' files share: the input taken in pieces of a
// bounded size, so that an endless or huge input never has to fit in memory, and the
// decoding of bytes into text that says when it was not UTF-8.

#include <QByteArray>
#include <QByteArrayView>
#include <QIODevice>
#include <QString>

#include <cstring>
#include <optional>

namespace kinroll {

// The bytes that end a run of input, found by a look-up a byte: searching the stops
// for each byte cost more than the copying of the line.
class StopBytes
{
public:
    explicit StopBytes(QByteArrayView stops)
    {
        for (const char s : stops)
            m_is[uchar(s)] = true;
    }
    bool has(char c) const { return m_is[uchar(c)]; }

private:
    bool m_is[256] = {};
};

// One more piece of `in` after what `buf` holds from `pos` on, the part before `pos`
// given back; false at the end, with `end` set and `error` saying why when it failed.
bool readMore(QIODevice *in, QByteArray &buf, qsizetype &pos, bool &end, QString &error);

class InputBytes
{
public:
    explicit InputBytes(QIODevice *in) : m_in(in) {}

    // The next byte, -1 at the end of the input (or a failed read: readError() says).
    int peek()
    {
        if (m_pos == m_buf.size() && !more())
            return -1;
        return uchar(m_buf[m_pos]);
    }
    int get()
    {
        const int c = peek();
        if (c >= 0)
            ++m_pos;
        return c;
    }
    // Consumes `prefix` when the input goes on with it.
    bool skip(QByteArrayView prefix);
    // Appends the bytes up to the first of `stops`, or the end, to `out`, which grows to
    // `room` bytes at most; false when the room ran out before a stop or the end.
    bool appendUntil(QByteArray &out, const StopBytes &stops, qsizetype room);
    bool appendUntil(QByteArray &out, QByteArrayView stops, qsizetype room)
    {
        return appendUntil(out, StopBytes(stops), room);
    }
    // The bytes up to the first of `stops`, consumed, without a copy: when that stop is
    // in what has been read already, after at most `room` bytes. Otherwise nullopt, and
    // nothing is consumed. The view holds until the stop itself is read.
    std::optional<QByteArrayView> takeBuffered(const StopBytes &stops, qsizetype room);
    // What follows, unread, up to and with the first LF, or `most` bytes, or the end.
    QByteArrayView lineAhead(qsizetype most);
    // What follows up to and with the first LF, without a copy, when that LF is in what
    // has been read or in one more piece; nullopt otherwise. Nothing is consumed: the view
    // holds until drop() or the next read.
    std::optional<QByteArrayView> bufferedLine();
    void drop(qsizetype n) { m_pos += n; }

    const QString &readError() const { return m_error; }

private:
    bool more();

    QIODevice *m_in;
    QByteArray m_buf;
    qsizetype m_pos = 0;
    bool m_end = false;
    QString m_error;
};

// Whether every byte is plain ASCII, looked at eight at a time.
inline bool isAscii(QByteArrayView bytes)
{
    const char *p = bytes.data();
    const qsizetype n = bytes.size();
    quint64 any = 0;
    qsizetype i = 0;
    for (; i + 8 <= n; i += 8) {
        quint64 word;
        memcpy(&word, p + i, 8);
        any |= word;
    }
    for (; i < n; ++i)
        any |= uchar(p[i]);
    return !(any & 0x8080808080808080ull);
}

// What QString::trimmed takes off plain ASCII.
inline QByteArrayView trimmedAscii(QByteArrayView bytes)
{
    const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    qsizetype from = 0, to = bytes.size();
    while (from < to && space(bytes[from]))
        ++from;
    while (to > from && space(bytes[to - 1]))
        --to;
    return bytes.sliced(from, to - from);
}

// The bytes as UTF-8 exactly: a leading U+FEFF is text like any other (only the start
// of a file has a byte-order mark). nullopt when they are not UTF-8.
std::optional<QString> utf8Text(QByteArrayView bytes);
// Windows-1252, the charset of older Windows address books; the five bytes it leaves
// undefined become the C1 controls of the same number.
QString windows1252Text(QByteArrayView bytes);

// "16 MiB": how a reading limit is named in messages.
QString limitText(qsizetype bytes);

} // namespace kinroll
