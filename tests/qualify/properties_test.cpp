// The properties a cell is judged on catch each way a run can go wrong: one
// real run per outcome (an upgrade, a refusal, a drive its fault keeps in
// upgrade mode), each case a copy with one thing changed the way a faulty
// updater would change it, and the properties that must fail then.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/image_in_use.h"
#include "app/qualify/cell_run.h"
#include "app/qualify/matrix.h"
#include "app/qualify/properties.h"
#include "sim/chip_catalogue.h"
#include "tests/qualify/demo_definition.h"

namespace {

using namespace app::qualify;

// Judges altered copies of simulated runs and compares the exact set of failed properties with the
// set a table expects. runs() makes the cells and their runs on its first call, and both tests
// share them as const. For each table entry a run is copied, changed and passed to judge with a
// cell and the firmware image in use. The cell is chosen apart from the run, so an unchanged run
// can also be judged against a cell whose outcome it should not have.
std::vector<Cell> sst_cells() {
    return build_cells(demo_definition("chips,faults", {sim::find_chip("SST39SF020")}));
}

// Returns a reference into the caller's vector, which must outlive it and must not grow. A name
// that matches nothing throws, so a renamed column shows up as a failed test instead of a wrong
// cell.
const Cell& cell_of(const std::vector<Cell>& cells, const std::string& part, const std::string& column) {
    for (const Cell& c : cells)
        if (c.part == part && c.column == column) return c;
    throw std::runtime_error("no cell " + part + " " + column);
}

// Looks the drive up by its position, not by its index in the vector, and returns it by reference
// so that a change lands in the run passed in.
DriveState& drive_at(CellRun& run, int position) {
    for (DriveState& drive : run.drives)
        if (drive.position == position) return drive;
    throw std::runtime_error("no drive at " + std::to_string(position));
}

// Removes each line that contains the text anywhere and keeps the others in order. Nothing happens
// if no line matches, and the case using it would then fail because its property still holds.
void drop_lines_with(CellRun& run, const std::string& text) {
    std::vector<std::string> kept;
    for (const std::string& line : run.lines)
        if (line.find(text) == std::string::npos) kept.push_back(line);
    run.lines = kept;
}

// Member order matters: members are initialised in the order declared, so cells must come before
// the references into it, and those before the runs made from them. A copy of this struct would
// still refer to the cells of the original, which is why it is handed around by reference.
struct Runs {
    std::vector<Cell> cells = sst_cells();
    const Cell& fault_free = cell_of(cells, "chips", "fault-free");
    const Cell& outside = cell_of(cells, "chips", "revision Y.1X (no fit)");
    const Cell& ignore_leave = cell_of(cells, "faults", "ignore_leave");
    const Cell& erase_fail_121 = cell_of(cells, "faults", "erase_fail 121");
    CellRun upgraded = run_cell(fault_free, false);
    CellRun refused = run_cell(outside, false);
    CellRun left_in_upgrade_mode = run_cell(ignore_leave, false);
};

// The local static is built once, on the first call, so the simulations are not repeated for each
// test. It is const because a change made by one case would leak into the next.
const Runs& runs() {
    static const Runs made;
    return made;
}

struct Tampering {
    const char* name;
    const CellRun Runs::*run;
    // A function and not a member pointer like run: the cells are reference members of Runs, and
    // C++ has no pointer to a reference member.
    const Cell& (*cell)(const Runs&);
    std::function<void(CellRun&)> change;
    // The whole set, not a minimum: a property that fails without being listed here also fails the
    // test.
    std::set<std::string> failing;
};

const Cell& fault_free(const Runs& r) { return r.fault_free; }
const Cell& outside(const Runs& r) { return r.outside; }
const Cell& ignore_leave(const Runs& r) { return r.ignore_leave; }
const Cell& erase_fail_121(const Runs& r) { return r.erase_fail_121; }

// The entries with an empty set and no change are controls: if the run as made already failed
// something, the other entries would prove little. Flash bytes are changed by XOR with a non-zero
// mask, which gives a different byte whatever was there; a fixed value could equal the old one.
// bound_ns + 1 is the smallest time past the bound.
std::vector<Tampering> tamperings() {
    auto nothing = [](CellRun&) {};
    return {
        {"upgrade_as_run", &Runs::upgraded, fault_free, nothing, {}},
        {"refusal_as_run", &Runs::refused, outside, nothing, {}},
        {"fault_keeps_upgrade_mode", &Runs::left_in_upgrade_mode, ignore_leave, nothing, {}},
        {"finished_but_a_byte_differs", &Runs::upgraded, fault_free,
         [](CellRun& run) { drive_at(run, 1).flash_after[0x12345] ^= 0x01; }, {"finished_iff_image"}},
        {"image_written_but_finished_never_shown", &Runs::upgraded, fault_free,
         [](CellRun& run) { drop_lines_with(run, "Finished!"); }, {"finished_iff_image"}},
        {"bystander_flash_changed", &Runs::upgraded, fault_free,
         [](CellRun& run) { drive_at(run, 2).flash_after[7] ^= 0x80; }, {"others_unchanged"}},
        {"bystander_put_into_upgrade_mode", &Runs::upgraded, fault_free,
         [](CellRun& run) { drive_at(run, 2).upgrade_entries = 1; }, {"others_unchanged"}},
        {"error_status_without_its_message", &Runs::upgraded, fault_free, [](CellRun& run) { run.status = 246; },
         {"own_status"}},
        {"error_message_with_status_0", &Runs::refused, outside,
         [](CellRun& run) {
             // Built apart: GCC 12 at -O3 takes the literal's copy for an overread.
             static const std::string kErased = "ERR:fail to erase flash!";
             run.lines.push_back(kErased);
         },
         {"own_status"}},
        {"status_of_no_error", &Runs::refused, outside, [](CellRun& run) { run.status = 200; },
         {"own_status", "fixed_outcome"}},
        {"simulated_pc_stopped", &Runs::refused, outside,
         [](CellRun& run) { run.stopped = "farfree of a block never handed out"; }, {"own_status"}},
        {"left_in_upgrade_mode_without_a_fault", &Runs::upgraded, fault_free,
         [](CellRun& run) { drive_at(run, 1).in_upgrade_mode = true; }, {"leaves_upgrade_mode"}},
        {"write_buffers_left", &Runs::upgraded, fault_free, [](CellRun& run) { run.heap_blocks = 2; }, {"heap_clean"}},
        {"hang", &Runs::upgraded, fault_free, [](CellRun& run) { run.hang = true; },
         {"time_bound"}},
        {"past_the_bound", &Runs::upgraded, fault_free, [](CellRun& run) { run.time_ns = run.bound_ns + 1; },
         {"time_bound"}},
        {"refused_drive_flashed", &Runs::refused, outside,
         [](CellRun& run) { drive_at(run, 1).flash_after[0] ^= 0xFF; }, {"refused_untouched"}},
        {"refused_drive_put_into_upgrade_mode", &Runs::refused, outside,
         [](CellRun& run) { drive_at(run, 1).upgrade_entries = 1; }, {"refused_untouched"}},
        // Retries past the limit upgrade a drive whose 121 failed erases must end the run.
        {"upgrade_where_the_fault_ends_the_run", &Runs::upgraded, erase_fail_121, nothing, {"fixed_outcome"}},
        {"upgrade_of_a_drive_outside_the_pattern", &Runs::upgraded, outside, nothing, {"fixed_outcome"}},
    };
}

TEST(Properties, EachFaultOfARunFailsItsProperty) {
    const Runs& made = runs();
    const std::vector<std::uint8_t>& image = app::image_in_use().firmware;
    for (const Tampering& c : tamperings()) {
        SCOPED_TRACE(c.name);
        // A copy, so the shared run stays as it was made for the entries that follow.
        CellRun run = made.*(c.run);
        c.change(run);
        const Judged judged = judge(c.cell(made), run, image);
        // Several failures of one property collapse into one name here; details keeps each of them
        // for the message.
        std::set<std::string> failing;
        std::string details;
        for (const Failure& failure : judged.failures) {
            failing.insert(failure.property);
            details += failure.property + ": " + failure.detail + "\n";
        }
        EXPECT_EQ(failing, c.failing) << details;
    }
}

TEST(Properties, OutcomeIsThatOfTheChosenDrive) {
    const Runs& made = runs();
    const std::vector<std::uint8_t>& image = app::image_in_use().firmware;
    EXPECT_EQ(judge(made.fault_free, made.upgraded, image).outcome, "upgraded");
    EXPECT_EQ(judge(made.outside, made.refused, image).outcome, "refused");
    // Only the hang flag differs from the upgraded run, so this checks that a hang decides the
    // outcome even when the flash and the screen show a finished upgrade.
    CellRun hung = made.upgraded;
    hung.hang = true;
    EXPECT_EQ(judge(made.fault_free, hung, image).outcome, "hang");
}

}  // namespace
