// Moving records between the form's controls and AddressRecord, through the field map.

#include "forms/record/frm_new.h"

#include "forms/common/accessibility.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

namespace kinroll {

void frmNew::FindFieldControls()
{
    for (const FieldSpec &spec : kFieldMap) {
        FieldControls &c = m_fields[size_t(fieldIndex(spec.field))];
        c.widget = findChild<QWidget *>(QString::fromLatin1(spec.control));
        c.box = qobject_cast<QLineEdit *>(c.widget);
        c.label = qobject_cast<QLabel *>(c.widget);
        c.multi = qobject_cast<QPlainTextEdit *>(c.widget);
        c.list = qobject_cast<QComboBox *>(c.widget);
        if (c.multi) {
            connect(c.multi, &QPlainTextEdit::textChanged, this, [this] {
                if (!m_showing)
                    m_commentShown.reset();
            });
        }
    }
}

QWidget *frmNew::FieldControl(Field field) const
{
    return m_fields[size_t(fieldIndex(field))].widget;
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
    // The next-id label stands for the id box while creating.
    readAsValue(lblAccount, fieldSpec(Field::AddressId).label);
    readAsValue(lblDate, fieldSpec(Field::Date).label);

    // The logo reads as one text on its top label; its other two lines are part of it.
    auto *top = findChild<QLabel *>(QStringLiteral("Label17"));
    auto *middle = findChild<QLabel *>(QStringLiteral("Label16"));
    auto *bottom = findChild<QLabel *>(QStringLiteral("Label18"));
    top->setAccessibleName(top->text() + QLatin1Char(' ') + middle->text() + bottom->text());
    hideFromScreenReaders(middle);
    hideFromScreenReaders(bottom);
}

// A control is written only when what it shows differs: setting the same text again
// would lay it out anew for nothing.
void frmNew::ShowRecord(const AddressRecord &record, Field from)
{
    m_showing = true;
    for (int i = fieldIndex(from); i < kFieldCount; ++i) {
        const std::optional<QString> &value = record.value(Field(i));
        if (!value)
            continue;
        const FieldControls &c = m_fields[size_t(i)];
        if (c.box) {
            if (c.box->text() != *value)
                c.box->setText(*value);
        } else if (c.label) {
            if (c.label->text() != *value)
                c.label->setText(*value);
        } else if (c.multi) {
            if (m_commentShown != value) {
                c.multi->setPlainText(*value);
                m_commentShown = value;
            }
        } else if (c.list) {
            const int index = c.list->findText(*value, Qt::MatchExactly | Qt::MatchCaseSensitive);
            if (index >= 0 && index != c.list->currentIndex())
                c.list->setCurrentIndex(index);
        }
    }
    m_showing = false;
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
