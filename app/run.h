// One run of the updater, on whichever PC the options chose: the same steps
// on every PC of the table (app/pc_table.h).
#pragma once

#include "app/options.h"
#include "app/pc_table.h"

namespace app {

// The run on the PC the options chose.
int run(const Options& options);

// The run on the PC of `row`: the outputs checked and opened, the PC built,
// the program (or the backup pass, or the recorded discovery) run behind
// the write guard with the operator's console, the PC's end of the run,
// the outputs, the report and the summary written, and an interrupt that
// ended the run ends the process with its signal. Returns the host's exit
// status: the program's, kHangStatus for a hang, kHostError for a problem
// of the host, or what the row's PC says a fault of its own ends with.
int run_on(const PcRow& row, const Options& options);

}  // namespace app
