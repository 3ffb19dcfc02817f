// Browsing the table in View mode.

#include "forms/record/frm_new.h"

#include "data/dao.h"
#include "data/module1.h"
#include "forms/common/message_box.h"

namespace kinroll {

namespace {

const QString kEndTitle = QStringLiteral("  End!");

// One step through the table. Past either end (an empty table, or a read that failed,
// counts as that) the cursor goes back to the end row and the controls keep what they
// showed; otherwise the row reached is shown.
void step(frmNew &form, bool forward)
{
    Recordset *table = Module1::rsAddress.get();
    const ReadResult<RowKey> moved =
        table ? (forward ? table->MoveNext() : table->MovePrevious()) : ReadResult<RowKey>::none();
    // A server out of reach is not the end of the table: say so, keep the row shown.
    if (moved.failed() && table->onSharedServer()) {
        showMessage(QStringLiteral("The %1 address could not be read: %2.")
                        .arg(forward ? QStringLiteral("next") : QStringLiteral("previous"), moved.error()),
                    QString(), MessageIcon::None, &form);
        return;
    }
    if (!moved.found()) {
        showMessage(forward ? QStringLiteral("End of file.") : QStringLiteral("Front of file."), kEndTitle,
                    MessageIcon::None, &form);
        if (table && forward)
            table->MoveLast();
        else if (table)
            table->MoveFirst();
        return;
    }
    if (const AddressRecord *row = table->current()) {
        form.ShowRecord(*row);
        form.SayRecordShown(*row);
    }
}

} // namespace

void frmNew::cmdNext_Click()
{
    step(*this, true);
}

void frmNew::cmdPrevious_Click()
{
    step(*this, false);
}

} // namespace kinroll
