#pragma once

// How Kinroll reads text as a number: the counter file's next id, a stored
// AddressId, and an id typed for a lookup.

#include <QStringView>
#include <QtGlobal>

#include <optional>

namespace kinroll {

// The leading decimal number of `text`. Blanks, tabs and line feeds are skipped
// anywhere, also between the characters of the number; then an optional sign and
// the longest run of digits with at most one decimal point. Anything else ends the
// number; no digits give 0. Exponents and hexadecimal or octal prefixes are not
// read: "1e3" is 1, "0x10" is 0. A digit run too long for a double gives ±infinity.
double readLeadingNumber(QStringView text);

// `v` rounded to the nearest whole number, halves to the even neighbour; nullopt
// when the result lies outside the signed 16-bit range (or `v` is not a number).
std::optional<qint16> roundToInt16(double v);

// roundToInt16(readLeadingNumber(text)): a stored id as a whole number.
std::optional<qint16> readId(QStringView text);

// A stored id read as a number without rounding, when that number is whole and in the
// signed 16-bit range: the only number a lookup finds it by. "7    " and "007" are 7;
// "abc" is 0, as it reads; "2.5" and "40000" are nullopt.
std::optional<qint16> readExactId(QStringView text);

// A typed id, strictly: blanks around it are ignored, and what is left must be an
// optional sign, ASCII digits, and optionally one decimal point followed by digits.
// Anything else ("", "7abc", "7.", ".5", "- 7") is nullopt.
std::optional<double> parseTypedId(QStringView text);

// The id a lookup searches for: parseTypedId, then only a whole number in the
// signed 16-bit range ("7.0" is 7; "7.5" and "40000" are nullopt).
std::optional<qint16> typedIdKey(QStringView text);

} // namespace kinroll
