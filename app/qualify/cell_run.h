// One cell run in this process: the PC built, the keys typed, the program
// run to its end (or its virtual-time bound), and what the run left behind.
// The program keeps its state in module globals: one cell at a time per
// process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/qualify/cell.h"
#include "app/qualify/timeline.h"
#include "sim/flash_chip.h"

namespace app::qualify {

struct DriveState {
    int position = 0;
    sim::DriveType type = sim::DriveType::Cdrw;
    std::string model;  // as the program's list would show it
    bool has_chip = false;
    std::vector<std::uint8_t> flash_before;
    std::vector<std::uint8_t> flash_after;
    int upgrade_entries = 0;
    bool in_upgrade_mode = false;
    sim::FlashCounters counters;
};

struct CellRun {
    int status = -1;
    bool hang = false;     // stopped at its virtual-time bound
    std::string stopped;   // the simulated PC stopped the run: why; empty otherwise
    std::vector<std::string> lines;   // the console as finished lines
    std::vector<std::string> screen;  // the final screen, trailing blanks and rows dropped
    std::uint64_t time_ns = 0;
    std::uint64_t bound_ns = 0;
    std::uint64_t port_accesses = 0;
    std::size_t heap_blocks = 0;
    std::vector<DriveState> drives;
    std::vector<Phase> timeline;  // when asked for
};

CellRun run_cell(const Cell& cell, bool with_timeline);

}  // namespace app::qualify
