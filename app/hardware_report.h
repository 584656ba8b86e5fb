// The --report of a run on the real PC: the same JSON as on the simulated
// PC without what only a simulation knows (virtual time, port and heap
// counts, the drives' flash chips and their contents).
#pragma once

#include <optional>
#include <string>

#include "app/write_guard.h"
#include "realpc/channel_map.h"

namespace app {

// From the program's inventory after the run.
std::string hardware_report(int status, const std::optional<Interrupted>& interrupted, const realpc::ChannelMap& channels);

}  // namespace app
