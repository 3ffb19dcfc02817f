// Moving records between the form's controls and AddressRecord, through the field map.

#include "forms/record/frm_new.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

namespace kinroll {

QWidget *frmNew::FieldControl(Field field) const
{
    return findChild<QWidget *>(QString::fromLatin1(fieldSpec(field).control));
}

void frmNew::ShowRecord(const AddressRecord &record, Field from)
{
    for (const FieldSpec &spec : kFieldMap) {
        if (fieldIndex(spec.field) < fieldIndex(from))
            continue;
        const std::optional<QString> &value = record.value(spec.field);
        if (!value)
            continue;
        QWidget *control = FieldControl(spec.field);
        if (auto *box = qobject_cast<QLineEdit *>(control)) {
            box->setText(*value);
        } else if (auto *label = qobject_cast<QLabel *>(control)) {
            label->setText(*value);
        } else if (auto *multi = qobject_cast<QPlainTextEdit *>(control)) {
            multi->setPlainText(*value);
        } else if (auto *list = qobject_cast<QComboBox *>(control)) {
            const int index = list->findText(*value, Qt::MatchExactly | Qt::MatchCaseSensitive);
            if (index >= 0)
                list->setCurrentIndex(index);
        }
    }
}

AddressRecord frmNew::ReadRecord() const
{
    AddressRecord record;
    for (const FieldSpec &spec : kFieldMap) {
        QWidget *control = FieldControl(spec.field);
        QString text;
        if (auto *box = qobject_cast<QLineEdit *>(control))
            text = box->text();
        else if (auto *label = qobject_cast<QLabel *>(control))
            text = label->text();
        else if (auto *multi = qobject_cast<QPlainTextEdit *>(control))
            text = multi->toPlainText();
        else if (auto *list = qobject_cast<QComboBox *>(control))
            text = list->currentIndex() >= 0 ? list->currentText() : QString();
        // Empty text, never an absent value.
        record.setValue(spec.field, text.isNull() ? QString(QLatin1String("")) : text);
    }
    return record;
}

void frmNew::LockFields()
{
    for (Field f : {Field::LastName, Field::FirstName, Field::Age, Field::Sex})
        FieldControl(f)->setEnabled(false);
}

void frmNew::ClearFields()
{
    for (const FieldSpec &spec : kFieldMap) {
        if (spec.field == Field::AddressId || spec.field == Field::Date)
            continue;
        QWidget *control = FieldControl(spec.field);
        if (auto *box = qobject_cast<QLineEdit *>(control))
            box->clear();
        else if (auto *multi = qobject_cast<QPlainTextEdit *>(control))
            multi->clear();
        else if (auto *list = qobject_cast<QComboBox *>(control))
            list->setCurrentIndex(-1);
    }
}

} // namespace kinroll
