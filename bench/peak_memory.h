#pragma once

// A process's own peak resident memory. Measured by the process itself: the kernel's
// figure for a child (wait4) also counts the parent that started it.

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kinroll::bench {

// VmHWM of /proc/self/status in KiB; 0 when unreadable.
inline long ownPeakKiB()
{
    long kib = 0;
    if (std::FILE *status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status)) {
            if (std::strncmp(line, "VmHWM:", 6) == 0) {
                kib = std::atol(line + 6);
                break;
            }
        }
        std::fclose(status);
    }
    return kib;
}

} // namespace kinroll::bench
