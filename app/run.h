// One run of the updater on a simulated PC, as the command line asks.
#pragma once

#include "app/options.h"

namespace app {

// Builds the PC, runs the program on it and writes what the options ask
// for (final screen, flash dumps, report). Returns the host's exit status:
// the program's, kHangStatus for a hang, kHostError for a problem of the host.
int run(const Options& options);

}  // namespace app
