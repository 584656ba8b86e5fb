// Keys the host types for the operator (--keys), as a PC's line source:
// one line at a time, when the program asks for input.
#pragma once

#include <string_view>

#include "app/run_pc.h"

namespace app {

// `keys` split after every line end (CR or LF); a last line without one is
// typed as it is. Then the input ends.
LineSource script_lines(std::string_view keys);

}  // namespace app
