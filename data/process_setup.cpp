/*
 * Ignores SIGXFSZ process-wide, so an oversized write fails with EFBIG.
 */
#include "data/process_setup.h"

#include <csignal>

namespace kinroll {

void reportFileSizeLimitAsWriteError()
{
    std::signal(SIGXFSZ, SIG_IGN);
}

} // namespace kinroll
