// The --report of a run on the real PC: the same JSON as on the simulated
// PC without what only a simulation knows (virtual time, port and heap
// counts, the drives' flash chips and their contents).
#pragma once

#include <array>
#include <optional>
#include <string>

#include "app/write_guard.h"
#include "realpc/after_leave.h"
#include "realpc/channel_map.h"

namespace app {

// From the program's inventory after the run, with what each drive the run
// put into upgrade mode showed after the leave (by position).
std::string hardware_report(int status, const std::optional<Interrupted>& interrupted, const realpc::ChannelMap& channels,
                            const std::array<std::optional<realpc::AfterLeave>, 4>& after_leave = {});

}  // namespace app
