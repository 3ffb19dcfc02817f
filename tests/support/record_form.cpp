/*
 * Drives the form through its own controls and reads it back through ReadRecord, so a test can
 * type a record and then compare what is shown. openForm comes first, and its result must be
 * checked for null before the other helpers use it.
 */
#include "tests/support/record_form.h"

#include "forms/common/control_text.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>

namespace kinroll::test {

std::unique_ptr<frmNew> openForm(FormMode mode)
{
    std::unique_ptr<frmNew> form = frmNew::Prepare(mode);
    if (form)
        form->show();
    return form;
}

void lookUp(frmNew &form, const QString &typedId)
{
    // Emptied first, since the keys would otherwise be added to the id already there.
    form.txtAccount->clear();
    QTest::keyClicks(form.txtAccount, typedId);
    QTest::keyClick(form.txtAccount, Qt::Key_Return);
}

void setFieldText(frmNew &form, Field field, const QString &text)
{
    QWidget *control = form.FieldControl(field);
    // QFAIL leaves only this function, so typeRecord still goes on to the next field after a
    // failure.
    if (qobject_cast<QLabel *>(control))
        QFAIL(qPrintable(QStringLiteral("no box for %1").arg(QLatin1String(fieldSpec(field).column))));
    // A Sex outside the list chooses nothing.
    clearControlText(control);
    setControlText(control, text);
}

void typeRecord(frmNew &form, const AddressRecord &r)
{
    for (const FieldSpec &spec : kFieldMap) {
        if (spec.field != Field::AddressId && spec.field != Field::Date)
            setFieldText(form, spec.field, r.text(spec.field));
    }
}

void verifyShows(const frmNew &form, const AddressRecord &r, const QList<Field> &skipped)
{
    const AddressRecord shown = form.ReadRecord();
    for (const FieldSpec &spec : kFieldMap) {
        // QCOMPARE returns at the first difference, so later fields are not compared.
        if (!skipped.contains(spec.field))
            QCOMPARE(shown.text(spec.field), r.text(spec.field));
    }
}

} // namespace kinroll::test
