/*
 * Runs the program once on a PC built from a cell and collects what it did. The flash is copied
 * before the machine is activated and again after the run, so the two can be compared. Console
 * text goes through a sink into lines and, when asked for, a timeline.
 */
#include "app/qualify/cell_run.h"

#include <memory>

#include "app/console_lines.h"
#include "app/qualify/time_bound.h"
#include "driver/run.h"
#include "sim/atapi_drive.h"
#include "sim/machine.h"

namespace app::qualify {

namespace {

// `text` cut or filled with blanks to `width`, appended to `out`, as an
// INQUIRY field is sent.
void append_field(std::string& out, const std::string& text, std::size_t width) {
    const std::size_t kept = std::min(text.size(), width);
    out.append(text, 0, kept);
    out.append(width - kept, ' ');
}

std::string trimmed(std::string text) {
    text.erase(text.find_last_not_of(' ') + 1);  // all blanks: npos + 1 is 0
    return text;
}

}  // namespace

CellRun run_cell(const Cell& cell, bool with_timeline) {
    CellRun run;
    const sim::MachineConfig config = machine_of(cell);
    sim::Machine machine(config);
    run.bound_ns = virtual_time_bound_ns(cell);
    machine.clock().set_budget_ns(run.bound_ns);
    machine.keyboard().set_script(cell.keys);

    for (const sim::DriveConfig& drive : config.drives) {
        DriveState state;
        state.position = drive.position;
        state.type = drive.type;
        std::string model;
        append_field(model, drive.vendor, 8);
        append_field(model, drive.product, 16);
        // Vendor "AB" and product "CD" give "AB", six blanks, "CD": the padding between them
        // stays, the padding at the end goes.
        model.erase(model.find_last_not_of(' ') + 1);
        state.model.swap(model);
        // For another type of device the cast gives null, and has_chip keeps its default.
        if (auto* atapi = dynamic_cast<sim::AtapiDrive*>(machine.device(drive.position)); atapi && atapi->chip()) {
            state.has_chip = true;
            state.flash_before = atapi->chip()->contents();
        }
        run.drives.push_back(std::move(state));
    }

    ConsoleLines lines({});
    lines.on_line([&run](std::string_view line) { run.lines.emplace_back(line); });
    std::unique_ptr<TimelineRecorder> timeline;
    if (with_timeline) {
        timeline = std::make_unique<TimelineRecorder>(machine);
        machine.set_trace([&timeline](const sim::BusAccess& access) { timeline->access(access.time_ns); });
    }
    machine.screen().set_console_sink([&](std::string_view text) {
        // The timeline gets the text as it came, with the current virtual time, before it is split
        // into lines.
        if (timeline) timeline->console(machine.clock().now(), text);
        lines.feed(text);
    });
    machine.screen().set_column_move_sink([&lines](int column) { lines.move_to_column(static_cast<std::size_t>(column - 1)); });

    machine.activate();
    try {
        run.status = cdrw::run_program(machine, 1);
    } catch (const sim::Hang&) {
        // Both handlers go on to the collection below, so a run that hung or faulted still reports
        // its screen, time and drives.
        run.hang = true;
    } catch (const std::exception& fault) {
        run.stopped = fault.what();
    }
    // The sinks refer to locals that are destroyed before the machine, so they are taken off while
    // those still exist.
    machine.screen().set_console_sink({});
    machine.screen().set_column_move_sink({});
    machine.set_trace({});
    lines.finish();

    run.time_ns = machine.clock().now();
    run.port_accesses = machine.port_accesses();
    run.heap_blocks = machine.heap().blocks_held();
    run.screen = machine.screen().rows();
    // Blanks are cut first so that a blank row counts as empty; rows are then dropped from the
    // bottom alone, keeping gaps higher up.
    for (std::string& row : run.screen) row = trimmed(row);
    while (!run.screen.empty() && run.screen.back().empty()) run.screen.pop_back();
    for (DriveState& state : run.drives) {
        auto* atapi = dynamic_cast<sim::AtapiDrive*>(machine.device(state.position));
        // Drives that are not ATAPI keep the values set before the run.
        if (!atapi) continue;
        state.upgrade_entries = atapi->upgrade_entries();
        state.in_upgrade_mode = atapi->in_upgrade_mode();
        if (atapi->chip()) {
            state.flash_after = atapi->chip()->contents();
            state.counters = atapi->chip()->counters();
        }
    }
    if (timeline) run.timeline = timeline->finish(run.time_ns);
    return run;
}

}  // namespace app::qualify
