#pragma once

// The vCard properties Kinroll writes and reads, and the fields they carry: the
// one table the writer and the reader share.

#include "data/address_record.h"

#include <QByteArrayView>

#include <array>
#include <optional>

namespace kinroll::vcard {

enum class Kind : quint8 {
    Other, // a property Kinroll does not read
    Begin,
    End,
    Version,
    Uid,
    FN,
    N,
    Email,
    Url,
    Adr,
    Tel,
    Gender,
    KinrollSex,
    Note,
    KinrollId,
    KinrollDate,
    KinrollAge,
    KinrollRelation,
    Org,
    KinrollExact, // named by kExactPrefix and a column; not in kProperties
};

// How a value is written, and so how it is read back.
enum class Value : quint8 {
    Text,  // escaped: \\ \, \n
    Parts, // parts between semicolons, each escaped as text and \; besides
    Uri,   // \\ and \, escaped as peers write them; a line end becomes a blank
};

struct PropertySpec
{
    Kind kind;
    QByteArrayView name; // in upper case
    std::optional<Field> field = std::nullopt; // the field a property of one value carries
    Value value = Value::Text;
};

// In Kind order, which but for END is the order a card is written in (ORG is only read).
// clang-format off
inline constexpr std::array<PropertySpec, 18> kProperties = {{
    {Kind::Begin, "BEGIN"},
    {Kind::End, "END"},
    {Kind::Version, "VERSION"},
    {Kind::Uid, "UID", std::nullopt, Value::Uri},
    {Kind::FN, "FN"},
    {Kind::N, "N", std::nullopt, Value::Parts},
    {Kind::Email, "EMAIL", Field::EMail},
    {Kind::Url, "URL", Field::HomePage, Value::Uri},
    {Kind::Adr, "ADR", std::nullopt, Value::Parts},
    {Kind::Tel, "TEL", Field::Phone},
    {Kind::Gender, "GENDER", Field::Sex, Value::Parts},
    {Kind::KinrollSex, "X-KINROLL-SEX", Field::Sex},
    {Kind::Note, "NOTE", Field::Comments},
    {Kind::KinrollId, "X-KINROLL-ID", Field::AddressId},
    {Kind::KinrollDate, "X-KINROLL-DATE", Field::Date},
    {Kind::KinrollAge, "X-KINROLL-AGE", Field::Age},
    {Kind::KinrollRelation, "X-KINROLL-RELATION", Field::Relation},
    {Kind::Org, "ORG", std::nullopt, Value::Parts}, // read only
}};
// clang-format on

constexpr bool inKindOrder()
{
    for (size_t i = 0; i < kProperties.size(); ++i) {
        if (size_t(kProperties[i].kind) != i + 1)
            return false;
    }
    return true;
}
static_assert(inKindOrder(), "kProperties must list the kinds in their order");

inline constexpr const PropertySpec &propertySpec(Kind kind)
{
    return kProperties[size_t(kind) - 1];
}

// A value vCard text cannot carry exactly travels again as base64 of its UTF-8 in
// the property of this prefix and the field's column, in upper case.
inline constexpr char kExactPrefix[] = "X-KINROLL-EXACT-";

// The fields of the parts of N and ADR, in order.
using Part = std::optional<Field>;
inline constexpr std::array<Part, 5> kNameParts = {Field::LastName, Field::FirstName, std::nullopt, std::nullopt,
                                                   std::nullopt};
inline constexpr std::array<Part, 7> kAddressParts = {std::nullopt, std::nullopt, Field::Address1, Field::City,
                                                      Field::State, Field::ZipCode, std::nullopt};

// GENDER's letters for the two entries of the Sex list; any other sex travels
// as X-KINROLL-SEX.
struct Gender
{
    const char *letter;
    const char *sex;
};
inline constexpr std::array<Gender, 2> kGenders = {{{"F", kSexEntries[0]}, {"M", kSexEntries[1]}}};
static_assert(kSexEntries[0][0] == 'F' && kSexEntries[1][0] == 'M', "a letter for each entry of the Sex list");

} // namespace kinroll::vcard
