// Looking a record up by the id typed into txtAccount.

#include "forms/record/frm_new.h"

#include <QPushButton>

namespace kinroll {

void frmNew::txtAccount_KeyPress(QChar key)
{
    if (key == QChar(13))
        Lookup();
    if (cmdCreate->text() == QLatin1String("Modify Address"))
        LockFields();
}

void frmNew::Lookup() {}

} // namespace kinroll
