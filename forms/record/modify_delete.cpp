// Modify and Delete of the row a lookup found.

#include "forms/record/frm_new.h"

#include "data/module1.h"
#include "forms/common/message_box.h"

#include <QLineEdit>

namespace kinroll {

namespace {

// rsFind outlives the form: without a lookup in this opening it may still hold the
// row an earlier opening found, which is not the user's choice now.
const QString kDeleteNeedsLookup =
    QStringLiteral("Please type the Address Id of the address to delete and press Enter first.");
const QString kModifiedRowGone =
    QStringLiteral("This address has been deleted since it was looked up, perhaps by another Kinroll. "
                   "Your changes have not been saved.");
const QString kModifiedRowChanged =
    QStringLiteral("This address has been changed since it was looked up, perhaps by another Kinroll. "
                   "Your changes have not been saved: look it up again to see the stored address.");
const QString kModifiedIdTaken = QStringLiteral(
    "The Address Id %1 belongs to another address. Nothing has been saved: change the Address Id "
    "back, or to one that no other address has.");
const QString kModifyFailed =
    QStringLiteral("Your changes could not be saved: %1. The stored address is as it was.");
const QString kDeletedRowGone =
    QStringLiteral("This address has been deleted since it was looked up, perhaps by another Kinroll.");
const QString kDeletedRowChanged =
    QStringLiteral("This address has been changed since it was looked up, perhaps by another Kinroll. "
                   "It has not been deleted: look it up again to see the stored address.");
const QString kDeleteFailed = QStringLiteral("The address could not be deleted: %1. It is still stored.");
// The server went away with the commit on its way: nobody can say yet what it did.
const QString kModifyUnknown = QStringLiteral(
    "Whether your changes were saved cannot be known: %1. Look the address up again once the server can "
    "be reached.");
const QString kDeleteUnknown = QStringLiteral(
    "Whether the address was deleted cannot be known: %1. Look it up again once the server can be reached.");

} // namespace

void frmNew::ShowDamaged(const WriteResult &refused)
{
    if (m_damageShown)
        return;
    m_damageShown = true;
    showMessage(damagedFileMessage(refused.error), QString(), MessageIcon::None, this);
}

bool frmNew::ModifyAddress()
{
    if (!m_foundThisOpening)
        return true;
    KeyedRecordset &rsFind = Module1::rsFind;
    const AddressRecord record = ReadRecord();
    // The id as typed; every other field the user left alone goes back exactly as the
    // lookup read it, even where its box could not show it whole. A column that
    // refuses its value keeps its old one; the rest are still written.
    for (const FieldSpec &spec : kFieldMap) {
        if (spec.field == Field::AddressId || FieldEdited(spec.field, record))
            rsFind.setField(QString::fromLatin1(spec.column), record.text(spec.field));
    }
    const WriteResult result = rsFind.Update();
    if (result.ok())
        return true;

    // The edits stay on the form; the cursor's row goes back to what is stored.
    rsFind.CancelUpdate();
    switch (result.outcome) {
    case WriteOutcome::RowGone:
        showMessage(kModifiedRowGone, QString(), MessageIcon::None, this);
        break;
    case WriteOutcome::Changed:
        showMessage(kModifiedRowChanged, QString(), MessageIcon::None, this);
        break;
    case WriteOutcome::IdTaken:
        showMessage(kModifiedIdTaken.arg(txtAccount->text().trimmed()), QString(), MessageIcon::None, this);
        break;
    case WriteOutcome::Unknown:
        showMessage(kModifyUnknown.arg(result.error), QString(), MessageIcon::None, this);
        break;
    case WriteOutcome::Damaged:
        ShowDamaged(result);
        break;
    case WriteOutcome::Done:
    case WriteOutcome::Failed:
        showMessage(kModifyFailed.arg(result.error), QString(), MessageIcon::None, this);
        break;
    }
    return false;
}

bool frmNew::DeleteAddress()
{
    if (!m_foundThisOpening) {
        showMessage(kDeleteNeedsLookup, QString(), MessageIcon::None, this);
        return false;
    }
    const WriteResult result = Module1::rsFind.Delete();
    switch (result.outcome) {
    case WriteOutcome::Done:
        m_foundThisOpening = false;
        return true;
    case WriteOutcome::RowGone:
        // What the user asked for is already true; close as after a delete.
        m_foundThisOpening = false;
        showMessage(kDeletedRowGone, QString(), MessageIcon::None, this);
        return true;
    case WriteOutcome::Unknown:
        // Gone or not, the row must be looked up again before another Delete.
        m_foundThisOpening = false;
        showMessage(kDeleteUnknown.arg(result.error), QString(), MessageIcon::None, this);
        return false;
    case WriteOutcome::Changed:
        // What the user saw is not what is stored: nothing goes without a fresh look.
        showMessage(kDeletedRowChanged, QString(), MessageIcon::None, this);
        return false;
    case WriteOutcome::Damaged:
        ShowDamaged(result);
        return false;
    case WriteOutcome::IdTaken:
    case WriteOutcome::Failed:
        break;
    }
    showMessage(kDeleteFailed.arg(result.error), QString(), MessageIcon::None, this);
    return false;
}

} // namespace kinroll
