// Moving records between the form's controls and AddressRecord, through the field map.

#include "forms/record/frm_new.h"

#include "forms/common/accessibility.h"
#include "forms/common/child.h"
#include "forms/common/control_text.h"

#include <QComboBox>
#include <QLabel>

namespace kinroll {

void frmNew::FindFieldControls()
{
    for (const FieldSpec &spec : kFieldMap) {
        QWidget *control = child<QWidget>(this, spec.control);
        prepareTextControl(control);
        m_fields[size_t(fieldIndex(spec.field))] = control;
    }
}

QWidget *frmNew::FieldControl(Field field) const
{
    return m_fields[size_t(fieldIndex(field))];
}

void frmNew::NameForScreenReaders()
{
    for (const FieldSpec &spec : kFieldMap) {
        QWidget *control = FieldControl(spec.field);
        const QString caption = QString::fromUtf8(spec.label);
        control->setAccessibleName(caption);
        // The caption beside the control labels it too (a reader's "labelled by").
        for (QLabel *label :
             control->parentWidget()->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly)) {
            if (label != control && label->text() == caption)
                label->setBuddy(control);
        }
    }
    // The next-id label stands for the id box while creating; both are read with the
    // caption beside them.
    readAsValue(lblAccount, child<QLabel>(this, "Label1"));
    readAsValue(lblDate, child<QLabel>(this, "Label2"));
    nameListByCaption(ComboSex);

    // The logo reads as one text on its top label; its other two lines are part of it.
    auto *top = child<QLabel>(this, kLogoLabels[0]);
    auto *middle = child<QLabel>(this, kLogoLabels[1]);
    auto *bottom = child<QLabel>(this, kLogoLabels[2]);
    top->setAccessibleName(top->text() + QLatin1Char(' ') + middle->text() + bottom->text());
    hideFromScreenReaders(middle);
    hideFromScreenReaders(bottom);
}

// A control is written only when what it shows differs: setting the same text again
// would lay it out anew for nothing. An absent value, or a Sex the list does not hold,
// shows as an empty control: what the control held belongs to another record.
void frmNew::ShowRecord(const AddressRecord &record, Field from)
{
    for (int i = fieldIndex(from); i < kFieldCount; ++i) {
        const QString value = record.value(Field(i)).value_or(QString());
        if (!controlShows(m_fields[size_t(i)], value))
            setControlText(m_fields[size_t(i)], value);
    }
}

void frmNew::SayRecordShown(const AddressRecord &record)
{
    const auto said = [&](Field field) {
        return QString::fromUtf8(fieldSpec(field).label) + QLatin1Char(' ') + record.text(field).trimmed();
    };
    announce(this, said(Field::AddressId) + QStringLiteral(", ") + said(Field::LastName) +
                       QStringLiteral(", ") + said(Field::FirstName));
}

AddressRecord frmNew::ReadRecord() const
{
    AddressRecord record;
    for (const FieldSpec &spec : kFieldMap)
        record.setValue(spec.field, controlText(FieldControl(spec.field)));
    return record;
}

bool frmNew::FieldEdited(Field field, const AddressRecord &read) const
{
    return controlEdited(FieldControl(field), read.text(field));
}

void frmNew::MarkFieldsUnedited(Field from)
{
    for (const FieldSpec &spec : kFieldMap) {
        if (fieldIndex(spec.field) >= fieldIndex(from))
            markControlUnedited(FieldControl(spec.field));
    }
}

void frmNew::LockFields()
{
    for (Field f : {Field::LastName, Field::FirstName, Field::Age, Field::Sex})
        FieldControl(f)->setEnabled(false);
}

void frmNew::ClearFields()
{
    for (const FieldSpec &spec : kFieldMap) {
        if (spec.field != Field::AddressId && spec.field != Field::Date)
            clearControlText(FieldControl(spec.field));
    }
}

} // namespace kinroll
