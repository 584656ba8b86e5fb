#include "app/report.h"

#include <algorithm>
#include <filesystem>

#include "app/machine_file.h"
#include "sim/atapi_drive.h"
#include "sim/chip_catalogue.h"

namespace app {

namespace {

bool holds_image(const std::vector<std::uint8_t>& flash, const std::vector<std::uint8_t>& firmware) {
    return flash.size() >= kImageBytes && firmware.size() >= kImageBytes &&
           std::equal(firmware.begin(), firmware.begin() + kImageBytes, flash.begin());
}

}  // namespace

nlohmann::json run_report(sim::Machine& machine, const std::vector<sim::DriveConfig>& drives, const RunEnd& end,
                          const std::string& firmware_path, const std::vector<std::uint8_t>& firmware) {
    nlohmann::json out;
    out["exit_status"] = end.status;
    out["hang"] = end.hang;
    out["virtual_time_s"] = static_cast<double>(machine.clock().now()) / static_cast<double>(sim::kNsPerSecond);
    out["port_accesses"] = machine.port_accesses();
    out["heap_blocks_held"] = machine.heap().blocks_held();
    out["firmware"] = std::filesystem::absolute(firmware_path).string();
    out["drives"] = nlohmann::json::array();
    for (const sim::DriveConfig& config : drives) {
        nlohmann::json drive;
        drive["position"] = config.position;
        drive["type"] = drive_type_name(config.type);
        auto* atapi = dynamic_cast<sim::AtapiDrive*>(machine.device(config.position));
        drive["in_upgrade_mode"] = atapi && atapi->in_upgrade_mode();
        const sim::FlashChip* chip = atapi ? atapi->chip() : nullptr;
        if (!chip) {
            drive["chip"] = nullptr;
            drive["chip_row"] = nullptr;
            drive["holds_packed_image"] = nullptr;
            drive["operations"] = nullptr;
        } else {
            const sim::FlashCounters& counted = chip->counters();
            drive["chip"] = chip->model().name;
            drive["chip_row"] = atapi->chip_row();
            drive["holds_packed_image"] = holds_image(chip->contents(), firmware);
            drive["operations"] = {
                {"chip_erases", counted.chip_erases},   {"sector_erases", counted.sector_erases},
                {"byte_programs", counted.byte_programs}, {"page_writes", counted.page_writes},
                {"reads", counted.reads},
            };
        }
        out["drives"].push_back(std::move(drive));
    }
    return out;
}

}  // namespace app
