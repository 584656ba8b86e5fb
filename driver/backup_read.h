// A read-only pass over the drive the operator chooses: the program's own
// discovery and choice (the same list, prompt and revision check), the
// upgrade-mode entry, the chip's identification, two reads of the whole chip
// through the flash byte window, their compare, and the leave. The only
// flash commands are the identification and read mode: nothing is written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/pc.h"

namespace cdrw {

// The chip's bytes and where they came from.
struct FlashRead {
    std::vector<std::uint8_t> bytes;  // the whole chip, as both reads gave it
    int position = 0;                 // the chosen drive's number in the inventory (0 to 3)
    std::optional<std::string> model;     // as listed, without the padding blanks
    std::optional<std::string> revision;  // when the inventory still lists the drive
    std::string chip;                 // the chip table's name
    int chip_row = 0;                 // its row
};

struct FlashReadFailure {
    std::string step;    // "discovery", "drive choice", "upgrade-mode entry", "chip identification", "read 1", ...
    std::string detail;  // what went wrong there
};

// Runs the pass on `pc` with `argc` command-line arguments, program name
// included. `purpose` names the pass on the console once the drive is
// chosen ("Backup"). False with the failed step; the drive is then out of
// upgrade mode, or the failure says that it still shows it.
bool read_chosen_flash(Pc& pc, int argc, const char* purpose, FlashRead& read, FlashReadFailure& failure);

}  // namespace cdrw
