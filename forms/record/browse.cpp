// Browsing the table in View mode.

#include "forms/record/frm_new.h"

namespace kinroll {

void frmNew::cmdNext_Click() {}

void frmNew::cmdPrevious_Click() {}

} // namespace kinroll
