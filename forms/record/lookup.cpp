// Looking a record up by the id typed into txtAccount.

#include "forms/record/frm_new.h"

#include "data/module1.h"
#include "data/number_reading.h"
#include "forms/common/message_box.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace kinroll {

void frmNew::txtAccount_KeyPress(QChar key)
{
    if (key == QChar(13))
        Lookup();
    if (cmdCreate->text() == ActionCaption(FormMode::Modify))
        LockFields();
}

// Every step runs even when an earlier one failed; a failed step shows nothing and
// simply leaves the record not found.
void frmNew::Lookup()
{
    KeyedRecordset &rsFind = Module1::rsFind;
    if (rsFind.State() == KeyedRecordset::adStateOpen) {
        rsFind.Close();
        rsFind.setActiveConnection(nullptr);
    }

    const QString typedId = txtAccount->text();

    rsFind.setActiveConnection(Module1::cnAddress);
    rsFind.CursorType = KeyedRecordset::adOpenKeyset;
    rsFind.LockType = KeyedRecordset::adLockOptimistic;
    // A failed read counts as no match: the design ends every miss the same way.
    const ReadResult<RowKey> read = rsFind.Open(typedId);
    const bool opened = !read.failed();

    std::optional<qint16> storedId;
    if (opened) {
        if (const std::optional<QString> id = rsFind.Fields(columnName(Field::AddressId)))
            storedId = readId(*id);
    }

    // The typed id is compared unrounded: "7.5" is not the row whose id is 8.
    const AddressRecord *row = opened ? rsFind.current() : nullptr;
    const bool found = row && storedId && readLeadingNumber(typedId) == double(*storedId);
    m_foundThisOpening = found;

    if (found) {
        cmdCreate->setEnabled(true);
        ShowRecord(*row, Field::Date);
        // A field shown empty (an absent value, a Sex outside the list) counts as unedited
        // too: Modify keeps it as read.
        MarkFieldsUnedited(Field::Date);
        SayRecordShown(*row);
        return;
    }
    ClearFields();
    cmdCreate->setEnabled(false);
    txtAccount->clear();
    // A server out of reach is not "no such record".
    const std::shared_ptr<Connection> &connection = Module1::cnAddress;
    if (!opened && connection && connection->store() && connection->store()->sharedServer()) {
        showMessage(QStringLiteral("The address could not be looked up: %1.").arg(read.error()), QString(),
                    MessageIcon::None, this);
    } else {
        showMessage(QStringLiteral("Address Deleted or Not Created"), QStringLiteral("Address Not Found"),
                    MessageIcon::Information, this);
    }
    txtAccount->setFocus();
}

} // namespace kinroll
