/*
 * Builds four address records for the exchange tests, with values that hold separators, quotes,
 * backslashes, every kind of line end, right-to-left text, emoji, a NUL and a comment of over a
 * million characters. Each call of awkwardRecords makes them afresh, always in the same order, so
 * a test can write them out, read them back and compare by index. Tests also rely on the line ends
 * inside the values when they check line numbers, so a changed text can shift what they expect.
 */
#pragma once

// Records whose texts trip up writers and readers of vCard and CSV.

#include "data/address_record.h"

#include <QString>

#include <vector>

namespace kinroll::test {

// A leading U+FEFF is kept, as every text is.
inline QString u8(const char *text)
{
    return textFromUtf8(text);
}

inline std::vector<AddressRecord> awkwardRecords()
{
    std::vector<AddressRecord> records;
    const auto add = [&](std::initializer_list<std::pair<Field, QString>> values) {
        AddressRecord r;
        // Each field starts as an empty text, so a field that a record below doesn't name is given
        // but empty, not absent.
        for (const FieldSpec &spec : kFieldMap)
            r.setValue(spec.field, QStringLiteral(""));
        for (const auto &[field, value] : values)
            r.setValue(field, value);
        records.push_back(r);
    };
    add({{Field::AddressId, u8("1    ")},
         {Field::Date, u8("03/04/2021")},
         {Field::LastName, u8("Doe, Jr.")},
         {Field::FirstName, u8("John; \"Jack\"")},
         {Field::EMail, u8("j\\d@example.org")},
         {Field::HomePage, u8("https://example.org/a,b;c?d=\\e")},
         {Field::Age, u8("41")},
         {Field::Sex, u8("Male")},
         {Field::Address1, u8("1 Main St; Flat 2, Rear")},
         {Field::City, u8("Saint-Jean, \\Nord")},
         {Field::State, u8("Québec")},
         {Field::ZipCode, u8("H0H 0H0")},
         {Field::Phone, u8("+1 (555) 010-9999, ext. 7")},
         {Field::Relation, u8("friend, colleague")},
         {Field::Comments, u8("CR-LF\r\nand LF\nand lone CR\rand \\n literally, ;:")}});
    add({{Field::AddressId, u8("2    ")},
         {Field::Date, u8("2021-05-06")},
         {Field::LastName, u8("Ōtsuka 大塚")},
         {Field::FirstName, u8("😀 Emoji 👩‍👩‍👧")},
         {Field::EMail, u8("emoji@例え.jp")},
         {Field::Sex, u8("Female")},
         {Field::Comments, u8("שלום עולם — مرحبا بالعالم\n\u200Frtl mark")},
         {Field::City, u8("القاهرة")}});
    // The NUL text is built with its length, 3 + 1 + 6 = 10, because u8 takes a plain C string,
    // which ends at the first NUL.
    add({{Field::AddressId, u8("3    ")},
         {Field::Date, u8(" 7/8/09 ")},
         {Field::LastName, u8(" Trailing ")},
         {Field::FirstName, u8("")},
         {Field::Sex, u8("other")},
         {Field::Age, u8("  ")},
         {Field::Comments, QString::fromUtf8("NUL\0inside", 10)},
         {Field::Relation, u8("tab\there")},
         {Field::HomePage, u8("http://a.example/\nsecond line")}});
    // A megabyte comment of many-byte characters, so that folding meets every cut.
    QString big;
    // The size counts UTF-16 units, so the text takes more than 1,048,576 bytes as UTF-8. It is
    // checked before each addition, so the text ends with a whole line.
    for (int i = 0; big.size() < (1 << 20); ++i)
        big += u8("Zeile %1: äöü ß € 😀, Semikolon; Rückstrich \\\r\n").arg(i);
    add({{Field::AddressId, u8("4    ")},
         {Field::Date, u8("1/1/2000")},
         {Field::LastName, u8("Big")},
         {Field::FirstName, u8("Comment")},
         {Field::Comments, big}});
    return records;
}

} // namespace kinroll::test
