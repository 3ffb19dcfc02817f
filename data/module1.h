#pragma once

// State shared by the windows for the whole run.

#include "data/ado.h"
#include "data/dao.h"

#include <memory>

namespace kinroll {

class Module1
{
public:
    // Set by the menu before it builds the record form: true for View only.
    static inline bool ViewMode = false;

    // Replaced by each opening of the record form.
    static inline std::shared_ptr<Recordset> rsAddress;
    static inline std::shared_ptr<Connection> cnAddress;
    // Lives the whole run; each lookup closes and reopens it.
    static inline KeyedRecordset rsFind;

    // Drops every handle above. The program calls it before QCoreApplication ends,
    // so no database connection outlives it.
    static void Release();
};

} // namespace kinroll
