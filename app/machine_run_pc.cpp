/*
 * Puts together the PC a run uses, either the simulator alone or the simulator with QEMU's IDE
 * devices, and turns faults into exit statuses and messages. Each build function hands back a
 * BuiltPc with a PC in it, or one with a status after printing the reason to standard error. A
 * fault during the run goes through stopped(), where the QEMU variant handles its own error type
 * and leaves the rest to the base class. The drive check and the report read the same machine the
 * run used.
 */
#include "app/machine_run_pc.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "sim/atapi_drive.h"

namespace app {

namespace {

void complain(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

std::string machine_name(const Options& options) { return options.machine ? *options.machine : "demo machine"; }

void set_budget(const Options& options, sim::Machine& machine) {
    // Rounds to whole nanoseconds, so 1.5 s becomes 1500000000. Without a budget option the clock
    // keeps its own default.
    if (options.budget_s) machine.clock().set_budget_ns(static_cast<std::uint64_t>(std::round(*options.budget_s * 1e9)));
}

}  // namespace

PcStop MachineRunPc::stopped(const std::exception& fault) {
    // The pointer form of dynamic_cast gives null for other fault types, which then fall through
    // to kStoppedStatus.
    if (const auto* hang = dynamic_cast<const sim::Hang*>(&fault))
        return {kHangStatus, true, std::string("cdrwupd: ") + hang->what(), "the run hung and was stopped"};
    return {kStoppedStatus, false, std::string("cdrwupd: the simulated PC stopped the run: ") + fault.what(),
            std::string("the simulated PC stopped the run: ") + fault.what()};
}

// A drive left in upgrade mode (it ignored the leave) is no working drive yet.
void MachineRunPc::tell_drives(RunSummary& summary) {
    for (const sim::DriveConfig& drive : config_.drives)
        if (auto* atapi = dynamic_cast<sim::AtapiDrive*>(machine_.device(drive.position)); atapi && atapi->in_upgrade_mode())
            summary.still_in_upgrade_mode(drive.position);
}

std::string MachineRunPc::report_text(const RunRecord& record) {
    ReportInputs inputs{config_.drives, record.end, record.firmware_path, record.firmware,
                        record.outcomes, record.dumps, record.trace};
    return run_report(machine_, inputs).dump(2) + "\n";
}

PcStop QemuRunPc::stopped(const std::exception& fault) {
    if (dynamic_cast<const qemupc::QemuError*>(&fault))
        return {kStoppedStatus, false, std::string("cdrwupd: --qemu: the run stopped: ") + fault.what(),
                std::string("QEMU stopped the run: ") + fault.what()};
    // A hang under QEMU therefore gets the same status and wording as one in the plain simulator.
    return MachineRunPc::stopped(fault);
}

BuiltPc build_simulated_pc(const Options& options, const PcPlan& plan) {
    BuiltPc built;
    try {
        auto machine = std::make_unique<sim::Machine>(*plan.machine);
        set_budget(options, *machine);
        // The budget must be set before this move empties `machine`. The base class takes its
        // reference first, and it stays valid because only the pointer changes hands.
        built.pc = std::make_unique<SimulatedRunPc>(std::move(machine), *plan.machine);
    } catch (const std::exception& e) {
        complain("cdrwupd: " + machine_name(options) + ": " + e.what());
        built.status = kHostError;
    }
    return built;
}

BuiltPc build_qemu_pc(const Options& options, const PcPlan& plan) {
    BuiltPc built;
    try {
        // Seconds become whole milliseconds: 0.001 gives 1, the smallest value parse_options lets
        // through.
        auto limit = options.qemu_limit_s ? std::chrono::milliseconds(std::llround(*options.qemu_limit_s * 1000))
                                          : qemupc::kConversationLimit;
        auto qemu = std::make_unique<qemupc::QemuPc>(*plan.machine, qemupc::kAnswerLimit, limit);
        for (const std::string& note : qemu->notes())
            complain("cdrwupd: --qemu: " + machine_name(options) + ": " + note);
        set_budget(options, qemu->machine());
        built.pc = std::make_unique<QemuRunPc>(std::move(qemu), *plan.machine);
    } catch (const qemupc::QemuError& e) {
        // Handlers are tried in order, so a QEMU failure must be caught ahead of the general
        // handler to end with kStoppedStatus and not kHostError.
        complain(std::string("cdrwupd: --qemu: ") + e.what());
        built.status = kStoppedStatus;
    } catch (const std::exception& e) {
        complain("cdrwupd: " + machine_name(options) + ": " + e.what());
        built.status = kHostError;
    }
    return built;
}

}  // namespace app
