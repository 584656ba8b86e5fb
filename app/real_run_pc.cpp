/*
 * Joins a run to the real machine's ports and turns what happened there into messages and report
 * text. Port accesses pass through the channel map, and through the recorder first when recording
 * was asked for. After the run, after_run fills the list of drives looked at, which tell_drives
 * and report_text then read, so it has to come before them.
 */
#include "app/real_run_pc.h"

#include <unistd.h>

#include <cstdio>

#include "app/hardware_report.h"
#include "app/machine_run_pc.h"
#include "getver/getver.h"
#include "realpc/after_leave.h"
#include "realpc/hardware_checks.h"
#include "realpc/ide_controllers.h"

namespace app {

namespace {

// A drive counts as listed when its model name is not empty; the table has entries for drives not
// found as well.
bool no_drive_listed() {
    for (const cdrw::Drives& found : cdrw::found_drive)
        if (found.model_name[0] != '\0') return false;
    return true;
}

}  // namespace

// Each layer holds on to the one before it, so the members must stay declared in the order map,
// recorder, PC.
RealRunPc::RealRunPc(realpc::PortBus& ports, const realpc::ChannelMap& channels, bool record, int input_fd,
                     realpc::TimeSource& time)
    : channels_(channels),
      mapped_(ports, channels),
      recorder_(mapped_),
      record_(record),
      pc_(record ? static_cast<realpc::PortBus&>(recorder_) : mapped_, input_fd, -1, false, time) {}

// The first text has the program's name in front for stderr; the second, without it, goes to the
// summary.
PcStop RealRunPc::stopped(const std::exception& fault) {
    return {kStoppedStatus, false, std::string("cdrwupd: the real PC stopped the run: ") + fault.what(),
            std::string("the real PC stopped the run: ") + fault.what()};
}

// With the guard gone, an interrupt here ends the process at once.
void RealRunPc::after_run(const TaskEnd& ended) { after_leave_ = look_after_leaves(mapped_, ended.entered); }

void RealRunPc::tell_drives(RunSummary& summary) {
    // The index is the drive's position; an empty entry is a position with nothing to tell.
    for (std::size_t position = 0; position < after_leave_.size(); ++position) {
        if (!after_leave_[position]) continue;
        std::printf("%s\n", realpc::after_leave_text(static_cast<int>(position), *after_leave_[position]).c_str());
        if (after_leave_[position]->seen == realpc::AfterLeave::Seen::UpgradeMode)
            summary.still_in_upgrade_mode(static_cast<int>(position));
    }
}

std::string RealRunPc::report_text(const RunRecord& record) {
    return hardware_report(record.end.status, record.end.interrupted, channels_, after_leave_);
}

// A read pass says itself that it found no drive.
std::string RealRunPc::closing_note(const TaskEnd& ended, bool read_pass) {
    // The disk controllers are read only when the note is really needed.
    if (ended.end.interrupted || read_pass || !no_drive_listed()) return "";
    return no_drive_note(channels_, realpc::read_disk_controllers());
}

BuiltPc build_real_pc(const Options& options, const PcPlan&) {
    BuiltPc built;
    // Checked before the port bus is asked for. On refusal `pc` stays null, which makes the caller
    // return `status`.
    if (std::string refusal = realpc::hardware_refusal(options.channels); !refusal.empty()) {
        std::fprintf(stderr, "%s\n", refusal.c_str());
        built.status = kHostError;
        return built;
    }
    built.pc = std::make_unique<RealRunPc>(realpc::cpu_port_bus(), options.channels, options.record.has_value(),
                                           STDIN_FILENO);
    return built;
}

}  // namespace app
