// How the qualification gives a drive each fault a machine file can name,
// one row per fault: where the matrix places it, what the program must then
// do, and how a random PC draws it. The faults themselves, their keys and
// their members are the machine file's field table (sim/machine_fields.h);
// a test holds the two together, so a new fault there fails until it has
// its row here.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "app/qualify/cell.h"
#include "sim/chip_catalogue.h"

namespace app::qualify {

struct FaultRule {
    std::string_view key;  // the field table's key
    // The matrix's cells of it: counted faults at their counts and image
    // windows; a switch once, as {0, 0}.
    std::vector<std::pair<int, int>> placements;
    // The outcome it fixes on `chip`, where it fixes one; on a chip smaller
    // than the image only where `any_chip` says so (how such a chip is
    // refused is the program's own choice).
    std::optional<Expected> (*expected)(const Conditions& c, const sim::ChipModel& chip) = nullptr;
    bool any_chip = false;
    // The drive still upgrades with it: a random PC's first drive may carry it.
    bool upgrades_anyway = false;
    // A random PC's draw: whether it is drawn at all, the most a drawn count
    // may be, and the chance in 100 that it fires on every operation instead.
    bool drawn = true;
    int drawn_at_most = kAlways;
    int drawn_always_percent = 0;
};

// In the field table's order.
std::span<const FaultRule> fault_rules();
// The rule of a fault, and the fault of a rule's key (with no count).
const FaultRule* rule_of(const Fault& fault);
const sim::FieldRow& fault_row(std::string_view key);

}  // namespace app::qualify
