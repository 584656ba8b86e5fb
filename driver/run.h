// Running the updater on a PC.
#pragma once

#include "platform/pc.h"

namespace cdrw {

// Runs the updater on `machine` with `argc` command-line arguments, program
// name included, and returns its exit status as DOS reports it (0 to 255).
// Every module's state starts from its initial values, so a process can run
// the program any number of times.
int run_program(Pc& machine, int argc);

// Every module's globals back to what they hold when DOS loads the program;
// for a host that runs only part of the program (a discovery alone).
void reset_program_state();

}  // namespace cdrw
