// A typed id and the key a lookup searches for, against the rule written out again:
// blanks around it ignored, then a sign, ASCII digits and optionally a point followed
// by digits; only a whole number in 16 bits is a key.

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

void check(const QString &text)
{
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
    if (!key)
        return;
    // The key finds the row stored under its own digits, and only one key does.
    const QString stored = QString::number(*key);
    if (typedIdKey(stored) != key || readId(stored) != key || readLeadingNumber(stored) != *want)
        fail("stored digits", stored);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kinroll::fuzz::forEachReading(data, size, check);
    return 0;
}
