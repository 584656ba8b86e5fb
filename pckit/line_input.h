// DOS line input, as the C runtime fills its stdin buffer: typed keys are
// echoed, Backspace takes one back, Enter (CR or LF) ends the line and
// echoes a line end. Control keys, DEL and the NUL of extended keys are not
// stored.
#pragma once

#include <functional>
#include <string>

#include "pckit/text_screen.h"

namespace pckit {

// Takes keys from `next_key` (-1 at end of input) until Enter; the echo goes
// to `screen`. Returns false at end of input before any key of the line was
// stored (a last line without Enter is still a line).
bool read_dos_line(std::string& line, const std::function<int()>& next_key, TextScreen& screen);

}  // namespace pckit
