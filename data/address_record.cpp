/*
 * Maps stored column names and bytes to a record's fields and text. A record keeps its text in
 * m_values and, for values set through setUndecoded, the source bytes in m_undecoded; the two must
 * change together, or old bytes would stand beside new text. isUtf8 only judges bytes, while
 * textFromUtf8 decodes whatever it is given.
 */
#include "data/address_record.h"

#include <QDate>
#include <QLocale>
#include <QStringDecoder>

#include <cstring>

namespace kinroll {

std::optional<Field> fieldByColumn(QStringView column)
{
    for (const FieldSpec &spec : kFieldMap) {
        if (column == QLatin1String(spec.column))
            return spec.field;
    }
    return std::nullopt;
}

bool isUtf8(const char *data, qsizetype size)
{
    const auto *p = reinterpret_cast<const unsigned char *>(data);
    const unsigned char *end = p + size;
    while (p < end) {
        // Plain ASCII, which most values are, eight bytes at a time.
        quint64 word;
        // The mask tests the top bit of eight bytes at once, and memcpy makes the load valid at
        // any alignment. A shorter tail goes byte by byte below.
        while (end - p >= 8 && (std::memcpy(&word, p, 8), (word & 0x8080808080808080u) == 0))
            p += 8;
        if (p == end)
            break;
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int more = 0;
        unsigned char low = 0x80, high = 0xbf; // the second byte's range
        if (c >= 0xc2 && c <= 0xdf) {
            more = 1;
        } else if (c >= 0xe0 && c <= 0xef) {
            more = 2;
            if (c == 0xe0)
                low = 0xa0; // no overlong forms
            else if (c == 0xed)
                high = 0x9f; // no surrogates
        } else if (c >= 0xf0 && c <= 0xf4) {
            more = 3;
            if (c == 0xf0)
                low = 0x90;
            else if (c == 0xf4)
                high = 0x8f; // nothing past U+10FFFF
        } else {
            return false;
        }
        // The count left includes the lead byte: E2 82 at the end leaves 2 with more at 2, so it
        // fails before p[2] is read.
        if (end - p <= more)
            return false;
        if (p[1] < low || p[1] > high)
            return false;
        for (int i = 2; i <= more; ++i) {
            if ((p[i] & 0xc0) != 0x80)
                return false;
        }
        p += more + 1;
    }
    return true;
}

QString textFromUtf8(QByteArrayView utf8)
{
    if (!utf8.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(utf8);
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(utf8);
}

const QByteArray *AddressRecord::undecodedBytes(Field f) const
{
    for (const auto &[field, bytes] : m_undecoded) {
        if (field == f)
            return &bytes;
    }
    return nullptr;
}

void AddressRecord::setUndecoded(Field f, QByteArray bytes)
{
    // Decoded first, because the insert below moves the bytes away.
    m_values[static_cast<size_t>(f)] = textFromUtf8(bytes);
    dropUndecoded(f);
    // Equality compares this list in order, so it stays sorted however the fields are set: City,
    // then Age, still gives Age, City.
    auto at = m_undecoded.begin();
    while (at != m_undecoded.end() && fieldIndex(at->first) < fieldIndex(f))
        ++at;
    m_undecoded.insert(at, {f, std::move(bytes)});
}

void AddressRecord::dropUndecoded(Field f)
{
    for (auto it = m_undecoded.begin(); it != m_undecoded.end(); ++it) {
        if (it->first == f) {
            m_undecoded.erase(it);
            return;
        }
    }
}

QString todaysDate()
{
    return QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat);
}

} // namespace kinroll
