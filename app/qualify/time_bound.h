// How much virtual time a cell's run may take: worked out from the PC alone
// (the chips' datasheet times, the bus cycle, the faults that cost the
// program retries and waits, the waits of the drive protocol), generously,
// so that only a run that goes astray passes it.
#pragma once

#include <cstdint>

#include "app/qualify/cell.h"

namespace app::qualify {

std::uint64_t virtual_time_bound_ns(const Cell& cell);

}  // namespace app::qualify
