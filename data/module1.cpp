/*
 * Closes the shared lookup, then detaches its connection and drops the rest.
 */
#include "data/module1.h"

namespace kinroll {

void Module1::Release()
{
    rsFind.Close();
    rsFind.setActiveConnection(nullptr);
    rsAddress.reset();
    cnAddress.reset();
}

} // namespace kinroll
