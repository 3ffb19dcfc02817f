// Modify and Delete of the row a lookup found.

#include "forms/record/frm_new.h"

namespace kinroll {

bool frmNew::ModifyAddress() { return true; }

bool frmNew::DeleteAddress() { return true; }

} // namespace kinroll
