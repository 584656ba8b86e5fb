/*
 * Builds the JSON report of a simulated run from the machine's final state and the outcomes
 * gathered during the run. Outcomes appear twice: in full and in order under "choices", and
 * condensed to the last one per drive under "drives". Values that do not apply are written as null
 * rather than left out, so each drive has the same set of fields. Nothing here writes a file; the
 * caller gets the JSON value.
 */
#include "app/report.h"

#include <algorithm>

#include "app/image_in_use.h"
#include "app/machine_file.h"
#include "app/version.h"
#include "sim/atapi_drive.h"
#include "sim/chip_catalogue.h"

namespace app {

// Both sizes are checked first, since the comparison reads kImageBytes from each. A 512 KB flash
// can still match, as what lies past the first 256 KB is not compared.
bool holds_image(const std::vector<std::uint8_t>& flash, const std::vector<std::uint8_t>& firmware) {
    return flash.size() >= kImageBytes && firmware.size() >= kImageBytes &&
           std::equal(firmware.begin(), firmware.begin() + kImageBytes, flash.begin());
}

namespace {

// One entry of "choices". An empty checksum or message becomes null, so a reader can tell "none"
// from a text.
nlohmann::json outcome_json(const DriveOutcome& outcome) {
    nlohmann::json out;
    out["position"] = outcome.position;
    out["model"] = outcome.model;
    out["revision_before"] = outcome.revision;
    out["outcome"] = outcome_name(outcome.kind);
    out["checksum"] = outcome.checksum.empty() ? nlohmann::json() : nlohmann::json(outcome.checksum);
    out["message"] = outcome.message.empty() ? nlohmann::json() : nlohmann::json(outcome.message);
    out["in_upgrade_mode"] = outcome.in_upgrade_mode;
    return out;
}

}  // namespace

// Null stands for a run that no interrupt ended.
nlohmann::json interrupted_json(const std::optional<Interrupted>& interrupted) {
    if (!interrupted) return nullptr;
    return {{"signal", signal_name(interrupted->signal)},
            {"where", interrupted->where},
            {"forced_stop", interrupted->forced}};
}

nlohmann::json image_json() {
    const ImageInUse& image = image_in_use();
    // A digest that is not known is an empty string here and null in the report.
    auto digest = [](const std::string& hex) { return hex.empty() ? nlohmann::json() : nlohmann::json(hex); };
    return {{"source", image.source},
            {"sha256", image.sha256},
            {"revision_pattern", image.revision_pattern},
            {"file_sha256", digest(image.release.file_sha256)},
            {"stored_sha256", digest(image.release.stored_sha256)},
            {"published_sha256", digest(image.release.published_sha256)}};
}

nlohmann::json run_report(sim::Machine& machine, const ReportInputs& in) {
    nlohmann::json out;
    out["schema_version"] = kReportSchema;
    out["host_version"] = host_version();
    out["program_version"] = program_version();
    out["image"] = image_json();
    out["exit_status"] = in.end.status;
    out["hang"] = in.end.hang;
    out["interrupted"] = interrupted_json(in.end.interrupted);
    // Both sides become double before the division, so parts of a second are kept: a clock at one
    // and a half times kNsPerSecond gives 1.5.
    out["virtual_time_s"] = static_cast<double>(machine.clock().now()) / static_cast<double>(sim::kNsPerSecond);
    out["port_accesses"] = machine.port_accesses();
    out["heap_blocks_not_freed"] = machine.heap().blocks_held();
    out["firmware"] = in.firmware_path;
    out["dumps"] = in.dumps;
    out["trace"] = in.trace ? nlohmann::json(*in.trace) : nlohmann::json();
    // Made an array at once, so that a run without choices reports [] and not null. The same goes
    // for "drives" below.
    out["choices"] = nlohmann::json::array();
    for (const DriveOutcome& outcome : in.outcomes) out["choices"].push_back(outcome_json(outcome));

    out["drives"] = nlohmann::json::array();
    for (const sim::DriveConfig& config : in.drives) {
        nlohmann::json drive;
        drive["position"] = config.position;
        drive["type"] = drive_type_name(config.type);
        drive["vendor"] = config.vendor;
        drive["product"] = config.product;
        // The simulated drive answers INQUIRY with its configured revision
        // whatever its flash holds, so before and after are the same here.
        drive["revision_before"] = config.revision;
        drive["revision_after"] = config.revision;
        // The last choice of this drive decides its outcome.
        const DriveOutcome* last = nullptr;
        // Goes on to the end without a break, so a later choice replaces an earlier one: a drive
        // first refused and then upgraded is reported as upgraded. The pointer stays good because
        // the outcomes are not changed here.
        for (const DriveOutcome& outcome : in.outcomes)
            if (outcome.position == config.position) last = &outcome;
        // A configured drive that no choice concerned has no outcome, and is reported as
        // "untouched".
        drive["outcome"] = last ? outcome_name(last->kind) : "untouched";
        drive["checksum"] = last && !last->checksum.empty() ? nlohmann::json(last->checksum) : nlohmann::json();
        drive["message"] = last && !last->message.empty() ? nlohmann::json(last->message) : nlohmann::json();

        // Gives null when the device at this position is not an ATAPI drive; the drive is then
        // reported as not in upgrade mode and without a chip.
        auto* atapi = dynamic_cast<sim::AtapiDrive*>(machine.device(config.position));
        drive["in_upgrade_mode"] = atapi && atapi->in_upgrade_mode();
        const sim::FlashChip* chip = atapi ? atapi->chip() : nullptr;
        // Without a chip there is nothing to count or compare, so null here differs from a chip
        // whose counters are all zero.
        if (!chip) {
            drive["chip"] = nullptr;
            drive["chip_table_row"] = nullptr;
            drive["holds_packed_image"] = nullptr;
            drive["operations"] = nullptr;
        } else {
            const sim::FlashCounters& counted = chip->counters();
            drive["chip"] = chip->model().name;
            drive["chip_table_row"] = atapi->chip_row();
            // Compares what the chip holds at the end of the run with the firmware passed in,
            // whatever the outcome says.
            drive["holds_packed_image"] = holds_image(chip->contents(), in.firmware);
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
