#pragma once

// State shared by the windows for the whole run.

namespace kinroll {

class Module1
{
public:
    // Set by the menu before it builds the record form: true for View only.
    static inline bool ViewMode = false;
};

} // namespace kinroll
