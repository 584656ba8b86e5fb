// The JSON report of a run (--report). Its fields are listed in the README;
// kReportSchema goes up whenever one changes meaning or goes away.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/summary.h"
#include "app/write_guard.h"
#include "sim/machine.h"
#include "sim/machine_config.h"

namespace app {

constexpr int kReportSchema = 2;

// The firmware image is 256 KB; a flash holds it when its first 256 KB match.
constexpr std::size_t kImageBytes = 262144;
bool holds_image(const std::vector<std::uint8_t>& flash, const std::vector<std::uint8_t>& firmware);

struct RunEnd {
    int status = 0;     // the program's exit status, or the host's for a hang or a stop
    bool hang = false;  // the watchdog stopped the run
    std::optional<Interrupted> interrupted;  // an interrupt ended the run (status 128 + its signal)
};

// The report's "interrupted": null, or the signal, where and whether the
// write was forced to stop.
nlohmann::json interrupted_json(const std::optional<Interrupted>& interrupted);

// The report's "image": the image in use and what vouched for its file.
nlohmann::json image_json();

struct ReportInputs {
    const std::vector<sim::DriveConfig>& drives;
    const RunEnd& end;
    const std::string& firmware_path;  // as the user gave it
    const std::vector<std::uint8_t>& firmware;
    const std::vector<DriveOutcome>& outcomes;
    const std::vector<std::string>& dumps;  // the files written, as named
    const std::optional<std::string>& trace;
};

nlohmann::json run_report(sim::Machine& machine, const ReportInputs& in);

}  // namespace app
