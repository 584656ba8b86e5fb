/*
 * Builds the JSON report from the program's global drive inventory and the caller's per-position
 * observations, so it has to run while that inventory still holds the run's drives. The position
 * in the low two bits of drive_num joins the two sources.
 */
#include "app/hardware_report.h"

#include <nlohmann/json.hpp>

#include "app/report.h"
#include "app/version.h"
#include "getver/getver.h"

namespace app {

namespace {

nlohmann::json after_leave_json(const std::optional<realpc::AfterLeave>& seen) {
    if (!seen) return nullptr;
    // Indexed by the numeric value of AfterLeave::Seen, so the order here has to follow that enum.
    const char* names[] = {"atapi drive", "upgrade mode", "busy", "other"};
    return {{"seen", names[static_cast<int>(seen->seen)]}, {"status", seen->status}};
}

}  // namespace

std::string hardware_report(int status, const std::optional<Interrupted>& interrupted, const realpc::ChannelMap& channels,
                            const std::array<std::optional<realpc::AfterLeave>, 4>& after_leave) {
    nlohmann::json out;
    out["schema_version"] = kReportSchema;
    out["host_version"] = host_version();
    out["program_version"] = program_version();
    out["image"] = image_json();
    out["exit_status"] = status;
    out["interrupted"] = interrupted_json(interrupted);
    out["channels"] = nlohmann::json::array();
    for (const realpc::ChannelPorts& channel : channels.channels)
        out["channels"].push_back({{"base", channel.base}, {"control", channel.control}});
    // The drives the discovery listed; a field of the inventory ends at its
    // zero byte or its end, whichever comes first.
    out["drives"] = nlohmann::json::array();
    for (const cdrw::Drives& drive : cdrw::found_drive) {
        // An empty model name marks an inventory slot without a drive.
        if (drive.model_name[0] == '\0') continue;
        auto text = [](const char* field, std::size_t size) {
            std::string value(field, size);
            value.resize(value.find('\0') == std::string::npos ? size : value.find('\0'));
            // Besides keeping the text readable, this keeps dump() from throwing, which it does by
            // default on a string that is not valid UTF-8.
            for (char& c : value)
                if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '?';
            return value;
        };
        // The mask keeps the index within the four entries, and the same masked number is reported
        // as the position.
        const std::optional<realpc::AfterLeave>& seen = after_leave[static_cast<std::size_t>(drive.drive_num & 3)];
        nlohmann::json in_upgrade_mode;  // null: not put into upgrade mode, or still busy
        // True for upgrade mode alone; a drive that came back and one in some other state both
        // give false.
        if (seen && seen->seen != realpc::AfterLeave::Seen::Busy) in_upgrade_mode = seen->seen == realpc::AfterLeave::Seen::UpgradeMode;
        out["drives"].push_back({{"position", drive.drive_num & 3},
                                 {"model", text(drive.model_name, sizeof drive.model_name)},
                                 {"revision_before", text(drive.firmware_version, sizeof drive.firmware_version)},
                                 {"after_leave", after_leave_json(seen)},
                                 {"in_upgrade_mode", in_upgrade_mode}});
    }
    return out.dump(2) + "\n";
}

}  // namespace app
