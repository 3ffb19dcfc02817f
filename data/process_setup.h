#pragma once

// What every Kinroll process sets before it touches its files.

namespace kinroll {

// A write past the process's file-size limit (ulimit -f) is a write error that the
// store and the counter report, not a SIGXFSZ that ends the program with the
// record half told.
void reportFileSizeLimitAsWriteError();

} // namespace kinroll
