// A typed id, the key a lookup searches for and the stored ids it finds, against the
// rule written out again: blanks around the typed id ignored, then a sign, ASCII digits
// and optionally a point followed by digits; only a whole number in 16 bits is a key;
// it finds a stored id whose leading number, unrounded, is that very number.
// The input is the typed id, then optionally a NUL and the stored id; without one the
// row was stored under the typed text itself.

#include "data/number_reading.h"
#include "fuzz_check.h"

#include <cmath>
#include <cstdlib>
#include <regex>
#include <string>

using namespace kinroll;
using kinroll::fuzz::describe;
using kinroll::fuzz::fail;

namespace {

std::optional<double> expectedValue(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin].isSpace())
        ++begin;
    while (end > begin && text[end - 1].isSpace())
        --end;
    std::string ascii;
    for (qsizetype i = begin; i < end; ++i) {
        if (text[i].unicode() > 127)
            return std::nullopt;
        ascii.push_back(char(text[i].unicode()));
    }
    static const std::regex kTyped("[+-]?[0-9]+(\\.[0-9]+)?");
    if (!std::regex_match(ascii, kTyped))
        return std::nullopt;
    return std::strtod(ascii.c_str(), nullptr);
}

// Whether the key of a typed id (`want` read the plain way, `whole` when it is a key)
// finds the row whose AddressId is `stored`, and that the form then counts it found:
// its rounded id equals the typed number.
void checkFinds(std::optional<qint16> key, std::optional<double> want, bool whole, const QString &stored)
{
    const bool finds = key && readExactId(stored) == key;
    const double storedNumber = kinroll::fuzz::expectedLeadingNumber(stored);
    if (finds != (whole && storedNumber == *want))
        fail("lookup finds", QStringLiteral("%1 for key %2, stored %3 (%4)")
                                 .arg(finds ? QStringLiteral("found") : QStringLiteral("not found"),
                                      describe(key), stored.toHtmlEscaped(), describe(storedNumber)));
    if (finds && readId(stored) != key)
        fail("found is shown", QStringLiteral("stored %1 reads as %2, key %3")
                                   .arg(stored.toHtmlEscaped(), describe(readId(stored)), describe(key)));
}

void check(const QString &input)
{
    const qsizetype nul = input.indexOf(QChar(0));
    const QString text = nul < 0 ? input : input.left(nul);
    const QString stored = nul < 0 ? input : input.mid(nul + 1);

    const std::optional<double> value = parseTypedId(text);
    const std::optional<double> want = expectedValue(text);
    if (value.has_value() != want.has_value() || (value && *value != *want))
        fail("typed id", QStringLiteral("read %1, expected %2 from %3")
                             .arg(describe(value), describe(want), text.toHtmlEscaped()));

    const std::optional<qint16> key = typedIdKey(text);
    const bool whole =
        want && std::isfinite(*want) && std::trunc(*want) == *want && *want >= -32768.0 && *want <= 32767.0;
    if (key.has_value() != whole || (key && double(*key) != *want))
        fail("lookup key", QStringLiteral("key %1 for %2").arg(describe(key), text.toHtmlEscaped()));
    checkFinds(key, want, whole, stored);
    if (!key)
        return;
    // The key finds the row stored under its own digits, and only one key does.
    const QString digits = QString::number(*key);
    if (typedIdKey(digits) != key || readId(digits) != key || readExactId(digits) != key ||
        readLeadingNumber(digits) != *want)
        fail("stored digits", digits);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kinroll::fuzz::forEachReading(data, size, check);
    return 0;
}
