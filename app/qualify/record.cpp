/*
 * Turns a cell, what its run produced and the verdict on it into one JSON object, and that object
 * into a line of text. Both kinds of record, of a finished run and of a lost one, start from the
 * same head and then fill the same set of fields, with null where there is nothing to tell. The
 * reader of results requires these fields by name, so a field added, dropped or renamed in one
 * builder must change in the other and in that reader too.
 */
#include "app/qualify/record.h"

#include "sim/chip_catalogue.h"
#include "sim/clock.h"

namespace app::qualify {

namespace {

double seconds(std::uint64_t ns) { return static_cast<double>(ns) / static_cast<double>(sim::kNsPerSecond); }

// Null stands for a cell without an expectation. An error expectation carries its number in the
// text, as in "error 5" for error 5.
nlohmann::json expected_json(const Cell& cell) {
    if (!cell.expected) return nullptr;
    switch (cell.expected->kind) {
    case Expected::Kind::Upgraded: return "upgraded";
    case Expected::Kind::Refused: return "refused";
    case Expected::Kind::Error: return "error " + std::to_string(cell.expected->error);
    }
    return nullptr;
}

// A negative row means no chip, so the name is null and the catalogue is not indexed.
nlohmann::json head(const Cell& cell) {
    return {{"index", cell.index},
            {"part", cell.part},
            {"row", cell.row},
            {"chip", cell.row >= 0 ? nlohmann::json(sim::chip_catalogue()[static_cast<std::size_t>(cell.row)].name)
                                   : nlohmann::json()},
            {"column", cell.column},
            {"conditions", conditions_json(cell)},
            {"keys", cell.keys},
            {"expected", expected_json(cell)}};
}

}  // namespace

nlohmann::json cell_record(const Cell& cell, const CellRun& run, const Judged& judged) {
    nlohmann::json out = head(cell);
    out["outcome"] = judged.outcome;
    // A run that hung or was stopped has its status recorded as null, whatever run.status holds.
    out["status"] = run.hang || !run.stopped.empty() ? nlohmann::json() : nlohmann::json(run.status);
    // The message and checksum of the choice the outcome is of.
    const Choice* last = outcome_choice(cell, judged.choices);
    // outcome_choice may give no choice, so the pointer is tested first. An empty text is recorded
    // as null, not as "".
    out["message"] = last && !last->message.empty() ? nlohmann::json(last->message) : nlohmann::json();
    out["checksum"] = last && !last->checksum.empty() ? nlohmann::json(last->checksum) : nlohmann::json();
    nlohmann::json choices = nlohmann::json::array();
    for (const Choice& choice : judged.choices)
        choices.push_back({{"position", choice.position},
                           {"outcome", outcome_name(choice.kind)},
                           {"checksum", choice.checksum.empty() ? nlohmann::json() : nlohmann::json(choice.checksum)},
                           {"message", choice.message.empty() ? nlohmann::json() : nlohmann::json(choice.message)}});
    out["choices"] = std::move(choices);
    out["virtual_time_s"] = seconds(run.time_ns);
    out["bound_s"] = seconds(run.bound_ns);
    out["port_accesses"] = run.port_accesses;
    out["heap_blocks_not_freed"] = run.heap_blocks;
    nlohmann::json chosen = nullptr;
    for (const DriveState& drive : run.drives)
        if (drive.position == cell.chosen && drive.has_chip) {
            const sim::FlashCounters& c = drive.counters;
            chosen = {{"position", drive.position},
                      {"flash_changed", drive.flash_after != drive.flash_before},
                      {"erased_or_programmed", writes_counted(c)},
                      {"in_upgrade_mode", drive.in_upgrade_mode},
                      {"operations",
                       {{"chip_erases", c.chip_erases},
                        {"sector_erases", c.sector_erases},
                        {"byte_programs", c.byte_programs},
                        {"page_writes", c.page_writes},
                        {"reads", c.reads}}}};
        }
    out["chosen"] = std::move(chosen);
    nlohmann::json failed = nlohmann::json::array();
    for (const Failure& failure : judged.failures)
        failed.push_back({{"property", failure.property}, {"detail", failure.detail}});
    out["failed"] = std::move(failed);
    out[kScreenField] = run.screen;
    out[kTimelineField] = run.timeline.empty() ? nlohmann::json() : timeline_json(run.timeline);
    return out;
}

// The four run figures are null together, as the results reader demands, and the single entry in
// "failed" makes record_failed true for the record.
nlohmann::json lost_record(const Cell& cell, const std::string& why) {
    nlohmann::json out = head(cell);
    out["outcome"] = "lost";
    out["status"] = nullptr;
    out["message"] = nullptr;
    out["checksum"] = nullptr;
    out["choices"] = nlohmann::json::array();
    out["virtual_time_s"] = nullptr;
    out["bound_s"] = nullptr;
    out["port_accesses"] = nullptr;
    out["heap_blocks_not_freed"] = nullptr;
    out["chosen"] = nullptr;
    // The outermost braces list the array's elements and the next pair makes the one object;
    // dropping a level would change the shape.
    out["failed"] = nlohmann::json::array({{{"property", "own_status"}, {"detail", why}}});
    out[kScreenField] = nlohmann::json::array();
    out[kTimelineField] = nullptr;
    return out;
}

// A record without the field, or with one that is no array, counts as not failed.
bool record_failed(const nlohmann::json& record) {
    const auto it = record.find("failed");
    return it != record.end() && it->is_array() && !it->empty();
}

CellLine run_and_record(const Cell& cell, bool with_timeline, const std::vector<std::uint8_t>& image) {
    const CellRun run = run_cell(cell, with_timeline);
    const Judged judged = judge(cell, run, image);
    // Indent -1 keeps the record on one line, with line breaks inside strings escaped. The replace
    // handler puts a substitute character for invalid UTF-8, where the default would throw.
    return CellLine{cell_record(cell, run, judged).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                    !judged.failures.empty()};
}

}  // namespace app::qualify
