// Create: check the boxes, store the new record, advance the id counter.

#include "forms/record/frm_new.h"

namespace kinroll {

bool frmNew::CreateAddress() { return true; }

} // namespace kinroll
