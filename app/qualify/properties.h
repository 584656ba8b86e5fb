// What a cell must show, whatever its outcome: the properties an honest
// updater keeps on any PC, and the outcome where the cell's conditions fix
// one. Checked from what the run left behind (the flash before and after,
// the drives' state, the console), never from the program's own state.
#pragma once

#include <string>
#include <vector>

#include "app/qualify/cell.h"
#include "app/qualify/cell_run.h"
#include "app/summary.h"

namespace app::qualify {

struct Failure {
    std::string property;
    std::string detail;
};

// One drive choice the program acted on, told to the drive the operator's
// answer named in the program's list.
struct Choice {
    int position = -1;  // -1: the list named no drive of the PC
    DriveOutcome::Kind kind = DriveOutcome::Kind::Unfinished;
    std::string checksum;
    std::string message;
};

struct Judged {
    std::vector<Choice> choices;
    std::vector<Failure> failures;
    // Of the drive the cell chooses (or the last choice): "upgraded",
    // "refused", "error", "unfinished", "none" (no choice acted on),
    // "hang" or "stopped".
    std::string outcome;
};

// The choice a cell's outcome is of: the last on the drive the cell chooses
// (of any drive, where the cell knows none); null when there is none.
const Choice* outcome_choice(const Cell& cell, const std::vector<Choice>& choices);

// Whether the chip was erased or programmed at all.
bool writes_counted(const sim::FlashCounters& counters);

// The properties, in the order they are checked and reported.
const std::vector<std::string>& property_names();

// `image` is the firmware the drive must receive.
Judged judge(const Cell& cell, const CellRun& run, const std::vector<std::uint8_t>& image);

}  // namespace app::qualify
