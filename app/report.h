// The JSON report of a run (--report).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/machine.h"
#include "sim/machine_config.h"

namespace app {

// The firmware image is 256 KB; a flash holds it when its first 256 KB match.
constexpr std::size_t kImageBytes = 262144;

struct RunEnd {
    int status = 0;     // the program's exit status, or the host's for a hang or a stop
    bool hang = false;  // the watchdog stopped the run
};

nlohmann::json run_report(sim::Machine& machine, const std::vector<sim::DriveConfig>& drives, const RunEnd& end,
                          const std::string& firmware_path, const std::vector<std::uint8_t>& firmware);

}  // namespace app
