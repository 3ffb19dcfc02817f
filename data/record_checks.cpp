/*
 * Tests a record's values against a fixed table of checks and gives back the first entry that
 * fails. Both firstFailingCheck overloads walk kChecks in order, look up the field's rule with
 * fieldSpec and let the passes template decide, so QString and UTF-8 values meet the same rules.
 * The table holds just field and message; the rule stays in kFieldMap, and a static_assert keeps
 * the two in step.
 */
#include "data/record_checks.h"

#include <iterator>

namespace kinroll {

namespace {

constexpr RecordCheck kChecks[] = {
    {Field::LastName, "Please Enter Name"},
    {Field::FirstName, "Please Enter Name"},
    {Field::EMail, "The Senders email address must contain an @ character"},
    {Field::Age, "Please Enter Age"},
    {Field::Sex, "Please Enter Sex"},
    {Field::Address1, "Please Enter Address"},
    {Field::City, "Please Enter City"},
    {Field::State, "Please Enter State"},
    {Field::ZipCode, "Please Enter ZipCode"},
};

constexpr bool isChecked(FieldRule rule)
{
    return rule == FieldRule::Required || rule == FieldRule::MustContainAt || rule == FieldRule::RequiredSex;
}

// The checks run in field order and cover exactly the fields whose rule asks for one.
constexpr bool checksFollowFieldMap()
{
    // Index of the kChecks entry that the next checked field must match. With nine entries, a
    // tenth checked field finds next at 9 and fails; a field too few ends at 8 and fails the last
    // comparison.
    size_t next = 0;
    for (const FieldSpec &spec : kFieldMap) {
        if (!isChecked(spec.rule))
            continue;
        if (next >= std::size(kChecks) || kChecks[next].field != spec.field)
            return false;
        ++next;
    }
    return next == std::size(kChecks);
}
static_assert(checksFollowFieldMap(), "kChecks must follow kFieldMap");

// On UTF-8 too: "@" and the entries are ASCII, whose bytes stand for nothing else.
bool holdsAt(const QString &text)
{
    return text.contains(QLatin1Char('@'));
}
bool holdsAt(QByteArrayView utf8)
{
    return utf8.contains('@');
}
bool isEntry(const QString &text, const char *entry)
{
    // Exact and case-sensitive, with no trimming, so an entry with a trailing blank does not
    // match.
    return text == QLatin1String(entry);
}
bool isEntry(QByteArrayView utf8, const char *entry)
{
    return utf8 == QByteArrayView(entry);
}

// Empty means exactly the empty string: blanks pass.
template <class Text> bool passes(FieldRule rule, const Text &text)
{
    switch (rule) {
    case FieldRule::Required:
        return !text.isEmpty();
    case FieldRule::MustContainAt:
        // Empty text fails here too, while a lone "@" passes.
        return holdsAt(text);
    case FieldRule::RequiredSex:
        for (const char *entry : kSexEntries) {
            if (isEntry(text, entry))
                return true;
        }
        return false;
    case FieldRule::NextId:
    case FieldRule::Today:
    case FieldRule::Optional:
        break;
    }
    return true;
}

} // namespace

const RecordCheck *firstFailingCheck(const QByteArrayView *utf8)
{
    for (const RecordCheck &check : kChecks) {
        if (!passes(fieldSpec(check.field).rule, utf8[size_t(fieldIndex(check.field))]))
            return &check;
    }
    // The pointers returned above lead into the static table, so callers may keep them and must
    // not free them.
    return nullptr;
}

const RecordCheck *firstFailingCheck(const AddressRecord &record)
{
    for (const RecordCheck &check : kChecks) {
        if (!passes(fieldSpec(check.field).rule, record.text(check.field)))
            return &check;
    }
    return nullptr;
}

} // namespace kinroll
