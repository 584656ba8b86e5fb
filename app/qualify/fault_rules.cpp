#include "app/qualify/fault_rules.h"

#include <array>
#include <stdexcept>
#include <string>

#include "sim/machine_fields.h"

namespace app::qualify {

namespace {

using Kind = Expected::Kind;

// A failed erase is retried 10 times inside the erase, and an erase that
// fails the 11th time is one failure of the write sequence, which retries 10
// of those: 120 failed erases still upgrade, the 121st ends the run. A count
// placed in a later image window fires there, after the windows before it
// were written.
std::optional<Expected> erase_fail(const Conditions& c, const sim::ChipModel& chip) {
    if (chip.page_write || c.fault.count <= 120) return Expected{Kind::Upgraded, 0};
    if (c.fault.window == 0) return Expected{Kind::Error, 9};
    return std::nullopt;
}

// Each bad write sector, program that never ends or wrong read-back fails
// one attempt: 10 are retried, the 11th is not.
std::optional<Expected> retried_ten_times(const Conditions& c, int error) {
    if (c.fault.count <= 10) return Expected{Kind::Upgraded, 0};
    if (c.fault.window != 0) return std::nullopt;
    return Expected{Kind::Error, error};
}

std::optional<Expected> flaky_read(const Conditions& c, const sim::ChipModel& chip) {
    if (c.fault.count <= 10) return Expected{Kind::Upgraded, 0};
    if (c.fault.window != 0) return std::nullopt;
    // Some wrong reads may land where nothing compares them. Every read
    // wrong fails the data polling of a page write, which compares the last
    // byte, and otherwise every verify; a chip whose table sectors outgrow
    // the window is read in its erase, in a way the program chooses.
    if (c.fault.count != kAlways) return std::nullopt;
    if (chip.page_write) return Expected{Kind::Error, 8};
    if (chip.sector_size > 65536 && !chip.erase_whole) return std::nullopt;
    return Expected{Kind::Error, 10};
}

const std::vector<std::pair<int, int>> kSwitch = {{0, 0}};

const std::array<FaultRule, 8> kRules = {{
    {.key = "erase_fail",
     .placements = {{10, 0}, {11, 0}, {120, 0}, {121, 0}, {11, 1}, {11, 2}, {11, 3}},
     .expected = erase_fail},
    {.key = "bad_write",
     .placements = {{10, 0}, {11, 0}, {1, 1}, {1, 2}, {1, 3}},
     .expected = [](const Conditions& c, const sim::ChipModel&) { return retried_ten_times(c, 10); }},
    {.key = "stuck_busy",
     .placements = {{10, 0}, {11, 0}, {1, 1}, {1, 2}, {1, 3}},
     .expected = [](const Conditions& c, const sim::ChipModel&) { return retried_ten_times(c, 8); },
     .drawn_at_most = 12},  // each costs the program's toggle wait
    {.key = "flaky_read",
     .placements = {{10, 0}, {11, 0}, {kAlways, 0}, {1, 1}, {1, 2}, {1, 3}},
     .expected = flaky_read,
     .drawn_always_percent = 20},
    {.key = "window_never_ready",
     .placements = kSwitch,
     .expected = [](const Conditions&, const sim::ChipModel&) { return std::optional{Expected{Kind::Error, 1}}; },
     .any_chip = true},
    {.key = "ignore_leave",
     .placements = kSwitch,
     .expected = [](const Conditions&, const sim::ChipModel&) { return std::optional{Expected{Kind::Upgraded, 0}}; },
     .upgrades_anyway = true},
    {.key = "oversize_block", .placements = kSwitch},
    // A layout unlike the chip's own, which the drive's switch lets pass.
    {.key = "sectors_kb_mismatch", .placements = kSwitch, .drawn = false},
}};

}  // namespace

std::span<const FaultRule> fault_rules() { return kRules; }

const FaultRule* rule_of(const Fault& fault) {
    if (!fault.row) return nullptr;
    for (const FaultRule& rule : kRules)
        if (rule.key == fault.row->key) return &rule;
    return nullptr;
}

const sim::FieldRow& fault_row(std::string_view key) {
    for (sim::FieldPlace place : {sim::FieldPlace::Faults, sim::FieldPlace::Drive})
        if (const sim::FieldRow* row = sim::find_field(place, key)) return *row;
    throw std::logic_error("no field " + std::string(key));
}

}  // namespace app::qualify
