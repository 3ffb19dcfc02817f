#include "data/number_reading.h"

#include <QByteArray>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace kinroll {

namespace {

bool isSkipped(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n';
}
bool isAsciiDigit(QChar c)
{
    // Digits of other scripts are left out, so a character kept here fits in one char unchanged.
    return c >= u'0' && c <= u'9';
}

// `number` is an optional sign, digits and at most one point, all ASCII.
double toDouble(const QByteArray &number)
{
    bool ok = false;
    const double v = number.toDouble(&ok);
    if (ok)
        return v;
    // Only a digit run beyond a double's range fails to convert: too large, or, with
    // no digit but zeros before the point, too small to be told from zero.
    const bool negative = number.startsWith('-');
    const qsizetype point = number.indexOf('.');
    const QByteArray whole = point < 0 ? number : number.left(point);
    const bool large = std::any_of(whole.begin(), whole.end(), [](char c) { return c >= '1' && c <= '9'; });
    if (!large)
        return negative ? -0.0 : 0.0;
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
}

} // namespace

double readLeadingNumber(QStringView text)
{
    // The few characters of an id are kept without an allocation, and plain digits are
    // counted up as they are read: only a point, or more digits than a double holds
    // exactly, takes the text conversion.
    std::string number;
    quint64 value = 0;
    int digits = 0;
    bool point = false;
    bool signAllowed = true;
    for (const QChar c : text) {
        if (isSkipped(c))
            continue;
        if (signAllowed && (c == u'+' || c == u'-')) {
            number += char(c.unicode());
        } else if (isAsciiDigit(c)) {
            number += char(c.unicode());
            value = value * 10 + (c.unicode() - u'0');
            ++digits;
        } else if (c == u'.' && !point) {
            number += '.';
            point = true;
        } else {
            break;
        }
        signAllowed = false;
    }
    if (digits == 0)
        return 0.0;
    if (!point && digits <= 15)
        return number.front() == '-' ? -double(value) : double(value);
    return toDouble(QByteArray::fromStdString(number));
}

std::optional<qint16> roundToInt16(double v)
{
    if (std::isnan(v))
        return std::nullopt;
    double whole = std::floor(v);
    const double fraction = v - whole;
    // A half goes up only from an odd floor: 2.5 stays 2, 3.5 becomes 4, and -2.5 has floor -3 and
    // becomes -2.
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(whole, 2.0) != 0.0))
        whole += 1.0;
    // Checked after rounding, as that can cross the limit: 32767.5 becomes 32768 and is refused,
    // while -32768.5 becomes -32768 and passes.
    if (whole < -32768.0 || whole > 32767.0)
        return std::nullopt;
    return static_cast<qint16>(whole);
}

std::optional<qint16> readId(QStringView text)
{
    return roundToInt16(readLeadingNumber(text));
}

std::optional<qint16> readExactId(QStringView text)
{
    const double v = readLeadingNumber(text);
    if (v != std::trunc(v) || v < -32768.0 || v > 32767.0)
        return std::nullopt;
    return static_cast<qint16>(v);
}

std::optional<double> parseTypedId(QStringView text)
{
    const QStringView t = text.trimmed();
    qsizetype i = 0;
    if (i < t.size() && (t[i] == u'+' || t[i] == u'-'))
        ++i;
    const qsizetype intStart = i;
    while (i < t.size() && isAsciiDigit(t[i]))
        ++i;
    if (i == intStart)
        return std::nullopt;
    if (i < t.size() && t[i] == u'.') {
        ++i;
        const qsizetype fracStart = i;
        while (i < t.size() && isAsciiDigit(t[i]))
            ++i;
        if (i == fracStart)
            return std::nullopt;
    }
    // Anything left after the number, as in "7abc", refuses the whole text.
    if (i != t.size())
        return std::nullopt;
    return toDouble(t.toLatin1());
}

std::optional<qint16> typedIdKey(QStringView text)
{
    const std::optional<double> v = parseTypedId(text);
    if (!v || *v != std::trunc(*v) || *v < -32768.0 || *v > 32767.0)
        return std::nullopt;
    return static_cast<qint16>(*v);
}

} // namespace kinroll
