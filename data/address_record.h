#pragma once

// One contact record and the one map between its fields, their stored columns,
// the record form's controls and the captions beside them. Everything that moves
// a record between the form and the store walks kFieldMap in its order.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <array>
#include <optional>
#include <utility>
#include <vector>

namespace kinroll {

enum class Field : int {
    AddressId,
    Date,
    LastName,
    FirstName,
    EMail,
    HomePage,
    Age,
    Sex,
    Address1,
    City,
    State,
    ZipCode,
    Phone,
    Relation,
    Comments,
};

inline constexpr int kFieldCount = 15;

// The most a field's text holds, in UTF-16 code units: a record form's box holds no
// more, and an import reads no card or CSV row longer than this many bytes.
inline constexpr int kTextLimit = 16 * 1024 * 1024;

// What a new record demands of a field.
enum class FieldRule {
    NextId,        // the counter's next-id text
    Today,         // the date the form was opened
    Required,      // must not be the empty string
    MustContainAt, // must contain "@"
    Optional,
    RequiredSex, // one of kSexEntries must be chosen
};

struct FieldSpec
{
    Field field;
    const char *column;  // stored column name, exactly
    const char *control; // objectName of the record form's control
    const char *label;   // caption of the label beside the control
    FieldRule rule;
};

// AddressId is shown by lblAccount while creating and by txtAccount otherwise;
// the map names txtAccount, the control that shows a stored record's id.
// clang-format off
inline constexpr std::array<FieldSpec, kFieldCount> kFieldMap = {{
    {Field::AddressId, "AddressId", "txtAccount", "Address Id", FieldRule::NextId},
    {Field::Date, "Date", "lblDate", "Date", FieldRule::Today},
    {Field::LastName, "LastName", "txtLast", "Last Name", FieldRule::Required},
    {Field::FirstName, "FirstName", "txtFirst", "First Name", FieldRule::Required},
    {Field::EMail, "EMail", "txtMail", "E-Mail", FieldRule::MustContainAt},
    {Field::HomePage, "HomePage", "txtSite", "Homepage", FieldRule::Optional},
    {Field::Age, "Age", "txtAge", "Age", FieldRule::Required},
    {Field::Sex, "Sex", "ComboSex", "Sex", FieldRule::RequiredSex},
    {Field::Address1, "Address1", "txtAddress", "Address", FieldRule::Required},
    {Field::City, "city", "txtCity", "City", FieldRule::Required},
    {Field::State, "State", "txtState", "State", FieldRule::Required},
    {Field::ZipCode, "ZipCode", "txtZip", "ZipCode", FieldRule::Required},
    {Field::Phone, "Phone", "txtPhone", "Phone No", FieldRule::Optional},
    {Field::Relation, "Relation", "txtRelation", "Relation", FieldRule::Optional},
    {Field::Comments, "Comments", "txtComment", "Comments", FieldRule::Optional},
}};
// clang-format on

// The Sex list's entries in the order the sorted list shows them.
inline constexpr std::array<const char *, 2> kSexEntries = {"Female", "Male"};

inline constexpr int fieldIndex(Field f)
{
    return static_cast<int>(f);
}
inline constexpr const FieldSpec &fieldSpec(Field f)
{
    return kFieldMap[static_cast<size_t>(f)];
}
inline QString columnName(Field f)
{
    return QString::fromLatin1(fieldSpec(f).column);
}

// Exact, case-sensitive match on the stored column name.
std::optional<Field> fieldByColumn(QStringView column);

// Whether `size` bytes are UTF-8 (RFC 3629: no overlong forms, no surrogates, nothing
// past U+10FFFF).
bool isUtf8(const char *data, qsizetype size);

// UTF-8 as a record's text. A leading U+FEFF is text like any other here, and is kept
// (QString::fromUtf8 takes it for a byte-order mark and drops it); what does not decode
// becomes U+FFFD, as fromUtf8 has it.
QString textFromUtf8(QByteArrayView utf8);

// A stored row: every field is text, and a stored value may be absent.
class AddressRecord
{
public:
    const std::optional<QString> &value(Field f) const { return m_values[static_cast<size_t>(f)]; }
    // The value as text; an absent value reads as empty text.
    QString text(Field f) const { return value(f).value_or(QString()); }
    void setValue(Field f, std::optional<QString> v)
    {
        m_values[static_cast<size_t>(f)] = std::move(v);
        if (!m_undecoded.empty())
            dropUndecoded(f);
    }

    // The value moved out, the field left absent: a reader fills its room again.
    std::optional<QString> takeValue(Field f)
    {
        if (!m_undecoded.empty())
            dropUndecoded(f);
        return std::exchange(m_values[static_cast<size_t>(f)], std::nullopt);
    }

    // A stored value whose bytes are not UTF-8 (a register another program wrote): its
    // text shows them decoded, U+FFFD for what does not decode, and the bytes themselves
    // are what a store writes back while the field keeps this value. Null for any other.
    const QByteArray *undecodedBytes(Field f) const;
    void setUndecoded(Field f, QByteArray bytes);
    bool hasUndecoded() const { return !m_undecoded.empty(); }

    // The record's UID, our own bookkeeping for other programs' sake: no field, never
    // shown, left out of comparisons (a form's record never carries it). Empty when
    // none was given; a store gives each new row one.
    const QString &uid() const { return m_uid; }
    void setUid(QString uid) { m_uid = std::move(uid); }

    bool operator==(const AddressRecord &other) const
    {
        return m_values == other.m_values && m_undecoded == other.m_undecoded;
    }
    bool operator!=(const AddressRecord &other) const { return !(*this == other); }

private:
    void dropUndecoded(Field f);

    std::array<std::optional<QString>, kFieldCount> m_values;
    // Rare: empty for every value that is UTF-8. In field order.
    std::vector<std::pair<Field, QByteArray>> m_undecoded;
    QString m_uid;
};

// The date a new record is given: today, in the system's short format, as the record
// form shows it in Create.
QString todaysDate();

} // namespace kinroll
