// The reading of text as a number, against the rule written out again the plain way:
// skip blanks, tabs and line feeds; an optional sign; digits with at most one point;
// then round halves to even into 16 bits.

#include "data/number_reading.h"
#include "fuzz_check.h"

#include <cfenv>
#include <cmath>
#include <string>

using namespace kinroll;
using kinroll::fuzz::describe;
using kinroll::fuzz::fail;

namespace {

std::optional<qint16> expectedId(double v)
{
    if (std::isnan(v) || std::isinf(v))
        return std::nullopt;
    const double r = std::nearbyint(v); // to nearest, halves to even
    if (r < -32768.0 || r > 32767.0)
        return std::nullopt;
    return qint16(r);
}

void check(const QString &text)
{
    const double v = readLeadingNumber(text);
    const double want = kinroll::fuzz::expectedLeadingNumber(text);
    if (!(v == want || (std::isnan(v) && std::isnan(want))) || std::signbit(v) != std::signbit(want))
        fail("leading number", QStringLiteral("read %1, expected %2 from %3")
                                   .arg(describe(v), describe(want), text.toHtmlEscaped()));

    const std::optional<qint16> id = readId(text);
    if (id != expectedId(v))
        fail("id rounding", QStringLiteral("%1 rounds to %2, expected %3")
                                .arg(describe(v), describe(id), describe(expectedId(v))));
    if (!id)
        return;
    // A whole id is read back from its own digits, by every reading.
    const QString digits = QString::number(*id);
    if (readLeadingNumber(digits) != *id || readId(digits) != id || parseTypedId(digits) != double(*id) ||
        typedIdKey(digits) != id)
        fail("digits read back", digits);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::fesetround(FE_TONEAREST);
    kinroll::fuzz::forEachReading(data, size, check);
    return 0;
}
